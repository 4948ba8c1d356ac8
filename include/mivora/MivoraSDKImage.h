// Raw pixel access to images.
//
// Threading: any thread.
#pragma once

#include <mivora/MivoraImage.h>

#include <cstdint>

/// The image's own pixels as stored (premultiplied ARGB32 words); valid while `image` lives.
MIVORA_EXPORT const uint32_t* dataFromImage(const MivoraImage& image);
/// A malloc'ed copy, width x 4 x height bytes in the order B, G, R, A (premultiplied); the
/// caller frees it with free(). Null when allocation fails.
MIVORA_EXPORT uint8_t* dataRGBAFromImage(const MivoraImage& image);
