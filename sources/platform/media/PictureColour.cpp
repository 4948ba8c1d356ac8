#include "platform/media/PictureColour.h"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::media {

class ColourConversion {
public:
    explicit ColourConversion(cmsHTRANSFORM transform) : transform_(transform) {}
    ~ColourConversion() { cmsDeleteTransform(transform_); }
    ColourConversion(const ColourConversion&) = delete;
    ColourConversion& operator=(const ColourConversion&) = delete;

    // `count` straight (or opaque) ARGB32 words converted in place.
    void convert(uint32_t* words, size_t count) const {
        cmsDoTransform(transform_, words, words, cmsUInt32Number(count));
    }

    // `count` pixels of four inks each turned into the colour of `words` (their alpha left as
    // it is).
    void convert(const uint8_t* inks, uint32_t* words, size_t count) const {
        cmsDoTransform(transform_, inks, words, cmsUInt32Number(count));
    }

private:
    cmsHTRANSFORM transform_;  // made without LittleCMS's one-pixel cache: shared by threads
};

namespace {

// ARGB32 words in memory: B, G, R, A on a little-endian host, A, R, G, B on a big-endian one.
constexpr cmsUInt32Number kColourWordFormat = std::endian::native == std::endian::little ? TYPE_BGRA_8 : TYPE_ARGB_8;

// How many conversions are kept: a library holds pictures of a few devices and editors.
constexpr size_t kKeptColourConversions = 16;

struct IccProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using IccProfileHandle = std::unique_ptr<void, IccProfileCloser>;

// Whether `transform` leaves every colour of a 9 x 9 x 9 grid within a level of where it was:
// an sRGB profile (whatever its bytes), which is not worth converting with.
bool leavesColoursAlone(cmsHTRANSFORM transform) {
    constexpr int kSteps = 9;
    std::vector<uint32_t> grid, converted;
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b) {
                const auto level = [](int i) { return uint32_t(std::min(255, i * 32)); };
                grid.push_back(0xFF000000u | level(r) << 16 | level(g) << 8 | level(b));
            }
    converted = grid;
    cmsDoTransform(transform, converted.data(), converted.data(), cmsUInt32Number(converted.size()));
    for (size_t i = 0; i < grid.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = int(grid[i] >> shift & 0xFF), b = int(converted[i] >> shift & 0xFF);
            if (std::abs(a - b) > 1) return false;
        }
    return true;
}

// What a conversion takes: RGB words, or four inks (as they are, or inverted as in Adobe's files).
enum class ColourInput { kWords, kInks, kInvertedInks };

