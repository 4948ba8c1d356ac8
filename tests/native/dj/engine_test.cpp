// The mixing engine with its thread: operations, clock, output hand-over and waiting.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <utility>
#include <vector>

#include "common/SoundQueOutput.h"
#include "common/WkErrorCode.h"
#include "dj/DJ.h"
#include "support/AudioCheck.h"
#include "support/EventLog.h"
#include "support/LocaleChild.h"
#include "support/LogCapture.h"

using namespace Wk::dj;
using mivora::test::MixFormat;
using mivora::test::QueueDrain;
using mivora::test::QueueFeeder;
using mivora::test::Tone;
using mivora::test::ZeroCrossingHz;
using Wk::common::SemQue;
using Wk::common::SoundBufferDescriptor;
using Wk::common::SoundQue;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

class Events : public DJCallback {
public:
    void onStarted() override {}
    void onDrained() override { log_.push({'d', 0}); }
    void onError(int code) override { log_.push({'e', code}); }
    bool waitDrained() { return log_.waitUntil([](const auto& ev) { return Count(ev, 'd') >= 1; }, kTimeout); }
    bool waitErrors(int n) { return log_.waitUntil([n](const auto& ev) { return Count(ev, 'e') >= n; }, kTimeout); }
    int errors() const { return log_.read([](const auto& ev) { return Count(ev, 'e'); }); }
    int lastError() const {
        return log_.read([](const auto& ev) {
            for (auto it = ev.rbegin(); it != ev.rend(); ++it)
                if (it->first == 'e') return it->second;
            return 0;
        });
    }

private:
    using Event = std::pair<char, int>;  ///< 'd' drained, 'e' error with its code
    static int Count(const std::vector<Event>& events, char kind) {
        int n = 0;
        for (const Event& e : events) n += e.first == kind;
        return n;
    }
    mivora::test::EventLog<Event> log_;
};

std::unique_ptr<DJOperation> Op(uint32_t code, uint32_t level, int64_t start, float factor = 0) {
    auto op = std::make_unique<DJOperation>();
    op->code = code;
    op->level = level;
    op->start = start;
    op->duration = kDJDay;
    op->setFactor(factor);
    return op;
}

std::unique_ptr<DJOperation> AddSource(std::shared_ptr<SoundQue> stream, int64_t start = 0) {
    auto op = std::make_unique<DJOperation>();
    op->code = kOpAddSource;
    op->start = start;
    op->duration = kDJDay;
    op->stream = std::move(stream);
    return op;
}

/// An engine mixing into a queue that a drain thread reads.
struct Rig {
    Rig() {
        out.setQueue(queue.get());
        dj.setCallback(&events);
        dj.start();
    }
    ~Rig() {
        dj.stop();
        drain.stop();
    }
    std::vector<int16_t> stopAndCollect() {
        dj.stop();
        drain.stop();
        return drain.samples();
    }
    Events events;
    std::shared_ptr<SoundQue> queue = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
    Wk::common::SoundQueOutput out;
    QueueDrain drain{queue};
    DJ dj;
};

}  // namespace

TEST(DjEngine, DefaultPeriod) {
    DJ dj;
    dj.start();
    EXPECT_EQ(dj.period(), 23219);
    dj.stop();
}

// Speed changes through the engine on a 440 Hz tone: pitch and length.
TEST(DjEngine, RateAndTempoChangeToneAndLength) {
    struct Case {
        uint32_t code;
        uint32_t level;
        float factor;
        double hz;
    } cases[] = {
        {kOpRate, 2, 2.0f, 880}, {kOpTempo, 2, 2.0f, 440}, {kOpRate, 1, 0.5f, 220},
        {kOpTempo, 1, 0.5f, 440}, {kOpTempo, 2, 1.5f, 440},
    };
    const size_t inSamples = 1024 * 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " level " << c.level << " x" << c.factor);
        Rig rig;
        rig.dj.setOutput(&rig.out);
        auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
        QueueFeeder feed(input, Tone(440, inSamples));
        rig.dj.postOperation(Op(c.code, c.level, -1, c.factor));
        rig.dj.postOperation(AddSource(input));
        rig.dj.play();
        ASSERT_TRUE(rig.events.waitDrained());
        const auto out = rig.stopAndCollect();
        const double expected = inSamples / c.factor;
        // One element, plus what the filter still held when the stream ended.
        EXPECT_NEAR(static_cast<double>(out.size()), expected, 1024 + 4410);
        ASSERT_GT(out.size(), 8192u);
        EXPECT_NEAR(ZeroCrossingHz(out, 4096, out.size() - 4096), c.hz, 2.0);
    }
}

