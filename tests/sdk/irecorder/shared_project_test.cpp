// The project shared between threads: the encoder thread appends each segment as it completes
// while the main thread asks the clip manager about the segments, deletes some, and starts an MV's
// music (which reads the recorded length). Run under ThreadSanitizer, where any of these reaching
// the project outside its lock is reported; in every run the project and its files agree at the
// end.
#include "RecorderRig.h"

#include "sdk/music/MusicFixtures.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

class SharedProjectTest : public RecorderTest {
protected:
    /// Records `segments` short segments (0.4 s); `whileCompleting` runs on the main thread, again and
    /// again, from each stop until that segment's completion has been settled on the encoder
    /// thread (at least once).
    void recordWhileCompleting(int segments, const std::function<void(int)>& whileCompleting) {
        for (int s = 0; s < segments; ++s) {
            ASSERT_NO_FATAL_FAILURE(startSegment());
            // Long enough to be a clip: the recorder drops a segment under a quarter of a second
            // that lacks a picture or its sound, which a slow build's microphone may not have
            // delivered yet.
            step(0.4);
            if (HasFatalFailure()) return;
            recorder_->stopRecording();
            do {
                whileCompleting(s);
                std::this_thread::yield();
            } while (in().recordingStatus.load() != 0);
            ASSERT_TRUE(waitIdle());
        }
    }
    /// The clips of "project.json" have their files, and the video directory holds nothing else.
    void expectProjectMatchesFiles(size_t clips) {
        const auto paths = ClipPaths(task());
        EXPECT_EQ(paths.size(), clips);
        EXPECT_EQ(recorder_->clipManager()->videoAbsolutePaths(), paths);
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(fs::path(task()) / "video")) {
            ++files;
            EXPECT_NE(std::find(paths.begin(), paths.end(), e.path().string()), paths.end()) << e.path();
        }
        EXPECT_EQ(files, clips);
    }
};

TEST_F(SharedProjectTest, ClipsAskedAndDeletedWhileSegmentsComplete) {
    ASSERT_TRUE(make());
    auto clips = recorder_->clipManager();
    clips->setMaxDuration(60);
    previewTask();
    // One deletion while each odd segment completes: it takes whichever clip is last then.
    int64_t expected = 0;
    std::vector<bool> deleted(4, false);
    ASSERT_NO_FATAL_FAILURE(recordWhileCompleting(4, [&](int segment) {
        EXPECT_GE(clips->partCount(), 0);
        EXPECT_GE(clips->duration(), 0.0);
        (void)clips->videoAbsolutePaths();
        (void)clips->firstClipVideoRotation();
        if (segment % 2 == 1 && !deleted[size_t(segment)]) {
            deleted[size_t(segment)] = true;
            clips->deletePart();
        }
    }));
    for (int s = 0; s < 4; ++s) expected += s % 2 == 1 ? 0 : 1;
    EXPECT_EQ(clips->partCount(), expected);
    expectProjectMatchesFiles(size_t(expected));
    clips->deleteAllPart();
    EXPECT_EQ(clips->partCount(), 0);
    expectProjectMatchesFiles(0);
}

// An MV begins (on its decoder's thread) while a segment completes: its music starts on the main
// thread from where the recorded segments end.
TEST_F(SharedProjectTest, MvMusicStartsWhileASegmentCompletes) {
    ASSERT_TRUE(make());
    recorder_->clipManager()->setMaxDuration(60);
    previewTask();
    const auto song = mivora::test::ToneSteps(docs_.path() / "song.m4a", {{440, 2.0}});
    const std::string songPath = song.string();
    ASSERT_NO_FATAL_FAILURE(recordWhileCompleting(3, [&](int) {
        std::thread mvDecoder([&] { Access::frontMVBeginPlay(*recorder_, songPath.c_str(), 2.0f, true); });
        mvDecoder.join();
        dispatch::drainMain();
    }));
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        ASSERT_TRUE(in().playItem.has_value());
        EXPECT_TRUE(in().playItem->isFrontMV());
        EXPECT_NE(in().musicPlayer, nullptr);
    }
    expectProjectMatchesFiles(3);
}

}  // namespace