// The conversion from the profile `icc` (RGB for words, CMYK for inks) to sRGB; null when there is
// nothing to convert.
std::shared_ptr<const ColourConversion> makeColourConversion(std::span<const uint8_t> icc, ColourInput input) {
    IccProfileHandle from(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    const bool inks = input != ColourInput::kWords;
    if (!from || cmsGetColorSpace(from.get()) != (inks ? cmsSigCmykData : cmsSigRgbData)) return nullptr;
    IccProfileHandle srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    const cmsUInt32Number format =
        input == ColourInput::kWords ? kColourWordFormat : input == ColourInput::kInks ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
    // Inks are shown through the profile's perceptual tables (its printing's black and paper
    // mapped to the screen's).
    cmsHTRANSFORM transform = cmsCreateTransform(from.get(), format, srgb.get(), kColourWordFormat,
                                                 inks ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_NOCACHE | (inks ? 0 : cmsFLAGS_COPY_ALPHA));
    if (!transform) return nullptr;
    auto conversion = std::make_shared<const ColourConversion>(transform);
    if (!inks && leavesColoursAlone(transform)) return nullptr;
    return conversion;
}

// The conversions made so far, newest last, each with the profile it was made of (null where
// the profile converts nothing).
struct KeptColourConversion {
    ColourInput input = ColourInput::kWords;
    uint64_t hash = 0;
    std::vector<uint8_t> profile;
    std::shared_ptr<const ColourConversion> conversion;
};

std::mutex& keptColourMutex() {
    static std::mutex* mutex = new std::mutex();  // never freed: any thread, any time
    return *mutex;
}

std::deque<KeptColourConversion>& keptColourConversions() {
    static auto* kept = new std::deque<KeptColourConversion>();  // guarded by keptColourMutex()
    return *kept;
}

// The key a profile is found by among the kept ones, with no pass over its bytes: FNV-1a over
// its header (which holds its length, its kind and, as most writers set it, its checksum), its
// tag table's first entries and its last bytes. Its bytes are then compared whole with a kept
// one's (a comparison costs a small part of a pass that hashes them), so that a profile of a few
// hundred kilobytes (sampled curves, a characterisation target) costs no more a load than a small
// one.
uint64_t iccProfileHash(std::span<const uint8_t> bytes) {
    constexpr size_t kHead = 128 + 4 + 12 * 16, kTail = 256;
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](std::span<const uint8_t> part) {
        for (const uint8_t b : part) h = (h ^ b) * 0x100000001b3ull;
    };
    add(bytes.first(std::min(kHead, bytes.size())));
    if (bytes.size() > kHead) add(bytes.last(std::min(kTail, bytes.size() - kHead)));
    return h ^ bytes.size();
}

bool sameIccProfile(const KeptColourConversion& k, ColourInput input, uint64_t hash, std::span<const uint8_t> icc) {
    return k.input == input && k.hash == hash && k.profile.size() == icc.size() && std::equal(icc.begin(), icc.end(), k.profile.begin());
}

// The conversion kept for the profile `icc` taking `input`, made first when there is none.
std::shared_ptr<const ColourConversion> keptColourConversion(std::span<const uint8_t> icc, ColourInput input) {
    // An ICC profile's header alone is 128 bytes.
    if (icc.size() < 128 || icc.size() > kMaxColourProfileBytes) return nullptr;
    const uint64_t hash = iccProfileHash(icc);
    {
        std::lock_guard lock(keptColourMutex());
        for (const auto& k : keptColourConversions())
            if (sameIccProfile(k, input, hash, icc)) return k.conversion;
    }
    // Made outside the lock: two threads meeting a new profile at once may both make it.
    auto conversion = makeColourConversion(icc, input);
    std::lock_guard lock(keptColourMutex());
    auto& kept = keptColourConversions();
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const KeptColourConversion& k) { return sameIccProfile(k, input, hash, icc); })) {
        kept.push_back({input, hash, std::vector<uint8_t>(icc.begin(), icc.end()), conversion});
        if (kept.size() > kKeptColourConversions) kept.pop_front();
    }
    return conversion;
}

}  // namespace

std::shared_ptr<const ColourConversion> colourFromIcc(std::span<const uint8_t> icc) {
    return keptColourConversion(icc, ColourInput::kWords);
}

std::shared_ptr<const ColourConversion> colourFromInkIcc(std::span<const uint8_t> icc, bool inverted) {
    return keptColourConversion(icc, inverted ? ColourInput::kInvertedInks : ColourInput::kInks);
}

void convertInks(const ColourConversion& conversion, const uint8_t* inks, uint32_t* words, size_t count) {
    conversion.convert(inks, words, count);
    for (size_t i = 0; i < count; ++i) words[i] |= 0xFF000000u;
}

