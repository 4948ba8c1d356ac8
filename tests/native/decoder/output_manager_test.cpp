// DecoderOutputManager with hand-made frames: queue sizes, picture layouts and conversions, the
// play window, sound resampling and the padding of a missing stream.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/WkErrorCode.h"
#include "decoder/DecoderOutputManager.h"

using Wk::decoder::DecodedFrame;
using Wk::decoder::DecoderOutputManager;

namespace {

struct Events : Wk::decoder::DecoderOutputCallback {
    void onImageQueue(std::shared_ptr<Wk::common::ImageQue> q) override { image = q; ++imageCalls; }
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> q) override { sound = q; ++soundCalls; }
    void onFirstOutput() override { ++first; }
    void onRangeEnd() override { ++rangeEnds; }
    void onError(int code) override { errors.push_back(code); }
    std::shared_ptr<Wk::common::ImageQue> image;
    std::shared_ptr<Wk::common::SoundQue> sound;
    int imageCalls = 0, soundCalls = 0, first = 0, rangeEnds = 0;
    std::vector<int> errors;
};

/// A picture of `format` whose planes live in `store`, rows padded to `pad` extra bytes.
struct Picture {
    std::vector<std::vector<uint8_t>> store;
    DecodedFrame frame;
};

Picture MakePicture(int format, int w, int h, int pad, int64_t pts, uint8_t base = 10) {
    Picture p;
    auto plane = [&](int rowBytes, int rows, uint8_t value) {
        p.store.emplace_back(static_cast<size_t>(rowBytes + pad) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < rowBytes; ++c) p.store.back()[static_cast<size_t>(r) * (rowBytes + pad) + c] = static_cast<uint8_t>(value + r + c);
        return rowBytes + pad;
    };
    std::vector<int> strides;
    switch (format) {
    case 0: case 1: strides = {plane(w * 3, h, base)}; break;
    case 3: case 4: strides = {plane(w * 4, h, base)}; break;
    case 5: case 8: strides = {plane(w, h, base), plane((w + 1) / 2, (h + 1) / 2, 100), plane((w + 1) / 2, (h + 1) / 2, 150)}; break;
    case 6: case 7: case 9: strides = {plane(w, h, base), plane(((w + 1) / 2) * 2, (h + 1) / 2, 100)}; break;
    case 12: strides = {plane(w, h, base), plane(w, h, 100), plane(w, h, 150)}; break;
    default: break;
    }
    p.frame.type = 0;
    p.frame.imageFormat = static_cast<uint32_t>(format);
    for (size_t i = 0; i < strides.size(); ++i) {
        p.frame.data[i] = p.store[i].data();
        p.frame.stride[i] = strides[i];
    }
    p.frame.width = w;
    p.frame.height = h;
    p.frame.pts = pts;
    p.frame.duration = 40000;
    return p;
}

struct Sound {
    std::vector<int16_t> samples;
    DecodedFrame frame;
};

Sound MakeSound(int n, int64_t pts, uint32_t rate = 44100, int16_t value = 1000) {
    Sound s;
    s.samples.assign(static_cast<size_t>(n), value);
    s.frame.type = 1;
    s.frame.sampleFormat = 1;
    s.frame.sampleRate = rate;
    s.frame.channels = 1;
    s.frame.samples = static_cast<uint32_t>(n);
    s.frame.data[0] = reinterpret_cast<uint8_t*>(s.samples.data());
    s.frame.stride[0] = n * 2;
    s.frame.pts = pts;
    s.frame.duration = rate ? static_cast<int64_t>(n) * 1000000 / rate : 0;
    return s;
}

std::vector<Wk::common::SoundElement> DrainSound(Wk::common::SoundQue& q) {
    std::vector<Wk::common::SoundElement> out;
    while (auto* e = q.tryGet()) {
        out.push_back(*e);
        q.release();
    }
    return out;
}

}  // namespace

