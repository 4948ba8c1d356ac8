// Phone HEIC pictures beside JPEGs of their size in the picker: a folder of eight pictures listed
// cold with the picker's predicate and sort, then every grid cell requested as the picker asks
// for it (filled squares of `side` pixels, one after another as the library's queue serves them).
// Each road runs in a fresh process, so that its peak resident memory (VmHWM) is its own.
//  - heic_cells: eight 5000 x 3000 HEIC stored as phone cameras store them (a grid of 512 x 512
//    HEVC tiles with a 320 x 192 thumbnail), cells of 400 pixels (667 x 400 asked of each: beyond
//    twice the thumbnail, so the tiles are decoded).
//  - heic_turned_cells: the same pictures turned 90 degrees (an irot, as a phone held upright
//    leaves them).
//  - heic_small_cells: cells of 300 pixels (500 x 300 asked: within twice the thumbnail).
//  - jpeg_cells: eight 4000 x 3000 JPEGs of the same picture (4:2:0, quality 90, libjpeg-turbo),
//    cells of 400 pixels.
// Goal: a HEIC road costs at most twice the time and the memory of the JPEG road.
//  - heic_forged_header: MivoraImage::load of a 15 KB HEIC whose header says 40 x 30 and whose
//    data code 8192 x 8192 (tests/fixtures), refused (goal: at most 100 MB and 0.1 s).
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <mivora/MivoraImage.h>

#include "platform/photos/PhotoLibrary.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/PhonePhotos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace fs = std::filesystem;
using platform::photos::PhotoLibrary;

namespace {

constexpr int kPictures = 8;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peak resident memory of this process (since its exec), in MB.
double peakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

int cellsScenario(const fs::path& dir, int side) {
    const double t0 = seconds();
    auto& lib = PhotoLibrary::shared();
    lib.setRoot(dir.string());
    const auto roll = lib.fetchAssetCollections(platform::photos::kCollectionSmartAlbum, platform::photos::kSubtypeUserLibrary);
    const auto assets = lib.fetchAssets(*roll.at(0), {"mediaType == 2 && duration >= 0 && duration <= 600 || (mediaType == 1)",
                                                      {{"creationDate", false}}})
                            ->assets();
    size_t cells = 0;
    for (const auto& a : assets) {
        platform::photos::ImageRequestOptions options;
        options.synchronous = true;
        options.resizeMode = platform::photos::ResizeMode::kFast;
        lib.requestImage(a, side, side, platform::photos::ContentMode::kAspectFill, options,
                         [&](std::shared_ptr<const MivoraImage> image, const platform::photos::ImageRequestInfo&) {
                             cells += image && image->pixelWidth() >= side && image->pixelHeight() >= side;
                         });
    }
    const double t = seconds() - t0;
    std::printf("cells %zu %zu %.3f %.1f\n", assets.size(), cells, t, peakMb());
    return assets.size() == kPictures && cells == kPictures ? 0 : 1;
}

// A 4000 x 3000 JPEG of the picture the phone HEIC shows (phoneHeicColour), cached.
fs::path phoneJpeg() {
    constexpr int W = 4000, H = 3000;
    return cachedFixture("phone-4000x3000.jpg", [](const fs::path& tmp) {
        std::vector<unsigned char> rgb(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t c = phoneHeicColour(x, y, W, H);
                unsigned char* p = &rgb[(size_t(y) * W + size_t(x)) * 3];
                p[0] = (unsigned char)(c >> 16), p[1] = (unsigned char)(c >> 8), p[2] = (unsigned char)c;
            }
        tjhandle tj = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        const bool ok = tj && tjCompress2(tj, rgb.data(), W, W * 3, H, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0;
        if (tj) tjDestroy(tj);
        if (ok) std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), std::streamsize(size));
        tjFree(jpeg);
        if (!ok) throw std::runtime_error("phoneJpeg: libjpeg-turbo failed");
    });
}

int loadScenario(const fs::path& file) {
    const double t0 = seconds();
    const auto image = MivoraImage::load(file.string());
    const double t = seconds() - t0;
    std::printf("load %d %.3f %.1f\n", image ? image->pixelWidth() : 0, t, peakMb());
    return 0;
}

