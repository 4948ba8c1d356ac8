// CGLobalLightShift: measures how bright a face is and darkens or lightens a makeup template (a
// small semi-planar 4:2:0 image: width x height luma bytes, then width x height / 2 chroma bytes)
// before it is blended, so makeup neither glows on a dark face nor looks dull on a bright one.
//
// The makeup engine owns one object, measures each face with CalFaceMeanLight before its stages
// run, and lends the object to the stages, which adjust their templates with their own type code.
// Until a measurement succeeds (and after one that found no face pixel) every adjustment is a
// no-op, as is an adjustment of an unlisted type.
//
// Threading: one object per engine, used on the engine's thread. Buffers are the caller's.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"

class CGLobalLightShift {
public:
    /// Mean luma over the face polygon (landmarks 42, 47, 45, 49, 44, 50, 46, 48, 43, then
    /// projected model points 87 .. 83, shrunk by 0.95 about their mean), sampled at every third
    /// byte of the plane. `landmarks` are the record's 51 landmarks, `projectedPoints` its 158
    /// projected model points. Returns lightValid(): false when the polygon holds no sampled pixel
    /// or an input is missing, and then every adjustment stays a no-op.
    bool CalFaceMeanLight(const unsigned char* luma, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                          const Zelko_FL51PT_KEY_POINT_2D* projectedPoints);

    /// Adjusts two templates, srcA -> dstA and srcB -> dstB (types 0, 1, 5, 7). otherA and otherB
    /// are not read. src and dst may be the same buffer. When nothing is to change, dst receives
    /// an unchanged copy of src. Returns true when the templates were darkened or lightened.
    bool CalTemplateLightShiftDouble(int type, const unsigned char* srcA, unsigned char* dstA,
                                     const unsigned char* otherA, const unsigned char* srcB, unsigned char* dstB,
                                     const unsigned char* otherB, int width, int height);
    /// Adjusts one template, src -> dst (types 0, 3, 6); as the two-template form otherwise.
    bool CalTemplateLightShiftSingle(int type, const unsigned char* src, unsigned char* dst, const unsigned char* other,
                                     int width, int height);

    float meanLight() const { return meanLight_; }
    bool lightValid() const { return lightValid_; }

    // ---- Steps, public for the tests. ----

    /// p = (p - mean) * scale + mean, then x limited to 0 .. width - 1 and y to 0 .. height - 1.
    static void scaleEdgePt_Face(Zelko_FL51PT_KEY_POINT_2D* points, int count, float scale, int width, int height);
    /// Bounding box of the points limited to the image (right >= left, bottom >= top).
    static void lookForRectFromPtArray(const POINT_2D* points, int count, int width, int height, int& left, int& top,
                                       int& right, int& bottom);
    /// Fills the polygon (vertices rounded) with 255 into `mask` (width x height, not cleared
    /// here). Rows meet every edge that crosses them; a vertex on the row counts twice when it is a
    /// local top or bottom of the outline, once otherwise (a horizontal run: both ends when it is a
    /// flat top or bottom, one when it is a step). False for fewer than 3 points or a point that
    /// is not finite.
    static bool polygonFill(unsigned char* mask, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* points,
                            int count);
    /// Strength s of the two-template form: 0 inside low .. high, (m - low) / low below,
    /// (m - high) * 1.5 / m above.
    static float calLightShiftDouble2(float meanLight, float low, float high);
    /// Strength s of the one-template form: 0 inside, (m - low) / low below, 2 (m - high) / high above.
    static float calLightShiftSingle2(float meanLight, float low, float high);
    /// Applies s to two templates with the type's darken and brighten weights.
    static void calLightShiftWithTheshold(float s, float darkenWeight, float brightenWeight, const unsigned char* srcA,
                                          unsigned char* dstA, const unsigned char* srcB, unsigned char* dstB,
                                          int width, int height);
    /// Applies s to one template: s < 0 scales luma by k / 256 (k = 255 + trunc(255 s w), 0 below
    /// -1) and pulls chroma towards 128 alike; s >= 0 blends luma towards white by k / 256
    /// (k = trunc(255 s w) within 0 .. 255) and pulls chroma towards 128 by (255 - k) / 256.
    static void calLightShiftSingleWithTheshold(float s, float darkenWeight, float brightenWeight,
                                                const unsigned char* src, unsigned char* dst, int width, int height);

private:
    float meanLight_ = 0.0f;
    bool lightValid_ = false;
};
