// Animated WebP pictures as img2webp and webpmux write them: listed, shown and loaded by their
// first frame, read back against libwebp's own tools (webpmux takes the frame out, dwebp decodes
// it).
#include <gtest/gtest.h>
#include <mivora/MivoraImage.h>

#include <fstream>
#include <sstream>

#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"
#include "support/MediaFixtures.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace animated_webp_tests {

using namespace mivora::test;
namespace fs = std::filesystem;
using platform::media::DecodedPicture;
using platform::media::PictureError;

/// A picture as dwebp writes it with -pam: straight RGBA bytes.
struct Pam {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

Pam readPam(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Pam pam;
    std::string line;
    int depth = 0;
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "WIDTH") words >> pam.width;
        if (key == "HEIGHT") words >> pam.height;
        if (key == "DEPTH") words >> depth;
    }
    if (depth != 4 || pam.width < 1 || pam.height < 1) throw std::runtime_error("not an RGBA PAM: " + path.string());
    pam.rgba.resize(size_t(pam.width) * size_t(pam.height) * 4);
    in.read(reinterpret_cast<char*>(pam.rgba.data()), std::streamsize(pam.rgba.size()));
    if (!in) throw std::runtime_error("cut PAM: " + path.string());
    return pam;
}

/// libwebp's tools' reading of the first frame of `anim`: taken out by webpmux, decoded by dwebp.
Pam referenceFirstFrame(const fs::path& anim, const fs::path& work) {
    const fs::path frame = work / "frame1.webp", pam = work / "frame1.pam";
    runChecked({"webpmux", "-get", "frame", "1", anim.string(), "-o", frame.string()});
    runChecked({"dwebp", "-quiet", frame.string(), "-pam", "-o", pam.string()});
    return readPam(pam);
}

/// The largest difference of any channel between a decoded picture's premultiplied ARGB words and
/// the reference's straight RGBA placed at (x0, y0) on a transparent canvas of the decoded size.
int largestDifference(const DecodedPicture& d, const Pam& ref, int x0, int y0) {
    int worst = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            uint32_t r = 0, g = 0, b = 0, a = 0;
            if (x >= x0 && y >= y0 && x < x0 + ref.width && y < y0 + ref.height) {
                const uint8_t* p = &ref.rgba[(size_t(y - y0) * size_t(ref.width) + size_t(x - x0)) * 4];
                a = p[3];
                r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
            }
            const uint32_t w = d.pixels[size_t(y) * size_t(d.width) + size_t(x)];
            worst = std::max({worst, std::abs(int(w >> 24) - int(a)), std::abs(int(w >> 16 & 0xFF) - int(r)),
                              std::abs(int(w >> 8 & 0xFF) - int(g)), std::abs(int(w & 0xFF) - int(b))});
        }
    return worst;
}