TEST(OutputManager, QueueSizesFollowTheQueueDuration) {
    struct Case {
        int64_t duration;
        uint32_t pictures, sound;
    };
    for (const Case c : {Case{2000000, 50, 215}, Case{800000, 20, 86}, Case{0, 7, 32}}) {
        SCOPED_TRACE(c.duration);
        DecoderOutputManager m;
        Events ev;
        m.setStreams(true, true, c.duration);  // 0 keeps the default 300000
        m.reset(&ev);
        auto pic = MakePicture(5, 16, 16, 0, 0);
        auto snd = MakeSound(1024, 0);
        ASSERT_EQ(m.push(&pic.frame), 0);
        ASSERT_EQ(m.push(&snd.frame), 0);
        ASSERT_TRUE(ev.image && ev.sound);
        EXPECT_EQ(ev.image->capacity(), c.pictures);
        EXPECT_EQ(ev.sound->capacity(), c.sound);
        EXPECT_EQ(ev.sound->descriptor().plane0Bytes, 2048u);
        EXPECT_EQ(ev.imageCalls, 1);
        EXPECT_EQ(ev.soundCalls, 1);
        EXPECT_EQ(ev.first, 1);
    }
}

TEST(OutputManager, PicturesAreCopiedTightlyInEveryLayout) {
    for (int format : {0, 1, 3, 4, 5, 6, 7, 12}) {
        SCOPED_TRACE(format);
        DecoderOutputManager m;
        Events ev;
        m.reset(&ev);
        auto pic = MakePicture(format, 10, 6, /*pad=*/7, 1000);
        ASSERT_EQ(m.push(&pic.frame), 0);
        ASSERT_TRUE(ev.image);
        const auto& d = ev.image->descriptor();
        EXPECT_EQ(d.format, static_cast<uint32_t>(format));
        auto* e = ev.image->tryGet();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pts, 1000);
        EXPECT_EQ(e->duration, 40000);
        for (int plane = 0; plane < 4 && d.planeSize[plane]; ++plane) {
            const uint32_t rows = d.planeSize[plane] / d.stride[plane];
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < d.stride[plane]; ++c)
                    ASSERT_EQ(e->data[plane][r * d.stride[plane] + c], pic.store[plane][r * pic.frame.stride[plane] + c])
                        << "plane " << plane << " row " << r << " col " << c;
        }
    }
}

TEST(OutputManager, ConversionToI420GivesTheExpectedColours) {
    // Pure red in each source layout, then its BT.601 video-range values.
    struct Case {
        int format;
        std::vector<uint8_t> pixel;  // one pixel of the source layout
    };
    const std::vector<Case> cases = {
        {4, {255, 0, 0, 255}},  // RGBA bytes
        {3, {0, 0, 255, 255}},  // BGRA bytes
        {1, {255, 0, 0}},       // RGB24 bytes
        {0, {0, 0, 255}},       // BGR24 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const int w = 8, h = 4;
        std::vector<uint8_t> src;
        for (int i = 0; i < w * h; ++i) src.insert(src.end(), c.pixel.begin(), c.pixel.end());
        DecodedFrame f;
        f.type = 0;
        f.imageFormat = static_cast<uint32_t>(c.format);
        f.data[0] = src.data();
        f.stride[0] = w * static_cast<int>(c.pixel.size());
        f.width = w;
        f.height = h;
        DecoderOutputManager m;
        Events ev;
        m.setOutputI420(true);
        m.reset(&ev);
        ASSERT_EQ(m.push(&f), 0);
        ASSERT_TRUE(ev.errors.empty());
        auto* e = ev.image->tryGet();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ev.image->descriptor().format, 5u);
        EXPECT_NEAR(e->data[0][0], 82, 2);
        EXPECT_NEAR(e->data[1][0], 90, 2);
        EXPECT_NEAR(e->data[2][0], 240, 2);
    }
    {
        SCOPED_TRACE("NV12 and NV21 swap chroma");
        for (int format : {6, 7}) {
            auto pic = MakePicture(format, 8, 4, 0, 0);
            DecoderOutputManager m;
            Events ev;
            m.setOutputI420(true);
            m.reset(&ev);
            ASSERT_EQ(m.push(&pic.frame), 0);
            auto* e = ev.image->tryGet();
            const uint8_t first = pic.store[1][0], second = pic.store[1][1];
            EXPECT_EQ(e->data[1][0], format == 7 ? first : second);
            EXPECT_EQ(e->data[2][0], format == 7 ? second : first);
        }
    }
}

