// The two filters driven directly, between a hand-fed decoder side and a plain recorder queue.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/SemQue.h"
#include "common/WkErrorCode.h"
#include "panel/transcode/AudioFilter.h"
#include "panel/transcode/VideoFilter.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"

using namespace Wk;
using Wk::common::ImageBufferDescriptor;
using Wk::common::SemQue;
using Wk::common::SoundBufferDescriptor;

namespace {

class Recorded : public FilterCallback {
public:
    void endCheck() override { log.push({'n', 0}); }
    void exitCheck() override { log.push({'x', 0}); }
    void progress(int64_t) override {}
    void filterError(int32_t code) override { log.push({'e', code}); }
    void onCancel() override {}
    void render() override {}
    bool waitExit() {
        return log.waitUntil([](const auto& events) {
            for (const auto& e : events)
                if (e.first == 'x') return true;
            return false;
        });
    }
    std::vector<int32_t> errors() const {
        std::vector<int32_t> codes;
        for (const auto& e : log.snapshot())
            if (e.first == 'e') codes.push_back(e.second);
        return codes;
    }

private:
    mivora::test::EventLog<std::pair<char, int32_t>> log;  ///< 'n' end check, 'x' exit check, 'e' error
};

// ---- audio ----

struct AudioRig {
    SemQue<SoundBufferDescriptor> out{8, 1024, 44100, Wk::common::kSampleFormatS16, 1};
    AudioFilter filter;
    Recorded cb;
    int16_t next = 0;  // the ramp's next value

    explicit AudioRig(int64_t base, int64_t end = 10000000) {
        filter.setFilterCallback(&cb);
        filter.attach(&out);
        filter.reset();
        filter.setBaseOffset(base);
        filter.setRange(0, end);
        filter.setFade(0);
        filter.create(4, SoundBufferDescriptor::ForSamples(2048, 44100, Wk::common::kSampleFormatS16, 1));
    }
    /// One decoder buffer of `samples` ramp samples at `pts`.
    void push(uint32_t samples, int64_t pts) {
        auto* e = filter.tryObtain();
        ASSERT_NE(e, nullptr);
        auto* s = reinterpret_cast<int16_t*>(e->data[0]);
        for (uint32_t i = 0; i < samples; ++i) s[i] = next++;
        e->samples = samples;
        e->pts = pts;
        e->eos = false;
        filter.commit();
    }
};

TEST(AudioFilter, FullBuffersCarryTheRestAndAreStampedFromTheSampleCount) {
    const int64_t base = 2000000;
    AudioRig rig(base);
    rig.push(1500, 0);
    auto* first = rig.out.tryGet();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->samples, 1024u);
    EXPECT_EQ(first->pts, base);
    const auto* s = reinterpret_cast<const int16_t*>(first->data[0]);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s[i], i);
    rig.out.release();
    EXPECT_EQ(rig.out.tryGet(), nullptr) << "476 samples are carried, not output";
    // The carried 476 lead the next buffer.
    rig.push(600, 34000);
    auto* second = rig.out.tryGet();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pts, base + std::llround(1024 * 1e6 / 44100));
    s = reinterpret_cast<const int16_t*>(second->data[0]);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s[i], 1024 + i);
    rig.out.release();
    EXPECT_TRUE(rig.cb.errors().empty());
}

TEST(AudioFilter, TheLastElementPadsItsTailAndEndsOnce) {
    AudioRig rig(0, 34014);  // 1500 samples
    rig.filter.setLastElement(true);
    rig.push(1500, 0);
    auto* e = rig.filter.tryObtain();
    ASSERT_NE(e, nullptr);
    e->eos = true;
    rig.filter.commit();
    e = rig.filter.tryObtain();
    e->eos = true;
    rig.filter.commit();  // a second end changes nothing
    int buffers = 0, ends = 0;
    while (auto* out = rig.out.tryGet()) {
        if (out->eos) {
            ++ends;
        } else {
            ++buffers;
            EXPECT_EQ(out->samples, 1024u);
        }
        rig.out.release();
    }
    EXPECT_EQ(buffers, 2) << "1500 samples: one full buffer and the tail padded with silence";
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(rig.filter.ended());
}

