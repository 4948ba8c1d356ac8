// HEIC pictures as phone cameras store them (a grid of 512 x 512 HEVC tiles with a thumbnail, turned
// by a rotation), read back against libheif's own converter (heif-convert); the stored thumbnail
// serving small requests; HEIF pictures whose coded data holds more than their header says,
// refused before any of it is decoded; and hostile structures (picture data that changes its size,
// a grid naming one tile in every cell, stray references, empty extents) that cost no more than
// the file's own bytes.
#include <gtest/gtest.h>
#include <mivora/MivoraImage.h>
#include <sys/resource.h>

#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/media/HeifItems.h"
#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"
#include "support/FfmpegDecode.h"
#include "support/HostileInputs.h"
#include "support/PhonePhotos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Process.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

namespace {
namespace phone_heic_tests {

using namespace mivora::test;
namespace fs = std::filesystem;
using platform::media::DecodedPicture;
using platform::media::PictureError;

/// Channel differences between decoded premultiplied ARGB words (all opaque) and RGB24 bytes.
struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference difference(const std::vector<uint32_t>& words, const std::string& rgb) {
    Difference d;
    if (rgb.size() != words.size() * 3) {
        d.mean = d.largest = 1000;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < words.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int ours = int(words[i] >> (16 - 8 * c) & 0xFF), theirs = int(uint8_t(rgb[i * 3 + size_t(c)]));
            sum += std::abs(ours - theirs);
            d.largest = std::max(d.largest, std::abs(ours - theirs));
        }
    d.mean = sum / double(words.size() * 3);
    return d;
}

/// libheif's converter's picture of `heic` (its rotation applied), as RGB24 of `w` x `h`, scaled by
/// ffmpeg's area filter when that is smaller than the picture.
std::string reference(const fs::path& heic, const fs::path& work, int w, int h) {
    const fs::path png = work / (heic.stem().string() + ".png");
    if (!fs::exists(png)) runChecked({"heif-convert", heic.string(), png.string()});
    return ffmpegPicture(png, 0, "rgb24", "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area");
}

// Grids of 512 x 512 tiles cropped at the picture's right and bottom edges, as phones store them,
// turned 0, 90 and 270 degrees: each decodes whole and at a quarter of its size to the pixels of
// libheif's converter (the same HEVC data; only the conversion of colours and the scaling differ),
// upright, and is listed at its upright size without decoding its tiles.
TEST(PhoneHeic, GridsShowAsTheReferenceDecoderShowsThem) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    TempDir work;
    struct Case {
        PhoneHeic recipe;
        int uprightW, uprightH;
    } const cases[] = {
        {{.width = 1200, .height = 800, .clockwise = 0, .thumbnail = 0}, 1200, 800},
        {{.width = 1200, .height = 800, .clockwise = 90, .thumbnail = 0}, 800, 1200},
        {{.width = 1000, .height = 600, .clockwise = 270, .thumbnail = 0}, 600, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("turned " + std::to_string(c.recipe.clockwise));
        const fs::path file = makePhoneHeic(c.recipe);
        for (const int quarter : {1, 4}) {
            const int w = c.uprightW / quarter, h = c.uprightH / quarter;
            DecodedPicture decoded;
            std::string why;
            ASSERT_EQ(platform::media::decodePicture(file.string(), quarter == 1 ? 0 : w, quarter == 1 ? 0 : h, &decoded, &why),
                      PictureError::kNone)
                << why;
            EXPECT_EQ(decoded.info.uprightWidth(), c.uprightW);
            EXPECT_EQ(decoded.info.uprightHeight(), c.uprightH);
            ASSERT_EQ(decoded.width, w);
            ASSERT_EQ(decoded.height, h);
            EXPECT_EQ(decoded.orientation, platform::media::PictureOrientation::kUp);
            const Difference d = difference(decoded.pixels, reference(file, work.path(), w, h));
            EXPECT_LT(d.mean, 2.0) << "at " << w << "x" << h;
            EXPECT_LT(d.largest, 48) << "at " << w << "x" << h;
        }
        const auto loaded = MivoraImage::load(file.string());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->pixelWidth(), c.uprightW);
        EXPECT_EQ(loaded->pixelHeight(), c.uprightH);
        platform::media::PictureInfo info;
        ASSERT_EQ(platform::media::readPictureInfo(file.string(), &info), PictureError::kNone);
        EXPECT_EQ(info.uprightWidth(), c.uprightW);
        EXPECT_EQ(info.uprightHeight(), c.uprightH);
    }
}

// Grids decoded on several threads at once, as a picker's cells are: two grids whose rows of tiles
// are of one size (1200 and 1100 pixels wide: three 512-pixel columns each, so one grid's rows are
// reused for the other's) and a grid whose one tile's data say another size, which is refused, in
// a different order on each thread, whole and at a cell's size. Each picture comes out exactly as
// it does decoded alone, and the refused one is refused every time.
TEST(PhoneHeic, GridsDecodedOnSeveralThreadsAtOnceShowTheirOwnPictures) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const std::vector<fs::path> files = {
        makePhoneHeic({.width = 1200, .height = 800, .clockwise = 0, .thumbnail = 0}),
        makePhoneHeic({.width = 1100, .height = 800, .clockwise = 90, .thumbnail = 0}),
        fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/heif-grid-tile-data-coded-1024x256.heic",
    };
    constexpr int kSides[] = {0, 200};
    // Each file and size decoded alone.
    std::vector<DecodedPicture> alone;
    std::vector<PictureError> aloneError;
    for (const auto& file : files)
        for (const int side : kSides) {
            DecodedPicture d;
            std::string why;
            aloneError.push_back(platform::media::decodePicture(file.string(), side, side, &d, &why));
            alone.push_back(std::move(d));
        }
    ASSERT_EQ(aloneError, (std::vector<PictureError>{PictureError::kNone, PictureError::kNone, PictureError::kNone,
                                                     PictureError::kNone, PictureError::kCorrupt, PictureError::kCorrupt}));
    constexpr int kThreads = 4, kRounds = 3;
    const size_t jobs = alone.size();
    // What each thread decoded, in its order.
    struct Got {
        size_t job;
        PictureError error;
        DecodedPicture picture;
    };
    std::vector<std::vector<Got>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t n = 0; n < jobs * kRounds; ++n) {
                const size_t job = (n * size_t(t + 1) + size_t(t)) % jobs;  // another order on each thread
                DecodedPicture d;
                std::string why;
                const PictureError e = platform::media::decodePicture(files[job / 2].string(), kSides[job % 2],
                                                                      kSides[job % 2], &d, &why);
                got[size_t(t)].push_back({job, e, std::move(d)});
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        for (const auto& [job, e, d] : got[size_t(t)]) {
            SCOPED_TRACE(files[job / 2].filename().string() + " at " + std::to_string(kSides[job % 2]) + " on thread " +
                         std::to_string(t));
            EXPECT_EQ(e, aloneError[job]);
            EXPECT_EQ(d.width, alone[job].width);
            EXPECT_EQ(d.height, alone[job].height);
            EXPECT_TRUE(d.pixels == alone[job].pixels);
        }
}

