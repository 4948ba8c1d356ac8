// A crop of a range in fractions of a second on both roads, in the C locale and again in a child
// process whose C library writes and reads numbers with a decimal comma.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/FfmpegDecode.h"
#include "support/LocaleChild.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace {
namespace crop_range_tests {

namespace dispatch = platform::dispatch;

struct Ends : MivoraCropDelegate {
    std::atomic<int> completes{0}, errors{0}, cancels{0};
    void cropOnError(int32_t) override { ++errors; }
    void cropTaskOnProgress(float) override {}
    void cropTaskOnComplete() override { ++completes; }
    void cropTaskOnCancel() override { ++cancels; }
    bool ended() const { return completes + errors + cancels > 0; }
};

// 0.5 s to 1.75 s of a 4 s clip with a key frame every half second: the copy and the re-encoded
// crop both last 1.25 s, sound and pictures, and decode cleanly.
TEST(CropRange, FractionalRangeOnBothRoads) {
    mivora::test::TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    mivora::test::MediaRecipe recipe;
    recipe.seconds = 4;
    recipe.gop = 15;
    const auto in = mivora::test::makeMedia(recipe);
    for (const bool transcode : {false, true}) {
        SCOPED_TRACE(transcode ? "transcode" : "passthrough");
        auto ends = std::make_shared<Ends>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(ends);
        crop->setInputPath(in.string());
        const auto out = dir / (transcode ? "transcoded.mp4" : "copied.mp4");
        crop->setOutputPath(out.string());
        crop->setStartTime(0.5f);
        crop->setEndTime(1.75f);
        if (transcode) crop->setOutputSize({160, 120});
        crop->parseBasicInfo();
        EXPECT_EQ(crop->shouldPassthrough(), !transcode);
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(dispatch::runUntil([&] { return ends->ended(); }, std::chrono::seconds(60)));
        ASSERT_EQ(ends->completes.load(), 1);
        const auto p = mivora::test::probe(out);
        ASSERT_TRUE(p.video());
        ASSERT_TRUE(p.audio());
        EXPECT_NEAR(p.video()->duration.value_or(0), 1.25, 1.0 / 30 + 1e-3);
        EXPECT_NEAR(p.audio()->duration.value_or(0), 1.25, 0.05);
        EXPECT_EQ(mivora::test::ffmpegDecodeErrors(out), "");
    }
    MivoraPathManager::setDocumentsDirectory("");
}

TEST(CommaLocale, CropOfAFractionalRange) {
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale, "CropRange.FractionalRangeOnBothRoads", 1);
}

}  // namespace crop_range_tests
}  // namespace