TEST(AudioFilter, AQueueOfSmallSlotsIsRefused) {
    SemQue<SoundBufferDescriptor> small(8, 512, 44100, Wk::common::kSampleFormatS16, 1);
    AudioFilter filter;
    Recorded cb;
    filter.setFilterCallback(&cb);
    mivora_test::CaptureLog();
    filter.attach(&small);
    const std::string log = mivora_test::GetCapturedLog();
    EXPECT_NE(log.find("audio filter output que capacity not enough"), std::string::npos);
    EXPECT_TRUE(filter.refused());
    filter.reset();
    filter.setRange(0, 1000000);
    filter.create(4, SoundBufferDescriptor::ForSamples(1024, 44100, Wk::common::kSampleFormatS16, 1));
    auto* e = filter.tryObtain();
    ASSERT_NE(e, nullptr);
    e->samples = 1024;
    e->pts = 0;
    filter.commit();
    EXPECT_EQ(cb.errors(), std::vector<int32_t>{static_cast<int32_t>(WkErrorCode::kNoAudioDescription)});
    EXPECT_EQ(small.tryGet(), nullptr) << "nothing was written into the small slots";
}

/// Microseconds of `samples` samples at 44.1 kHz (the filter rounds them back to the same count).
int64_t UsOf(int64_t samples) { return std::llround(static_cast<double>(samples) * 1e6 / 44100); }

/// A filter over a queue roomy enough for a whole test, fed element by element with samples whose
/// values tell where they came from, and drained into one vector.
struct JoinRig {
    SemQue<SoundBufferDescriptor> out{256, 1024, 44100, Wk::common::kSampleFormatS16, 1};
    AudioFilter filter;
    Recorded cb;
    std::vector<int16_t> sound;
    std::vector<int64_t> stamps;
    int ends = 0;

    JoinRig() {
        filter.setFilterCallback(&cb);
        filter.attach(&out);
    }
    /// The next element: its range in its file and the fade into the element after it.
    void element(int64_t start, int64_t end, int64_t fadeOut, bool last) {
        filter.reset();
        filter.setRange(start, end);
        filter.setFade(fadeOut);
        filter.setLastElement(last);
        filter.create(4, SoundBufferDescriptor::ForSamples(4096, 44100, Wk::common::kSampleFormatS16, 1));
    }
    /// One decoder buffer at `pts` whose sample i is value(i).
    template <class Value>
    void push(int64_t pts, uint32_t samples, Value&& value) {
        auto* e = filter.tryObtain();
        ASSERT_NE(e, nullptr);
        auto* s = reinterpret_cast<int16_t*>(e->data[0]);
        for (uint32_t i = 0; i < samples; ++i) s[i] = value(i);
        e->samples = samples;
        e->pts = pts;
        e->eos = false;
        filter.commit();
    }
    void pushEnd() {
        if (auto* e = filter.tryObtain()) {
            e->eos = true;
            e->samples = 0;
            filter.commit();
        }
    }
    void drain() {
        while (auto* b = out.tryGet()) {
            if (b->eos) {
                ++ends;
            } else {
                stamps.push_back(b->pts);
                const auto* s = reinterpret_cast<const int16_t*>(b->data[0]);
                sound.insert(sound.end(), s, s + b->samples);
            }
            out.release();
        }
    }
};

