// Every recorded segment, and the finish that joins them, keeps its sound on its pictures: the
// camera shows pictures that flash while its microphone hears a beep at the same moments
// (tests/support/AvSync.h), the recorder writes segments of them (AAC whose priming an edit list
// hides) at a recording rate, and each segment and the joined file are read back with ffmpeg,
// flash against beep.
// (A suite of its own: it checks the file only, and ThreadSanitizer's run leaves it out.)
#include "RecorderRig.h"

#include <cmath>
#include <cstdio>

#include "platform/capture/CaptureSources.h"
#include "support/AvSync.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

class FinishSyncTest : public RecorderTest, public testing::WithParamInterface<double> {
protected:
    cap::CaptureSetup setup() override {
        mivora::test::SyncRecipe recipe;
        recipe.seconds = 4;
        const fs::path source = mivora::test::makeSyncSource(recipe);
        cap::CaptureSetup s;
        EXPECT_EQ(cap::openPictureFile(source.string(), &s.picture), 0);
        EXPECT_EQ(cap::openSoundFile(source.string(), &s.sound), 0);
        return s;
    }
    /// Each flash's beep minus the flash, seconds.
    static std::vector<double> leads(const fs::path& file) {
        return mivora::test::beepLeads(mivora::test::readSync(file));
    }
};

// Three segments of 2.1 s of camera time back to back, each holding two flashes and their beeps
// (one a second), recorded at the rate of the case: every segment alone, and every part of the
// finished file, has its first and its last beep on its flash, and the finished file lasts what
// its clips do, each picture keeping its duration. The segments start anywhere
// between the camera's sound buffers, so a segment's sound must begin on the sample heard at its
// first picture, and nothing of one segment's sound may begin the next one. At rate 1 the sound
// is the camera's own: within 5 ms. At another rate the tempo filter (FFmpeg's atempo) places each
// of its fragments where it matches best, which moves a beep's onset by up to about half a
// fragment either way (the same beeps through `ffmpeg -af atempo=0.5` come out 20 ms early to
// 1 ms late, here up to 12 ms late): within 25 ms, where a sound whose start the filter's window
// cuts lands 59 ms early.
TEST_P(FinishSyncTest, EverySegmentsSoundStaysOnItsPictures) {
    const double rate = GetParam();
    const double within = rate == 1.0 ? 0.005 : 0.025;
    auto onFlash = [&](double lead) { return std::abs(lead) <= within; };
    // The camera's own 288 x 352 pictures: nothing cropped off the source's layout.
    ASSERT_TRUE(make({288, 352}));
    recorder_->setRecordFps(30);  // the camera's rate
    recorder_->setRate(rate);
    recorder_->clipManager()->setMaxDuration(60);
    previewTask();
    const std::string output = (docs_.path() / "out" / "final.mp4").string();
    recorder_->setOutputPath(output);
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(recordSegment(2.1));
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 3u);
    size_t flashes = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::vector<double> l = leads(clips[i]);
        ASSERT_GE(l.size(), 2u) << clips[i];
        flashes += l.size();
        std::printf("rate %g, segment %zu alone: first beep %+.1f ms, last %+.1f ms from its flash\n", rate, i + 1,
                    l.front() * 1e3, l.back() * 1e3);
        EXPECT_TRUE(onFlash(l.front())) << "segment " << i + 1 << ": " << l.front() * 1e3 << " ms";
        EXPECT_TRUE(onFlash(l.back())) << "segment " << i + 1 << ": " << l.back() * 1e3 << " ms";
    }

    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") + delegate_->count("error") > 0; },
                                   std::chrono::seconds(60)));
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    // Nothing is held at a join: the file lasts its clips' total, every picture as long as in its
    // clip, and its sound ends with its pictures.
    double listed = 0;
    for (const auto& c : mivora::test::projectClips(task())) listed += c.duration;
    const auto file = mivora::test::probe(output, {.packets = true});
    ASSERT_TRUE(file.video() && file.audio());
    std::printf("rate %g: finished %.4f s for %.4f s of clips\n", rate, file.format.duration.value_or(0), listed);
    EXPECT_NEAR(file.format.duration.value_or(0), listed, 0.002);
    EXPECT_NEAR(file.audio()->duration.value_or(0), file.video()->duration.value_or(0), 0.002);
    std::vector<double> own;  // every clip's picture durations, in order
    for (const auto& c : clips) {
        const auto p = mivora::test::probe(c, {.packets = true});
        ASSERT_NE(p.video(), nullptr);
        for (const auto& k : p.packetsOf(p.video()->index)) own.push_back(k.durationTime.value_or(0));
    }
    const auto pictures = file.packetsOf(file.video()->index);
    ASSERT_EQ(pictures.size(), own.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_NEAR(pictures[i].durationTime.value_or(0), own[i], 2e-6) << "picture " << i;
    const std::vector<double> joined = leads(output);
    ASSERT_EQ(joined.size(), flashes);
    for (size_t i = 0; i < joined.size(); ++i) {
        std::printf("rate %g, joined flash %zu: beep %+.1f ms\n", rate, i + 1, joined[i] * 1e3);
        EXPECT_TRUE(onFlash(joined[i])) << "flash " << i + 1 << ": " << joined[i] * 1e3 << " ms";
    }
}

// The recording rate divides the pictures' stamps and sets the sound's tempo alike (1: the sound
// as heard; 0.5: through the tempo filter, every camera picture kept). At rate 2 the 30 fps
// recording keeps every other picture of the camera's, which moves a flash by up to one of them.
INSTANTIATE_TEST_SUITE_P(Rates, FinishSyncTest, testing::Values(1.0, 0.5),
                         [](const testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Rate1") : std::string("RateHalf");
                         });

}  // namespace
