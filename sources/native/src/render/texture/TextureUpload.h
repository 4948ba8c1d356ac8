// Filling GL textures with RGBA pixels.
//
// Threading: the calling thread's current GL context.
#pragma once

#include <cstdint>

namespace korva::render {

/// Fills the existing `texture` (at least width x height, RGBA) with `pixels` (RGBA, rows packed)
/// and sets linear filters and clamp-to-edge wraps. Every step runs the GL error check with its
/// name ("glEnable" first, for errors left by earlier calls). False, without a GL call, for a
/// null texture or pixel pointer or an empty size.
bool uploadTexture(uint32_t texture, uint32_t width, uint32_t height, const uint8_t* pixels);

/// A new RGBA texture of width x height holding `pixels` (or undefined contents when null),
/// linear filters, clamp-to-edge wraps. 0 on failure.
uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* pixels);

/// Sets linear filters and clamp-to-edge wraps on the texture bound to GL_TEXTURE_2D.
void setLinearClampSampling();

}  // namespace korva::render
