// The ai_ image filters and the whole-frame skin filter, checked against references computed
// another way (direct convolution in double, plain statistics of the output) and with the
// edge-case values of each filter in tables.
#include "face/beauty/FaceWhitenFrame.h"
#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_beauty.h"
#include "face/beauty/image/ai_image_filter.h"
#include "support/LogCapture.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using mivora::test::face::DrawSyntheticFace;
using mivora::test::face::FillBackground;
using mivora::test::face::InsideSkinEllipse;
using mivora::test::face::SyntheticFaceOptions;

// Owns one ai_matrix for a scope, so a test that leaves early through a failed ASSERT still
// releases it. The tests below use type 0 as interleaved three-byte pixels and type 5 as three
// planes with halved chroma.
struct Image {
    ai_matrix* m;
    Image(int w, int h, int type) : m(ai_create_image(w, h, type)) {}
    ~Image() { ai_release_matrix(&m); }
    // A copy would hold the same pointer, and both destructors would then release it.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// Draws an offset in [-amplitude, amplitude] for each byte and clamps the sum to a byte. Centre
// 128 with amplitude 100 stays within 28..228, while centre 0 with amplitude 6 turns the seven
// draws from -6 to 0 into 0. The seed is fixed, so a run can be repeated with the same library.
std::vector<unsigned char> Noise(int n, int centre, int amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<unsigned char>(std::clamp(centre + d(rng), 0, 255));
    return v;
}

// Population variance in two passes: first the mean, then the mean squared distance from it. The
// input must not be empty, as both passes divide by its size.
double Variance(const std::vector<double>& v) {
    double mean = 0, var = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double x : v) var += (x - mean) * (x - mean);
    return var / v.size();
}

// Semi-planar frame -> I420 image and back, with plain loops (independent of the filter's own).
void FrameToImage(const std::vector<unsigned char>& frame, int w, int h, bool nv12, ai_matrix* img) {
    // The frame is packed with w bytes a row, but the image has its own stride, so the two sides
    // are indexed separately.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->data[y * img->stride0 + x] = frame[y * w + x];
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // Chroma pairs start after the w * h luma bytes, w / 2 pairs to a row. In a 1280x720
            // frame, pair x = 3 of row y = 2 lies at 921600 + 2560 + 6 = 924166.
            const unsigned char* p = &frame[w * h + y * 2 * (w / 2) + 2 * x];
            // The first byte of a pair is U in NV12 and V in NV21; plane1 receives U and plane2 V
            // in both cases.
            img->plane1[y * img->stride1 + x] = nv12 ? p[0] : p[1];
            img->plane2[y * img->stride2 + x] = nv12 ? p[1] : p[0];
        }
}

TEST(GuidedFilter, FlatRegionIsUnchangedAndNoiseIsSmoothedWhileAStepSurvives) {
    const int w = 64, h = 48;
    std::vector<float> integral(w * h), mean(w * h);
    // The output starts at 0, so equality with the flat plane also shows that every pixel was
    // written.
    std::vector<unsigned char> flat(w * h, 100), out(w * h, 0);
    ASSERT_EQ(ai_gray_image_guided_filter(out.data(), flat.data(), w, h, w, integral.data(), mean.data(), nullptr, {4, 0.01f}), 0);
    EXPECT_EQ(out, flat);

    // Noisy halves 60 / 190: the noise drops, the step between the halves stays.
    std::vector<unsigned char> img = Noise(w * h, 0, 6, 3);
    // The noise is 0..6 after clamping, so the halves hold 60..66 and 190..196 and the step is at
    // least 124 before filtering.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<unsigned char>((x < w / 2 ? 60 : 190) + (img[y * w + x] - 0));
    // The resampling variant filters in place, so the noisy input has to be kept for the variance
    // comparison.
    std::vector<unsigned char> copy = img;
    ASSERT_EQ(ai_gray_image_guided_filter_resample(img.data(), w, h, w, integral.data(), {8, 0.02f}, 4), 0);
    std::vector<double> before, after;
    // The patch ends at column 19, twelve columns clear of the step at column 32, so its variance
    // measures noise and not the edge.
    for (int y = 8; y < h - 8; ++y)
        for (int x = 4; x < 20; ++x) before.push_back(copy[y * w + x]), after.push_back(img[y * w + x]);
    EXPECT_LT(Variance(after), Variance(before) * 0.5);
    EXPECT_GT(img[20 * w + w - 6] - img[20 * w + 5], 110);
}