// Three frames by img2webp, lossless and lossy, and a file put together by webpmux whose first
// frame covers only part of the canvas (at 10, 6). Each is decoded whole as its first frame (the
// canvas the frame is shown on), scaled for a smaller request, loaded by MivoraImage, listed by the
// photo library at its canvas size, and given a grid thumbnail.
TEST(AnimatedWebp, ShowsItsFirstFrame) {
    TempDir work;
    const fs::path first = makeStillPng({96, 64});  // a pattern: every pixel counts
    const fs::path second = makeStillPng({96, 64, 0x00FF00});
    const fs::path third = makeStillPng({96, 64, 0x0000FF});
    struct Case {
        std::string name;
        std::vector<std::string> command;  // writes work/<name>
        int canvasW, canvasH, frameX, frameY;
        int tolerance;
    };
    const fs::path small = work.path() / "small.webp", big = work.path() / "big.webp";
    runChecked({"cwebp", "-quiet", "-lossless", "-crop", "0", "0", "64", "40", first.string(), "-o", small.string()});
    runChecked({"cwebp", "-quiet", "-lossless", second.string(), "-o", big.string()});
    const std::vector<Case> cases = {
        {"lossless.webp",
         {"img2webp", "-loop", "0", "-lossless", "-d", "100", first.string(), second.string(), third.string()},
         96, 64, 0, 0, 0},
        {"lossy.webp",
         {"img2webp", "-loop", "0", "-lossy", "-q", "90", "-d", "100", first.string(), second.string(), third.string()},
         96, 64, 0, 0, 1},
        {"part.webp", {"webpmux", "-frame", small.string(), "+100+10+6", "-frame", big.string(), "+100", "-loop", "0"},
         96, 64, 10, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work.path() / c.name;
        auto command = c.command;
        command.insert(command.end(), {"-o", file.string()});
        runChecked(command);
        const Pam ref = referenceFirstFrame(file, work.path());

        DecodedPicture whole;
        std::string why;
        ASSERT_EQ(platform::media::decodePicture(file.string(), 0, 0, &whole, &why), PictureError::kNone) << why;
        EXPECT_EQ(whole.info.format, platform::media::PictureFormat::kWebp);
        ASSERT_EQ(whole.width, c.canvasW);
        ASSERT_EQ(whole.height, c.canvasH);
        EXPECT_LE(largestDifference(whole, ref, c.frameX, c.frameY), c.tolerance);

        // A smaller request: scaled, still the first frame (its mean colour, not the later frames').
        DecodedPicture half;
        ASSERT_EQ(platform::media::decodePicture(file.string(), c.canvasW / 2, c.canvasH / 2, &half, &why),
                  PictureError::kNone)
            << why;
        EXPECT_EQ(half.width, c.canvasW / 2);
        EXPECT_EQ(half.height, c.canvasH / 2);
        const auto mean = [](const std::vector<uint32_t>& px, int shift) {
            double sum = 0;
            for (const uint32_t p : px) sum += double(p >> shift & 0xFF);
            return sum / double(px.size());
        };
        for (const int shift : {0, 8, 16, 24}) EXPECT_NEAR(mean(half.pixels, shift), mean(whole.pixels, shift), 3.0);

        const auto loaded = MivoraImage::load(file.string());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->pixelWidth(), c.canvasW);
        EXPECT_EQ(loaded->pixelHeight(), c.canvasH);
        EXPECT_TRUE(loaded->pixels() == whole.pixels);
    }

    // The picker's library lists them all, each with its thumbnail.
    TempDir root;
    for (const auto& c : cases) placeFile(work.path() / c.name, root.path() / c.name, kPickerTimeBase);
    auto& library = platform::photos::PhotoLibrary::shared();
    library.setRoot(root.path().string());
    library.clearProbeCache();
    const auto roll = library.fetchAssetCollections(platform::photos::kCollectionSmartAlbum,
                                                    platform::photos::kSubtypeUserLibrary);
    ASSERT_FALSE(roll.empty());
    const auto assets = library.fetchAssets(*roll.back(), {"", {}})->assets();
    ASSERT_EQ(assets.size(), cases.size());
    for (const auto& a : assets) {
        SCOPED_TRACE(a->path);
        EXPECT_EQ(a->mediaType, platform::photos::MediaType::kImage);
        EXPECT_EQ(a->pixelWidth, 96);
        EXPECT_EQ(a->pixelHeight, 64);
        std::shared_ptr<const MivoraImage> thumb;
        library.requestImage(a, 40, 40, platform::photos::ContentMode::kAspectFill,
                             {platform::photos::DeliveryMode::kHighQuality, true, false},
                             [&](std::shared_ptr<const MivoraImage> image, const platform::photos::ImageRequestInfo&) {
                                 thumb = image;
                             });
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->pixelWidth(), 60);  // filled: 96 x 64 scaled to cover 40 x 40
        EXPECT_EQ(thumb->pixelHeight(), 40);
    }
    library.setRoot("");
}

}  // namespace animated_webp_tests
}  // namespace