// Each decoder buffer is placed by its stamp at the sample: a stamp a microsecond early (the
// decoder's whole microseconds) loses nothing, a buffer reaching back before the range is cut at
// the range's first sample, a sound that begins after the range does (by less or more than the
// filter's silence chunk) is silence up to it, a hole between buffers is silence, a buffer over
// sound already placed gives only what follows it, and the range ends at its last sample, the
// tail padded with silence up to a whole buffer. Input samples count up from 1 across the
// buffers, so each output sample tells which input sample it is; the output's stamps follow its
// sample count. (The rig's queue holds every buffer a case writes: the filter never waits.)
TEST(AudioFilter, BuffersArePlacedByTheirStampsAtTheSample) {
    struct Run {
        int64_t at;     ///< output position
        int16_t first;  ///< its first value, rising by one
        int64_t count;
    };
    struct Case {
        const char* name;
        int64_t start;   ///< the range's start, microseconds
        int64_t length;  ///< the range's length, samples
        std::vector<std::pair<int64_t, uint32_t>> buffers;  ///< place from the range start, samples
        int64_t early;   ///< microseconds taken off every stamp
        std::vector<Run> expected;  ///< everything else is silence
    };
    constexpr int64_t S = 1000000;
    const Case cases[] = {
        {"stamped a microsecond early", S, 2048, {{0, 1024}, {1024, 1024}}, 1, {{0, 1, 2048}}},
        {"reaching back before the start", S, 4096, {{-441, 1000}, {559, 1000}}, 0, {{0, 442, 559}, {559, 1001, 1000}}},
        {"beginning a little late", S, 4096, {{441, 1000}, {1441, 1000}}, 0, {{441, 1, 1000}, {1441, 1001, 1000}}},
        {"beginning half a second late", 0, 22050 + 2048, {{22050, 1024}, {23074, 1024}}, 0, {{22050, 1, 2048}}},
        {"a hole between buffers", S, 4096, {{0, 1000}, {1300, 1000}}, 0, {{0, 1, 1000}, {1300, 1001, 1000}}},
        {"an overlap between buffers", S, 4096, {{0, 1000}, {900, 1000}}, 0, {{0, 1, 1000}, {1000, 1101, 900}}},
        {"the range ending inside a buffer", S, 4096, {{0, 1000}, {3500, 1000}}, 0, {{0, 1, 1000}, {3500, 1001, 596}}},
        {"the range ending at a sample not on a buffer", S, 1323, {{0, 1024}, {1024, 1024}, {2048, 1024}}, 0, {{0, 1, 1323}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinRig rig;
        rig.element(c.start, c.start + UsOf(c.length), 0, true);
        int16_t next = 1;
        for (const auto& [pos, samples] : c.buffers) {
            const int64_t stamp = c.start + (pos < 0 ? -UsOf(-pos) : UsOf(pos)) - c.early;
            const int16_t first = next;
            rig.push(stamp, samples, [first](uint32_t i) { return static_cast<int16_t>(first + int(i)); });
            next = static_cast<int16_t>(next + int(samples));
        }
        rig.pushEnd();
        rig.drain();
        ASSERT_EQ(rig.ends, 1);
        ASSERT_EQ(rig.sound.size(), size_t((c.length + 1023) / 1024 * 1024))
            << "the range's samples, only the last buffer filled up";
        std::vector<int16_t> want(rig.sound.size(), 0);
        for (const Run& r : c.expected)
            for (int64_t i = 0; i < r.count; ++i) want[size_t(r.at + i)] = static_cast<int16_t>(r.first + i);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(rig.sound[i], want[i]) << "sample " << i;
        for (size_t b = 0; b < rig.stamps.size(); ++b) EXPECT_EQ(rig.stamps[b], UsOf(int64_t(b) * 1024)) << "buffer " << b;
        EXPECT_TRUE(rig.cb.errors().empty());
    }
}

TEST(AudioFilter, ElementsFollowEachOtherSampleForSampleEachItsRangeLong) {
    JoinRig rig;
    // 1500 samples asked, 2000 given: cut. Then 1000 asked from 5 s, 700 given: silence after.
    // Then a file without sound, 600 samples long. Then 300 asked and given.
    rig.element(0, UsOf(1500), 0, false);
    rig.push(0, 2000, [](uint32_t i) { return static_cast<int16_t>(1 + i % 5000); });
    rig.pushEnd();
    rig.element(5000000, 5000000 + UsOf(1000), 0, false);
    rig.push(5000000, 700, [](uint32_t) { return int16_t{-7}; });
    rig.pushEnd();
    rig.element(0, UsOf(600), 0, false);
    rig.filter.finishElement();  // its decoder ended: it had no sound
    rig.element(2000000, 2000000 + UsOf(300), 0, true);
    rig.push(2000000, 300, [](uint32_t) { return int16_t{9}; });
    rig.pushEnd();
    rig.drain();
    ASSERT_EQ(rig.ends, 1);
    const size_t total = 1500 + 1000 + 600 + 300;
    ASSERT_EQ(rig.sound.size(), (total + 1023) / 1024 * 1024) << "only the last element pads its last buffer";
    for (size_t i = 0; i < rig.sound.size(); ++i) {
        int16_t want = 0;
        if (i < 1500) want = static_cast<int16_t>(1 + i);
        else if (i < 2200) want = -7;
        else if (i < 3100) want = 0;
        else if (i < 3400) want = 9;
        ASSERT_EQ(rig.sound[i], want) << "sample " << i;
    }
    for (size_t b = 0; b < rig.stamps.size(); ++b) EXPECT_EQ(rig.stamps[b], UsOf(int64_t(b) * 1024));
    EXPECT_TRUE(rig.cb.errors().empty());
}

TEST(AudioFilter, ACrossFadeBlendsTheTailIntoTheNextStartSampleBySample) {
    JoinRig rig;
    const int64_t fade = 1000;
    rig.element(0, UsOf(3000), UsOf(fade), false);
    rig.push(0, 3000, [](uint32_t) { return int16_t{8000}; });
    rig.pushEnd();
    rig.element(0, UsOf(2500), 0, true);
    rig.push(0, 2500, [](uint32_t) { return int16_t{-4000}; });
    rig.pushEnd();
    rig.drain();
    ASSERT_EQ(rig.ends, 1);
    ASSERT_GE(rig.sound.size(), size_t(3000 + 2500 - fade));
    for (size_t i = 0; i < 3000 + 2500 - fade; ++i) {
        double want = i < 2000 ? 8000 : -4000;
        if (i >= 2000 && i < 3000) {
            const double w = double(i - 2000) / fade;
            want = 8000 * (1 - w) - 4000 * w;
        }
        ASSERT_NEAR(rig.sound[i], want, 1.0) << "sample " << i;
    }
}

// ---- video ----

/// Hands the filter one picture that `fill` paints, stamped `pts`, then the end element.
template <class Fill>
void PushPictureThenEnd(VideoFilter& filter, int64_t pts, Fill&& fill) {
    auto* e = filter.tryObtain();
    ASSERT_NE(e, nullptr);
    fill(*e);
    e->pts = pts;
    e->eos = false;
    filter.commit();
    e = filter.tryObtain();
    ASSERT_NE(e, nullptr);
    e->eos = true;
    filter.commit();
}

struct FitCase {
    const char* name;
    int srcW, srcH, rotation, outW, outH;
    int bandTop, bandBottom;  // picture rows [top, bottom); the rest is fill
    int bandLeft, bandRight;  // picture columns [left, right)
};

class VideoFilterFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(VideoFilterFit, PictureBandSitsCentredOnTheFill) {
    const FitCase c = GetParam();
    SemQue<ImageBufferDescriptor> out(4, c.outW, c.outH, Wk::common::kImageFormatI420, 1);
    VideoFilter filter;
    Recorded cb;
    filter.setFilterCallback(&cb);
    filter.setFillColor(0xff0000);  // Y 76
    filter.attach(&out);
    filter.reset();
    filter.setRange(0, 10000000);
    filter.setOutputSize(c.outW, c.outH);
    filter.setFade(0);
    filter.setCrop(c.rotation, 0, 0, c.srcW, c.srcH);
    filter.setLastElement(true);
    const ImageBufferDescriptor in(c.srcW, c.srcH, Wk::common::kImageFormatI420, 1);
    filter.create(25, in);
    // A flat white picture (Y 235), then the end.
    PushPictureThenEnd(filter, 40000, [&](Wk::common::ImageElement& e) {
        std::memset(e.data[0], 235, in.planeSize[0]);
        std::memset(e.data[1], 128, in.planeSize[1]);
        std::memset(e.data[2], 128, in.planeSize[2]);
    });
    ASSERT_TRUE(cb.waitExit());
    auto* picture = out.tryGet();
    ASSERT_NE(picture, nullptr);
    ASSERT_FALSE(picture->eos);
    EXPECT_EQ(picture->pts, 0) << "the first picture since attach starts the stream";
    for (int y = 0; y < c.outH; ++y) {
        for (int x : {0, c.outW / 2, c.outW - 1}) {
            const uint8_t v = picture->data[0][size_t(y) * out.descriptor().stride[0] + x];
            const bool inside = y >= c.bandTop && y < c.bandBottom && x >= c.bandLeft && x < c.bandRight;
            ASSERT_NEAR(v, inside ? 235 : 76, 2) << "row " << y << " column " << x;
        }
    }
    out.release();
    auto* end = out.tryGet();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->eos);
    out.release();
    filter.detach();
    EXPECT_TRUE(cb.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, VideoFilterFit,
    ::testing::Values(
        // 1280 x 720 into 540 x 960: 540 x 303.75 -> 304 rows, 328 spare rows above.
        FitCase{"WideIntoTall", 1280, 720, 0, 540, 960, 328, 632, 0, 540},
        // Within 0.02 of the output's shape: stretched over all of it.
        FitCase{"AlmostSameShape", 548, 960, 0, 540, 960, 0, 960, 0, 540},
        // Tall into wide: a column band.
        FitCase{"TallIntoWide", 360, 640, 0, 320, 180, 0, 180, 110, 210},
        // Stored wide, shown turned 90 degrees clockwise: tall, filling a tall output.
        FitCase{"RotatedFillsTall", 640, 360, 90, 180, 320, 0, 320, 0, 180}),
    [](const ::testing::TestParamInfo<FitCase>& i) { return std::string(i.param.name); });

TEST(VideoFilter, FullRangePicturesComeOutInVideoRange) {
    SemQue<ImageBufferDescriptor> out(4, 64, 64, Wk::common::kImageFormatI420, 1);
    VideoFilter filter;
    Recorded cb;
    filter.setFilterCallback(&cb);
    filter.attach(&out);
    filter.reset();
    filter.setRange(0, 10000000);
    filter.setOutputSize(64, 64);
    filter.setCrop(0, 0, 0, 64, 64);
    const ImageBufferDescriptor in(64, 64, Wk::common::kImageFormatJ420, 1);
    filter.create(25, in);
    // Full-range black and white halves: 0 and 255 become 16 and 235.
    PushPictureThenEnd(filter, 0, [&](Wk::common::ImageElement& e) {
        std::memset(e.data[0], 0, in.planeSize[0] / 2);
        std::memset(e.data[0] + in.planeSize[0] / 2, 255, in.planeSize[0] / 2);
        std::memset(e.data[1], 128, in.planeSize[1]);
        std::memset(e.data[2], 128, in.planeSize[2]);
    });
    ASSERT_TRUE(cb.waitExit());
    auto* picture = out.tryGet();
    ASSERT_NE(picture, nullptr);
    EXPECT_NEAR(picture->data[0][8 * 64 + 32], 16, 2);
    EXPECT_NEAR(picture->data[0][56 * 64 + 32], 235, 2);
    out.release();
    filter.detach();
}

// The crop rectangle is cut out of the decoded planes whatever their layout: every input format
// and row padding, into a packed or a padded recorder queue, gives the picture the same filter
// makes from the rectangle handed over on its own, bit for bit.
struct LayoutCase {
    const char* name;
    uint32_t format;
    uint32_t inAlign, outAlign;
    int rotation;
};

class VideoFilterLayout : public ::testing::TestWithParam<LayoutCase> {};

constexpr int kLayoutSrcW = 96, kLayoutSrcH = 64;
constexpr int kLayoutCropX = 18, kLayoutCropY = 10, kLayoutCropW = 64, kLayoutCropH = 48;
constexpr int kLayoutOutW = 40, kLayoutOutH = 40;

// Distinct patterns in the three planes, so a shifted rectangle or swapped chroma shows.
uint8_t LumaAt(int x, int y) { return static_cast<uint8_t>(16 + (x * 7 + y * 13 + (x * y) % 11) % 220); }
uint8_t UAt(int x, int y) { return static_cast<uint8_t>(40 + (x * 5 + y * 3) % 170); }
uint8_t VAt(int x, int y) { return static_cast<uint8_t>(60 + (x * 2 + y * 9) % 150); }

/// Runs one picture through a filter: `srcW` x `srcH` in `format` rows padded to `inAlign`,
/// whose pixel (x, y) is the pattern at (x + dx, y + dy), cropped to the rectangle; returns the
/// composed picture's visible planes, packed.
std::vector<uint8_t> FilterOnePicture(uint32_t format, uint32_t inAlign, uint32_t outAlign, int rotation, int srcW,
                                      int srcH, int dx, int dy, int cropX, int cropY, int cropW, int cropH) {
    SemQue<ImageBufferDescriptor> out(4, kLayoutOutW, kLayoutOutH, Wk::common::kImageFormatI420, outAlign);
    VideoFilter filter;
    Recorded cb;
    filter.setFilterCallback(&cb);
    filter.setFillColor(0x2040a0);
    filter.attach(&out);
    filter.reset();
    filter.setRange(0, 10000000);
    filter.setOutputSize(kLayoutOutW, kLayoutOutH);
    filter.setFade(0);
    filter.setCrop(rotation, cropX, cropY, cropW, cropH);
    filter.setCropFlag(true);
    filter.setLastElement(true);
    const ImageBufferDescriptor in(srcW, srcH, format, inAlign);
    filter.create(25, in);
    PushPictureThenEnd(filter, 0, [&](Wk::common::ImageElement& e) {
        for (int y = 0; y < srcH; ++y)
            for (int x = 0; x < srcW; ++x) e.data[0][size_t(y) * in.stride[0] + x] = LumaAt(x + dx, y + dy);
        for (int y = 0; y < srcH / 2; ++y) {
            for (int x = 0; x < srcW / 2; ++x) {
                const uint8_t u = UAt(x + dx / 2, y + dy / 2), v = VAt(x + dx / 2, y + dy / 2);
                if (format == Wk::common::kImageFormatI420) {
                    e.data[1][size_t(y) * in.stride[1] + x] = u;
                    e.data[2][size_t(y) * in.stride[2] + x] = v;
                } else {
                    const bool nv12 = format == Wk::common::kImageFormatNV12;
                    e.data[1][size_t(y) * in.stride[1] + 2 * x] = nv12 ? u : v;
                    e.data[1][size_t(y) * in.stride[1] + 2 * x + 1] = nv12 ? v : u;
                }
            }
        }
    });
    EXPECT_TRUE(cb.waitExit());
    EXPECT_TRUE(cb.errors().empty());
    std::vector<uint8_t> planes;
    auto* picture = out.tryGet();
    if (!picture || picture->eos) {
        ADD_FAILURE() << "no picture came out";
        return planes;
    }
    const ImageBufferDescriptor& d = out.descriptor();
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? kLayoutOutW : kLayoutOutW / 2, h = p == 0 ? kLayoutOutH : kLayoutOutH / 2;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = picture->data[p] + size_t(y) * d.stride[p];
            planes.insert(planes.end(), row, row + w);
        }
    }
    out.release();
    filter.detach();
    return planes;
}

