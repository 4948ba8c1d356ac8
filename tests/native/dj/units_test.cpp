// The processing units and the pipe, driven directly (no engine thread).
#include <gtest/gtest.h>

#include <limits>

#include "dj/APUPipe.h"
#include "dj/DJOperation.h"
#include "dj/Fade.h"
#include "dj/Mix.h"
#include "dj/Rate.h"
#include "dj/Source.h"
#include "dj/Tempo.h"
#include "dj/Volume.h"
#include "support/AudioCheck.h"
#include "support/LogCapture.h"

using namespace Wk::dj;
using mivora::test::MixFormat;
using Wk::common::SemQue;
using Wk::common::SoundBufferDescriptor;
using Wk::common::SoundElement;
using Wk::common::SoundQue;

namespace {

/// A 1024-sample element filled with one value.
struct Filled {
    explicit Filled(int16_t v) : owned() {
        std::fill(owned.samples(), owned.samples() + kApuSamples, v);
    }
    SoundElement* get() { return &owned.element; }
    OwnedElement owned;
};

std::shared_ptr<SoundQue> QueueOf(std::initializer_list<int16_t> values, bool eos = false) {
    auto q = std::make_shared<SemQue<SoundBufferDescriptor>>(static_cast<uint32_t>(values.size() + 1), MixFormat());
    for (int16_t v : values) {
        SoundElement* e = q->obtain();
        std::fill(reinterpret_cast<int16_t*>(e->data[0]), reinterpret_cast<int16_t*>(e->data[0]) + 1024, v);
        e->samples = 1024;
        e->eos = false;
        q->commit();
    }
    if (eos) {
        SoundElement* e = q->obtain();
        e->samples = 0;
        e->eos = true;
        q->commit();
    }
    return q;
}

int16_t First(SoundElement* e) { return reinterpret_cast<int16_t*>(e->data[0])[0]; }

}  // namespace

TEST(DjUnits, VolumeScalesAndLimits) {
    struct Case {
        int32_t volume;
        int16_t in, out;
    } cases[] = {{200, 20000, 32767}, {200, -20000, -32768}, {50, -3, -1}, {50, 3, 1}, {100, 1234, 1234}, {0, 999, 0}};
    for (const Case& c : cases) {
        Volume v(2);
        v.setVolume(c.volume);
        v.setDeath(kDJDay);
        Filled in(c.in);
        MixedList mixed{in.get()};
        EXPECT_EQ(v.process(mixed, 0), kApuNext);
        EXPECT_EQ(First(mixed.back()), c.out) << c.volume << " x " << c.in;
        EXPECT_EQ(in.owned.samples()[1023], c.out);
    }
}

TEST(DjUnits, VolumeRemovesItselfAtDeathAndOnNullBehindItsSource) {
    Volume master(2), perSource(1);
    master.setDeath(1000);
    perSource.setDeath(kDJDay);
    MixedList mixed{nullptr};
    EXPECT_EQ(master.process(mixed, 1000), kApuRemove);
    EXPECT_EQ(perSource.process(mixed, 0), kApuRemove);  // its Source has gone
    Volume masterAlive(2);
    masterAlive.setDeath(kDJDay);
    EXPECT_EQ(masterAlive.process(mixed, 0), kApuNext);  // a master unit waits for other Sources
}

TEST(DjUnits, MixWeightsAndLimitsMaterial) {
    {  // one material: 1000 + (3000 - 1000) * 50 / 100
        Mix m(2);
        m.addMaterial(QueueOf({3000}));
        Filled base(1000);
        MixedList mixed{base.get()};
        EXPECT_EQ(m.process(mixed, 10), kApuNext);
        EXPECT_EQ(First(mixed.back()), 2000);
    }
    {  // two materials 30000 + 10000 are limited to 32767 before weighting
        Mix m(2);
        m.setWeight(100);
        m.addMaterial(QueueOf({30000}));
        m.addMaterial(QueueOf({10000}));
        EXPECT_FALSE(m.addMaterial(QueueOf({1})));  // a third is refused
        Filled base(0);
        MixedList mixed{base.get()};
        EXPECT_EQ(m.process(mixed, 10), kApuNext);
        EXPECT_EQ(First(mixed.back()), 32767);
    }
}

