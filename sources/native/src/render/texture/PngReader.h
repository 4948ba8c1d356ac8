// korva::render::PngReader: decodes a PNG file into an RGBA DrawBitmap through libpng's simplified
// read interface.
//
// Pictures larger than kMaxSide on a side or kMaxBytes decoded are refused before any pixel
// buffer is allocated, so a forged header cannot ask for gigabytes. Truncated or corrupt files
// fail cleanly with an empty result. Read through a DrawBitmapPool, a picture goes into a pooled
// bitmap that nobody holds any more, so a stream of pictures reuses their storage.
//
// Threading: read() may be called from any thread; it touches no shared state but the pool given,
// which belongs to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/PictureLimit.h"
#include "render/texture/DrawBitmap.h"

namespace korva::render {

class PngReader {
public:
    /// The kit's one picture limit.
    static constexpr uint32_t kMaxSide = platform::media::kMaxPictureSide;
    static constexpr size_t kMaxBytes = platform::media::kMaxPictureBytes;

    /// The picture of the PNG file at `path` as RGBA; empty on any failure (logged).
    static std::shared_ptr<DrawBitmap> read(const char* path);
    /// The same, decoded into a bitmap of `pool`.
    static std::shared_ptr<DrawBitmap> read(const char* path, DrawBitmapPool& pool);
};

}  // namespace korva::render
