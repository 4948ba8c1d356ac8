// korva::render::CameraTexture: the camera input of the adapt view. The capture layer supplies
// the GL texture names (one RGBA texture, or a Y and an interleaved UV texture made from the
// camera's pixel buffers by the platform texture cache); the view never creates or deletes them.
// The window fields describe how the camera picture sits in the preview window.
//
// Threading: render thread only; a plain value.
#pragma once

#include <cstdint>

#include "render/Matrix4.h"

namespace korva::render {

struct CameraTexture {
    /// Kinds.
    static constexpr uint32_t kNone = 3;
    static constexpr uint32_t kRgba = 4;
    static constexpr uint32_t kYuv = 9;

    uint32_t textures[2] = {0, 0};
    int planeCount = 0;
    const char* samplers[2] = {nullptr, nullptr};
    uint32_t kind = kNone;
    /// For kYuv: true when luma runs 16-235 (BT.709 video range), false for full range.
    bool videoRange = false;
    float windowAspect = 0.0f;
    float windowOffset = 0.0f;
    Matrix4 windowMatrix;
    uint32_t target = 0x0DE1;  ///< GL_TEXTURE_2D
};

}  // namespace korva::render