TEST(DjUnits, MixWaitsForMaterialWithoutLosingIt) {
    // The second stream is late: the chunk already taken from the first is used once both exist.
    Mix m(2);
    m.setWeight(100);
    auto late = std::make_shared<SemQue<SoundBufferDescriptor>>(4, MixFormat());
    m.addMaterial(QueueOf({100, 200}));
    m.addMaterial(late);
    Filled base(0);
    MixedList mixed{base.get()};
    EXPECT_EQ(m.process(mixed, 10), kApuNotReady);
    SoundElement* e = late->obtain();
    std::fill(reinterpret_cast<int16_t*>(e->data[0]), reinterpret_cast<int16_t*>(e->data[0]) + 1024, int16_t{5});
    e->samples = 1024;
    late->commit();
    EXPECT_EQ(m.process(mixed, 10), kApuNext);
    EXPECT_EQ(First(mixed.back()), 105);  // 100 (the first chunk), not 200
}

TEST(DjUnits, MixOnEmptyListStartsFromSilenceEveryTime) {
    Mix m(2);
    m.addMaterial(QueueOf({1000, 1000}));
    Volume loud(2);  // a later unit writes into whatever base the Mix put in
    loud.setVolume(200);
    loud.setDeath(kDJDay);
    for (int pass = 0; pass < 2; ++pass) {
        MixedList mixed;
        ASSERT_EQ(m.process(mixed, 10), kApuNext);
        ASSERT_EQ(mixed.size(), 1u);
        EXPECT_EQ(First(mixed.back()), 500) << "pass " << pass;  // 0 + (1000 - 0) * 50 / 100
        loud.process(mixed, 10);
        EXPECT_EQ(First(mixed.back()), 1000);
    }
}

TEST(DjUnits, MixPassesThroughOutsideItsWindow) {
    Mix m(2);
    m.addMaterial(QueueOf({3000}));
    m.setWindow(100, 200);
    Filled base(1000);
    for (int64_t clock : {100, 200, 300}) {
        MixedList mixed{base.get()};
        EXPECT_EQ(m.process(mixed, clock), kApuNext);
        EXPECT_EQ(First(base.get()), 1000) << clock;
    }
}

TEST(DjUnits, SourceChunksStampsAndEnds) {
    auto q = QueueOf({7, 8}, true);
    Source s(q, 0, 1000000);
    MixedList mixed;
    EXPECT_EQ(s.process(mixed, 500), kApuNext);
    EXPECT_EQ(First(mixed.back()), 7);
    EXPECT_EQ(mixed.back()->pts, 500);
    EXPECT_EQ(s.process(mixed, 600), kApuNext);
    EXPECT_EQ(First(mixed.back()), 8);
    mivora_test::CaptureLog();
    EXPECT_EQ(s.process(mixed, 700), kApuRemove);  // end of stream before its death
    EXPECT_NE(mivora_test::GetCapturedLog().find("Abnormal end stream"), std::string::npos);
    EXPECT_EQ(mixed.back(), nullptr);

    Source empty(std::make_shared<SemQue<SoundBufferDescriptor>>(2, MixFormat()), 0, 1000);
    MixedList none;
    EXPECT_EQ(empty.process(none, 0), kApuNotReady);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(empty.process(none, 1000), kApuRemove);  // dead
}

