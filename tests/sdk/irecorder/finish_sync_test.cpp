// Finishing keeps every segment's sound with its pictures: the camera shows pictures that flash
// while its microphone hears a beep at the same moments (tests/support/AvSync.h), the recorder
// writes segments of them (AAC whose priming an edit list hides), and the joined file is read
// back with ffmpeg, flash against beep, segment by segment.
// (A suite of its own: it checks the file only, and ThreadSanitizer's run leaves it out.)
#include "RecorderRig.h"

#include <cstdio>

#include "platform/capture/CaptureSources.h"
#include "support/AvSync.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

class FinishSyncTest : public RecorderTest {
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

// Three segments of 1.25 s of camera time back to back (flashes at 1, 2 and 3 s of it: 0.8, 0.55
// and 0.3 s into them, away from the joins). In the joined file each segment's beep keeps its
// place against its flash, to the millisecond, for every segment.
TEST_F(FinishSyncTest, EverySegmentsSoundStaysOnItsPictures) {
    // The camera's own 288 x 352 pictures: nothing cropped off the source's layout.
    ASSERT_TRUE(make({288, 352}));
    recorder_->setRecordFps(30);  // the camera's rate
    previewTask();
    const std::string output = (docs_.path() / "out" / "final.mp4").string();
    recorder_->setOutputPath(output);
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(recordSegment(1.25));
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 3u);
    // Each clip's flash against its beep, as the recorder wrote it (its own placing of its sound
    // against its pictures is the recorder's: the join must keep it as it is).
    std::vector<double> own;
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::vector<double> l = leads(clips[i]);
        ASSERT_EQ(l.size(), 1u) << clips[i];
        std::printf("segment %zu alone: beep %+.1f ms from its flash\n", i + 1, l[0] * 1e3);
        own.push_back(l[0]);
    }

    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") + delegate_->count("error") > 0; },
                                   std::chrono::seconds(60)));
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    const std::vector<double> joined = leads(output);
    ASSERT_EQ(joined.size(), own.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        std::printf("segment %zu joined: beep %+.1f ms from its flash\n", i + 1, joined[i] * 1e3);
        EXPECT_NEAR(joined[i], own[i], 0.001) << "segment " << i + 1;
    }
}

}  // namespace
