// The pixels a picture format's decoder makes (premultiplied ARGB32 words, PictureDecoder.h): the
// buffer handed out, the meter of what a decode holds at once, and the conversions every format
// shares (premultiplying, scaling premultiplied words down).
//
// Internal to platform/media's picture decoder.
//
// Threading: plain functions; call from any thread (the meter is one atomic for the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/PictureCodec.h"

namespace platform::media::picture {

/// Notes that a decode holds `bytes` of pixel memory at once (largestDecodeBytes()).
void noteBytes(size_t bytes);

/// Makes room in `pixels` for `count` words, none of them made yet (its size 0), for a decoder that
/// writes every one. A whole picture is tens of megabytes, and what costs most in taking it is the
/// first touch of each page: the room is advised into huge pages before it is touched, so that it
/// takes one fault every 2 MiB, not every 4 KiB.
void reservePixels(std::vector<uint32_t>& pixels, size_t count);

/// Makes `pixels` `count` words long within the room reservePixels made (never moving them): a
/// decoder that writes the picture band by band makes each band's words just before it writes
/// them, while they are in the cache, so that the memory is gone over once, not filled and then
/// written.
void extendPixels(std::vector<uint32_t>& pixels, size_t count);

/// reservePixels and extendPixels at once: `count` words for a decoder that writes them all in
/// one call.
void allocatePixels(std::vector<uint32_t>& pixels, size_t count);

/// Premultiplies one straight sample of red, green, blue and alpha into an ARGB32 word, rounding
/// c * a / 255.
inline uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

/// Straight ARGB32 words (alpha not applied to their colour) premultiplied in place.
void premultiplyWords(uint32_t* words, size_t count);

/// Premultiplied ARGB32 words (BGRA in memory on a little-endian host) scaled down to `to` with
/// swscale's area filter; false when it fails.
bool scaleWords(const uint32_t* from, int W, int H, int strideBytes, Size to, std::vector<uint32_t>& out);

}  // namespace platform::media::picture