std::shared_ptr<const ColourConversion> colourFromCoded(const CodedColour& coded) {
    // The transfer: sRGB's curve unless the code names a plain power or linear light. The video
    // transfers (BT.709, BT.601, BT.2020) are shown with sRGB's curve, as viewers show them; PQ
    // and HLG are high dynamic range, which this conversion does not map.
    double gamma = 0;  // 0: sRGB's curve
    switch (coded.transfer) {
        case 4: gamma = 2.2; break;
        case 5: gamma = 2.8; break;
        case 8: gamma = 1.0; break;
        case 16:
        case 18: return nullptr;
        default: break;
    }
    const bool srgbPrimaries = coded.primaries == 1 || coded.primaries == 2;
    if (srgbPrimaries && gamma == 0) return nullptr;
    cmsCIExyY white{coded.whiteX, coded.whiteY, 1.0};
    cmsCIExyYTRIPLE primaries{{coded.redX, coded.redY, 1.0}, {coded.greenX, coded.greenY, 1.0}, {coded.blueX, coded.blueY, 1.0}};
    if (srgbPrimaries) {  // BT.709's, whatever the box holds for an unspecified code
        white = {0.3127, 0.3290, 1.0};
        primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    }
    if (white.y <= 0 || primaries.Red.y <= 0 || primaries.Green.y <= 0 || primaries.Blue.y <= 0) return nullptr;
    // sRGB's curve: (((x + 0.055) / 1.055) ^ 2.4 above 0.04045, x / 12.92 below.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma == 0 ? cmsBuildParametricToneCurve(nullptr, 4, srgbCurve) : cmsBuildGamma(nullptr, gamma);
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    IccProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!profile) return nullptr;
    // Kept by its bytes as an embedded profile is: pictures of one phone share one conversion.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return nullptr;
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return nullptr;
    return colourFromIcc(bytes);
}

namespace {

// Converts `count` words at `words` (see convertToSrgb).
void convertColourWords(const ColourConversion& conversion, uint32_t* words, size_t count) {
    // Runs of opaque pixels are converted as they are; the others straightened, converted and
    // premultiplied again, one at a time (an edge, a shadow: few in a photo).
    size_t i = 0;
    while (i < count) {
        size_t end = i;
        while (end < count && words[end] >> 24 == 0xFF) ++end;
        if (end > i) {
            conversion.convert(words + i, end - i);
            i = end;
            continue;
        }
        uint32_t& p = words[i++];
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        const auto straight = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        uint32_t s = 0xFF000000u | straight(p >> 16 & 0xFF) << 16 | straight(p >> 8 & 0xFF) << 8 | straight(p & 0xFF);
        conversion.convert(&s, 1);
        const auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
        p = a << 24 | pm(s >> 16 & 0xFF) << 16 | pm(s >> 8 & 0xFF) << 8 | pm(s & 0xFF);
    }
}

// LittleCMS takes some 20 ns a pixel: a large picture is converted in parts side by side, on up
// to four threads of the call's own.
constexpr size_t kColourPartPixels = size_t(1) << 20;
constexpr size_t kColourThreads = 4;

}  // namespace

namespace {

// `convert` over `count` words at `words`, a large picture in parts side by side.
void convertInParts(void (*convert)(const ColourConversion&, uint32_t*, size_t), const ColourConversion& conversion,
                    uint32_t* words, size_t count) {
    const size_t parts = std::clamp<size_t>(std::min<size_t>(std::thread::hardware_concurrency(), count / kColourPartPixels),
                                            1, kColourThreads);
    const size_t step = (count + parts - 1) / parts;
    std::vector<std::thread> helpers;
    size_t from = 0;
    for (size_t i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back(convert, std::cref(conversion), words + from, step);
        } catch (const std::system_error&) {
            break;  // this thread takes the rest
        }
        from += step;
    }
    convert(conversion, words + from, count - from);
    for (auto& h : helpers) h.join();
}

void convertStraightWords(const ColourConversion& conversion, uint32_t* words, size_t count) {
    conversion.convert(words, count);
}

}  // namespace

void convertToSrgb(const ColourConversion& conversion, uint32_t* words, size_t count) {
    convertInParts(convertColourWords, conversion, words, count);
}

void convertStraightToSrgb(const ColourConversion& conversion, uint32_t* words, size_t count) {
    convertInParts(convertStraightWords, conversion, words, count);
}

}  // namespace platform::media
