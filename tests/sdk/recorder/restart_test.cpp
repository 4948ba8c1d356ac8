// Restarting with a new recorder while the old one is let go without destroyRecord, and the last
// reference dropped inside the stop event. This suite makes no GL context, so the leak checker of
// the sanitizer build runs over it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

}  // namespace

// A completes its segment and is dropped at once, without destroyRecord; C is dropped while its
// finish is under way; B records after them. Neither A's nor C's delegate hears anything after
// the release (a native recorder left running would call its freed adapter, and the leak checker
// would find it), and A's and B's files are media files.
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

    auto eventsC = std::make_shared<RecorderEvents>();
    auto c = Started(eventsC, dir / "c.mp4");
    ASSERT_NE(c, nullptr);
    FeedPictures(*c, *eventsC, 0.4, QuarterRedPicture());
    c->finishRecording();
    c.reset();
    const int heardC = eventsC->events();

    auto eventsB = std::make_shared<RecorderEvents>();
    auto b = Started(eventsB, dir / "b.mp4");
    ASSERT_NE(b, nullptr);
    FeedPictures(*b, *eventsB, 1.0, QuarterRedPicture());
    b->finishRecording();
    ASSERT_TRUE(eventsB->waitStops(1));
    b->destroyRecord();
    EXPECT_EQ(eventsA->events(), heardA);
    EXPECT_EQ(eventsC->events(), heardC);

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

// The owner lets go of its only reference on its own thread while the encoder thread is inside a
// duration report: the drop returns only once that call has returned, and no report begins after
// it, though the encoder still has pictures queued to report on.
TEST(MediaRecorderRestart, DroppedWhileTheEncoderReportsWaitsForTheReport) {
    TempDir dir;
    auto events = std::make_shared<RecorderEvents>();
    auto recorder = Started(events, dir / "dropped.mp4");
    ASSERT_NE(recorder, nullptr);
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, dropping = false;
    std::atomic<bool> returned{false}, dropped{false};
    std::atomic<int> late{0};
    events->onDuration = [&] {
        if (dropped.load()) ++late;
        std::unique_lock<std::mutex> l(mu);
        if (inside) return;
        inside = true;
        cv.notify_all();
        cv.wait(l, [&] { return dropping; });
        l.unlock();
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();  // still inside while the drop begins
        returned = true;
    };
    // More pictures than the first report needs: the encoder has some left when it comes.
    const auto picture = QuarterRedPicture();
    for (int i = 0; i < 12; ++i)
        recorder->appendVideoPixelBuffer(picture, MivoraTime::Make(i * kNsPerSecond / 25, 1000000000));
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return inside; }));
        dropping = true;
        cv.notify_all();
    }
    recorder.reset();
    dropped = true;
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(late.load(), 0);
}

// The recorder's own controls called inside its events, on the encoder thread that may hold the
// native recorder's lock, neither wait for ever nor free the native recorder under that thread:
// finish, cancel and destroyRecord take effect once the event has returned, and a start there is
// refused while the ending segment still delivers (a start after the stop records).
TEST(MediaRecorderRestart, ControlsCalledInsideTheRecordersEvents) {
    enum Call { kFinish, kCancel, kDestroy, kStart };
    struct Case {
        const char* name;
        bool inStop;  ///< in recorderDidStopRecording, else in the first duration report
        Call call;
    } cases[] = {
        {"finish_in_duration", false, kFinish}, {"cancel_in_duration", false, kCancel},
        {"destroy_in_duration", false, kDestroy}, {"finish_in_stop", true, kFinish},
        {"cancel_in_stop", true, kCancel},       {"destroy_in_stop", true, kDestroy},
        {"start_in_stop", true, kStart},
    };
    TempDir dir;
    const auto picture = QuarterRedPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<RecorderEvents>();
        auto recorder = Started(events, dir / (std::string(c.name) + ".mp4"));
        ASSERT_NE(recorder, nullptr);
        const std::weak_ptr<MivoraMediaRecorder> watch = recorder;
        struct Called {
            std::promise<int32_t> value;  ///< what the call gave (start), or whether a handle is left
            std::atomic<bool> once{false};
        };
        auto called = std::make_shared<Called>();
        std::future<int32_t> result = called->value.get_future();
        auto hook = [called, watch, call = c.call] {
            if (called->once.exchange(true)) return;
            auto r = watch.lock();
            if (call == kFinish) r->finishRecording();
            if (call == kCancel) r->cancelRecording();
            if (call == kDestroy) r->destroyRecord();
            called->value.set_value(call == kStart ? r->startRecording() : static_cast<int32_t>(r->handle() != 0));
        };
        (c.inStop ? events->onStop : events->onDuration) = hook;
        // Pictures until the first report has come (within the encoder's queue of 15).
        for (int i = 0; i < 10 && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
            recorder->appendVideoPixelBuffer(picture, MivoraTime::Make(i * kNsPerSecond / 25, 1000000000));
        if (c.inStop) recorder->finishRecording();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no event came";
        const int32_t rv = result.get();
        if (c.call == kStart) {
            EXPECT_EQ(rv, 0x40003088);
        } else {
            EXPECT_EQ(rv, c.call == kDestroy ? 0 : 1);
        }
        if (c.call == kDestroy) {
            EXPECT_EQ(recorder->startRecording(), -1);
        } else {
            // The segment ends (a finish or cancel asked in a report ends it) with one stop.
            EXPECT_TRUE(events->waitStops(1)) << "the segment did not end";
        }
        if (c.call == kStart) {
            recorder->setInputPath((dir / "after_start.mp4").string());
            ASSERT_EQ(recorder->startRecording(), 0);
            recorder->appendVideoPixelBuffer(picture, MivoraTime::Make(0, 1000000000));
            recorder->finishRecording();
            EXPECT_TRUE(events->waitStops(2));
            EXPECT_NE(probe(dir / "after_start.mp4").video(), nullptr);
        }
        recorder.reset();
        EXPECT_TRUE(WaitGone(watch));
        EXPECT_TRUE(events->errors().empty());
    }
}