TEST_P(VideoFilterLayout, CropComesOutAsTheRectangleAlone) {
    const LayoutCase c = GetParam();
    const std::vector<uint8_t> alone =
        FilterOnePicture(Wk::common::kImageFormatI420, 1, 1, c.rotation, kLayoutCropW, kLayoutCropH, kLayoutCropX,
                         kLayoutCropY, 0, 0, kLayoutCropW, kLayoutCropH);
    const std::vector<uint8_t> cropped =
        FilterOnePicture(c.format, c.inAlign, c.outAlign, c.rotation, kLayoutSrcW, kLayoutSrcH, 0, 0, kLayoutCropX,
                         kLayoutCropY, kLayoutCropW, kLayoutCropH);
    ASSERT_EQ(cropped.size(), alone.size());
    ASSERT_FALSE(alone.empty());
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(cropped[i], alone[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VideoFilterLayout,
    ::testing::Values(LayoutCase{"I420", Wk::common::kImageFormatI420, 1, 1, 0},
                      LayoutCase{"I420PaddedRows", Wk::common::kImageFormatI420, 64, 1, 0},
                      LayoutCase{"NV12", Wk::common::kImageFormatNV12, 1, 1, 0},
                      LayoutCase{"NV21", Wk::common::kImageFormatNV21, 1, 1, 0},
                      LayoutCase{"NV12PaddedRows", Wk::common::kImageFormatNV12, 64, 1, 0},
                      LayoutCase{"PaddedQueue", Wk::common::kImageFormatI420, 1, 64, 0},
                      LayoutCase{"I420PaddedRowsRotated", Wk::common::kImageFormatI420, 64, 1, 90},
                      LayoutCase{"NV21PaddedRowsRotated", Wk::common::kImageFormatNV21, 64, 64, 270}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace
