// A disk that fills while a task records: the task folder on a small tmpfs (a child's mount
// namespace) that the test fills as another program would. A segment that cannot start fails as a
// start; one whose file cannot be written whole is no clip, leaves no file, and is told once; the
// clips before and after it stay whole and finish, read back with ffprobe.
#include "RecorderRig.h"

#include <mivora/native/error_log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/FailingOutput.h"
#include "support/MediaProbe.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {
namespace full_disk_tests {

/// The error receiver's codes.
class ReceivedCodes : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string) override {
        std::lock_guard<std::mutex> l(mu_);
        codes_.push_back(code);
    }
    /// How many of `code` came since the last take(), and forgets them all.
    std::map<int32_t, int> take() {
        std::lock_guard<std::mutex> l(mu_);
        std::map<int32_t, int> counts;
        for (int32_t c : std::exchange(codes_, {})) ++counts[c];
        return counts;
    }

private:
    std::mutex mu_;
    std::vector<int32_t> codes_;
};

constexpr double kSeconds = mivora::test::LightUnderTsan(0.6, 0.3);

int64_t Frames(const fs::path& path) {
    const auto p = mivora::test::probe(path, {.countFrames = true});
    return p.video() ? p.video()->nbReadFrames : -1;
}

/// The names in the task's video folder.
std::vector<std::string> VideoFiles(const std::string& task) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(task) / "video", ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class FullDiskTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), codes_);
    }
    void TearDown() override {
        RecorderTest::TearDown();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
    }
    /// Moves the camera on until the delegate has heard an error (at most `seconds`).
    bool stepUntilError(double seconds) {
        for (double t = 0; t < seconds && delegate_->count("error") == 0; t += 1.0 / 30) step(1.0 / 30);
        return delegate_->count("error") > 0 || waitCalls("error");
    }
    /// The failed segment's report: one error naming the segment's file and the disk being full,
    /// then the end of the segment; no clip, no file; each kind of write failure received once.
    void expectFailedSegment(const std::vector<std::string>& clips) {
        ASSERT_TRUE(waitCalls("didStop", stops_ + 1));
        ++stops_;
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(delegate_->errors.size(), errors_ + 1);
        const MivoraError e = delegate_->errors[errors_++];
        EXPECT_EQ(e.domain, "MediaRecorder");
        EXPECT_TRUE(e.code == 0x40003068 || e.code == 0x40003069 || e.code == 0x40003070) << e.code;
        EXPECT_NE(e.text.find(std::strerror(ENOSPC)), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("/video/"), std::string::npos) << e.text;
        const auto names = delegate_->names();
        const auto error = std::find(names.rbegin(), names.rend(), "error");
        const auto stop = std::find(names.rbegin(), names.rend(), "didStop");
        EXPECT_TRUE(stop < error) << "the error comes before the segment's end";
        EXPECT_EQ(recorder_->clipManager()->partCount(), int64_t(clips.size()));
        EXPECT_EQ(ClipPaths(task_), clips);
        EXPECT_EQ(VideoFiles(task_), Sorted(clips)) << "the failed segment's file stays";
        auto received = codes_->take();
        int writes = 0;
        for (int32_t code : {0x40003068, 0x40003069, 0x40003070, 0x40003040, 0x40003041}) {
            EXPECT_LE(received[code], 1) << std::hex << code << " received more than once";
            if (code != 0x40003040 && code != 0x40003041) writes += received[code];
        }
        EXPECT_GE(writes, 1);
    }

    std::shared_ptr<ReceivedCodes> codes_ = std::make_shared<ReceivedCodes>();
    std::string task_;
    size_t errors_ = 0, stops_ = 0;
};

// One task through a disk that fills: a whole segment; the disk full at the next start (the
// header would not fit: the start fails, no delegate call); 16 KB left, so the segment fills it
// while it records; room for a segment but the disk filled just before its stop; then space
// given back: a last segment, and the finish joins the two whole clips. A new recorder on the
// same task (as after a restart) finishes them too.
TEST_F(FullDiskTest, ASegmentThatCannotBeWrittenIsNoClipAndTheOthersFinish) {
    mivora::test::SmallDisk disk(docs_.path() / "disk", 8 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    task_ = (disk.folder() / "task").string();
    const std::string out = (docs_.path() / "out" / "final.mp4").string();
    ASSERT_TRUE(make());
    recorder_->setTaskPath(task_);
    recorder_->setOutputPath(out);
    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    std::vector<std::string> clips = ClipPaths(task_);
    ASSERT_EQ(clips.size(), 1u);
    stops_ = delegate_->count("didStop");
    codes_->take();

    // Full at the start.
    ASSERT_TRUE(disk.fill());
    const size_t calls = delegate_->names().size();
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    step(0.2);
    EXPECT_EQ(delegate_->names().size(), calls) << "a start that failed is followed by nothing";
    EXPECT_EQ(VideoFiles(task_), clips);
    auto received = codes_->take();
    EXPECT_EQ(received[0x40003068] + received[0x40003069] + received[0x40003070], 0);

    // Full while it records.
    ASSERT_TRUE(disk.leave(16 << 10));
    pace_ = false;  // the encoder stops taking pictures once its file has failed
    ASSERT_NO_FATAL_FAILURE(startSegment());
    ASSERT_TRUE(stepUntilError(10.0)) << "the segment never failed";
    ASSERT_NO_FATAL_FAILURE(expectFailedSegment(clips));

    // Full at the end: the disk fills just before the stop.
    disk.empty();
    pace_ = true;
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kSeconds);
    ASSERT_TRUE(disk.fill());
    recorder_->stopRecording();
    ASSERT_NO_FATAL_FAILURE(expectFailedSegment(clips));

    // Room again: the recorder records on, and the finish joins the whole clips.
    disk.empty();
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    clips = ClipPaths(task_);
    ASSERT_EQ(clips.size(), 2u);
    recorder_->finishRecording();
    ASSERT_TRUE(waitCalls("didFinish")) << (delegate_->errors.empty() ? "" : delegate_->errors.back().text);
    EXPECT_EQ(Frames(out), Frames(clips[0]) + Frames(clips[1]));

    recorder_->destroyRecorder();
    fs::remove(out);
    ASSERT_TRUE(make());
    recorder_->setTaskPath(task_);
    recorder_->setOutputPath(out);
    recorder_->finishRecording();
    ASSERT_TRUE(waitCalls("didFinish")) << (delegate_->errors.empty() ? "" : delegate_->errors.back().text);
    EXPECT_EQ(Frames(out), Frames(clips[0]) + Frames(clips[1]));
    // Done with the task before its disk goes.
    recorder_->destroyRecorder();
    recorder_.reset();
}

}  // namespace full_disk_tests
}  // namespace
