// Effect pictures (sticker frames) decoded at the size they are drawn: a picture many times larger
// than its place on the output costs what a picture of that place does, in time and in memory.
//
// Threading: any thread; the pool given belongs to the calling thread.
#pragma once

#include <memory>
#include <string>

#include "render/texture/DrawBitmap.h"

namespace korva::render {

/// The picture file at `path` (PNG, JPEG, HEIF or WebP) decoded at the smallest size the decoder
/// offers that covers `width` x `height` pixels (platform/media/PictureDecoder.h; both below 1:
/// the whole picture), as a straight-alpha RGBA bitmap of `pool` (null: a fresh one). Null when
/// it cannot be used, with `*why` (when given) saying why. A JPEG comes as stored (its EXIF turn
/// is not applied), as sticker frames are drawn.
std::shared_ptr<DrawBitmap> readPictureBitmap(const std::string& path, int width, int height, DrawBitmapPool* pool,
                                              std::string* why = nullptr);

}  // namespace korva::render
