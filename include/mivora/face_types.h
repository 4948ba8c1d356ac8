// Point, rectangle and per-face result records of the face engine, and the plain records its
// effect messages carry (see face_engine.h).
//
// These are plain records read by clients word by word: Zelko_FL51PT_FACE_RESULT is 1623
// consecutive 32-bit words with no padding, and its word positions are part of the engine's
// interface (checked at compile time below).
//
// Threading: plain data, no synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>

/// A point in image pixels (origin top-left, y downwards).
struct Zelko_FL51PT_KEY_POINT_2D {
    float x;
    float y;
};

struct Zelko_FL51PT_KEY_POINT_3D {
    float x;
    float y;
    float z;
};

struct Zelko_FL51PT_MyRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

/// One tracked face. Landmark k of the 51 is landmarks[k]; the organ contours and iris fields are
/// zero unless contours were asked for.
struct Zelko_FL51PT_FACE_RESULT {
    int32_t faceId;                                  ///< word 0: stable while tracked
    Zelko_FL51PT_KEY_POINT_2D landmarks[51];         ///< words 1..102
    Zelko_FL51PT_KEY_POINT_3D meanShape3D[158];      ///< words 103..576: mean shape under the pose
    Zelko_FL51PT_KEY_POINT_2D projectedShape[158];   ///< words 577..892: fitted model in the image
    Zelko_FL51PT_KEY_POINT_3D meanShape3DCopy[158];  ///< words 893..1366
    Zelko_FL51PT_KEY_POINT_2D organContour[122];     ///< words 1367..1610: eyes and mouth
    Zelko_FL51PT_KEY_POINT_2D irisCentre[2];         ///< words 1611..1614
    float irisRadius;                                ///< word 1615
    float pose[6];                                   ///< words 1616..1621: rotation and translation
    float focalLength;                               ///< word 1622: -0.8 x the fit's image width
};

static_assert(sizeof(Zelko_FL51PT_KEY_POINT_2D) == 8 && sizeof(Zelko_FL51PT_KEY_POINT_3D) == 12);
static_assert(sizeof(Zelko_FL51PT_MyRect) == 16);
static_assert(sizeof(Zelko_FL51PT_FACE_RESULT) == 1623 * 4, "1623 words, no padding");
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, landmarks) == 1 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, meanShape3D) == 103 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, projectedShape) == 577 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, meanShape3DCopy) == 893 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, organContour) == 1367 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, irisCentre) == 1611 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, irisRadius) == 1615 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, pose) == 1616 * 4);
static_assert(offsetof(Zelko_FL51PT_FACE_RESULT, focalLength) == 1622 * 4);

/// Levels of the beautification stages (the engine's SetFaceBeaytifyParam carries one inline;
/// the mask bits of that message say which stages run).
struct FaceBeautifyParam {
    float slimFaceLevel;
    uint8_t bufferingLevel;
    uint8_t blurLevel;
    int32_t ruddyLevel;
    uint8_t whitenLevel;
    float enlargeEyesLevel;
    float jawLevel;
    int32_t reddenLevel;
    int32_t reddenColor;
};

/// One makeup template as the caller describes it (SetCosmeticParam message). The buffer is
/// little-endian: u32 total size (equal to `length`), u32 not interpreted, f32 version, u32 type
/// 0..11, then the stage's own data. The engine copies it during the call.
struct CosmeticTemplateData {
    const unsigned char* data = nullptr;  ///< the template buffer; not owned
    int32_t length = 0;                   ///< its length in bytes
    uint32_t colors[20] = {};             ///< red in the low byte, then green, blue, a fourth byte;
                                          ///< 0xFFFFFFFF keeps the template's own colour
    int32_t layerCount = 0;               ///< handed to the eye-shadow stage
};

/// Layout of a still image handed to the engine (SetTakePhotographParam, DoImageData).
enum IMAGE_FORMAT : int32_t {
    IMAGE_FORMAT_NV21 = 0,  ///< luma, then interleaved chroma, V first
    IMAGE_FORMAT_NV12 = 1,  ///< luma, then interleaved chroma, U first
    IMAGE_FORMAT_YV12 = 2,  ///< luma, V plane, U plane
    IMAGE_FORMAT_I420 = 3,  ///< luma, U plane, V plane
    IMAGE_FORMAT_YUY2 = 4,  ///< packed Y0 U Y1 V, 2 bytes a pixel
    IMAGE_FORMAT_YUYV = 5,  ///< the same packing
};
