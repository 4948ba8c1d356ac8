// Restarting with a new recorder while the old one is let go without destroyRecord, and the last
// reference dropped inside the stop event. This suite makes no GL context, so the leak checker of
// the sanitizer build runs over it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecorderFixture.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

std::shared_ptr<MivoraMediaRecorder> Started(const std::shared_ptr<RecorderEvents>& events,
                                             const std::filesystem::path& path) {
    auto r = MivoraMediaRecorder::create({kWidth, kHeight}, events);
    r->setMute(true);
    r->setInputPath(path.string());
    return r->startRecording() == 0 ? r : nullptr;
}

/// Waits until `object` is gone (its destruction runs on another thread); false after a minute.
template <typename T>
bool WaitGone(const std::weak_ptr<T>& object) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!object.expired()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// A completes its segment and is dropped at once, without destroyRecord; B records after it. A's delegate
// hears nothing after the release, and both files are media files.
TEST(MediaRecorderRestart, ReleaseWithoutDestroyThenRecordAgain) {
    TempDir dir;
    auto eventsA = std::make_shared<RecorderEvents>();
    auto a = Started(eventsA, dir / "a.mp4");
    ASSERT_NE(a, nullptr);
    FeedPictures(*a, *eventsA, 1.0, QuarterRedPicture());
    a->finishRecording();
    ASSERT_TRUE(eventsA->waitStops(1));
    a.reset();
    const int heardA = eventsA->events();

    auto eventsB = std::make_shared<RecorderEvents>();
    auto b = Started(eventsB, dir / "b.mp4");
    ASSERT_NE(b, nullptr);
    FeedPictures(*b, *eventsB, 1.0, QuarterRedPicture());
    b->finishRecording();
    ASSERT_TRUE(eventsB->waitStops(1));
    b->destroyRecord();
    EXPECT_EQ(eventsA->events(), heardA);

    for (const char* name : {"a.mp4", "b.mp4"}) {
        SCOPED_TRACE(name);
        const auto result = probe(dir / name);
        ASSERT_NE(result.video(), nullptr);
        EXPECT_EQ(result.video()->codecName, "h264");
    }
    EXPECT_NEAR(probe(dir / "b.mp4").video()->duration.value_or(0), 1.0, 0.1);
}

// The owner lets go of its only reference inside recorderDidStopRecording: the event returns and
// the recorder is destroyed elsewhere (on the encoder thread it would wait for itself).
TEST(MediaRecorderRestart, LastReferenceDroppedInsideTheStopEvent) {
    TempDir dir;
    auto events = std::make_shared<RecorderEvents>();
    auto recorder = Started(events, dir / "own.mp4");
    ASSERT_NE(recorder, nullptr);
    const std::weak_ptr<MivoraMediaRecorder> watch = recorder;
    FeedPictures(*recorder, *events, 0.4, QuarterRedPicture());
    std::shared_ptr<MivoraMediaRecorder> owner = std::move(recorder);
    events->onStop = [&owner] { owner.reset(); };
    watch.lock()->finishRecording();
    ASSERT_TRUE(events->waitStops(1));
    EXPECT_TRUE(WaitGone(watch));
    EXPECT_NE(probe(dir / "own.mp4").video(), nullptr);
}
