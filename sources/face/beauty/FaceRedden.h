// CFaceReddenCls: tints the skin of every face towards a colour by blending the chroma plane of
// an NV12/NV21 frame towards the colour's chroma, under a soft face-shaped weight grid drawn from
// the outline (the lips are kept out). The luma plane is never changed.
//
// Behaviour kept on purpose: the face polygons are drawn at grid row y / cell + 4 but the blend
// reads grid row (chroma row >> s) + 8, so the weight map sits 4 cells above the face; the lip
// polygons line up with the lookup.
//
// Threading: one object per thread; the frame and face records are the caller's, read and
// written only during the call.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstdint>

class CFaceReddenCls {
public:
    /// chromaOrder: 0 NV21 (V first), anything else NV12 (U first).
    void init(int chromaOrder) { uvOrder_ = chromaOrder; }
    /// level: strength (below 1 off; the blend weight is capped at full); color: 0xBBGGRR.
    void setParams(int level, int color) {
        level_ = level;
        color_ = static_cast<uint32_t>(color);
    }

    /// 0 for a null plane or face pointer; 1 otherwise (also with nothing to do). Faces with a
    /// non-finite point are skipped; polygons are clipped to the grid.
    int DoFaceSkinRedden_MultiFaces(unsigned char* y, unsigned char* uv, const Zelko_FL51PT_FACE_RESULT* faces,
                                    int faceCount, int width, int height);

    int level() const { return level_; }
    uint32_t color() const { return color_; }

    /// Cell size of the weight grid for a frame: 8 below 1600 pixels on the longer side, 16
    /// below 3200, else 32.
    static int CellSize(int width, int height);

private:
    float baseWeight_ = 0.5f;
    int level_ = 0;
    uint32_t color_ = 0xFFDAD0FB;
    int uvOrder_ = 0;
};
