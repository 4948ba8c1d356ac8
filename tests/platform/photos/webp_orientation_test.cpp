// WebP pictures tagged with each EXIF orientation, the EXIF chunk as Pillow writes it (beginning
// with "Exif\0\0") and as webpmux sets it (the TIFF structure alone): loaded with the tag, and
// shown upright by every road a picture takes (the whole picture, a preview at a size as the crop
// screen asks, a grid cell of the picker) as Pillow's exif_transpose shows the same file.
#include <gtest/gtest.h>
#include <mivora/MivoraImage.h>

#include <fstream>
#include <sstream>

#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/Photos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/ToolJpegs.h"

namespace {
namespace webp_orientation_tests {

using namespace mivora::test;
namespace fs = std::filesystem;

struct Exif {
    int value;
    MivoraImageOrientation orientation;
};
constexpr Exif kExif[] = {
    {1, MivoraImageOrientation::kUp},           {2, MivoraImageOrientation::kUpMirrored},
    {3, MivoraImageOrientation::kDown},         {4, MivoraImageOrientation::kDownMirrored},
    {5, MivoraImageOrientation::kLeftMirrored}, {6, MivoraImageOrientation::kRight},
    {7, MivoraImageOrientation::kRightMirrored}, {8, MivoraImageOrientation::kLeft},
};

/// An 8-bit binary PPM file.
ReferencePicture readPpm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    ReferencePicture out;
    in >> magic >> out.width >> out.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || out.width < 1 || out.height < 1) throw std::runtime_error("not a PPM: " + path.string());
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    in.read(reinterpret_cast<char*>(out.rgb.data()), std::streamsize(out.rgb.size()));
    if (!in) throw std::runtime_error("cut PPM: " + path.string());
    return out;
}

/// The stored words of `image` as the EXIF value `exif` displays them (its definitions: 2 mirrors
/// the columns, 3 turns half way, 4 mirrors the rows, 5 transposes, 6 turns a quarter clockwise, 7
/// transverses, 8 turns a quarter counter-clockwise).
std::vector<uint32_t> displayed(const MivoraImage& image, int exif, int* width, int* height) {
    const int W = image.pixelWidth(), H = image.pixelHeight();
    const bool sideways = exif >= 5;
    const int w = sideways ? H : W, h = sideways ? W : H;
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = x, sy = y;
            switch (exif) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x, sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = H - 1 - x; break;
                case 7: sx = W - 1 - y, sy = H - 1 - x; break;
                case 8: sx = W - 1 - y, sy = x; break;
                default: break;
            }
            out[size_t(y) * size_t(w) + size_t(x)] = image.pixels()[size_t(sy) * size_t(W) + size_t(sx)];
        }
    *width = w;
    *height = h;
    return out;
}

/// The largest difference of one sample between the mean colours of the 4 x 4 blocks of an opaque
/// picture (any size) and those of the reference: where each part of the picture went, whatever
/// scaler made it.
int largestBlockDifference(const std::vector<uint32_t>& words, int w, int h, const ReferencePicture& ref) {
    constexpr int kBlocks = 4;
    const auto means = [&](int width, int height, auto sample) {
        std::vector<double> sums(kBlocks * kBlocks * 3, 0.0), counts(kBlocks * kBlocks, 0.0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t b = size_t(y * kBlocks / height) * kBlocks + size_t(x * kBlocks / width);
                for (int c = 0; c < 3; ++c) sums[b * 3 + size_t(c)] += sample(x, y, c);
                counts[b] += 1;
            }
        for (size_t i = 0; i < sums.size(); ++i) sums[i] /= counts[i / 3];
        return sums;
    };
    const auto got = means(w, h, [&](int x, int y, int c) {
        return double(words[size_t(y) * size_t(w) + size_t(x)] >> (16 - 8 * c) & 0xFF);
    });
    const auto want = means(ref.width, ref.height, [&](int x, int y, int c) {
        return double(ref.rgb[(size_t(y) * size_t(ref.width) + size_t(x)) * 3 + size_t(c)]);
    });
    double largest = 0;
    for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(got[i] - want[i]));
    return int(std::lround(largest));
}

