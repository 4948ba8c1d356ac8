// Segments recorded while "project.json" cannot be written: each one is the delegate's error with
// the store's reason, no clip and no file, so that the clip manager lists what the task holds
// when the application runs again; once the file can be written, segments are clips again.
#include "RecorderRig.h"

#include <mivora/MivoraClipManager.h>

#include <cstring>

#include "sdk/project/ModelJson.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"

using namespace irecorder_test;

namespace {
namespace unsaved_segment_tests {

namespace fs = std::filesystem;

constexpr double kSeconds = mivora::test::LightUnderTsan(kSegmentSeconds, 0.3);

/// Every project write fails with `error` while it lives, as a disk full under "project.json" alone.
struct FailingProjectWrites {
    explicit FailingProjectWrites(int error) { mivora::json::setWriteErrorForTesting(error); }
    ~FailingProjectWrites() { mivora::json::setWriteErrorForTesting(0); }
};

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ListedNames(const std::string& task) {
    std::vector<std::string> out;
    for (const auto& c : mivora::test::projectClips(task)) out.push_back(fs::path(c.src).filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(RecorderTest, SegmentsTheProjectCannotBeSavedWithAreErrorsAndNoClips) {
    ASSERT_TRUE(make());
    previewTask();
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    ASSERT_EQ(mivora::test::projectClips(task()).size(), 1u);
    const std::string json = (fs::path(task()) / "project.json").string();
    const std::string saved = mivora::test::readText(json);
    auto clips = recorder_->clipManager();

    {
        FailingProjectWrites failing(ENOSPC);
        mivora_test::LogCapture log;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const size_t calls = delegate_->calls.size();
            ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
            ASSERT_TRUE(waitCalls("didStop", size_t(i) + 2));
            std::vector<std::string> names;
            {
                std::lock_guard<std::mutex> l(delegate_->mu);
                for (size_t c = calls; c < delegate_->calls.size(); ++c)
                    if (delegate_->calls[c].name != "duration") names.push_back(delegate_->calls[c].name);
            }
            EXPECT_EQ(names, (std::vector<std::string>{"error", "didStop"}));
            ASSERT_EQ(delegate_->errors.size(), size_t(i) + 1);
            const MivoraError& e = delegate_->errors.back();
            EXPECT_EQ(e.code, -100010);
            EXPECT_NE(e.text.find(json), std::string::npos) << e.text;
            EXPECT_NE(e.text.find(std::strerror(ENOSPC)), std::string::npos) << e.text;
            // What the application sees is what the file holds.
            EXPECT_EQ(clips->partCount(), 1);
            EXPECT_EQ(mivora::test::readText(json), saved);
            EXPECT_EQ(Names(fs::path(task()) / "video"), ListedNames(task())) << "a segment left beside the clips";
        }
        // Each failed write is one error line naming the file and the reason (the segment's own
        // line repeats it).
        const auto lines = log.events();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const auto& e) {
                                    return e.level == kWkLogError &&
                                           e.message.rfind("cannot write " + json + ": " + std::strerror(ENOSPC), 0) == 0;
                                }),
                  3)
            << log.text();
    }

    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    EXPECT_EQ(delegate_->errors.size(), 3u);
    ASSERT_EQ(clips->partCount(), 2);
    EXPECT_EQ(Names(fs::path(task()) / "video"), ListedNames(task()));
    EXPECT_EQ(clips->videoAbsolutePaths().back(), mivora::test::projectClips(task()).back().src);
    EXPECT_TRUE(mivora::test::probe(mivora::test::projectClips(task()).back().src).video());
    // The store opened again finds the same two clips.
    recorder_->destroyRecorder();
    recorder_.reset();
    dispatch::drainMain();
    EXPECT_EQ(MivoraProjectClient::create(task())->videoClipCount(), 2);
}

}  // namespace unsaved_segment_tests
}  // namespace