// The registry: a second unit operation with the same kind and level retunes the first unit;
// on another level it adds a unit (4 then 2 on one level: 880 Hz of 440 Hz; 2 and 2 on two
// levels: 1760 Hz).
TEST(DjEngine, SecondRateRetunesOnSameLevelAndAddsOnAnother) {
    struct Case {
        float first;
        uint32_t secondLevel;
        double hz;
    } cases[] = {{4.0f, 2, 880}, {2.0f, 1, 1760}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondLevel);
        Rig rig;
        rig.dj.setOutput(&rig.out);
        auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
        QueueFeeder feed(input, Tone(440, 1024 * 60, 0, 4000));
        rig.dj.postOperation(Op(kOpRate, 2, -1, c.first));
        rig.dj.postOperation(Op(kOpRate, c.secondLevel, -1, 2.0f));
        rig.dj.postOperation(AddSource(input));
        ASSERT_TRUE(rig.events.waitDrained());
        const auto out = rig.stopAndCollect();
        ASSERT_GT(out.size(), 4096u);
        EXPECT_NEAR(ZeroCrossingHz(out, 1024, out.size() - 1024), c.hz, 3.0);
    }
}

TEST(DjEngine, RefusedFirstFactorCreatesNoUnit) {
    Rig rig;
    rig.dj.setOutput(&rig.out);
    auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
    const size_t n = 1024 * 20;
    QueueFeeder feed(input, Tone(440, n));
    mivora_test::CaptureLog();
    rig.dj.postOperation(Op(kOpRate, 2, -1, 0.0f));
    rig.dj.postOperation(Op(kOpTempo, 2, -1, 3.0f));
    rig.dj.postOperation(AddSource(input));
    ASSERT_TRUE(rig.events.waitDrained());
    const auto out = rig.stopAndCollect();
    const std::string log = mivora_test::GetCapturedLog();
    EXPECT_NE(log.find("failed to setRate: 0.000000"), std::string::npos);
    EXPECT_NE(log.find("failed to set tempo 3.000000"), std::string::npos);
    EXPECT_EQ(out.size(), n);  // passed through, unchanged
    EXPECT_EQ(out, Tone(440, n));
    EXPECT_EQ(rig.events.errors(), 0);  // a factor out of range is the caller's to check
}

// A NaN tempo is outside the range like any other factor, whether it would make the unit or
// retune it: FFmpeg never sees it, nothing is reported (the caller's to check), and the sound goes
// on at the speed it had.
TEST(DjEngine, NanTempoIsRefusedByTheRangeCheck) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "retune" : "new unit");
        Rig rig;
        rig.dj.setOutput(&rig.out);
        auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
        const size_t n = 1024 * 40;
        QueueFeeder feed(input, Tone(440, n));
        mivora_test::CaptureLog();
        if (existing) rig.dj.postOperation(Op(kOpTempo, 2, -1, 2.0f));
        rig.dj.postOperation(Op(kOpTempo, 2, -1, std::numeric_limits<float>::quiet_NaN()));
        rig.dj.postOperation(AddSource(input));
        ASSERT_TRUE(rig.events.waitDrained());
        const auto out = rig.stopAndCollect();
        EXPECT_NE(mivora_test::GetCapturedLog().find("failed to set tempo nan"), std::string::npos);
        EXPECT_EQ(rig.events.errors(), 0);
        EXPECT_NEAR(double(out.size()), existing ? n / 2.0 : double(n), existing ? 1024 + 4410 : 0);
    }
}

// The speed units in a process whose C library writes and reads numbers with a decimal comma.
TEST(CommaLocale, TempoUnits) {
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale,
                                             "DjEngine.RateAndTempoChangeToneAndLength:DjUnits.TempoLimits", 2);
}