TEST(GuidedFilter, YuvEntryAdjustsItsParametersAndCopiesTheLuma) {
    const int w = 40, h = 24;
    std::vector<unsigned char> src(w * h * 3 / 2, 77), dst(w * h * 3 / 2, 0);
    // I420 layout in one buffer: 960 luma bytes, then U at 960 and V at w * h * 5 / 4 = 1200, each
    // plane 240 bytes.
    unsigned char* sp[3] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4};
    unsigned char* dp[3] = {dst.data(), dst.data() + w * h, dst.data() + w * h * 5 / 4};
    const int strides[3] = {w, w / 2, w / 2};
    struct Case {
        // The first two cases lie outside the accepted ranges on opposite sides: radius 0 rises to
        // 1 and 1000 drops to 12, eps 0.5 drops to 0.02 and 1e-9 rises to 1e-7. The third must
        // come back as it was.
        ai_guided_filter_params in, expected;
    } cases[] = {
        {{0, 0.5f}, {1, 0.02f}},
        {{1000, 1e-9f}, {12, 1e-7f}},
        {{5, 0.01f}, {5, 0.01f}},
    };
    for (const Case& c : cases) {
        // The filter writes the adjusted values back through the pointer, so it gets a copy and
        // the table stays constant.
        ai_guided_filter_params p = c.in;
        ASSERT_EQ(ai_yuv_image_guiled_filter(dp, sp, w, h, strides, &p, nullptr), 0);
        EXPECT_EQ(p.radius, c.expected.radius);
        EXPECT_FLOAT_EQ(p.eps, c.expected.eps);
        EXPECT_EQ(dst[5 * w + 7], 77);             // flat luma copied and unchanged
        EXPECT_EQ(dst[w * h + 3], 0);              // chroma not touched
    }
}

TEST(FastBlur, RadiusZeroLeavesDataAndABlurSpreadsAnImpulseSymmetricallyKeepingFlatAreas) {
    const int w = 31, h = 21;
    std::vector<unsigned char> img(w * h, 50);
    // The impulse sits in the exact centre of the 31x21 plane, so the borders cannot upset the
    // symmetry checked below.
    img[10 * w + 15] = 250;
    std::vector<unsigned char> copy = img;
    ai_image_fast_blur(img.data(), w, h, w, 1, 0);
    EXPECT_EQ(img, copy);
    ai_image_fast_blur(img.data(), w, h, w, 1, 3);
    EXPECT_LT(img[10 * w + 15], 250);
    EXPECT_GT(img[10 * w + 15], img[10 * w + 17]);
    EXPECT_GT(img[10 * w + 17], 50);
    // Points two columns or two rows either side of the centre may differ by 2, which leaves room
    // for integer rounding.
    EXPECT_NEAR(img[10 * w + 13], img[10 * w + 17], 2);
    EXPECT_NEAR(img[8 * w + 15], img[12 * w + 15], 2);
    // The corner is 15 columns and 10 rows from the impulse, too far for a radius of 3 to lift it.
    EXPECT_EQ(img[0], 50);
    // Three channels: each channel keeps its own constant.
    std::vector<unsigned char> rgb(w * h * 3);
    for (int i = 0; i < w * h; ++i) rgb[3 * i] = 10, rgb[3 * i + 1] = 120, rgb[3 * i + 2] = 240;
    // The stride is in bytes, hence w * 3. A blur that stepped by bytes and not by pixels would
    // mix the constants 10, 120 and 240.
    ai_image_fast_blur(rgb.data(), w, h, w * 3, 3, 5);
    // Pixel 100 is column 7 of row 3, so a radius of 5 reaches over the top border here.
    EXPECT_EQ(rgb[3 * 100], 10);
    EXPECT_EQ(rgb[3 * 100 + 1], 120);
    EXPECT_EQ(rgb[3 * 100 + 2], 240);
}

