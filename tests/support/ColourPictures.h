// Pictures whose values are in another colour space than sRGB, tagged as phones and editors tag
// them, and what a colour-managed viewer shows of them: for tests of the decoder's colour
// conversion against another tool's. Made at test time and cached like the media fixtures.
//  - The profiles (Display P3, Adobe RGB (1998)) are built with LittleCMS (cmsCreateRGBProfile),
//    as the tools that write them do.
//  - The picture: 64 x 48 (or a multiple), twelve flat patches of 16 x 16 (saturated and everyday colours), made
//    in sRGB and converted to the colour space by Pillow's ImageCms (relative colorimetric); PNG
//    gets a translucent patch (alpha 160) at its bottom right.
//  - JPEG (quality 95, 4:2:0), PNG and WebP (lossy, quality 95) are saved by Pillow with the
//    profile embedded (APP2, iCCP, ICCP); HEIF by libheif's HEVC encoder (quality 95), with the
//    profile in its colour box, or (kDisplayP3Coded) the colour description by code points
//    (primaries 12, Display P3; transfer 13, sRGB's) instead.
//  - CMYK (JPEG only): twelve patches of inks saved by Pillow (Adobe's marker, inverted) with a
//    CMYK profile built with LittleCMS (a table from inks to Lab of a press whose inks take some
//    of each other's light), read by Pillow through that profile's perceptual table.
//  - The reference: the file read back by Pillow (HEIF by heif-convert) and converted to sRGB by
//    Pillow's ImageCms (relative colorimetric) with the file's profile.
// Errors: a failed tool run throws std::runtime_error with its command line and standard error.
#pragma once

#include <filesystem>
#include <string>

#include "support/ToolJpegs.h"

namespace mivora::test {

enum class TaggedColours {
    kUntagged,         ///< sRGB values, no profile
    kSrgb,             ///< the same values with an sRGB profile (Pillow's)
    kDisplayP3,        ///< Display P3 values with their ICC profile
    kAdobeRgb,         ///< Adobe RGB values with their ICC profile
    kDisplayP3Coded,   ///< HEIF only: Display P3 values with a colour box of code points
    kCmyk,             ///< JPEG only: inks (Adobe's, inverted) with a CMYK profile
};

enum class TaggedFormat { kJpeg, kPng, kWebp, kHeif };

std::string describe(TaggedColours colours);
std::string describe(TaggedFormat format);

/// The ICC profile of `colours` (kDisplayP3, kAdobeRgb and kCmyk), as a file in the cache.
std::filesystem::path taggedColourProfile(TaggedColours colours);

struct TaggedPicture {
    std::filesystem::path file;
    /// What a colour-managed viewer shows: RGB (sRGB), premultiplied by alpha (PNG's translucent
    /// patch; every other pixel opaque).
    ReferencePicture shown;
    /// The alpha of each pixel.
    std::vector<uint8_t> alpha;
};

/// The tagged picture of `colours` in `format` and its reference, its patches `scale` times as
/// large (HEIF: 1 only). HEIF needs libheif's HEVC encoder (canEncodeHeic()).
TaggedPicture makeTaggedPicture(TaggedFormat format, TaggedColours colours, int scale = 1);

/// A translucent picture in Adobe RGB with its profile, kPng or kWebp (lossless), and its
/// reference: 64 x 48 saturated colours (many beyond sRGB's gamut), a row for each alpha from 4 to
/// 239 (step 5).
TaggedPicture makeTranslucentTaggedPicture(TaggedFormat format);

}  // namespace mivora::test