// Pictures heif-enc writes of sizes its HEVC encoder pads (to whole coding blocks, cropped back by
// the reader to the header's size; and widths libavcodec pads its pictures' rows beyond), with and
// without alpha (an auxiliary picture libheif decodes,
// checked first the same way): each decodes at its header's size to libheif's converter's pixels,
// alpha premultiplied.
TEST(PhoneHeic, PaddedPicturesAreCroppedToTheirHeader) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    TempDir work;
    struct Case {
        std::string colour;  // ffmpeg's colour source
        int w, h;
    } const cases[] = {
        {"0x3366CC", 61, 47},
        {"0xCC6633", 400, 300},  // widths that are no multiple of 64: libavcodec pads its rows
        {"0x66CC33", 330, 250},
        {"red@0.5", 64, 48},
        {"0x20E040@0.75", 100, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const fs::path png = work.path() / "in.png", heic = work.path() / "in.heic", back = work.path() / "back.png";
        // An opaque colour is written without alpha (heif-enc would store an alpha picture).
        const std::string format = c.colour.find('@') == std::string::npos ? "rgb24" : "rgba";
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=" + c.colour + ":s=" + std::to_string(c.w) + "x" + std::to_string(c.h) + ",format=" + format,
                    "-frames:v", "1", "-pix_fmt", format, png.string()});
        runChecked({"heif-enc", "-q", "90", png.string(), "-o", heic.string()});
        runChecked({"heif-convert", heic.string(), back.string()});
        const std::string ref = ffmpegPicture(back, 0, "rgba");
        DecodedPicture d;
        std::string why;
        ASSERT_EQ(platform::media::decodePicture(heic.string(), 0, 0, &d, &why), PictureError::kNone) << why;
        ASSERT_EQ(d.width, c.w);
        ASSERT_EQ(d.height, c.h);
        ASSERT_EQ(ref.size(), d.pixels.size() * 4);
        int worst = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i) {
            const uint32_t a = uint8_t(ref[i * 4 + 3]);
            for (int k = 0; k < 4; ++k) {
                const uint32_t want = k == 3 ? a : (uint32_t(uint8_t(ref[i * 4 + size_t(k)])) * a + 127) / 255;
                const uint32_t got = d.pixels[i] >> (k == 3 ? 24 : 16 - 8 * k) & 0xFF;
                worst = std::max(worst, std::abs(int(got) - int(want)));
            }
        }
        EXPECT_LE(worst, 3);
    }
}