// Direct 2D Gaussian convolution with mirrored borders, in double.
double ReferenceGauss(const std::vector<unsigned char>& img, int w, int h, int x, int y, double sigma) {
    // Three sigmas hold nearly all of the weight: sigma 1.5 gives a radius of 5, sigma 3 a radius
    // of 9.
    const int R = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    // Reflects about the border sample without repeating it: -1 becomes 1 and n becomes n - 2. It
    // loops because one reflection may land beyond the other border: with n = 2, index -3 goes to
    // 3, then -1, then 1. It needs n of at least 2, since with n = 1 the index would swing between
    // -1 and 1 for ever.
    auto mirror = [](int i, int n) {
        while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
        return i;
    };
    double sum = 0, wsum = 0;
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            const double k = std::exp(-0.5 * (dx * dx + dy * dy) / (sigma * sigma));
            sum += k * img[mirror(y + dy, h) * w + mirror(x + dx, w)];
            wsum += k;
        }
    // Dividing by the summed weights makes up for the cut-off tails, so a flat image keeps its
    // value.
    return sum / wsum;
}

TEST(GaussianBlur, MatchesADirectConvolutionAndRejectsBadArguments) {
    const int w = 37, h = 23;
    std::vector<unsigned char> img = Noise(w * h, 128, 100, 9);
    std::vector<unsigned char> out(w * h);
    ASSERT_EQ(ai_image_gaussian_blur(img.data(), w, h, w, 1, out.data(), w, h, w, 1, 0, 1.5f), 0);
    // The direct sum costs 121 samples a pixel at this sigma, so only a grid is compared. It
    // includes row 0 and both outer columns, where the mirrored border counts.
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 2) EXPECT_NEAR(out[y * w + x], ReferenceGauss(img, w, h, x, y, 1.5), 2.0) << x << "," << y;
    std::vector<unsigned char> inPlace = img;  // the same buffer as source and destination
    ASSERT_EQ(ai_image_gaussian_blur(inPlace.data(), w, h, w, 1, inPlace.data(), w, h, w, 1, 0, 1.5f), 0);
    // Exact equality, unlike the comparison above: a pass that read rows it had already
    // overwritten would differ here.
    EXPECT_EQ(inPlace, out);
    // In place, an image smaller than the radius: the mirrored index stays inside.
    std::vector<unsigned char> tiny = {10, 200, 30, 90, 60, 250};
    // With sigma 3 the reference radius is 9 on a 3x2 image, so indices reflect several times.
    ASSERT_EQ(ai_image_gaussian_blur(tiny.data(), 3, 2, 3, 1, tiny.data(), 3, 2, 3, 1, 0, 3.0f), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(tiny[y * 3 + x], ReferenceGauss({10, 200, 30, 90, 60, 250}, 3, 2, x, y, 3.0), 3.0);

    // A sigma that is too large has its own code, 4. Mismatched sizes, a null source and a sigma
    // of 0 all return 1.
    EXPECT_EQ(ai_image_gaussian_blur(img.data(), w, h, w, 1, out.data(), w, h, w, 1, 0, 90.0f), 4);
    EXPECT_EQ(ai_image_gaussian_blur(img.data(), w, h, w, 1, out.data(), w - 1, h, w, 1, 0, 1.0f), 1);
    EXPECT_EQ(ai_image_gaussian_blur(nullptr, w, h, w, 1, out.data(), w, h, w, 1, 0, 1.0f), 1);
    EXPECT_EQ(ai_image_gaussian_blur(img.data(), w, h, w, 1, out.data(), w, h, w, 1, 0, 0.0f), 1);
}

