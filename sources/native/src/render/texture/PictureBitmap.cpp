/*
 * Decodes a picture file near its drawn size and turns the decoder's premultiplied words into
 * straight-alpha bytes in a pooled or fresh bitmap.
 */
#include "render/texture/PictureBitmap.h"

#include <algorithm>

#include "platform/media/PictureDecoder.h"

namespace korva::render {

std::shared_ptr<DrawBitmap> readPictureBitmap(const std::string& path, int width, int height, DrawBitmapPool* pool,
                                              std::string* why) {
    platform::media::DecodedPicture picture;
    if (platform::media::decodePicture(path, width, height, &picture, why, false) != platform::media::PictureError::kNone)
        return nullptr;
    uint8_t* pixels = nullptr;
    const auto w = uint32_t(picture.width), h = uint32_t(picture.height);
    // Sized from the decoded picture, which may differ from the width and height asked for.
    std::shared_ptr<DrawBitmap> bitmap = pool ? pool->acquire(w, h, pixels) : DrawBitmapPool::fresh(w, h, pixels);
    if (!bitmap) {
        if (why) *why = "no memory for a " + std::to_string(w) + "x" + std::to_string(h) + " picture";
        return nullptr;
    }
    // Premultiplied ARGB words to straight R, G, B, A bytes, as the views blend them.
    for (const uint32_t word : picture.pixels) {
        const uint32_t a = word >> 24;
        // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 =
        // 128. Zero alpha yields 0 instead of dividing by zero, and min keeps a colour above its
        // alpha from wrapping in the byte.
        auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
        pixels[0] = uint8_t(straight(word >> 16 & 0xFF));
        pixels[1] = uint8_t(straight(word >> 8 & 0xFF));
        pixels[2] = uint8_t(straight(word & 0xFF));
        pixels[3] = uint8_t(a);
        pixels += 4;
    }
    return bitmap;
}

}  // namespace korva::render
