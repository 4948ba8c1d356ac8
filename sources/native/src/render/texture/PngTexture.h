// Package pictures (lookup tables, noise, overlays) read from PNG files straight onto GL textures.
//
// Threading: the calling thread's current GL context.
#pragma once

#include <cstdint>
#include <string>

namespace korva::render {

/// A new RGBA texture (linear filters, clamp-to-edge) holding the PNG at `path`; 0 when the file
/// cannot be read (PngReader.h) or GL refuses its size.
uint32_t loadPngTexture(const std::string& path);

}  // namespace korva::render