// Full-range 4:2:0 pictures (J420, and NV12 from a '420f' session) leave in video range, as I420
// and NV12 are read; 4:4:4 full range keeps its own format unless I420 is asked for.
TEST(OutputManager, FullRangePicturesLeaveInVideoRange) {
    struct Case {
        int format;
        bool i420;
        uint32_t queued;
    };
    const Case cases[] = {{8, false, 5}, {8, true, 5}, {9, false, 7}, {9, true, 5}, {12, true, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.i420 ? " to I420" : ""));
        auto pic = MakePicture(c.format, 8, 4, 3, 0, 0);
        // Black, white and the chroma extremes and middle.
        pic.store[0][0] = 0;
        pic.store[0][1] = 255;
        pic.store[1][0] = 0;
        pic.store[1][1] = 255;
        pic.store[1][2] = 128;
        DecoderOutputManager m;
        Events ev;
        m.setOutputI420(c.i420);
        m.reset(&ev);
        ASSERT_EQ(m.push(&pic.frame), 0);
        ASSERT_TRUE(ev.errors.empty());
        EXPECT_EQ(ev.image->descriptor().format, c.queued);
        auto* e = ev.image->tryGet();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->data[0][0], 16);
        EXPECT_EQ(e->data[0][1], 235);
        // Any other luma: 16 + y * 219 / 255.
        EXPECT_NEAR(e->data[0][5], 16 + pic.store[0][5] * 219.0 / 255.0, 0.5);
        if (c.format == 9 && !c.i420) {
            EXPECT_EQ(e->data[1][0], 16);
            EXPECT_EQ(e->data[1][1], 240);
            EXPECT_EQ(e->data[1][2], 128);
        } else if (c.format != 12) {
            // I420: U from the first chroma samples (NV12: every other byte).
            EXPECT_EQ(e->data[1][0], 16);
            EXPECT_EQ(e->data[c.format == 9 ? 2 : 1][c.format == 9 ? 0 : 1], 240);
        }
        ev.image->release();
    }
}

TEST(OutputManager, UnsupportedPictureFormatReportsAndQueuesNothing) {
    DecoderOutputManager m;
    Events ev;
    m.reset(&ev);
    std::vector<uint8_t> src(64 * 4);
    DecodedFrame f;
    f.imageFormat = 2;  // ARGB: no layout in the queue
    f.data[0] = src.data();
    f.stride[0] = 64;
    f.width = 16;
    f.height = 4;
    EXPECT_EQ(m.push(&f), -10);
    ASSERT_EQ(ev.errors.size(), 1u);
    EXPECT_EQ(ev.errors[0], -10);
    EXPECT_EQ(ev.image->tryGet(), nullptr);
    EXPECT_EQ(ev.image->freeCount(), ev.image->capacity());  // the element went back
    // A missing plane is refused too, without reading it.
    auto pic = MakePicture(5, 16, 4, 0, 0);
    pic.frame.data[2] = nullptr;
    DecoderOutputManager m2;
    Events ev2;
    m2.reset(&ev2);
    EXPECT_EQ(m2.push(&pic.frame), -10);
    // Asked for I420: the layout it cannot convert is named and the push fails with the table's
    // code for it; nothing is queued.
    DecoderOutputManager m3;
    Events ev3;
    m3.setOutputI420(true);
    m3.reset(&ev3);
    EXPECT_EQ(m3.unconvertedFormat(), "");
    const int unsupported = static_cast<int>(WkErrorCode::kVideoFormatUnsupported);
    EXPECT_EQ(m3.push(&f), unsupported);
    EXPECT_EQ(ev3.errors, std::vector<int>{unsupported});
    EXPECT_EQ(m3.unconvertedFormat(), "argb");
    EXPECT_EQ(ev3.image->tryGet(), nullptr);
}

