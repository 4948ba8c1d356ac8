// The colour conversion of decoded pictures, shared by every picture format's decoder: a picture
// stored in another colour space than sRGB (a phone's Display P3, an editor's Adobe RGB), as its
// embedded ICC profile or a HEIF's coded colour description (primaries and transfer) says, is
// converted to sRGB by LittleCMS once it is decoded, so that it shows as a colour-managed viewer
// shows it.
//
// - Rendering intent: relative colorimetric, without black point compensation (what browsers
//   use for the matrix profiles cameras and editors write); a profile that holds no tables for
//   it is taken at its default intent. A CMYK JPEG's CMYK profile turns its inks into sRGB
//   through its perceptual tables.
// - A profile whose conversion leaves every colour where it is (to within a level: any sRGB
//   profile, whatever its bytes) converts nothing, as does one the conversion cannot take (not
//   RGB, damaged): the picture is shown as its values say, as before.
// - Conversions are made once per profile (its bytes) and kept (a few at a time): a library of
//   photos from one phone builds one. A picture without a profile costs nothing.
// - Pixels are ARGB32 words (PictureDecoder.h), converted in place: straight ones, as a decoder
//   of a picture that may be translucent converts them before it premultiplies them, or
//   premultiplied ones, of which a pixel that is not opaque is converted as its straight colour
//   and premultiplied again (exact for opaque pictures).
//
// Threading: plain functions; call from any thread. A conversion is shared by the threads that
// use it at once (it holds no state of its own between calls). A large picture (over a million
// pixels) is converted on up to four threads of the call's own, joined before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::media {

/// A conversion to sRGB of pixels in one colour space.
class ColourConversion;

/// The largest profile taken (a camera's or editor's is a few kilobytes; a printer's tables can
/// take a megabyte or two): a larger one converts nothing.
inline constexpr size_t kMaxColourProfileBytes = size_t(8) << 20;

/// The conversion of pixels tagged with the ICC profile `icc` (its bytes); null when there is
/// nothing to convert: no profile, an sRGB one, or one the conversion cannot take.
std::shared_ptr<const ColourConversion> colourFromIcc(std::span<const uint8_t> icc);

/// The conversion of four-colour pixels (cyan, magenta, yellow and black inks, a byte each; 255
/// no ink where `inverted`, as Adobe's files store them) tagged with the CMYK ICC profile `icc`,
/// through its perceptual tables; null when the profile is no CMYK one or cannot be taken.
std::shared_ptr<const ColourConversion> colourFromInkIcc(std::span<const uint8_t> icc, bool inverted);

/// `count` pixels of four inks at `inks` converted by a conversion of colourFromInkIcc into
/// opaque ARGB32 words at `words`.
void convertInks(const ColourConversion& conversion, const uint8_t* inks, uint32_t* words, size_t count);

/// A colour description by code points of ITU-T H.273 (a HEIF's "nclx" colour box), with its
/// primaries and white as CIE xy coordinates.
struct CodedColour {
    int primaries = 2;  ///< the code point (1: BT.709, as sRGB; 2: unspecified, taken as sRGB)
    int transfer = 2;   ///< the code point (13: sRGB's)
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
};

/// The conversion of pixels in the colour space `coded` describes; null for sRGB's (BT.709
/// primaries, sRGB's or an unspecified or video transfer, which are shown as sRGB's curve), and
/// for high dynamic range transfers (PQ, HLG), which are not converted.
std::shared_ptr<const ColourConversion> colourFromCoded(const CodedColour& coded);

/// Converts `count` premultiplied ARGB32 words at `words` to sRGB in place.
void convertToSrgb(const ColourConversion& conversion, uint32_t* words, size_t count);

/// Converts `count` straight ARGB32 words at `words` (their colour not multiplied by their alpha,
/// which is left as it is) to sRGB in place. A decoder of a picture that may be translucent
/// converts its colours so, before it premultiplies them: a premultiplied word of low alpha holds
/// its colour to fewer levels than the conversion needs.
void convertStraightToSrgb(const ColourConversion& conversion, uint32_t* words, size_t count);

/// `pixels` converted in place by `conversion`; nothing when it is null.
inline void convertToSrgb(const std::shared_ptr<const ColourConversion>& conversion, std::vector<uint32_t>& pixels) {
    if (conversion) convertToSrgb(*conversion, pixels.data(), pixels.size());
}

/// `pixels` converted in place from the colour space of the ICC profile `icc`; nothing for an
/// empty profile.
inline void convertToSrgb(std::span<const uint8_t> icc, std::vector<uint32_t>& pixels) {
    if (!icc.empty()) convertToSrgb(colourFromIcc(icc), pixels);
}

}  // namespace platform::media
