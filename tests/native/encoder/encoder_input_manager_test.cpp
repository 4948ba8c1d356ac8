#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/EncoderInputManager.h"

using namespace Wk::encoder;
using namespace Wk::common;

namespace {

constexpr int64_t kSoundBufferUs = 23219;  // 1024 samples at 44100 Hz

// A manager with the streams asked for; pictures are 16x16 I420.
std::unique_ptr<EncoderInputManager> Make(bool video, bool sound, int imageSlots = 15, int soundSlots = 25) {
    auto m = std::make_unique<EncoderInputManager>(video ? imageSlots : 0, 16, 16, kImageFormatI420,
                                                   sound ? soundSlots : 0, 44100, 1, kSampleFormatS16);
    m->createQueues();
    if (video) m->setFrameRate(25);
    return m;
}

void PushPicture(EncoderInputManager& m, int64_t pts, bool eos = false) {
    ImageElement* e = m.queues()->image->tryObtain();
    ASSERT_NE(e, nullptr);
    e->pts = pts;
    e->eos = eos;
    m.queues()->image->commit();
}

void PushSound(EncoderInputManager& m, int64_t pts, int16_t value = 1000, bool eos = false) {
    SoundElement* e = m.queues()->sound->tryObtain();
    ASSERT_NE(e, nullptr);
    e->pts = pts;
    e->samples = 1024;
    e->eos = eos;
    auto* s = reinterpret_cast<int16_t*>(e->data[0]);
    for (int i = 0; i < 1024; ++i) s[i] = value;
    m.queues()->sound->commit();
}

struct Taken {
    int32_t type;
    int64_t pts;
    bool silent;
    bool zeroed;
};

// Takes frames until none comes, releasing each.
std::vector<Taken> Drain(EncoderInputManager& m, int limit = 1000) {
    std::vector<Taken> out;
    for (int i = 0; i < limit; ++i) {
        EncoderFrame* f = m.nextFrame();
        if (!f) {
            // A dropped picture also yields null: go on while a queue still holds something.
            const bool more = (m.queues()->image && !m.queues()->image->isEmpty()) ||
                              (m.queues()->sound && !m.queues()->sound->isEmpty());
            if (!more) break;
            continue;
        }
        Taken t{f->type, 0, false, false};
        if (f->image) t.pts = f->image->pts;
        if (f->sound) {
            t.pts = f->sound->pts;
            t.silent = f->sound == m.silentBuffer();
            const auto* s = reinterpret_cast<const int16_t*>(f->sound->data[0]);
            t.zeroed = true;
            for (int k = 0; k < 1024; ++k) t.zeroed = t.zeroed && s[k] == 0;
        }
        out.push_back(t);
        m.releaseFrame();
    }
    return out;
}

std::vector<int64_t> PtsOfType(const std::vector<Taken>& v, int32_t type) {
    std::vector<int64_t> out;
    for (auto& t : v)
        if (t.type == type) out.push_back(t.pts);
    return out;
}

}  // namespace