TEST(OutputManager, OddSizesAndResizedPicturesStayInsideTheSlots) {
    DecoderOutputManager m;
    Events ev;
    m.setOutputI420(true);
    m.reset(&ev);
    auto odd = MakePicture(7, 641, 361, 3, 0);  // NV12, odd both ways
    ASSERT_EQ(m.push(&odd.frame), 0);
    EXPECT_EQ(ev.image->descriptor().width, 640u);
    EXPECT_EQ(ev.image->descriptor().height, 360u);
    auto bigger = MakePicture(7, 1280, 720, 0, 40000);
    EXPECT_EQ(m.push(&bigger.frame), 0);  // dropped: the slots are for 640x360
    EXPECT_EQ(ev.image->capacity() - ev.image->freeCount(), 1u);
}

TEST(OutputManager, WindowEndEndsPicturesThenEveryFrameCallsRangeEnd) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(true, false, 800000);  // pictures only
    m.reset(&ev);
    m.setWindow(40000, 120000);
    std::vector<Picture> pics;
    for (int i = 0; i < 6; ++i) pics.push_back(MakePicture(5, 16, 16, 0, i * 40000));
    EXPECT_EQ(m.push(&pics[0].frame), 0);  // 0 + 40000 is not before the window: kept
    EXPECT_EQ(m.push(&pics[1].frame), 0);
    EXPECT_EQ(m.push(&pics[2].frame), 0);
    EXPECT_EQ(ev.rangeEnds, 0);
    EXPECT_EQ(m.push(&pics[3].frame), 0);  // exactly at the window end: the stream ends
    EXPECT_EQ(ev.rangeEnds, 0);
    EXPECT_EQ(m.push(&pics[4].frame), 0);
    EXPECT_EQ(m.push(&pics[5].frame), 0);
    EXPECT_EQ(ev.rangeEnds, 2);  // once per frame pushed after both ended
    EXPECT_EQ(ev.image->capacity() - ev.image->freeCount(), 3u);
    EXPECT_EQ(ev.first, 1);
    // Before the window start: dropped.
    auto early = MakePicture(5, 16, 16, 0, 0);
    early.frame.duration = 10000;
    m.setWindow(40000, -1);
    EXPECT_EQ(m.push(&early.frame), 0);
    EXPECT_EQ(ev.image->capacity() - ev.image->freeCount(), 3u);
}

TEST(OutputManager, SoundIsCutIntoBuffersOfExactly1024Samples) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(false, true, 800000);
    m.reset(&ev);
    auto s = MakeSound(2048, 500000);
    ASSERT_EQ(m.push(&s.frame), 0);
    auto out = DrainSound(*ev.sound);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].samples, 1024u);
    EXPECT_EQ(out[1].samples, 1024u);
    EXPECT_EQ(out[0].pts, 500000);
    EXPECT_EQ(out[1].pts, 500000 + 23219);
    EXPECT_EQ(ev.first, 1);  // no pictures output: the sound is the first output
    EXPECT_EQ(m.reserve(), 3u);  // 2048 samples need two buffers, plus one
    m.setWindow(0, -1);  // a new window: its clock starts at its first frame

    // 48 kHz stereo float: resampled to 44.1 kHz mono, nothing lost on the way.
    Sound stereo;
    const int n = 4800;
    std::vector<float> left(n, 0.25f), right(n, 0.25f);
    stereo.frame.type = 1;
    stereo.frame.sampleFormat = 7;
    stereo.frame.sampleRate = 48000;
    stereo.frame.channels = 2;
    stereo.frame.samples = n;
    stereo.frame.data[0] = reinterpret_cast<uint8_t*>(left.data());
    stereo.frame.data[1] = reinterpret_cast<uint8_t*>(right.data());
    stereo.frame.pts = 600000;
    stereo.frame.duration = 100000;
    int64_t total = 0;
    std::vector<int64_t> pts;
    for (int i = 0; i < 5; ++i) {
        stereo.frame.pts = 600000 + i * 100000;
        ASSERT_EQ(m.push(&stereo.frame), 0);
        for (const auto& e : DrainSound(*ev.sound)) {
            total += e.samples;
            EXPECT_EQ(e.samples, 1024u);
            pts.push_back(e.pts);
        }
    }
    // What does not fill a whole buffer yet waits for the next frame.
    EXPECT_GE(total, 5 * 4410 - 1024 - 64);
    EXPECT_LE(total, 5 * 4410 + 64);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(double(pts[i] - pts[i - 1]), 1024 * 1e6 / 44100, 1.0) << i;
}

