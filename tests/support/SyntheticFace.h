// Draws a simple face into a semi-planar 4:2:0 frame and fills its face record, for the face
// engine's effect tests and benchmarks.
//
// The face is laid out from a fixed template frame (about 122 x 150 units from temple to temple
// and forehead to chin) scaled and moved to the requested place: a skin-coloured ellipse with
// seeded luma noise, dark eyes, brows and mouth, on a flat grey background. The record gets the
// 51 landmarks, the five forehead points as projected model points 88..92, organ contours
// (32 points per eye, 58 for the mouth) and the iris centres and radius. Everything else is 0.
//
// The coordinates are set by hand (a plausible face, not read from the engine's templates), so
// that a stage reading the wrong point lands somewhere visibly wrong.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstdint>

namespace mivora::test::face {

struct SyntheticFaceOptions {
    float centreX = 0;        ///< frame pixels, centre of the face ellipse
    float centreY = 0;
    float faceWidth = 200;    ///< temple-to-temple width in pixels
    int noise = 12;           ///< luma noise amplitude on the skin (+-)
    uint32_t seed = 1;
    bool nv12 = true;         ///< chroma order of the frame: U first (NV12) or V first (NV21)
    bool drawPixels = true;   ///< false: fill the record only
};

/// Skin colour of the face (YUV) and the background's.
inline constexpr int kSkinY = 150, kSkinU = 110, kSkinV = 155;
inline constexpr int kBackgroundY = 90;

/// Draws the face into `frame` (width x height luma, then interleaved chroma, 2 x (width / 2)
/// bytes a row) and fills `record` (zeroed first). Pixels outside the frame are not drawn.
void DrawSyntheticFace(unsigned char* frame, int width, int height, const SyntheticFaceOptions& options,
                       Zelko_FL51PT_FACE_RESULT& record);

/// Fills a frame with the flat background (luma kBackgroundY, neutral chroma).
void FillBackground(unsigned char* frame, int width, int height);

/// True when (x, y) lies inside the drawn skin ellipse of a face drawn with `options`.
bool InsideSkinEllipse(const SyntheticFaceOptions& options, float x, float y);

/// Beautification levels with every stage visible.
inline FaceBeautifyParam EveryBeautyStage() {
    FaceBeautifyParam p{};
    p.slimFaceLevel = 1.f;
    p.bufferingLevel = 200;
    p.blurLevel = 40;
    p.ruddyLevel = 20;
    p.whitenLevel = 60;
    p.enlargeEyesLevel = 1.f;
    p.jawLevel = 1.f;
    p.reddenLevel = 50;
    p.reddenColor = 0x2020e0;
    return p;
}

}  // namespace mivora::test::face