// An operation that waits for a clock that has not started is logged once and does not keep
// the thread cycling; it is performed once the clock starts.
TEST(DjEngine, OperationWaitingForTheClockWaitsQuietly) {
    std::atomic<int64_t> clock{-1};
    Events events;
    auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
    Wk::common::SoundQueOutput out;
    out.setQueue(queue.get());
    DJ dj;
    dj.setClock(&clock);
    dj.setCallback(&events);
    dj.start();
    auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(4, MixFormat());
    QueueFeeder feed(input, Tone(440, 2048));

    mivora_test::CaptureLog();
    dj.postOperation(AddSource(input, 0));
    // Round trips through the thread: an unknown code is answered with onError(-1) each time.
    for (int i = 1; i <= 20; ++i) {
        dj.postOperation(Op(0x7777, 2, -1));
        ASSERT_TRUE(events.waitErrors(i));
    }
    EXPECT_EQ(events.lastError(), -1);
    const std::string log = mivora_test::GetCapturedLog();
    size_t waits = 0;
    for (size_t at = log.find("DJ perform list not do operation"); at != std::string::npos;
         at = log.find("DJ perform list not do operation", at + 1))
        ++waits;
    EXPECT_EQ(waits, 1u) << log.substr(0, 2000);

    QueueDrain drain(queue);
    clock.store(0);
    dj.setOutput(&out);  // wakes the thread: the Source is added and plays out
    ASSERT_TRUE(events.waitDrained());
    dj.stop();
    drain.stop();
    EXPECT_EQ(drain.samples(), Tone(440, 2048));
    const auto pts = drain.pts();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0], 0);
    EXPECT_EQ(pts[1], 23219);
    EXPECT_EQ(clock.load(), 2 * 23219);
}

TEST(DjEngine, ResetOutputSendsOneEndElementAndDropsTheOutput) {
    Rig rig;
    rig.dj.setOutput(&rig.out);
    auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(4, MixFormat());
    QueueFeeder feed(input, Tone(440, 1024 * 3));
    rig.dj.postOperation(AddSource(input));
    ASSERT_TRUE(rig.events.waitDrained());
    rig.dj.resetOutput();
    rig.dj.postOperation(Op(0x7777, 2, -1));  // a round trip: the reset is handled before it
    ASSERT_TRUE(rig.events.waitErrors(1));
    rig.dj.stop();
    rig.drain.stop();
    EXPECT_EQ(rig.drain.eosCount(), 1);
    EXPECT_EQ(rig.drain.samples().size(), 1024u * 3);
}

// A mixing thread blocked on a full output whose reader is gone: removeOutput and stop return.
TEST(DjEngine, RemoveOutputAndStopWhileBlockedOnAFullOutput) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removeOutput" : "stop");
        auto full = std::make_shared<SemQue<SoundBufferDescriptor>>(2, MixFormat());
        Wk::common::SoundQueOutput out;
        out.setQueue(full.get());
        auto input = std::make_shared<SemQue<SoundBufferDescriptor>>(16, MixFormat());
        QueueFeeder feed(input, Tone(440, 1024 * 15));
        DJ dj;
        dj.start();
        dj.setOutput(&out);
        dj.postOperation(AddSource(input));
        // Two elements fill the queue; the third waits for room that never comes.
        full->get();  // blocks until the first element is there
        full->wakeConsumer();  // give the count back: nothing is read
        auto done = std::async(std::launch::async, [&] {
            if (remove) dj.removeOutput();
            dj.stop();
        });
        ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
        // The feeder must finish: drain what is left of the input.
        while (input->tryGet()) input->release();
    }
}

// The end of the stream reaches the reader when no mixing thread is there to send it: an engine
// never started, one stopped before the end was asked for, and one stopped before its thread
// got to it. Exactly one end element each time, sent before resetOutput() or stop() returns.
TEST(DjEngine, EndOfStreamWithoutAMixingThread) {
    enum class Road { kNeverStarted, kStoppedFirst, kStoppedAfterTheRequest };
    for (Road road : {Road::kNeverStarted, Road::kStoppedFirst, Road::kStoppedAfterTheRequest}) {
        SCOPED_TRACE(static_cast<int>(road));
        auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(4, MixFormat());
        Wk::common::SoundQueOutput out;
        out.setQueue(queue.get());
        DJ dj;
        if (road != Road::kNeverStarted) dj.start();
        dj.setOutput(&out);
        if (road == Road::kStoppedFirst) dj.stop();
        dj.resetOutput();
        if (road == Road::kStoppedAfterTheRequest) dj.stop();
        int ends = 0;
        while (Wk::common::SoundElement* e = queue->tryGet()) {
            ends += e->eos ? 1 : 0;
            queue->release();
        }
        EXPECT_EQ(ends, 1);
        dj.resetOutput();  // the output was dropped with the end: nothing more
        EXPECT_EQ(queue->tryGet(), nullptr);
    }
}
