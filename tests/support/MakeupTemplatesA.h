// Test-side writers of the iris (type 1), eyebrow (type 10) and eyelash (types 2 and 7) makeup
// templates, a few ready-made small templates, and a left-right symmetric face record (organ
// contours laid out as the organ tracker delivers them) on a smooth symmetric frame.
//
// Writers produce whole template buffers (common 16-byte header first); Stored() gives the
// engine's stored copy of one (the buffer from its offset 4 on), which is what the stage loaders
// read. Field offsets are written out here independently of the library.
//
// Threading: plain functions and values.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace mivora::test::face {

/// The engine's stored copy of a template buffer: bytes 4 .. end.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& buffer);

/// Picture bytes of a w x h template (luma, then chroma rows of w bytes).
inline size_t TemplatePictureBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

struct IrisTemplate {
    float version = 1.0f;
    int32_t radius = 8;
    int32_t centreX = 8, centreY = 8;
    int32_t width = 16, height = 16;
    float unused = 0.0f;
    std::vector<uint8_t> picture;  ///< width*height*3/2, chroma V first
    std::vector<uint8_t> alpha;    ///< width*height
};
/// A 16 x 16 iris: luma rising with the distance from the centre, chroma (V, U) = (90, 170),
/// alpha 255. Left half a little darker than the right half so that mirroring shows.
IrisTemplate MakeIrisTemplate();
std::vector<uint8_t> WriteIrisTemplate(const IrisTemplate& t);

struct EyebrowTemplate {
    float version = 1.2f;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> points;  ///< n points (12 used)
    int32_t width = 48, height = 16;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> alpha;
};
/// A 48 x 16 brow: ends 0 (left) and 1 (right), 4, 5, 2, 6, 7 along the top edge and
/// 8, 9, 3, 10, 11 along the bottom edge; dark luma 40, chroma (V, U) = (150, 110), alpha 255
/// inside the brow shape feathered to 0 at its outline.
EyebrowTemplate MakeEyebrowTemplate();
std::vector<uint8_t> WriteEyebrowTemplate(const EyebrowTemplate& t);

struct LashTemplate {
    uint32_t type = 2;  ///< 2 upper, 7 lower
    float version = 1.2f;
    uint32_t colour = 0x202020;  ///< 0xRRGGBB
    std::vector<Zelko_FL51PT_KEY_POINT_2D> points;  ///< N points (21 used)
    int32_t width = 64, height = 32;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> mask;
    uint32_t trailing = 0;
};
/// A 64 x 32 lash template (type 2 upper, 7 lower): lid base points 0, 5, 3, 6, 2, 7, 4, 8, 1
/// left to right along an arch (up for upper lashes, near y = 22; down for lower ones, near
/// y = 10), tips 9..17 12 pixels beyond their bases, 18 on the other side of the lid middle, 19
/// and 20 beyond the corners. Luma 100, chroma (V, U) = (140, 120); mask 255 between the lid and
/// the tips, feathered to 0 over 5 pixels toward the lid, the tips and the sides (a soft band, so
/// that sub-pixel differences of the warp stay small).
LashTemplate MakeLashTemplate(uint32_t type = 2);
std::vector<uint8_t> WriteLashTemplate(const LashTemplate& t);

/// A face record whose eyes, irises, brows and mouth are mirror images about x = (width - 1) / 2,
/// with the organ contours in the tracker's layout (eye 1 on the left of the image: corners 0
/// outer, 1 inner, 2..8 upper lid and 9..15 lower lid from corner 0 to corner 1, 16..31 the iris
/// circle; eye 2 the mirror image read from its inner corner, so that the stages' mirrored
/// templates meet mirrored points; eyebrows 0..11 and 12..23 in the brow layout). The upper lid rises eyeHalfHeight above the corner line at its middle, the
/// lower lid drops lowerHalfHeight below it (negative: above it; NaN: 0.8 x eyeHalfHeight); eye
/// width 40 pixels, lid points 5 pixels apart.
struct SymmetricFace {
    int width = 0, height = 0;
    std::vector<uint8_t> frame;  ///< smooth, mirror-symmetric luma and chroma
    Zelko_FL51PT_FACE_RESULT record{};
};
SymmetricFace MakeSymmetricFace(int width, int height, float eyeHalfHeight = 8.0f,
                                float lowerHalfHeight = std::numeric_limits<float>::quiet_NaN());

/// Mirror of a frame about its vertical centre line (luma and chroma pairs).
std::vector<uint8_t> MirrorFrame(const std::vector<uint8_t>& frame, int width, int height);

}  // namespace mivora::test::face
