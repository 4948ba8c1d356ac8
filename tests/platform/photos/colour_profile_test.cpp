// Pictures whose values are in Display P3 or Adobe RGB, tagged with their ICC profile (JPEG APP2,
// PNG iCCP, WebP ICCP, a HEIF's colour box) or, in a HEIF, with the code points phones write, and
// a CMYK JPEG with its CMYK profile: shown
// as a colour-managed reading by another tool (Pillow's LittleCMS) shows them, whole and at a
// thumbnail's size; untagged and sRGB-tagged pictures as their values say, to the byte.
#include <gtest/gtest.h>
#include <mivora/MivoraImage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/media/PictureDecoder.h"
#include "support/ColourPictures.h"
#include "support/PhonePhotos.h"
#include "support/TempDir.h"

namespace {
namespace colour_profile_tests {

using namespace mivora::test;
using platform::media::DecodedPicture;
using platform::media::PictureError;

// The picture's twelve patches, four across and three down.
constexpr int kPatchesAcross = 4, kPatchesDown = 3;

// The largest difference of one sample inside the patches (their edges left out unless `edges`:
// lossy codings and scaling blend neighbours there) between premultiplied ARGB32 words of `w` x
// `h` (the picture at 1 / `shrink` of its size) and the reference.
int largestInsidePatches(const std::vector<uint32_t>& words, int w, int h, const TaggedPicture& reference, int shrink,
                         bool edges = false) {
    if (w * shrink != reference.shown.width || h * shrink != reference.shown.height) return 1000;
    const int patch = reference.shown.width / kPatchesAcross / shrink, margin = edges ? 0 : patch / 4;
    int largest = 0;
    for (int py = 0; py < kPatchesDown; ++py)
        for (int px = 0; px < kPatchesAcross; ++px)
            for (int y = py * patch + margin; y < (py + 1) * patch - margin; ++y)
                for (int x = px * patch + margin; x < (px + 1) * patch - margin; ++x) {
                    const uint32_t word = words[size_t(y) * size_t(w) + size_t(x)];
                    const size_t r = size_t(y * shrink) * size_t(reference.shown.width) + size_t(x * shrink);
                    largest = std::max(largest, std::abs(int(word >> 24) - int(reference.alpha[r])));
                    for (int c = 0; c < 3; ++c)
                        largest = std::max(largest, std::abs(int(word >> (16 - 8 * c) & 0xFF) -
                                                             int(reference.shown.rgb[3 * r + size_t(c)])));
                }
    return largest;
}

// Peak signal to noise ratio (dB) of the whole picture's colour against the reference.
double psnr(const std::vector<uint32_t>& words, const TaggedPicture& reference) {
    double sum = 0;
    for (size_t i = 0; i < words.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(words[i] >> (16 - 8 * c) & 0xFF) - reference.shown.rgb[3 * i + size_t(c)];
            sum += d * d;
        }
    const double mse = sum / double(words.size() * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<TaggedFormat> formats() {
    std::vector<TaggedFormat> out{TaggedFormat::kJpeg, TaggedFormat::kPng, TaggedFormat::kWebp};
    if (canEncodeHeic()) out.push_back(TaggedFormat::kHeif);
    return out;
}

// Every format, every colour space: the loaded picture and one decoded at half its size (the
// road of a grid cell or a preview) within 2 levels of the colour-managed reading inside each
// patch, where the file's values are Display P3 or Adobe RGB 50 to 75 levels off what is shown
// (22 to 25 dB over the whole picture, read as sRGB), and a CMYK JPEG's inks through its CMYK
// profile 128 levels off their plain subtraction (15 dB). JPEG, PNG and WebP, which the reference
// reads with the kit's own decoders, agree over the whole picture. A HEIF's reference is
// heif-convert's, which turns HEVC's YCbCr into RGB a level away from the kit's, and a conversion
// from a wider colour space stretches that by up to a half: within 4.
TEST(ColourProfiles, TaggedPicturesShowAsAColourManagedReadingShowsThem) {
    for (const TaggedFormat format : formats()) {
        std::vector<TaggedColours> spaces{TaggedColours::kUntagged, TaggedColours::kSrgb, TaggedColours::kDisplayP3,
                                          TaggedColours::kAdobeRgb};
        if (format == TaggedFormat::kHeif) spaces.push_back(TaggedColours::kDisplayP3Coded);
        if (format == TaggedFormat::kJpeg) spaces.push_back(TaggedColours::kCmyk);
        for (const TaggedColours colours : spaces) {
            SCOPED_TRACE(describe(format) + ", " + describe(colours));
            const TaggedPicture tagged = makeTaggedPicture(format, colours);
            const auto loaded = MivoraImage::load(tagged.file.string());
            ASSERT_TRUE(loaded);
            const bool heif = format == TaggedFormat::kHeif;
            const int tolerance = heif ? 4 : 2;
            EXPECT_LE(largestInsidePatches(loaded->pixels(), loaded->pixelWidth(), loaded->pixelHeight(), tagged, 1, !heif),
                      tolerance)
                << psnr(loaded->pixels(), tagged) << " dB over the whole picture";
            DecodedPicture half;
            std::string why;
            ASSERT_EQ(platform::media::decodePicture(tagged.file.string(), 32, 24, &half, &why), PictureError::kNone) << why;
            EXPECT_LE(largestInsidePatches(half.pixels, half.width, half.height, tagged, 2), tolerance);
        }
    }
}

// Translucent pixels of an Adobe RGB picture (PNG and lossless WebP, which decode to the file's
// values exactly), at every alpha from 4 up, of saturated colours many beyond sRGB's gamut: their
// colours are converted before they are premultiplied, so that every pixel is within 2 levels of
// the colour-managed reading, as an opaque one is (a premultiplied word of low alpha holds its
// colour to a few levels: converted so, pixels near the gamut's edge came out up to 7 off).
TEST(ColourProfiles, TranslucentPixelsShowAsAColourManagedReadingShowsThem) {
    for (const TaggedFormat format : {TaggedFormat::kPng, TaggedFormat::kWebp}) {
        SCOPED_TRACE(describe(format));
        const TaggedPicture tagged = makeTranslucentTaggedPicture(format);
        const auto loaded = MivoraImage::load(tagged.file.string());
        ASSERT_TRUE(loaded);
        EXPECT_LE(largestInsidePatches(loaded->pixels(), loaded->pixelWidth(), loaded->pixelHeight(), tagged, 1, true), 2)
            << psnr(loaded->pixels(), tagged) << " dB over the whole picture";
    }
}

// A picture without a profile, or with an sRGB one, is what its values say, to the byte: the
// same values tagged sRGB decode as untagged ones, and where the reference decoder reads the same
// coded data as the kit (a PNG's), every pixel is the reference's.
TEST(ColourProfiles, UntaggedAndSrgbPicturesAreTheirValues) {
    for (const TaggedFormat format : formats()) {
        SCOPED_TRACE(describe(format));
        const TaggedPicture untagged = makeTaggedPicture(format, TaggedColours::kUntagged);
        const TaggedPicture srgb = makeTaggedPicture(format, TaggedColours::kSrgb);
        const auto plain = MivoraImage::load(untagged.file.string());
        const auto tagged = MivoraImage::load(srgb.file.string());
        ASSERT_TRUE(plain && tagged);
        EXPECT_TRUE(plain->pixels() == tagged->pixels());
        if (format == TaggedFormat::kPng) {
            EXPECT_EQ(largestInsidePatches(plain->pixels(), plain->pixelWidth(), plain->pixelHeight(), untagged, 1, true), 0);
        }
    }
}

// A large picture (3 MP) is converted in parts side by side, as a colour-managed reading shows it;
// pictures decoded on several threads at once, sharing the conversions of their profiles, come
// out as they do alone.
TEST(ColourProfiles, DecodedOnManyThreadsAtOnceComeOutAsAlone) {
    const TaggedPicture large = makeTaggedPicture(TaggedFormat::kPng, TaggedColours::kDisplayP3, 32);
    const auto largeAlone = MivoraImage::load(large.file.string());
    ASSERT_TRUE(largeAlone);
    EXPECT_LE(largestInsidePatches(largeAlone->pixels(), largeAlone->pixelWidth(), largeAlone->pixelHeight(), large, 1, true), 2);
    const std::vector<TaggedPicture> small{makeTaggedPicture(TaggedFormat::kJpeg, TaggedColours::kDisplayP3),
                                           makeTaggedPicture(TaggedFormat::kWebp, TaggedColours::kAdobeRgb),
                                           makeTaggedPicture(TaggedFormat::kPng, TaggedColours::kAdobeRgb)};
    std::vector<std::shared_ptr<const MivoraImage>> alone;
    for (const auto& p : small) alone.push_back(MivoraImage::load(p.file.string()));
    constexpr int kThreads = 4;
    std::vector<std::vector<std::shared_ptr<const MivoraImage>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            if (t < 2) seen[size_t(t)].push_back(MivoraImage::load(large.file.string()));
            for (const auto& p : small) seen[size_t(t)].push_back(MivoraImage::load(p.file.string()));
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const auto& got = seen[size_t(t)];
        ASSERT_EQ(got.size(), small.size() + (t < 2 ? 1 : 0));
        for (size_t i = 0; i < got.size(); ++i) {
            const auto& expected = t < 2 ? (i == 0 ? largeAlone : alone[i - 1]) : alone[i];
            ASSERT_TRUE(got[i] && expected);
            EXPECT_TRUE(got[i]->pixels() == expected->pixels()) << "picture " << i;
        }
    }
}

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `jpeg` with its one APP2 ICC_PROFILE segment replaced by `parts` segments of the profile's
// bytes, numbered 1 to `parts` (a profile larger than a segment holds is split so); the part
// numbered `leaveOut` (from 1) is left out.
std::vector<uint8_t> withProfileSplit(const std::vector<uint8_t>& jpeg, int parts, int leaveOut = 0) {
    static const char kTag[] = "ICC_PROFILE";
    for (size_t at = 2; at + 4 < jpeg.size();) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE2 && std::memcmp(&jpeg[at + 4], kTag, sizeof kTag) == 0) {
            const size_t body = at + 4 + sizeof kTag + 2, end = at + 2 + length;
            const size_t size = end - body, step = (size + size_t(parts) - 1) / size_t(parts);
            std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at));
            for (int n = 1; n <= parts; ++n) {
                const size_t from = body + step * size_t(n - 1), to = std::min(end, from + step);
                if (n == leaveOut) continue;
                const size_t segment = 2 + sizeof kTag + 2 + (to - from);
                out.insert(out.end(), {0xFF, 0xE2, uint8_t(segment >> 8), uint8_t(segment & 0xFF)});
                out.insert(out.end(), kTag, kTag + sizeof kTag);
                out.insert(out.end(), {uint8_t(n), uint8_t(parts)});
                out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(from), jpeg.begin() + std::ptrdiff_t(to));
            }
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
            return out;
        }
        at += 2 + length;
    }
    return {};
}