// Reading takes several elements at once: the chunks still come one by one in order, an end of
// stream stops the taking (what follows it stays in the stream for whoever reads next), and an end
// taken ahead but not yet handed out still counts as one for flush.
TEST(DjUnits, StreamChunksReadAheadKeepsOrderAndEnds) {
    constexpr int kValues = 2 * StreamChunks::kReadAhead + 3;
    auto q = std::make_shared<SemQue<SoundBufferDescriptor>>(kValues + 4, MixFormat());
    auto put = [&](int16_t v, bool eos) {
        SoundElement* e = q->obtain();
        std::fill(reinterpret_cast<int16_t*>(e->data[0]), reinterpret_cast<int16_t*>(e->data[0]) + 1024, v);
        e->samples = eos ? 0 : 1024;
        e->eos = eos;
        q->commit();
    };
    for (int16_t v = 1; v <= kValues; ++v) put(v, false);
    put(0, true);
    put(99, false);  // after the end: a later run
    StreamChunks chunks(q);
    for (int16_t v = 1; v <= kValues; ++v) {
        SoundElement* c = chunks.next();
        ASSERT_NE(c, nullptr) << v;
        EXPECT_FALSE(c->eos);
        EXPECT_EQ(First(c), v);
    }
    SoundElement* end = chunks.next();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->eos);
    // The element after the end was not taken with it.
    SoundElement* after = q->tryGet();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(First(after), 99);
    q->release();
    EXPECT_EQ(chunks.next(), nullptr);

    // An end taken ahead: flush reports it, as it would have found it in the stream.
    auto q2 = QueueOf({1, 2}, true);
    StreamChunks ahead(q2);
    ASSERT_NE(ahead.next(), nullptr);
    EXPECT_TRUE(ahead.flush());
    EXPECT_EQ(ahead.next(), nullptr);
    auto q3 = QueueOf({1, 2}, false);
    StreamChunks noEnd(q3);
    ASSERT_NE(noEnd.next(), nullptr);
    EXPECT_FALSE(noEnd.flush());
}

TEST(DjUnits, FadeNeedsTwoBuffersAndWeighsTheOlder) {
    Fade lonely(1000, 2000);
    Filled one(10);
    MixedList single{one.get()};
    EXPECT_EQ(lonely.process(single, 0), kApuRemove);

    Fade f(1000, 2000);
    Filled older(1000), newer(3000);
    MixedList mixed{older.get(), newer.get()};
    EXPECT_EQ(f.process(mixed, 1500), kApuNext);  // w = 0.5
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(First(mixed.back()), 2000);
}

TEST(DjUnits, TempoLimits) {
    struct Case {
        float factor;
        int result;
    } cases[] = {{2.5f, Tempo::kFactorRefused}, {0.25f, Tempo::kFactorRefused}, {0.5f, 0}, {2.0f, 0}, {1.5f, 0},
                 {0.75f, 0}, {std::numeric_limits<float>::quiet_NaN(), Tempo::kFactorRefused},
                 {std::numeric_limits<float>::infinity(), Tempo::kFactorRefused}};
    for (const Case& c : cases) {
        Tempo t(2);
        EXPECT_EQ(t.setTempo(c.factor), c.result) << c.factor;
        EXPECT_EQ(t.ready(), c.result == 0);
    }
    Tempo kept(2);
    ASSERT_EQ(kept.setTempo(1.5f), 0);
    EXPECT_EQ(kept.setTempo(3.0f), Tempo::kFactorRefused);
    EXPECT_TRUE(kept.ready());  // the earlier graph stays
}

TEST(DjUnits, RateFactorTwoProducesOneElementPerTwoInputs) {
    Rate r(2);
    ASSERT_EQ(r.setRate(0.0f), -1);
    ASSERT_EQ(r.setRate(-1.0f), -1);
    EXPECT_FALSE(r.ready());
    ASSERT_EQ(r.setRate(2.0f), 0);
    EXPECT_EQ(r.outRate(), 22050u);
    r.setDeath(kDJDay);
    const auto tone = mivora::test::Tone(440, 1024 * 12);
    std::vector<int> results;
    for (int i = 0; i < 12; ++i) {
        OwnedElement in;
        std::copy(tone.begin() + i * 1024, tone.begin() + (i + 1) * 1024, in.samples());
        MixedList mixed{&in.element};
        results.push_back(r.process(mixed, 0));
        if (results.back() == kApuProduced) {
            EXPECT_EQ(mixed.size(), 1u);
            EXPECT_NE(mixed.back(), &in.element);
        } else {
            EXPECT_TRUE(mixed.empty());  // the input was taken
        }
    }
    int produced = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i] == kApuNeedInput || results[i] == kApuProduced) << i;
        produced += results[i] == kApuProduced;
    }
    EXPECT_GE(produced, 5);
    EXPECT_LE(produced, 6);
}