TEST(EncoderInputManager, FrameRateGridDropsPicturesBetweenGridPoints) {
    struct Case {
        const char* name;
        std::vector<int64_t> input;
        std::vector<int64_t> accepted;
    };
    const Case cases[] = {
        {"half-step pictures at 25 fps", {0, 20000, 40000, 60000}, {0, 40000}},
        {"repeated and earlier pts", {0, 40000, 40000, 30000, 80000}, {0, 40000, 80000}},
        {"negative pts never accepted", {-40000, 0, 40000}, {0, 40000}},
        {"grid starts at the first picture", {1000, 30000, 41000, 81000}, {1000, 41000, 81000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Make(true, false);
        for (int64_t pts : c.input) PushPicture(*m, pts);
        EXPECT_EQ(PtsOfType(Drain(*m), kFramePicture), c.accepted);
        EXPECT_TRUE(m->queues()->image->isEmpty());  // dropped pictures went back to the queue
    }
}

TEST(EncoderInputManager, AfterAPauseTheGridCatchesUpOnePictureAtATime) {
    auto m = Make(true, false, 40);
    PushPicture(*m, 0);
    PushPicture(*m, 40000);
    // One second without pictures, then 30 pictures 1 ms apart: the grid is one step per
    // accepted picture behind, so exactly 25 of them pass before it catches up.
    std::vector<int64_t> late;
    for (int i = 0; i < 30; ++i) {
        PushPicture(*m, 1040000 + i * 1000);
        late.push_back(1040000 + i * 1000);
    }
    auto accepted = PtsOfType(Drain(*m), kFramePicture);
    ASSERT_EQ(accepted.size(), 27u);
    EXPECT_EQ(std::vector<int64_t>(accepted.begin() + 2, accepted.end()), std::vector<int64_t>(late.begin(), late.begin() + 25));
}

TEST(EncoderInputManager, SoundTimesComeFromTheSampleCountAfterTheFirstItem) {
    auto m = Make(false, true);
    PushSound(*m, 0);
    PushSound(*m, 30000);
    PushSound(*m, 60000);
    EXPECT_EQ(PtsOfType(Drain(*m), kFrameSound), (std::vector<int64_t>{0, kSoundBufferUs, 2 * kSoundBufferUs}));
    EXPECT_EQ(m->soundBufferUs(), kSoundBufferUs);

    auto late = Make(false, true);
    PushSound(*late, 500000);
    PushSound(*late, 0);  // ignored: only the first pts counts
    EXPECT_EQ(PtsOfType(Drain(*late), kFrameSound), (std::vector<int64_t>{500000, 500000 + kSoundBufferUs}));
}

TEST(EncoderInputManager, InterleavesPicturesAndSoundByTime) {
    auto m = Make(true, true);
    for (int i = 0; i < 5; ++i) PushPicture(*m, i * 40000);
    for (int i = 0; i < 9; ++i) PushSound(*m, i * kSoundBufferUs);
    auto taken = Drain(*m);
    ASSERT_EQ(taken.size(), 14u);
    // Each item is chosen while the other stream is not behind it: sound never lags the last
    // picture by a buffer or more when sound is there to take.
    int64_t lastPicture = -1, lastSound = -1;
    for (auto& t : taken) {
        if (t.type == kFramePicture) {
            EXPECT_LE(lastPicture - lastSound, kSoundBufferUs) << "picture " << t.pts;
            lastPicture = t.pts;
        } else {
            lastSound = t.pts;
        }
    }
    EXPECT_EQ(PtsOfType(taken, kFramePicture).size(), 5u);
    EXPECT_EQ(PtsOfType(taken, kFrameSound).size(), 9u);
}

TEST(EncoderInputManager, PicturesWaitForSoundOnlyWhileTheGapIsSmall) {
    // No sound at all: pictures flow (gap below the largest allowed).
    auto m = Make(true, true);
    for (int i = 0; i < 5; ++i) PushPicture(*m, i * 40000);
    EXPECT_EQ(PtsOfType(Drain(*m), kFramePicture).size(), 5u);

    // With a largest gap of 100 ms, pictures stop once they are that far ahead of the sound.
    auto capped = Make(true, true);
    capped->setMaxDiff(100000);
    for (int i = 0; i < 10; ++i) PushPicture(*capped, i * 40000);
    PushSound(*capped, 0);
    auto taken = Drain(*capped, 50);
    // Sound item 0 (pts 0) then pictures until the gap reaches 100 ms.
    EXPECT_EQ(PtsOfType(taken, kFramePicture), (std::vector<int64_t>{0, 40000, 80000, 120000}));
}

TEST(EncoderInputManager, SilenceFollowsThePicturesAndZeroesRealSound) {
    auto m = Make(true, true);
    m->setSilenceMode(true);
    // Nothing can be had before the first picture: silence never runs ahead.
    EXPECT_EQ(m->nextFrame(), nullptr);
    for (int i = 0; i < 5; ++i) PushPicture(*m, i * 40000);
    auto taken = Drain(*m);
    auto sounds = PtsOfType(taken, kFrameSound);
    ASSERT_FALSE(sounds.empty());
    for (size_t i = 0; i < sounds.size(); ++i) EXPECT_EQ(sounds[i], static_cast<int64_t>(i) * kSoundBufferUs);
    // Silence is given only while the sound so far started before the last picture (160000).
    ASSERT_GE(sounds.size(), 2u);
    EXPECT_LT(sounds[sounds.size() - 2], 160000);
    EXPECT_GE(sounds.back(), 160000);
    EXPECT_LT(sounds.back(), 160000 + kSoundBufferUs);
    for (auto& t : taken) {
        if (t.type == kFrameSound) {
            EXPECT_TRUE(t.silent && t.zeroed);
        }
    }

    // Real sound that does arrive is zeroed.
    PushSound(*m, 0, 1234);
    PushPicture(*m, 200000);
    auto more = Drain(*m);
    bool sawReal = false;
    for (auto& t : more)
        if (t.type == kFrameSound && !t.silent) {
            sawReal = true;
            EXPECT_TRUE(t.zeroed);
        }
    EXPECT_TRUE(sawReal);
}

TEST(EncoderInputManager, SoundFarAheadOfThePicturesIsCutAndEnded) {
    auto m = Make(true, true, 15, 40);
    m->setMaxDiff(500000);
    PushPicture(*m, 0);
    PushPicture(*m, 0, true);  // the pictures end: sound alone runs on
    // 27 buffers: about 627 ms of sound.
    for (int i = 0; i < 27; ++i) PushSound(*m, i * kSoundBufferUs);
    std::vector<Taken> taken;
    for (int i = 0; i < 100; ++i) {
        EncoderFrame* f = m->nextFrame();
        if (!f) break;
        taken.push_back({f->type, f->sound ? f->sound->pts : f->image->pts, false, false});
        m->releaseFrame();
        if (f->type == kFrameSoundEnd) break;
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().type, kFrameSoundEnd);
    // The stream ended once the sound was more than 500 ms ahead; two buffers were left, one
    // taken as the end item.
    const auto sounds = PtsOfType(taken, kFrameSound);
    ASSERT_FALSE(sounds.empty());
    EXPECT_GT(sounds.back(), 500000);
    EXPECT_EQ(m->queues()->sound->capacity() - m->queues()->sound->freeCount(), 1u);
}

TEST(EncoderInputManager, EndItemsAreHandedOutWithTheirTypes) {
    auto m = Make(true, true);
    PushPicture(*m, 0);
    PushSound(*m, 0);
    PushPicture(*m, 0, true);
    PushSound(*m, 0, 0, true);
    auto taken = Drain(*m);
    std::vector<int32_t> types;
    for (auto& t : taken) types.push_back(t.type);
    EXPECT_EQ(std::count(types.begin(), types.end(), kFramePictureEnd), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), kFrameSoundEnd), 1);
    EXPECT_EQ(taken.size(), 4u);
}