// A JPEG's profile split over several APP2 segments is put together; one whose parts do not make
// it whole is no profile, and the picture is shown as its values say.
TEST(ColourProfiles, JpegProfilesSplitOverSegments) {
    const TaggedPicture p3 = makeTaggedPicture(TaggedFormat::kJpeg, TaggedColours::kDisplayP3);
    const auto bytes = readFile(p3.file);
    const auto whole = MivoraImage::load(p3.file.string());
    ASSERT_TRUE(whole);
    TempDir dir;
    const auto loadOf = [&](const std::vector<uint8_t>& jpeg, const char* name) {
        EXPECT_FALSE(jpeg.empty());
        std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                                  std::streamsize(jpeg.size()));
        return MivoraImage::load((dir.path() / name).string());
    };
    const auto split = loadOf(withProfileSplit(bytes, 3), "split.jpg");
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->pixels() == whole->pixels());
    const auto broken = loadOf(withProfileSplit(bytes, 3, 2), "broken.jpg");
    ASSERT_TRUE(broken);
    // Read as sRGB, the Display P3 values are far from what is shown.
    EXPECT_GT(largestInsidePatches(broken->pixels(), broken->pixelWidth(), broken->pixelHeight(), p3, 1), 40);
}

}  // namespace colour_profile_tests
}  // namespace