// A stored thumbnail serves every request for a picture shown on screen that it covers within a
// factor of two (brought up to the size asked), and only those; a picture drawn into an output
// (reach 1) takes it only where it covers. The thumbnail here shows the picture's colours
// inverted, so each result tells which was decoded. The picker's grid cell of a library of such
// pictures is the thumbnail, and the listing costs no more than a thumbnail's decode.
TEST(PhoneHeic, SmallRequestsUseTheStoredThumbnail) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const PhoneHeic recipe{.width = 1600, .height = 1200, .clockwise = 90, .thumbnail = 320, .markedThumbnail = true};
    const fs::path file = makePhoneHeic(recipe);  // upright 1200 x 1600, its thumbnail 240 x 320
    // Whether the upright picture at (x, y) shows the picture's colours or the thumbnail's.
    const auto shows = [&](const DecodedPicture& d, int x, int y) {
        const uint32_t p = d.pixels[size_t(y) * size_t(d.width) + size_t(x)];
        // Upright (x, y) of a picture turned 90 degrees clockwise is stored (y, height - 1 - x).
        const int sx = (y * recipe.width) / d.height, sy = recipe.height - 1 - (x * recipe.height) / d.width;
        const uint32_t picture = phoneHeicColour(sx, sy, recipe.width, recipe.height);
        const auto near = [&](uint32_t want) {
            for (const int shift : {8, 16})  // the smooth red and green (blue's squares blur when scaled)
                if (std::abs(int(p >> shift & 0xFF) - int(want >> shift & 0xFF)) > 40) return false;
            return true;
        };
        return near(picture) ? "picture" : near(~picture & 0xFFFFFF) ? "thumbnail" : "neither";
    };
    constexpr double kShown = platform::media::kPreviewThumbnailReach;
    struct Case {
        int w, h;  // asked, upright
        double reach;
        int gotW, gotH;
        std::string from;
    } const cases[] = {
        {1, 1, 1.0, 1, 2, ""},                   // the listing's decode (of the thumbnail: the meter below)
        {240, 320, 1.0, 240, 320, "thumbnail"},  // covered
        {241, 321, 1.0, 241, 322, "picture"},    // an output: only a covering thumbnail serves
        {480, 640, kShown, 480, 640, "thumbnail"},  // shown: twice the thumbnail, brought up
        {300, 300, kShown, 300, 400, "thumbnail"},  // a filled square cell
        {481, 641, kShown, 481, 642, "picture"},    // beyond twice: the grid, scaled as decoded
        {0, 0, kShown, 1200, 1600, "picture"},      // the whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " reach " + std::to_string(c.reach));
        DecodedPicture d;
        std::string why;
        ASSERT_EQ(platform::media::decodePicture(file.string(), c.w, c.h, &d, &why, true, c.reach), PictureError::kNone)
            << why;
        EXPECT_EQ(d.width, c.gotW);
        EXPECT_EQ(d.height, c.gotH);
        if (c.from.empty()) continue;
        for (const auto& [fx, fy] : {std::pair{0.2, 0.2}, {0.8, 0.3}, {0.3, 0.8}, {0.7, 0.7}})
            EXPECT_STREQ(shows(d, int(fx * d.width), int(fy * d.height)), c.from.c_str()) << fx << "," << fy;
    }

    // The picker's library: listed at the upright size, its cell made from the thumbnail.
    TempDir root;
    placeFile(file, root.path() / "IMG_0004.HEIC", kPickerTimeBase);
    auto& library = platform::photos::PhotoLibrary::shared();
    library.setRoot(root.path().string());
    library.clearProbeCache();
    platform::media::resetLargestDecodeBytes();
    const auto roll = library.fetchAssetCollections(platform::photos::kCollectionSmartAlbum,
                                                    platform::photos::kSubtypeUserLibrary);
    ASSERT_FALSE(roll.empty());
    const auto assets = library.fetchAssets(*roll.back(), {"", {}})->assets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->pixelWidth, 1200);
    EXPECT_EQ(assets[0]->pixelHeight, 1600);
    EXPECT_LT(platform::media::largestDecodeBytes(), size_t(240 * 320 * 4) * 2);
    std::shared_ptr<const MivoraImage> cell;
    library.requestImage(assets[0], 300, 300, platform::photos::ContentMode::kAspectFill,
                         {platform::photos::DeliveryMode::kHighQuality, true, false, platform::photos::ResizeMode::kFast},
                         [&](std::shared_ptr<const MivoraImage> image, const platform::photos::ImageRequestInfo&) {
                             cell = image;
                         });
    ASSERT_TRUE(cell);
    DecodedPicture asCell;
    asCell.width = cell->pixelWidth();
    asCell.height = cell->pixelHeight();
    asCell.pixels = cell->pixels();
    EXPECT_STREQ(shows(asCell, asCell.width / 2, asCell.height / 3), "thumbnail");
    library.setRoot("");
}