// A hole in the sound is filled with silence so that the buffers stay contiguous and the sound
// after it is heard at its own time; a jump far beyond any hole is followed instead of filled.
TEST(OutputManager, SoundHolesBecomeSilenceAndJumpsAreFollowed) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(false, true, 4000000);
    m.reset(&ev);
    std::vector<int64_t> pts;
    int64_t heard = -1;  // time of the first loud sample after the first buffer
    auto push = [&](int64_t at) {
        auto s = MakeSound(1024, at);
        ASSERT_EQ(m.push(&s.frame), 0);
        while (auto* e = ev.sound->tryGet()) {
            EXPECT_EQ(e->samples, 1024u);
            const auto* samples = reinterpret_cast<const int16_t*>(e->data[0]);
            for (uint32_t i = 0; i < e->samples && heard < 0 && !pts.empty(); ++i)
                if (samples[i] != 0) heard = e->pts + static_cast<int64_t>(i) * 1000000 / 44100;
            pts.push_back(e->pts);
            ev.sound->release();
        }
    };
    push(0);
    push(500000);
    EXPECT_NEAR(static_cast<double>(heard), 500000, 30);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(double(pts[i] - pts[i - 1]), 1024 * 1e6 / 44100, 1.0) << i;
    heard = -1;
    pts.clear();
    push(60000000);  // a minute later: no minute of silence
    push(60023220);
    ASSERT_FALSE(pts.empty());
    EXPECT_LE(pts.size(), 3u);
    EXPECT_NEAR(static_cast<double>(pts.back()), 60000000, 30000);
}

TEST(OutputManager, SoundWindowDropsEarlyFramesAndShiftsTheEndOnce) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(false, true, 800000);
    m.reset(&ev);
    m.setWindow(1000000, 2000000);
    auto early = MakeSound(1024, 900000);
    ASSERT_EQ(m.push(&early.frame), 0);  // ends before the window: dropped, no queue yet
    auto first = MakeSound(1024, 1100000);
    ASSERT_EQ(m.push(&first.frame), 0);
    // The sound starts 100 ms late: the window keeps its length from there.
    EXPECT_EQ(m.windowEnd(), 2100000);
    auto past = MakeSound(1024, 2200000);
    ASSERT_EQ(m.push(&past.frame), 0);
    auto after = MakeSound(1024, 2300000);
    ASSERT_EQ(m.push(&after.frame), 0);
    EXPECT_EQ(ev.rangeEnds, 1);
}

// The late sound's shift is the sound's alone: the pictures still stop at the window's end, so a
// job whose range ends there is not kept waiting for pictures past it.
TEST(OutputManager, ALateSoundLeavesThePicturesEndWhereItWas) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(true, true, 800000);
    m.reset(&ev);
    m.setWindow(1000000, 2000000);
    auto sound = MakeSound(1024, 1300000);
    ASSERT_EQ(m.push(&sound.frame), 0);
    EXPECT_EQ(m.windowEnd(), 2300000) << "the sound's length counts from where it starts";
    auto inside = MakePicture(5, 16, 16, 0, 1960000);
    auto atEnd = MakePicture(5, 16, 16, 0, 2000000);
    auto past = MakePicture(5, 16, 16, 0, 2100000);
    EXPECT_EQ(m.push(&inside.frame), 0);
    const uint32_t queued = ev.image->capacity() - ev.image->freeCount();
    EXPECT_EQ(m.push(&atEnd.frame), 0);
    EXPECT_EQ(m.push(&past.frame), 0);
    EXPECT_EQ(ev.image->capacity() - ev.image->freeCount(), queued) << "a picture at or past the window's end";
}