// Runs this program on one road in a fresh process; the line of its output that begins with
// `figure` (the kit may print its own lines, a refusal's reason among them, before it).
std::string run(const std::string& self, const fs::path& dir, int side, const char* figure) {
    const std::string command = "'" + self + "' " + (side ? "--cells " + std::to_string(side) : std::string("--load 0")) +
                                " '" + dir.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    char line[256] = {};
    std::string out;
    bool lineStart = true;  // a line longer than the buffer comes in parts: only its first counts
    while (std::fgets(line, sizeof line, p)) {
        if (lineStart && out.empty() && std::strncmp(line, figure, std::strlen(figure)) == 0) out = line;
        lineStart = std::strchr(line, '\n') != nullptr;
    }
    ::pclose(p);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--cells") == 0) return cellsScenario(argv[3], std::atoi(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0) return loadScenario(argv[3]);
    if (!canEncodeHeic()) {
        std::printf("libheif has no HEVC encoder here: nothing to measure\n");
        return 0;
    }
    TempDir folder{"mivora-heic-grid-bench"};
    struct Road {
        const char* name;
        fs::path picture;
        const char* ext;
        int side;
        size_t listed = 0, cells = 0;
        double time = 0, peak = 0;
    };
    std::vector<Road> roads = {
        {"jpeg_cells", phoneJpeg(), ".jpg", 400},
        {"heic_cells", makePhoneHeic({.width = 5000, .height = 3000}), ".heic", 400},
        {"heic_turned_cells", makePhoneHeic({.width = 5000, .height = 3000, .clockwise = 90}), ".heic", 400},
        {"heic_small_cells", makePhoneHeic({.width = 5000, .height = 3000}), ".heic", 300},
    };
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    int failures = 0;
    for (auto& r : roads) {
        const fs::path dir = folder / r.name;
        fs::create_directories(dir);
        for (int i = 0; i < kPictures; ++i)
            placeFile(r.picture, dir / ("IMG_" + std::to_string(1000 + i) + r.ext), kPickerTimeBase + i);
        if (std::sscanf(run(self, dir, r.side, "cells ").c_str(), "cells %zu %zu %lf %lf", &r.listed, &r.cells, &r.time, &r.peak) != 4 ||
            r.cells != kPictures) {
            std::printf("%s: the road failed\n", r.name);
            ++failures;
            continue;
        }
        std::printf("%s: %zu listed, %zu cells of %d pixels, %.2f s, peak %.0f MB\n", r.name, r.listed, r.cells, r.side,
                    r.time, r.peak);
    }
    const Road& jpeg = roads[0];
    for (size_t i = 1; i < roads.size() && jpeg.time > 0; ++i) {
        const Road& r = roads[i];
        if (r.time <= 0) continue;
        BenchLine{std::string(r.name) + "_time", r.time, jpeg.time, "s", r.time / jpeg.time, "<=", 2.0}.print();
        BenchLine{std::string(r.name) + "_peak", r.peak, jpeg.peak, "MB", r.peak / jpeg.peak, "<=", 2.0}.print();
    }
    const fs::path forged = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/heif-ispe-40x30-coded-8192x8192.heic";
    int width = 0;
    double loadTime = 0, loadPeak = 0;
    if (std::sscanf(run(self, forged, 0, "load ").c_str(), "load %d %lf %lf", &width, &loadTime, &loadPeak) == 3) {
        std::printf("heic_forged_header: %s after %.2f s, peak %.0f MB\n",
                    width ? ("loaded " + std::to_string(width) + " wide").c_str() : "refused", loadTime, loadPeak);
        BenchLine{"heic_forged_header_peak", loadPeak, 100, "MB", loadPeak / 100, "<=", 1.0}.print();
        BenchLine{"heic_forged_header_time", loadTime, 0.1, "s", loadTime / 0.1, "<=", 1.0}.print();
    } else {
        std::printf("heic_forged_header: the road failed\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
