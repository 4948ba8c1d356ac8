// The screens' parameter objects and the media job: defaults, factories and the output-size
// arithmetic (even sizes, rotation, nearest standard ratio) with hostile sizes and ratios.
#include <gtest/gtest.h>

#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoCropParam.h>
#include <mivora/MivoraVideoRecordParam.h>

#include <cmath>
#include <limits>

#include "support/TempDir.h"

// Readable sizes in failure messages (found by argument-dependent lookup on the global type).
void PrintTo(const MivoraSize& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

using mivora::test::TempDir;
// Both feed the hostile rows of the size tables below. NaN compares unequal even to itself, so it
// appears as an input there and never as an expected size.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const MivoraColor kBlack{0, 0, 0, 1};

// The default output paths follow the kit's home directory at the time the object is made.
class ScreenParams : public ::testing::Test {
protected:
    // The home directory is a static setting of the path manager, not of one object, so it has to
    // be in place before a test calls create(). TearDown puts it back to empty, or later tests in
    // the process would build default paths under this fixture's folder.
    void SetUp() override { MivoraPathManager::setHomeDirectory(home_.path().string()); }
    void TearDown() override { MivoraPathManager::setHomeDirectory(""); }
    TempDir home_;
};

TEST_F(ScreenParams, RecordParamDefaultsAndFactories) {
    auto p = MivoraVideoRecordParam::create();
    EXPECT_EQ(p->position(), 0);
    EXPECT_EQ(p->torchMode(), 0);
    EXPECT_TRUE(p->beautifyStatus());
    EXPECT_EQ(p->beautifyValue(), 80);
    EXPECT_EQ(p->outputPath(), (home_ / "Documents/mivora_video_record.mp4").string());
    EXPECT_EQ(p->size(), 2);
    EXPECT_EQ(p->ratio(), 0);
    EXPECT_EQ(p->minDuration(), 2.0);
    EXPECT_EQ(p->maxDuration(), 30.0);
    EXPECT_EQ(p->videoQuality(), 1);
    EXPECT_EQ(p->encodeMode(), 1);
    EXPECT_EQ(p->fps(), 25);
    EXPECT_EQ(p->gop(), 5);
    EXPECT_EQ(p->bitrate(), 0);

    // The short factory sets ratio and size and keeps the rest (front camera, beauty on at 80,
    // 2 to 30 seconds).
    auto s = MivoraVideoRecordParam::recordConfigWithVideoRatio(1, 3);
    // Ratio 1 and size 3 both differ from the defaults 0 and 2, so a factory that ignored its
    // arguments would fail here.
    EXPECT_EQ(s->ratio(), 1);
    EXPECT_EQ(s->size(), 3);
    EXPECT_EQ(s->position(), 0);
    EXPECT_TRUE(s->beautifyStatus());
    EXPECT_EQ(s->beautifyValue(), 80);
    EXPECT_EQ(s->minDuration(), 2.0);
    EXPECT_EQ(s->maxDuration(), 30.0);
    EXPECT_EQ(s->outputPath(), p->outputPath());

    // The arguments are positional: ratio, size, position, torch mode, beauty on, beauty value,
    // output path, minimum and maximum duration, quality, encode mode, fps, gop. Bitrate has no
    // argument, so it stays at its default of 0 and needs its own setter.
    auto l = MivoraVideoRecordParam::recordConfigWithVideoRatio(2, 1, 1, 2, false, 40, "/x.mp4", 3.5, 12.0, 3, 0,
                                                                30, 10);
    EXPECT_EQ(l->ratio(), 2);
    EXPECT_EQ(l->size(), 1);
    EXPECT_EQ(l->position(), 1);
    EXPECT_EQ(l->torchMode(), 2);
    EXPECT_FALSE(l->beautifyStatus());
    EXPECT_EQ(l->beautifyValue(), 40);
    EXPECT_EQ(l->outputPath(), "/x.mp4");
    EXPECT_EQ(l->minDuration(), 3.5);
    EXPECT_EQ(l->maxDuration(), 12.0);
    EXPECT_EQ(l->videoQuality(), 3);
    EXPECT_EQ(l->encodeMode(), 0);
    EXPECT_EQ(l->fps(), 30);
    EXPECT_EQ(l->gop(), 10);
    EXPECT_EQ(l->bitrate(), 0);
}

TEST_F(ScreenParams, CropParamDefaultsAndFactories) {
    auto p = MivoraVideoCropParam::create();
    EXPECT_EQ(p->outputPath(), (home_ / "Documents/mivora_video_cut.mp4").string());
    EXPECT_EQ(p->size(), 2);
    EXPECT_EQ(p->ratio(), 0);
    EXPECT_EQ(p->minDuration(), 2.0);
    EXPECT_EQ(p->maxDuration(), 600.0);
    EXPECT_EQ(p->cutMode(), 0);
    EXPECT_EQ(p->videoQuality(), 1);
    EXPECT_EQ(p->encodeMode(), 1);
    EXPECT_EQ(p->fps(), 25);
    EXPECT_EQ(p->gop(), 5);
    EXPECT_EQ(p->avAsset(), "");
    EXPECT_FALSE(p->videoOnly());
    EXPECT_EQ(p->fillBackgroundColor(), kBlack);
    EXPECT_FALSE(p->gpuCrop());
    EXPECT_EQ(p->bitrate(), 0);

    auto s = MivoraVideoCropParam::recordConfigWithVideoRatio(2, 0);
    EXPECT_EQ(s->ratio(), 2);
    EXPECT_EQ(s->size(), 0);
    EXPECT_EQ(s->maxDuration(), 600.0);

    // The order here is ratio, size, output path, minimum and maximum duration, cut mode, quality,
    // encode mode, fps, gop. The fill colour is not among them and stays black.
    auto l = MivoraVideoCropParam::recordConfigWithVideoRatio(1, 3, "/c.mp4", 1.0, 9.0, 2, 4, 0, 24, 12);
    EXPECT_EQ(l->ratio(), 1);
    EXPECT_EQ(l->size(), 3);
    EXPECT_EQ(l->outputPath(), "/c.mp4");
    EXPECT_EQ(l->minDuration(), 1.0);
    EXPECT_EQ(l->maxDuration(), 9.0);
    EXPECT_EQ(l->cutMode(), 2);
    EXPECT_EQ(l->videoQuality(), 4);
    EXPECT_EQ(l->encodeMode(), 0);
    EXPECT_EQ(l->fps(), 24);
    EXPECT_EQ(l->gop(), 12);
    EXPECT_EQ(l->fillBackgroundColor(), kBlack);
}

TEST(MediaJob, DefaultsAndFactories) {
    auto j = MivoraMediaConfig::create();
    EXPECT_EQ(j->fps(), 25);
    EXPECT_EQ(j->gop(), 5);
    EXPECT_EQ(j->videoQuality(), 1);
    EXPECT_EQ(j->backgroundColor(), kBlack);
    // The job starts at encode mode 0, while both parameter objects above start at 1. A job built
    // without copying the mode from a parameter object therefore encodes with a different setting.
    EXPECT_EQ(j->encodeMode(), 0);
    EXPECT_EQ(j->bitrate(), 0);
    EXPECT_EQ(j->outputSize(), (MivoraSize{0, 0}));
    EXPECT_EQ(j->outputPath(), "");
    EXPECT_EQ(j->sourcePath(), "");
    EXPECT_EQ(j->maxDuration(), 0.0);
    EXPECT_EQ(j->videoRotate(), 0);
    EXPECT_FALSE(j->phImage());
    EXPECT_FALSE(j->videoOnly());
    EXPECT_FALSE(j->gpuCrop());

    // After the path and size come minimum 2, maximum 600, cut mode 1, quality 3, fps 30 and gop
    // 7. This factory takes no encode mode, so the job keeps 0.
    auto cut = MivoraMediaConfig::cutConfigWithOutputPath("/o.mp4", {540, 720}, 2, 600, 1, 3, 30, 7);
    EXPECT_EQ(cut->outputPath(), "/o.mp4");
    EXPECT_EQ(cut->outputSize(), (MivoraSize{540, 720}));
    EXPECT_EQ(cut->minDuration(), 2.0);
    EXPECT_EQ(cut->maxDuration(), 600.0);
    EXPECT_EQ(cut->cutMode(), 1);
    EXPECT_EQ(cut->videoQuality(), 3);
    EXPECT_EQ(cut->fps(), 30);
    EXPECT_EQ(cut->gop(), 7);
    EXPECT_EQ(cut->encodeMode(), 0);

    // In this factory the number after the maximum of 30 is the quality, not a cut mode: quality
    // 2, encode mode 1, fps 24, gop 6. The cut mode keeps its default of 0.
    auto rec = MivoraMediaConfig::recordConfigWithOutpusPath("/r.mp4", {360, 640}, 2, 30, 2, 1, 24, 6);
    EXPECT_EQ(rec->outputPath(), "/r.mp4");
    EXPECT_EQ(rec->outputSize(), (MivoraSize{360, 640}));
    EXPECT_EQ(rec->maxDuration(), 30.0);
    EXPECT_EQ(rec->videoQuality(), 2);
    EXPECT_EQ(rec->encodeMode(), 1);
    EXPECT_EQ(rec->fps(), 24);
    EXPECT_EQ(rec->gop(), 6);
    EXPECT_EQ(rec->cutMode(), 0);
}

TEST(MediaJob, EvenOutputSize) {
    struct Case {
        MivoraSize in, out;
    };
    // The largest int32_t, 2147483647, is odd, so the highest even result is one below it. The
    // smallest, -2147483648, is already even and needs no adjustment.
    const double top = std::numeric_limits<int32_t>::max() - 1;  // 2147483646
    const double bottom = std::numeric_limits<int32_t>::min();
    // Each side is first cut to an integer, then brought to an even number: 853.33 becomes 853,
    // then 852, and 1137.78 becomes 1137, then 1136. Values outside the int32_t range stop at its
    // ends, and NaN becomes 0 without affecting the other side.
    const Case cases[] = {
        {{853.33, 1137.78}, {852, 1136}},
        {{721, 853.9}, {720, 852}},
        {{540, 960}, {540, 960}},
        {{1.9, 0.5}, {0, 0}},
        {{-3.5, -4}, {-2, -4}},  // toward zero on both steps
        {{kNaN, 2}, {0, 2}},
        {{kInf, -kInf}, {top, bottom}},
        {{1e300, -1e300}, {top, bottom}},
        {{2147483647.9, -2147483649.0}, {top, bottom}},
    };
    for (const Case& c : cases) {
        auto j = MivoraMediaConfig::create();
        j->setOutputSize(c.in);
        j->evenOutputSize();
        EXPECT_EQ(j->outputSize(), c.out) << c.in.width << " x " << c.in.height;
    }
}

TEST(MediaJob, UpdateVideoSizeWithRatio) {
    struct Case {
        MivoraSize in;
        double ratio;
        MivoraSize out;
    };
    // The ratio is width over height, so the height is recomputed from the width and the old
    // height is ignored: 540 / 0.5625 gives 960. With width 541 and ratio 1.0 the quotient is 541,
    // and both sides are then evened to 540. A NaN width with a good ratio ends as 0 x 0.
    const Case cases[] = {
        {{540, 1}, 0.5625, {540, 960}},
        {{540, 1}, 0.75, {540, 720}},
        {{540, 1}, 1.0, {540, 540}},
        {{541, 1}, 1.0, {540, 540}},  // the width is evened too
        // 540 / r is 959.00001 in double precision, exactly 959 in single: 958, not 960.
        {{540, 1}, 540.0 / 959.00001, {540, 958}},
        // Bad ratios leave the size untouched (not even evened).
        {{541, 777}, 0.0, {541, 777}},
        {{541, 777}, -0.75, {541, 777}},
        {{541, 777}, kNaN, {541, 777}},
        {{541, 777}, kInf, {541, 777}},
        {{541, 777}, -kInf, {541, 777}},
        // A quotient beyond single precision's range is clamped, not cast blindly.
        {{1e300, 1}, 1e-300, {2147483646, 2147483646}},
        {{kNaN, 1}, 1.0, {0, 0}},
    };
    for (const Case& c : cases) {
        auto j = MivoraMediaConfig::create();
        j->setOutputSize(c.in);
        // The method both returns the new size and stores it in the job, so the two are checked
        // separately. For a rejected ratio the return value is the unchanged size.
        EXPECT_EQ(j->updateVideoSizeWithRatio(c.ratio), c.out) << c.in.width << " / " << c.ratio;
        EXPECT_EQ(j->outputSize(), c.out);
    }
}

TEST(MediaJob, FixedSizeAndMediaRatio) {
    struct Case {
        MivoraSize size;
        int32_t rotate;
        int64_t ratio;
    };
    // The result is an index into ratios in rising order: 0 is 9:16, 1 is 3:4, 2 is 1:1, 3 is 4:3
    // and 4 is 16:9. This is not the numbering of the parameter objects, where 0 yields 3:4 and 1
    // yields 9:16. A rotation of 90 or 270 swaps the sides before the comparison, so 1280 x 720
    // counts as 720 x 1280; 180 does not.
    const Case cases[] = {
        {{720, 1280}, 0, 0},
        {{1080, 1080}, 0, 2},
        {{1280, 720}, 0, 4},
        {{1280, 720}, 90, 0},
        {{1280, 720}, 270, 0},
        {{1280, 720}, 180, 4},
        {{480, 640}, 0, 1},
        {{1440, 1080}, 0, 3},
        {{672, 1024}, 0, 1},  // 0.65625, halfway between 9:16 and 3:4: the larger
        {{670, 1024}, 0, 0},  // just below halfway
        {{2000, 1000}, 0, 4},  // beyond 16:9
        {{100, 1000}, 0, 0},   // below 9:16
        {{1280, 0}, 0, 4},     // infinite ratio
        {{0, 0}, 0, 4},        // no ratio at all
        {{kNaN, 720}, 0, 0},   // NaN evens to 0
    };
    for (const Case& c : cases) {
        auto j = MivoraMediaConfig::create();
        j->setOutputSize(c.size);
        j->setVideoRotate(c.rotate);
        EXPECT_EQ(j->mediaRatio(), c.ratio) << c.size.width << " x " << c.size.height << " @" << c.rotate;
    }

    auto j = MivoraMediaConfig::create();
    // The size is evened first, to 720 x 1280, and that is what the job keeps. The swap for the 90
    // degree rotation appears only in the returned value, so repeated calls do not turn the size
    // again.
    j->setOutputSize({721.5, 1281});
    j->setVideoRotate(90);
    EXPECT_EQ(j->fixedSize(), (MivoraSize{1280, 720}));
    EXPECT_EQ(j->outputSize(), (MivoraSize{720, 1280})) << "the evened size is stored";
}

}  // namespace