// What a cell shows of a phone grid is the picture itself, whichever way it was made: its stored
// thumbnail brought to the cell, or the grid decoded at a quarter of its size or less (its
// tiles' block-edge filters skipped). Each is read back against the whole grid decoded and
// averaged down by the same factor: within a few levels everywhere.
TEST(PhoneHeic, CellsShowTheGridsPictureWhetherFromTheThumbnailOrTheTiles) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const fs::path file = makePhoneHeic({.width = 1600, .height = 1200, .clockwise = 90, .thumbnail = 320});
    DecodedPicture whole;
    std::string why;
    ASSERT_EQ(platform::media::decodePicture(file.string(), 0, 0, &whole, &why), PictureError::kNone) << why;
    ASSERT_EQ(whole.width, 1200);
    ASSERT_EQ(whole.height, 1600);
    struct Case {
        const char* what;
        int w, h;  // asked, upright
        double reach;
        double mean;  // the most levels off on average, and at worst
        int worst;
    } const cases[] = {
        // The thumbnail is a coding of its own, its colours bleeding a little along the blue
        // squares' edges.
        {"the thumbnail, covering", 240, 320, 1.0, 2.5, 20},
        {"the thumbnail, brought up", 400, 400, platform::media::kPreviewThumbnailReach, 2.5, 20},
        {"the tiles, a quarter", 300, 400, 1.0, 1.0, 6},
        // Scaled this far, the scaler's averaging of the subsampled colour planes before their
        // conversion leaks the blue squares' edges into red and green more than a box would.
        {"the tiles, an eighth", 150, 200, 1.0, 2.0, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedPicture d;
        ASSERT_EQ(platform::media::decodePicture(file.string(), c.w, c.h, &d, &why, true, c.reach), PictureError::kNone)
            << why;
        ASSERT_GE(d.width, c.w);
        ASSERT_GE(d.height, c.h);
        // The whole picture, scaled (each side rounded up).
        ASSERT_LT(std::abs(int64_t(d.width) * whole.height - int64_t(d.height) * whole.width), int64_t(whole.height));
        // The whole grid averaged over the block each cell pixel covers.
        const double kx = double(whole.width) / d.width, ky = double(whole.height) / d.height;
        int worst = 0;
        double total = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const int x0 = int(x * kx), x1 = std::max(x0 + 1, int((x + 1) * kx));
                const int y0 = int(y * ky), y1 = std::max(y0 + 1, int((y + 1) * ky));
                const uint32_t got = d.pixels[size_t(y) * size_t(d.width) + size_t(x)];
                for (const int shift : {8, 16}) {  // the smooth green and red (blue's squares are edges)
                    int sum = 0;
                    for (int v = y0; v < y1; ++v)
                        for (int u = x0; u < x1; ++u)
                            sum += int(whole.pixels[size_t(v) * size_t(whole.width) + size_t(u)] >> shift & 0xFF);
                    const int want = (sum + (x1 - x0) * (y1 - y0) / 2) / ((x1 - x0) * (y1 - y0));
                    const int off = std::abs(int(got >> shift & 0xFF) - want);
                    worst = std::max(worst, off);
                    total += off;
                }
            }
        EXPECT_LE(total / (2.0 * d.width * d.height), c.mean);
        EXPECT_LE(worst, c.worst);
    }
}