TEST(OutputManager, SoundFormatChangeMidStreamIsFollowed) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(false, true, 800000);
    m.reset(&ev);
    auto mono = MakeSound(1024, 0);
    ASSERT_EQ(m.push(&mono.frame), 0);
    std::vector<float> l(1024, 0.5f), r(1024, 0.5f);
    DecodedFrame stereo;
    stereo.type = 1;
    stereo.sampleFormat = 7;
    stereo.sampleRate = 44100;
    stereo.channels = 2;
    stereo.samples = 1024;
    stereo.data[0] = reinterpret_cast<uint8_t*>(l.data());
    stereo.data[1] = reinterpret_cast<uint8_t*>(r.data());
    stereo.pts = 23219;
    ASSERT_EQ(m.push(&stereo), 0);
    auto out = DrainSound(*ev.sound);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].samples, 1024u);
    // A planar frame of more channels than planes, and a zero rate, are refused.
    stereo.channels = 6;
    EXPECT_EQ(m.push(&stereo), -1);
    auto zero = MakeSound(1024, 50000, 0);
    EXPECT_EQ(m.push(&zero.frame), -1);
}

TEST(OutputManager, SilenceFollowsPicturesWhenSoundIsOff) {
    DecoderOutputManager m;
    Events ev;
    m.setAudioOff(true);
    m.reset(&ev);
    m.setWindow(0, -1);
    for (int i = 0; i < 10; ++i) {
        auto pic = MakePicture(5, 16, 16, 0, i * 40000);
        ASSERT_EQ(m.push(&pic.frame), 0);
        (void)ev.image->tryGet();
        ev.image->release();
    }
    ASSERT_TRUE(ev.sound);
    auto out = DrainSound(*ev.sound);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().pts, 0);
    // 1024 samples each, counted in samples: no drift against the pictures.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_NEAR(double(out[i].pts - out[i - 1].pts), 1024 * 1e6 / 44100, 1.0);
    EXPECT_EQ(out.back().pts, static_cast<int64_t>((out.size() - 1) * 1024 * 1000000 / 44100));
    EXPECT_GE(out.back().pts, 360000 - 23219);
    EXPECT_LE(out.back().pts, 360000 + 23219);
    for (const auto& e : out) EXPECT_EQ(reinterpret_cast<const int16_t*>(e.data[0])[100], 0);
}

TEST(OutputManager, FinishQueuesBothEndsAndWaitsForRoom) {
    DecoderOutputManager m;
    Events ev;
    m.setStreams(true, true, 100000);  // small queues: 2 pictures
    m.reset(&ev);
    auto pic = MakePicture(5, 16, 16, 0, 0);
    auto snd = MakeSound(1024, 0);
    ASSERT_EQ(m.push(&pic.frame), 0);
    auto pic2 = MakePicture(5, 16, 16, 0, 40000);
    ASSERT_EQ(m.push(&pic2.frame), 0);
    ASSERT_EQ(m.push(&snd.frame), 0);
    EXPECT_FALSE(m.pictureRoom());
    EXPECT_EQ(m.finish(), -1);  // picture queue full
    ev.image->tryGet();
    ev.image->release();
    EXPECT_EQ(m.finish(), 0);
    ev.image->tryGet();
    ev.image->release();
    auto* end = ev.image->tryGet();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->eos);
    ev.image->release();
    auto sound = DrainSound(*ev.sound);
    ASSERT_EQ(sound.size(), 2u);
    EXPECT_TRUE(sound.back().eos);
    EXPECT_EQ(sound.back().samples, 0u);
    m.clear();
    // After clear the next frames make new queues, announced again.
    auto pic3 = MakePicture(5, 16, 16, 0, 80000);
    ASSERT_EQ(m.push(&pic3.frame), 0);
    EXPECT_EQ(ev.imageCalls, 2);
}
