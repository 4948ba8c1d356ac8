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

    explicit AudioRig(int64_t base) {
        filter.setFilterCallback(&cb);
        filter.attach(&out);
        filter.reset();
        filter.setBaseOffset(base);
        filter.setRange(0, 10000000);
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
    AudioRig rig(0);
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

}  // namespace