// A phone HEIC damaged as downloads and copies leave them: cut off inside its tiles' data or
// inside its boxes, or with a tile's data overwritten. A cut one is refused as corrupt on every
// road (never shown with a hole); one with damaged data decodes, as reference decoders show it,
// at its size, or is refused; nothing reads past the file.
TEST(PhoneHeic, DamagedFilesAreRefusedOrShownWhole) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const fs::path source = makePhoneHeic({.width = 1200, .height = 800, .clockwise = 90});
    std::ifstream in(source, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    size_t mdat = 0;
    for (size_t i = 4; i + 4 <= bytes.size() && !mdat; ++i)
        if (std::memcmp(&bytes[i], "mdat", 4) == 0) mdat = i + 4;
    ASSERT_GT(mdat, 0u);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool cut;
    };
    std::vector<Case> cases = {
        {"cut in the tiles", {bytes.begin(), bytes.begin() + std::ptrdiff_t(mdat + (bytes.size() - mdat) / 2)}, true},
        {"cut in the boxes", {bytes.begin(), bytes.begin() + std::ptrdiff_t(mdat / 2)}, true},
        {"a tile overwritten", bytes, false},
    };
    for (size_t i = 0; i < 64; ++i) cases[2].bytes[mdat + (bytes.size() - mdat) / 2 + i] = uint8_t(i * 37);
    TempDir work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work.path() / "damaged.heic";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        for (const int side : {0, 200}) {
            DecodedPicture d;
            std::string why;
            const PictureError e = platform::media::decodePicture(file.string(), side, side, &d, &why);
            if (c.cut) {
                EXPECT_EQ(e, PictureError::kCorrupt) << why;
                EXPECT_TRUE(d.pixels.empty());
            } else if (e == PictureError::kNone) {
                EXPECT_EQ(d.info.uprightWidth(), 800);
                EXPECT_EQ(d.pixels.size(), size_t(d.width) * size_t(d.height));
            } else {
                EXPECT_EQ(e, PictureError::kCorrupt) << why;
            }
        }
        if (c.cut) {
            EXPECT_FALSE(MivoraImage::load(file.string()));
        }
    }
}

// The child of HeaderAndDataThatDisagreeAreRefusedBeforeDecoding and others: decodes the file named
// in the environment (or only reads its item 1's boxes, with MIVORA_HEIC_BOXES_ONLY) with its
// address space held to what it has now and 128 MiB more, and says how it went.
TEST(PhoneHeic, DISABLED_DecodeUnderAnAddressLimit) {
    const char* path = std::getenv("MIVORA_HEIC_UNDER_LIMIT");
    ASSERT_TRUE(path);
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(128) << 20);
    const rlimit lim{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    if (std::getenv("MIVORA_HEIC_BOXES_ONLY")) {  // the box reader alone, on item 1
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        platform::media::HeifCodedPicture coded;
        std::string why;
        const bool read = platform::media::readHeifCodedPicture(bytes.data(), bytes.size(), 1, &coded, &why);
        childLine("read " + std::to_string(int(read)) + " " + why);
        return;
    }
    DecodedPicture d;
    std::string why;
    const PictureError e = platform::media::decodePicture(path, 0, 0, &d, &why);
    childLine("error " + std::to_string(int(e)) + " " + why);
}