TEST(DjUnits, PipeAddRuleForSources) {
    APUPipe pipe;
    pipe.setSleepUs(0);
    // A unit made for level 1 before any Source stays behind the Source that comes.
    auto early = std::make_shared<Volume>(1);
    pipe.add(1, early, 1);
    auto a = std::make_shared<Source>(nullptr, 0, 1000);
    auto b = std::make_shared<Source>(nullptr, 0, 5000);
    auto c = std::make_shared<Source>(nullptr, 0, 2000);
    auto d = std::make_shared<Source>(nullptr, 0, 9000);
    pipe.addSource(a);
    ASSERT_EQ(pipe.list(1).size(), 2u);
    EXPECT_EQ(pipe.list(1)[0], a);
    EXPECT_EQ(pipe.list(1)[1], early);
    pipe.addSource(b);  // outlives the current: current moves to list 0
    EXPECT_EQ(pipe.list(1).front(), b);
    EXPECT_EQ(pipe.list(0).front(), a);
    pipe.addSource(c);  // the current outlives it: front of list 0
    EXPECT_EQ(pipe.list(1).front(), b);
    EXPECT_EQ(pipe.list(0).size(), 3u);  // c, then a with its unit
    EXPECT_EQ(pipe.list(0).front(), c);
    pipe.addSource(d);  // swap again: whatever list 0 held is dropped
    EXPECT_EQ(pipe.list(1).front(), d);
    ASSERT_EQ(pipe.list(0).size(), 1u);
    EXPECT_EQ(pipe.list(0).front(), b);
}

TEST(DjUnits, PipeIdlePassesAndHeadExclusiveUnits) {
    APUPipe pipe;
    pipe.setSleepUs(0);
    MixedList mixed;
    EXPECT_TRUE(pipe.process(mixed, 0));  // no Source
    pipe.addSource(std::make_shared<Source>(QueueOf({1}), 0, 1000));
    EXPECT_TRUE(pipe.process(mixed, -1));  // clock not started
    EXPECT_TRUE(mixed.empty());

    auto fade1 = std::make_shared<Fade>(10, 20);
    auto fade2 = std::make_shared<Fade>(10, 20);
    auto vol = std::make_shared<Volume>(2);
    pipe.add(2, vol, 1);
    pipe.add(2, fade1, 1);
    pipe.add(2, fade2, 1);  // replaces fade1 at the head
    ASSERT_EQ(pipe.list(2).size(), 2u);
    EXPECT_EQ(pipe.list(2)[0], fade2);
    EXPECT_EQ(pipe.list(2)[1], vol);
}

TEST(DjUnits, PipeResumesAtAProducerSoSlowRatesLoseNothing) {
    // Rate 0.5 makes two elements of every input: the pass after a produced element must not
    // read the Source again before the Rate has given out what it holds.
    const size_t inputs = 20;
    const auto tone = mivora::test::Tone(440, 1024 * inputs);
    auto q = std::make_shared<SemQue<SoundBufferDescriptor>>(static_cast<uint32_t>(inputs + 1), MixFormat());
    {
        mivora::test::QueueFeeder feed(q, tone, false);
    }
    APUPipe pipe;
    pipe.setSleepUs(0);
    pipe.addSource(std::make_shared<Source>(q, 0, kDJDay));
    auto rate = std::make_shared<Rate>(1);
    ASSERT_EQ(rate->setRate(0.5f), 0);
    rate->setDeath(kDJDay);
    pipe.add(1, rate, 1);
    std::vector<int16_t> out;
    for (int pass = 0; pass < 200 && out.size() < 2 * 1024 * (inputs - 2); ++pass) {
        MixedList mixed;
        if (!pipe.process(mixed, 0) || mixed.empty() || !mixed.back()) continue;
        const auto* s = reinterpret_cast<const int16_t*>(mixed.back()->data[0]);
        out.insert(out.end(), s, s + mixed.back()->samples);
    }
    ASSERT_GE(out.size(), 2 * 1024 * (inputs - 2));
    EXPECT_NEAR(mivora::test::ZeroCrossingHz(out, 2048, out.size()), 220.0, 1.0);
}
