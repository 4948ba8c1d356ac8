// The crop task's colours: HDR inputs (BT.2100 HLG and PQ, 10-bit HEVC as phones record) come
// out of the re-encoding road as the BT.709 SDR they are tagged as, FFmpeg's tone-mapped reading
// (zscale + tonemap) being the reference; the copying road keeps the stream and its tags; an SDR
// input keeps its values and its own description.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {
namespace crop_colour_tests {

constexpr int kW = 320, kH = 180;
/// Four flat patches, 160 x 90 each: yellow, green, light grey, red; sampled at their centres.
constexpr std::array<std::array<int, 2>, 4> kPatchCentres{{{80, 45}, {240, 45}, {80, 135}, {240, 135}}};
const char* const kPatches =
    "drawbox=x=0:y=0:w=160:h=90:color=0xffff00:t=fill,drawbox=x=160:y=0:w=160:h=90:color=0x00ff00:t=fill,"
    "drawbox=x=0:y=90:w=160:h=90:color=0xc8c8c8:t=fill,drawbox=x=160:y=90:w=160:h=90:color=0xff0000:t=fill,"
    "format=gbrp,";
/// FFmpeg's reading of an HDR picture as BT.709 SDR.
const char* const kToneMapped =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

struct Ends : MivoraCropDelegate {
    int completes = 0;
    std::vector<int32_t> errors;
    void cropTaskOnComplete() override { ++completes; }
    void cropOnError(int32_t code) override { errors.push_back(code); }
};

/// `transfer`: "arib-std-b67" (HLG) or "smpte2084" (PQ): 10-bit HEVC tagged BT.2020;
/// "bt709": 8-bit H.264 tagged BT.709; "": 8-bit H.264 without a description.
std::filesystem::path Patches(const std::string& transfer) {
    MediaRecipe r;
    r.seconds = 1.0;
    r.fps = 25;
    r.width = kW;
    r.height = kH;
    r.gop = 25;
    r.audio = AudioCodec::None;
    const bool hdr = transfer == "arib-std-b67" || transfer == "smpte2084";
    r.video = hdr ? VideoCodec::HEVC : VideoCodec::H264;
    r.pixFmt = hdr ? "yuv420p10le" : "yuv420p";
    const std::string matrix = hdr ? "bt2020" : transfer == "bt709" ? "bt709" : "bt601";
    r.extraArgs = {"-vf", std::string(kPatches) + "scale=out_color_matrix=" + matrix + ":out_range=tv"};
    if (hdr) {
        r.extraArgs.insert(r.extraArgs.end(), {"-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace",
                                               "bt2020nc", "-color_range", "tv", "-tag:v", "hvc1"});
    } else if (!transfer.empty()) {
        r.extraArgs.insert(r.extraArgs.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                                               "bt709", "-color_range", "tv"});
    }
    return makeMedia(r);
}

/// The patches' colours (R, G, B) in picture 12 of `path`, as ffmpeg reads it after `filter`.
std::array<std::array<int, 3>, 4> PatchColours(const std::filesystem::path& path, const std::string& filter) {
    const std::string rgb = ffmpegPicture(path, 12, "rgb24", filter);
    std::array<std::array<int, 3>, 4> out{};
    if (rgb.size() != size_t(kW) * kH * 3) {
        ADD_FAILURE() << path << ": " << rgb.size() << " bytes";
        return out;
    }
    for (size_t i = 0; i < kPatchCentres.size(); ++i) {
        const size_t at = (size_t(kPatchCentres[i][1]) * kW + size_t(kPatchCentres[i][0])) * 3;
        for (int c = 0; c < 3; ++c) out[i][c] = static_cast<uint8_t>(rgb[at + size_t(c)]);
    }
    return out;
}

struct ColourCase {
    const char* name;
    std::string transfer;  // the input's (see Patches)
    bool copy;             // the passthrough road (else a crop on the re-encoding road)
    bool toneMapped;       // the output reads as FFmpeg's tone-mapped reading of the input
    // The output's description as ffprobe names it (empty: none).
    std::string primaries, trc, space;
};

class CropColour : public ::testing::TestWithParam<ColourCase> {
protected:
    void SetUp() override { MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string()); }
    void TearDown() override { MivoraPathManager::setDocumentsDirectory(""); }
    TempDir dir_;
};

TEST_P(CropColour, OutputShowsTheInputsColoursAndSaysWhatItHolds) {
    const ColourCase c = GetParam();
    const auto in = Patches(c.transfer);
    const auto out = dir_ / "out.mp4";
    auto delegate = std::make_shared<Ends>();
    auto crop = MivoraCrop::createWithDelegate(delegate);
    crop->setInputPath(in.string());
    crop->setOutputPath(out.string());
    crop->setEndTime(1.0f);
    crop->setBitrate(4000000);
    crop->setShouldOptimize(true);
    if (!c.copy) {
        // A crop from the top left corner: the patches stay where they were.
        crop->setCropMode(1);
        crop->setRect({{0, 0}, {double(kW), double(kH - 4)}});
        crop->setOutputSize({double(kW), double(kH - 4)});
    }
    crop->parseBasicInfo();
    ASSERT_EQ(crop->shouldPassthrough(), c.copy);
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return delegate->completes + delegate->errors.size() > 0; },
                                             std::chrono::seconds(60)));
    ASSERT_EQ(delegate->completes, 1) << (delegate->errors.empty() ? 0 : delegate->errors[0]);

    const auto p = probe(out);
    ASSERT_TRUE(p.video());
    const auto named = [](const std::string& v) { return v == "unknown" ? std::string() : v; };
    EXPECT_EQ(named(p.video()->colorPrimaries), c.primaries);
    EXPECT_EQ(named(p.video()->colorTransfer), c.trc);
    EXPECT_EQ(named(p.video()->colorSpace), c.space);
    // Video range, said wherever anything is said (an input that says nothing gives an output
    // that says nothing, as before).
    EXPECT_EQ(named(p.video()->colorRange), c.primaries.empty() ? "" : "tv");

    if (c.copy) {
        // The stream itself: the same pictures, sample for sample.
        EXPECT_EQ(ffmpegPictureDigests(out), ffmpegPictureDigests(in));
        return;
    }
    // The output read as what it says it is, against the input read as what it is: FFmpeg's tone
    // mapping for HDR, its plain reading otherwise. 8 levels cover the encoder's loss on flat
    // patches; the untreated HDR values miss by 18 or more on a patch of each kind.
    const auto expected = PatchColours(in, c.toneMapped ? kToneMapped : "");
    const std::string outFilter = "pad=" + std::to_string(kW) + ":" + std::to_string(kH);
    const auto got = PatchColours(out, outFilter);
    for (size_t i = 0; i < expected.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[i][ch], expected[i][ch], 8) << "patch " << i << " channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CropColour,
    ::testing::Values(ColourCase{"HlgCropped", "arib-std-b67", false, true, "bt709", "bt709", "bt709"},
                      ColourCase{"PqCropped", "smpte2084", false, true, "bt709", "bt709", "bt709"},
                      ColourCase{"HlgCopied", "arib-std-b67", true, false, "bt2020", "arib-std-b67", "bt2020nc"},
                      ColourCase{"PqCopied", "smpte2084", true, false, "bt2020", "smpte2084", "bt2020nc"},
                      ColourCase{"Bt709Cropped", "bt709", false, false, "bt709", "bt709", "bt709"},
                      ColourCase{"UntaggedCropped", "", false, false, "", "", ""}),
    [](const ::testing::TestParamInfo<ColourCase>& i) { return std::string(i.param.name); });

}  // namespace crop_colour_tests
}  // namespace