TEST(WebpOrientation, EveryOrientationShowsAsPillowShowsIt) {
    TempDir work;
    const fs::path source = sourcePpm("grey-rows");  // 320 x 256: a fractal over 24 grey rows
    // Pillow writes a lossless WebP for each value (its EXIF chunk begins "Exif\0\0"), and the
    // plain picture with the TIFF structure of each beside it; webpmux sets those as the chunk.
    const std::string make =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "im.save(sys.argv[2] + '/plain.webp', 'WEBP', lossless=True)\n"
        "for v in range(1, 9):\n"
        "    exif = Image.Exif()\n"
        "    exif[0x0112] = v\n"
        "    data = exif.tobytes()\n"
        "    im.save(sys.argv[2] + '/pillow-%d.webp' % v, 'WEBP', lossless=True, exif=data)\n"
        "    open(sys.argv[2] + '/exif-%d.tiff' % v, 'wb').write(data[6:])\n";
    runChecked({"/usr/bin/python3", "-c", make, source.string(), work.path().string()});
    std::vector<std::pair<fs::path, int>> files;  // (file, EXIF value)
    for (const Exif& e : kExif) {
        const std::string v = std::to_string(e.value);
        const fs::path muxed = work.path() / ("webpmux-" + v + ".webp");
        runChecked({"webpmux", "-set", "exif", (work.path() / ("exif-" + v + ".tiff")).string(),
                    (work.path() / "plain.webp").string(), "-o", muxed.string()});
        files.emplace_back(work.path() / ("pillow-" + v + ".webp"), e.value);
        files.emplace_back(muxed, e.value);
    }
    // Pillow's reading of each, turned upright by exif_transpose.
    std::string transpose =
        "import sys\n"
        "from PIL import Image, ImageOps\n"
        "for f in sys.argv[1:]:\n"
        "    ImageOps.exif_transpose(Image.open(f)).convert('RGB').save(f + '.ppm')\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", transpose};
    for (const auto& [file, value] : files) argv.push_back(file.string());
    runChecked(argv);

    TempDir root;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [file, value] = files[i];
        SCOPED_TRACE(file.filename().string());
        const ReferencePicture upright = readPpm(file.string() + ".ppm");
        const bool sideways = value >= 5;
        ASSERT_EQ(upright.width, sideways ? 256 : 320);
        ASSERT_EQ(upright.height, sideways ? 320 : 256);

        // Loaded whole: stored as it is, with the tag beside it.
        const auto image = MivoraImage::load(file.string());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation(), kExif[value - 1].orientation);
        EXPECT_EQ(image->pixelWidth(), 320);
        EXPECT_EQ(image->size(), (MivoraSize{double(upright.width), double(upright.height)}));
        int w = 0, h = 0;
        const auto shown = displayed(*image, value, &w, &h);
        EXPECT_EQ(largestDifference(shown, w, h, upright), 0);

        // As the crop screen and the photo view ask for it: upright, whole and at half its size
        // (decoded at the stored size that covers the upright request).
        const auto asset = platform::photos::ImageAsset::withPath(file.string());
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->pixelWidth, upright.width);
        EXPECT_EQ(asset->pixelHeight, upright.height);
        const auto whole = platform::photos::requestPreviewImage(*asset, upright.width, upright.height);
        ASSERT_TRUE(whole);
        EXPECT_EQ(largestDifference(whole->pixels(), whole->pixelWidth(), whole->pixelHeight(), upright), 0);
        const auto half = platform::photos::requestPreviewImage(*asset, upright.width / 2, upright.height / 2);
        ASSERT_TRUE(half);
        ASSERT_EQ(half->pixelWidth(), upright.width / 2);
        ASSERT_EQ(half->pixelHeight(), upright.height / 2);
        EXPECT_LE(largestBlockDifference(half->pixels(), half->pixelWidth(), half->pixelHeight(), upright), 2);

        placeFile(file, root.path() / file.filename(), kPickerTimeBase + double(i));
    }

    // The picker's grid cells: upright, as Pillow shows each.
    auto& library = platform::photos::PhotoLibrary::shared();
    library.setRoot(root.path().string());
    library.clearProbeCache();
    const auto roll = library.fetchAssetCollections(platform::photos::kCollectionSmartAlbum,
                                                    platform::photos::kSubtypeUserLibrary);
    ASSERT_FALSE(roll.empty());
    const auto assets = library.fetchAssets(*roll.back(), {"", {}})->assets();
    ASSERT_EQ(assets.size(), files.size());
    for (const auto& a : assets) {
        SCOPED_TRACE(a->path);
        const ReferencePicture upright = readPpm(work.path() / (fs::path(a->path).filename().string() + ".ppm"));
        EXPECT_EQ(a->pixelWidth, upright.width);
        EXPECT_EQ(a->pixelHeight, upright.height);
        std::shared_ptr<const MivoraImage> cell;
        library.requestImage(a, 64, 64, platform::photos::ContentMode::kAspectFill,
                             {platform::photos::DeliveryMode::kHighQuality, true, false},
                             [&](std::shared_ptr<const MivoraImage> image, const platform::photos::ImageRequestInfo&) {
                                 cell = image;
                             });
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->orientation(), MivoraImageOrientation::kUp);
        EXPECT_EQ(cell->pixelWidth() < cell->pixelHeight(), upright.width < upright.height);
        EXPECT_LE(largestBlockDifference(cell->pixels(), cell->pixelWidth(), cell->pixelHeight(), upright), 3);
    }
    library.setRoot("");
}

}  // namespace webp_orientation_tests
}  // namespace