TEST(ImageFilters, HighPassMosaicAndImageBlurEdgeCases) {
    const int w = 7, h = 5;
    std::vector<unsigned char> flat(w * h, 80), hp(w * h);
    ASSERT_EQ(ai_gray_image_high_pass_filter_raw_data(hp.data(), flat.data(), w, h, w, nullptr, 1, 3), 0);
    for (unsigned char v : hp) EXPECT_EQ(v, 128);  // a flat plane has no high frequencies

    Image src(w, h, 0), dst(w, h, 0);
    ASSERT_NE(src.m, nullptr);
    // The largest value is 20 * 11 + 4 * 7 = 248, so the gradient never wraps and neighbouring
    // bytes differ.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) src.m->data[y * src.m->stride0 + x] = static_cast<unsigned char>(x * 11 + y * 7);
    EXPECT_EQ(ai_image_mosaic_blur(dst.m, src.m, 6), 1);  // larger than the shorter side
    EXPECT_EQ(ai_image_mosaic_blur(dst.m, src.m, 0), 1);
    ASSERT_EQ(ai_image_mosaic_blur(dst.m, src.m, 3), 0);
    // The partial tile at the bottom right (columns 6, rows 3..4) holds the mean of its pixels.
    for (int c = 0; c < 3; ++c) {
        // Column 6 starts at byte 18. For channel 0 the two pixels hold 219 and 226, and their
        // mean of 222.5 is expected to be cut to 222.
        const int mean = (src.m->data[3 * src.m->stride0 + 18 + c] + src.m->data[4 * src.m->stride0 + 18 + c]) / 2;
        EXPECT_EQ(dst.m->data[4 * dst.m->stride0 + 18 + c], mean);
    }
    // A size of 1 is refused, and so is a destination one column wider than the source; the same
    // images pass with size 3.
    EXPECT_EQ(ai_image_blur(dst.m, src.m, 1), 1);
    Image other(w + 1, h, 0);
    EXPECT_EQ(ai_image_blur(other.m, src.m, 3), 1);
    EXPECT_EQ(ai_image_blur(dst.m, src.m, 3), 0);
}

TEST(ToneCurves, SplineAndPowerCurves) {
    unsigned char table[256];
    // The arrays have 33 entries, the rest zero, so the call with 33 points has valid memory
    // behind it even if it were to read them.
    const float xs[33] = {0, 128, 255}, ys[33] = {0, 200, 255};
    for (int n : {2, 33}) {
        std::fill(std::begin(table), std::end(table), 7);
        ai_generator_remap_table1(table, xs, ys, n);
        for (unsigned char v : table) EXPECT_EQ(v, 7) << n << " points must leave the table untouched";
    }
    // Three points on the diagonal must give the identity, with no rounding drift at any of the
    // 256 entries.
    const float lx[3] = {0, 100, 255}, ly[3] = {0, 100, 255};
    ai_generator_remap_table1(table, lx, ly, 3);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);
    const float cx[3] = {0, 50, 255}, cy[3] = {0, 90, 255};
    ai_generator_remap_table1(table, cx, cy, 3);
    EXPECT_EQ(table[50], 90);
    // The curve bends sharply at 50, where a spline could overshoot; the table must still never
    // fall.
    for (int i = 1; i < 256; ++i) EXPECT_GE(table[i], table[i - 1]);

    unsigned char t0[256], t1[256], t2[256];
    ai_generator_remap_table2(t0, t1, t2, 1, 100, 0, 500);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t1[i], i);               // v = 0: identity
    // The expected value is truncated, not rounded: sqrt(64 / 255) * 255 is about 127.75 and gives
    // 127.
    EXPECT_EQ(t2[64], static_cast<int>(std::sqrt(64 / 255.0f) * 255));  // v = 100: square root
    EXPECT_EQ(t0[64], t2[64]);                                        // 500 clamps to 100
}

TEST(ToneCurves, RawDataWhiteningNeedsAMidBrightnessAndLiftsBlueMost) {
    std::vector<unsigned char> px(4 * 3 * 2, 128);
    const auto grey = px;
    // 29 and 220 must leave the pixels alone. The calls share one buffer, so the last call with
    // 100 still starts from plain grey.
    for (int brightness : {29, 220}) {
        ai_image_whiten_raw_data(px.data(), 4, 2, 12, 60, brightness);
        EXPECT_EQ(px, grey) << brightness;
    }
    ai_image_whiten_raw_data(px.data(), 4, 2, 12, 60, 100);
    for (int i = 0; i < 8; ++i) {
        EXPECT_GT(px[3 * i + 2], 128);
        EXPECT_GE(px[3 * i], px[3 * i + 2]);  // channel 0 gets the strongest curve
        // All eight pixels began equal, so the result must not depend on position.
        EXPECT_EQ(px[3 * i], px[0]);
    }
}