// Files whose header and coded data disagree, as a hostile or broken writer leaves them: a
// picture whose header says 40 x 30 and whose 15 KB of data code 8192 x 8192 (256 MiB decoded) is
// refused from the data's configuration, before anything of it is decoded (in a child whose
// address space could not hold the decode), and so is a phone grid whose description declares more
// than its header; one whose header says 16384 x 16 and whose data code 40 x 30 costs nothing and
// is shown at 40 x 30.
TEST(PhoneHeic, HeaderAndDataThatDisagreeAreRefusedBeforeDecoding) {
    const fs::path forged = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/heif-ispe-40x30-coded-8192x8192.heic";
    platform::media::resetLargestDecodeBytes();
    const auto start = std::chrono::steady_clock::now();
    DecodedPicture d;
    std::string why;
    for (const int side : {1, 0}) {
        EXPECT_EQ(platform::media::decodePicture(forged.string(), side, side, &d, &why), PictureError::kCorrupt);
        EXPECT_NE(why.find("codes 8192x8192 pixels, more than the 40x30 its header gives"), std::string::npos) << why;
    }
    EXPECT_FALSE(MivoraImage::load(forged.string()));
    EXPECT_EQ(platform::media::largestDecodeBytes(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    TempDir work;
    SelfChild child;
    SelfChildOptions o;
    o.test = "PhoneHeic.DISABLED_DecodeUnderAnAddressLimit";
    o.set = {"MIVORA_HEIC_UNDER_LIMIT=" + forged.string()};
    o.output = work.path() / "child.log";
    if (!child.start(o)) GTEST_SKIP() << child.why();
    EXPECT_EQ(child.nextLine(), "error " + std::to_string(int(PictureError::kCorrupt)) +
                                    " the HEIF picture codes 8192x8192 pixels, more than the 40x30 its header gives")
        << child.output();
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();

    // A phone grid whose description declares 9600 x 800 pixels (its header and tiles give 1200 x
    // 800): refused from the description, none of its tiles decoded.
    if (canEncodeHeic()) {
        const fs::path source = makePhoneHeic({.width = 1200, .height = 800, .thumbnail = 0});
        std::ifstream in(source, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const uint8_t description[] = {0, 0, 1, 2, 0x04, 0xB0, 0x03, 0x20};  // 2 rows, 3 columns, 1200 x 800
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(description), std::end(description));
        ASSERT_NE(at, bytes.end());
        at[4] = 0x25, at[5] = 0x80;  // 9600
        const fs::path wide = work.path() / "wide-grid.heic";
        std::ofstream(wide, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        platform::media::resetLargestDecodeBytes();
        EXPECT_EQ(platform::media::decodePicture(wide.string(), 0, 0, &d, &why), PictureError::kCorrupt);
        EXPECT_NE(why.find("is a grid of 9600x800 pixels, more than the 1200x800 its header gives"), std::string::npos)
            << why;
        EXPECT_EQ(platform::media::largestDecodeBytes(), 0u);
    }

    const fs::path smaller = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/heif-ispe-16384x16-coded-40x30.heic";
    ASSERT_EQ(platform::media::decodePicture(smaller.string(), 0, 0, &d, &why), PictureError::kNone) << why;
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
}

// Picture data that carries parameter sets of its own, saying another size than the configuration
// the decoder was opened on (512 x 512 there, 1024 x 256 in the data: as many pixels, so no limit on
// them stops it): a phone grid with one such tile, and a picture that is no grid. The decoder follows
// the data; what it makes is refused as corrupt, never copied or scaled as if it had the configured
// size (which read past its rows).
TEST(PhoneHeic, PictureDataThatChangesItsSizeIsRefused) {
    for (const char* name : {"heif-grid-tile-data-coded-1024x256.heic", "heif-ispe-512x512-data-coded-1024x256.heic"}) {
        SCOPED_TRACE(name);
        const fs::path file = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures" / name;
        for (const int side : {0, 100}) {
            DecodedPicture d;
            std::string why;
            EXPECT_EQ(platform::media::decodePicture(file.string(), side, side, &d, &why), PictureError::kCorrupt) << why;
            EXPECT_TRUE(d.pixels.empty());
        }
        EXPECT_FALSE(MivoraImage::load(file.string()));
    }
}

// A grid whose 128 x 128 cells all name one 16 x 16 tile, whose configuration carries 16 KB (49 KB
// of file): the configuration is held once, not once for each cell (256 MiB), so the picture decodes
// in a child whose address space could not hold those copies, and shows its red tile everywhere.
TEST(PhoneHeic, AGridNamingOneTileInEveryCellHoldsItsConfigurationOnce) {
    const fs::path file = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/heif-grid-16384-tiles-of-one-16k-configuration.heic";
    DecodedPicture d;
    std::string why;
    ASSERT_EQ(platform::media::decodePicture(file.string(), 0, 0, &d, &why), PictureError::kNone) << why;
    ASSERT_EQ(d.width, 2048);
    ASSERT_EQ(d.height, 2048);
    for (const auto& [x, y] : {std::pair{0, 0}, {1030, 1000}, {2047, 2047}}) {
        const uint32_t p = d.pixels[size_t(y) * 2048 + size_t(x)];
        EXPECT_GT(int(p >> 16 & 0xFF), 200) << x << "," << y;
        EXPECT_LT(int(p >> 8 & 0xFF), 60) << x << "," << y;
        EXPECT_LT(int(p & 0xFF), 60) << x << "," << y;
    }

    TempDir work;
    SelfChild child;
    SelfChildOptions o;
    o.test = "PhoneHeic.DISABLED_DecodeUnderAnAddressLimit";
    o.set = {"MIVORA_HEIC_UNDER_LIMIT=" + file.string()};
    o.output = work.path() / "child.log";
    if (!child.start(o)) GTEST_SKIP() << child.why();
    EXPECT_EQ(child.nextLine(), "error " + std::to_string(int(PictureError::kNone)) + " ") << child.output();
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
}

// A mirrored phone grid (decoded by libheif, its auxiliary pictures checked first) whose 40000
// auxiliary-picture references name items the file does not have: the file's boxes are read once
// for them all and none is taken for a picture, so it decodes at once (reading the boxes again for
// each reference took minutes) and shows what libheif's converter shows.
TEST(PhoneHeic, StrayAuxiliaryReferencesCostNothing) {
    if (!canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const fs::path file = makePhoneHeic({.width = 600, .height = 400, .thumbnail = 0, .strayAuxiliaries = 40000});
    const auto decoded = resultWithin<std::pair<PictureError, DecodedPicture>>(kRefusalLimit, [file] {
        DecodedPicture d;
        const PictureError e = platform::media::decodePicture(file.string(), 0, 0, &d);
        return std::pair{e, std::move(d)};
    });
    ASSERT_TRUE(decoded.has_value()) << "still decoding after " << kRefusalLimit.count() << " ms";
    const auto& [e, d] = *decoded;
    ASSERT_EQ(e, PictureError::kNone);
    ASSERT_EQ(d.width, 600);
    ASSERT_EQ(d.height, 400);
    TempDir work;
    const Difference diff = difference(d.pixels, reference(file, work.path(), 600, 400));
    EXPECT_LE(diff.largest, 1);  // libheif decodes it for both
}

// A location table whose offsets and lengths take no bytes, listing 300 items of 65535 extents each
// in 3.6 KB (20 million extents, 300 MiB held): the box reader refuses it without making the table,
// in a child whose address space could not hold it.
TEST(PhoneHeic, ExtentsOfNoBytesAreRefused) {
    std::vector<uint8_t> iloc = {0, 0, 0, 0, 0x00, 0x00, 0x01, 0x2C};  // version 0, sizes 0, 300 items
    for (uint32_t id = 1; id <= 300; ++id)
        iloc.insert(iloc.end(), {uint8_t(id >> 8), uint8_t(id), 0, 0, 0xFF, 0xFF});  // 65535 extents
    const auto box = [](const char* type, std::vector<uint8_t> body) {
        const uint32_t n = uint32_t(body.size() + 8);
        std::vector<uint8_t> b = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    std::vector<uint8_t> meta = {0, 0, 0, 0};
    const auto ilocBox = box("iloc", iloc);
    meta.insert(meta.end(), ilocBox.begin(), ilocBox.end());
    std::vector<uint8_t> file = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
    const auto metaBox = box("meta", meta);
    file.insert(file.end(), metaBox.begin(), metaBox.end());
    TempDir work;
    const fs::path path = work.path() / "no-byte-extents.heic";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    SelfChild child;
    SelfChildOptions o;
    o.test = "PhoneHeic.DISABLED_DecodeUnderAnAddressLimit";
    o.set = {"MIVORA_HEIC_UNDER_LIMIT=" + path.string(), "MIVORA_HEIC_BOXES_ONLY=1"};
    o.output = work.path() / "child.log";
    if (!child.start(o)) GTEST_SKIP() << child.why();
    EXPECT_EQ(child.nextLine(), "read 0 its boxes do not read") << child.output();
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
    // Decoding refuses it as well.
    DecodedPicture d;
    EXPECT_EQ(platform::media::decodePicture(path.string(), 0, 0, &d), PictureError::kCorrupt);
}

}  // namespace phone_heic_tests
}  // namespace