TEST(EncoderInputManager, ProgressIsSpacedAndEndsWithTheLastPicture) {
    std::vector<int64_t> progress;
    {
        auto m = Make(true, false, 40);
        m->setProgress([&](int64_t us) { progress.push_back(us); });
        for (int i = 0; i < 30; ++i) PushPicture(*m, i * 40000);
        Drain(*m);
        // Video only: sound counts as ended, so progress runs from the first picture on; the
        // first value comes once a picture is 100001 us past the start value (-1).
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 120000 + 40000);
    }
    // Destruction added the final value: last picture + one frame interval.
    EXPECT_EQ(progress.back(), 29 * 40000 + 40000);
    for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 100001);
}

TEST(EncoderInputManager, SilentBufferSizesFollowTheSampleFormat) {
    struct Case {
        uint32_t format, channels;
        size_t zeroBytes;  // bytes the silent buffer must hold as zeros across both planes
    };
    const Case cases[] = {{kSampleFormatS16, 1, 2048}, {kSampleFormatS16, 2, 4096}, {kSampleFormatFLT, 2, 8192},
                          {kSampleFormatS16P, 2, 4096}, {kSampleFormatFLTP, 2, 8192}, {kSampleFormatU8, 1, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " channels " << c.channels);
        EncoderInputManager m(0, 0, 0, 0, 4, 48000, c.channels, c.format);
        const SoundElement* s = m.silentBuffer();
        ASSERT_NE(s, nullptr);
        // Planes are back to back: the second starts where the first ends.
        const size_t plane0 = static_cast<size_t>(s->data[1] - s->data[0]);
        EXPECT_LE(plane0, c.zeroBytes);
        for (size_t i = 0; i < c.zeroBytes; ++i) ASSERT_EQ(s->data[0][i], 0) << i;
    }
}

TEST(EncoderInputManager, InSilenceModeTheSoundEndWaitsUntilTheSilenceReachesTheLastPicture) {
    auto m = Make(true, true);
    m->setSilenceMode(true);
    for (int i = 0; i < 5; ++i) PushPicture(*m, i * 40000);
    PushPicture(*m, 0, true);
    PushSound(*m, 0, 0, true);  // both ends arrive at once, as at the end of a muted recording
    const auto taken = Drain(*m);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().type, kFrameSoundEnd);
    const auto sounds = PtsOfType(taken, kFrameSound);
    ASSERT_FALSE(sounds.empty());
    EXPECT_GE(sounds.back(), 160000);  // the silence covers the last picture
    EXPECT_LT(sounds[sounds.size() - 2], 160000);
    EXPECT_EQ(PtsOfType(taken, kFramePicture).size(), 5u);
    EXPECT_TRUE(m->queues()->sound->isEmpty());
}