TEST(SkinDetector, MarksSkinColouredBlocksOfMidLuma) {
    // Each mask entry covers a 2x2 luma block. Columns 0..1 and 4..5 are 150 in both rows and
    // columns 2..3 are 30, so each block has a uniform luma.
    const int w = 6, h = 2;
    std::vector<unsigned char> Y = {150, 150, 30, 30, 150, 150, 150, 150, 30, 30, 150, 150};
    std::vector<unsigned char> U = {110, 110, 128}, V = {155, 155, 128};
    unsigned char* planes[3] = {Y.data(), U.data(), V.data()};
    const int strides[3] = {w, 3, 3};
    // Starting from 9, a value the detector is not expected to write, shows that the zeros below
    // were really stored.
    unsigned char mask[3] = {9, 9, 9};
    ASSERT_EQ(ai_yuv_image_skin_detector(mask, planes, w, h, strides), 0);
    EXPECT_EQ(mask[0], 255);  // skin colour, mid luma
    EXPECT_EQ(mask[1], 0);    // skin colour, too dark
    EXPECT_EQ(mask[2], 0);    // grey
}

// The skin filter's edge cases on a 720p frame with a drawn face.
TEST(SkinBeautyFilter, EdgeCasesAt720p) {
    const int w = 1280, h = 720;
    std::vector<unsigned char> frame(w * h * 3 / 2);
    FillBackground(frame.data(), w, h);
    SyntheticFaceOptions opt;
    opt.centreX = 640, opt.centreY = 360, opt.faceWidth = 300;
    Zelko_FL51PT_FACE_RESULT rec;
    DrawSyntheticFace(frame.data(), w, h, opt, rec);
    // A background that lies in the limited range except where a case adds a dark sample.
    auto skinVariance = [&](const ai_matrix* m) {
        std::vector<double> v;
        for (int y = 370; y < 400; ++y)  // a cheek: skin only
            for (int x = 540; x < 570; ++x) v.push_back(m->data[y * m->stride0 + x]);
        return Variance(v);
    };

    // One run of the filter: its parameters, the expected return code and a check that receives
    // the untouched input, the output and all captured text. The checks capture locals by
    // reference, so they may only run inside this test.
    struct Case {
        const char* name;
        ai_skin_beauty_params params;
        bool addDarkSample;
        int expectedResult;
        std::function<void(const ai_matrix* in, const ai_matrix* out, const std::string& printed)> check;
    };
    const Case cases[] = {
        {"all levels 0", {0, 0, 0, 30}, false, 1,
         [&](const ai_matrix* in, const ai_matrix* out, const std::string& printed) {
             // The output began as a copy of the input, so equality means the refused call changed
             // nothing. The fourth parameter is 30 here, so it alone does not make the call valid.
             EXPECT_EQ(0, std::memcmp(in->data, out->data, in->stride0 * h * 3 / 2));
             EXPECT_NE(printed.find("Your input params are wrong!"), std::string::npos);
             EXPECT_NE(printed.find("FaceBeauty/image/ai_image_beauty \nLine:599"), std::string::npos);
         }},
        {"whiten 0, buffering 60: no tone map, skin smoothed", {0, 60, 10, 0}, false, 0,
         [&](const ai_matrix* in, const ai_matrix* out, const std::string&) {
             // The smoothing layer is a blurred high-pass blended in with at most 3/4 weight: on
             // white noise it removes about a quarter of the variance.
             EXPECT_LT(skinVariance(out), skinVariance(in) * 0.85);
             for (int y = 0; y < h / 2; y += 7)
                 for (int x = 0; x < w / 2; x += 5) {
                     // A failed ASSERT inside the lambda leaves only this check, so one bad plane
                     // does not print thousands of failures and the later cases still run.
                     ASSERT_EQ(out->plane1[y * out->stride1 + x], in->plane1[y * in->stride1 + x]);
                     ASSERT_EQ(out->plane2[y * out->stride2 + x], in->plane2[y * in->stride2 + x]);
                 }
             EXPECT_NEAR(out->data[20 * out->stride0 + 20], mivora::test::face::kBackgroundY, 1);
         }},
        {"buffering 0: luma within a step of the whitened value", {80, 0, 30, 0}, false, 0,
         [&](const ai_matrix* in, const ai_matrix* out, const std::string& printed) {
             EXPECT_EQ(printed.find("maybe"), std::string::npos);
             // Without smoothing the output is a per-pixel tone map: in the cheek (constant chroma,
             // constant mask) equal input luma gives output luma within a step, and it is brighter.
             EXPECT_GT(out->data[20 * out->stride0 + 20], in->data[20 * in->stride0 + 20]);
             // Two background pixels far apart must map to the same value, so the tone map does
             // not depend on position.
             EXPECT_EQ(out->data[20 * out->stride0 + 20], out->data[700 * out->stride0 + 1200]);
             // The smallest and largest output seen for each input luma. The starting values 256
             // and -1 lie outside the byte range, so hi still at -1 marks a luma that the patch
             // does not contain.
             int lo[256], hi[256];
             std::fill(std::begin(lo), std::end(lo), 256);
             std::fill(std::begin(hi), std::end(hi), -1);
             for (int y = 370; y < 400; ++y)
                 for (int x = 540; x < 570; ++x) {
                     const int a = in->data[y * in->stride0 + x], b = out->data[y * out->stride0 + x];
                     lo[a] = std::min(lo[a], b), hi[a] = std::max(hi[a], b);
                     EXPECT_GT(b, a);
                 }
             for (int a = 0; a < 256; ++a)
                 if (hi[a] >= 0) {
                     EXPECT_LE(hi[a] - lo[a], 1) << "input luma " << a;
                 }
         }},
        {"a dark sample prints the warning", {50, 20, 10, 0}, true, 0,
         [&](const ai_matrix*, const ai_matrix*, const std::string& printed) {
             EXPECT_NE(printed.find("maybe it's produce the error result"), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image in(w, h, 5), out(w, h, 5);
        FrameToImage(frame, w, h, true, in.m);
        // 5 lies below 16, the lowest luma of the limited range. It goes in before the copy so
        // that input and output both start with it.
        if (c.addDarkSample) in.m->data[0] = 5;
        // The filter runs in place on out, and in stays as the reference. One copy covers all
        // three planes because they lie in one block with chroma strides of half the luma stride.
        std::memcpy(out.m->data, in.m->data, in.m->stride0 * h * 3 / 2);
        // Failures are printed; the range note is a debug line of the log.
        mivora_test::CaptureLog();
        wkLogSetLevel(kWkLogDebug);
        testing::internal::CaptureStdout();
        const int rc = ai_image_skin_beauty_filter(out.m, out.m, &c.params);
        // Both sources are joined so that a check can search for its text without knowing which
        // one carried it.
        const std::string printed = testing::internal::GetCapturedStdout() + mivora_test::GetCapturedLog();
        EXPECT_EQ(rc, c.expectedResult);
        c.check(in.m, out.m, printed);
    }
    // blurLevel 50 -> sigma 1.5 by the first rule, 51 -> 1.52 by the second.
    EXPECT_FLOAT_EQ(ai_skin_beauty_blur_sigma(50), 1.5f);
    EXPECT_FLOAT_EQ(ai_skin_beauty_blur_sigma(51), 1.52f);
}

TEST(SkinBeautyFilter, RejectsBadImagesAndStaysInsideOddSizes) {
    ai_skin_beauty_params p{50, 40, 20, 10};
    // One image of the wrong type and one of the right type but two columns narrower, for the type
    // and size refusals below.
    Image bgr(8, 8, 0), yuv(8, 8, 5), small(6, 8, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_image_skin_beauty_filter(nullptr, yuv.m, &p), 1);
    EXPECT_EQ(ai_image_skin_beauty_filter(bgr.m, bgr.m, &p), 1);
    EXPECT_EQ(ai_image_skin_beauty_filter(yuv.m, small.m, &p), 1);
    EXPECT_EQ(ai_image_skin_beauty_filter(yuv.m, yuv.m, nullptr), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Your input params are wrong!"), std::string::npos);

    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {33, 17}, {17, 33}, {101, 7}};
    for (auto [w, h] : sizes) {
        Image img(w, h, 5);
        ASSERT_NE(img.m, nullptr);
        // The size follows the stride and not the width, so any row padding is filled as well. The
        // seed differs for each size: 33x17 gives 3317 and 17x33 gives 1733.
        std::vector<unsigned char> fill = Noise(img.m->stride0 * h * 3 / 2, 140, 40, w * 100 + h);
        std::memcpy(img.m->data, fill.data(), fill.size());
        // The second set is out of range in all four values and must still return 0, so such
        // levels are not refused. It runs on the output of the first.
        for (ai_skin_beauty_params q : {ai_skin_beauty_params{50, 40, 20, 10}, ai_skin_beauty_params{-5, 300, 1000, -400}}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(ai_image_skin_beauty_filter(img.m, img.m, &q), 0) << w << "x" << h;
            testing::internal::GetCapturedStdout();
        }
    }
}

TEST(DoFaceWhiten, ConvertsWithTheFramesOwnChromaOrder) {
    const int w = 320, h = 240;
    std::vector<unsigned char> nv12(w * h * 3 / 2), nv21(w * h * 3 / 2);
    SyntheticFaceOptions opt;
    opt.centreX = 160, opt.centreY = 120, opt.faceWidth = 110;
    Zelko_FL51PT_FACE_RESULT rec;
    FillBackground(nv12.data(), w, h);
    DrawSyntheticFace(nv12.data(), w, h, opt, rec);
    // Only DrawSyntheticFace is told the chroma order. FillBackground gets the same arguments for
    // both frames.
    opt.nv12 = false;
    FillBackground(nv21.data(), w, h);
    DrawSyntheticFace(nv21.data(), w, h, opt, rec);
    // The copy must be taken before the calls below, because DoFaceWhiten changes the frame in
    // place.
    std::vector<unsigned char> misread = nv21;

    const ai_skin_beauty_params p{40, 80, 20, 20};
    mivora_test::CaptureLog();
    wkLogSetLevel(kWkLogDebug);  // the per-frame note is a debug line
    // The fourth argument is the chroma order: 1 for U first, 0 for V first.
    face_beauty::DoFaceWhiten(nv12.data(), w, h, 1, p);
    face_beauty::DoFaceWhiten(nv21.data(), w, h, 0, p);
    face_beauty::DoFaceWhiten(misread.data(), w, h, 1, p);  // V-first frame read as U-first
    const std::string printed = mivora_test::GetCapturedLog();
    EXPECT_NE(printed.find("doFaceWhiten bufferingFace = 80 \n"), std::string::npos);

    // The same picture in either order gives the same luma and the same (swapped) chroma.
    EXPECT_EQ(0, std::memcmp(nv12.data(), nv21.data(), w * h));
    // Steps through whole chroma pairs, so i is the first byte in both frames and i + 1 the
    // second.
    for (int i = w * h; i < w * h * 3 / 2; i += 2) {
        ASSERT_EQ(nv12[i], nv21[i + 1]);
        ASSERT_EQ(nv12[i + 1], nv21[i]);
    }
    // Read in the wrong order the skin is not found and the red curve tints the wrong channel:
    // the order is what makes the difference above.
    int differing = 0;
    for (int i = 0; i < w * h * 3 / 2; ++i) differing += misread[i] != nv21[i];
    // The frame has 115200 bytes; the threshold asks for a clear difference and not a few rounding
    // steps.
    EXPECT_GT(differing, 1000);
}

}  // namespace
