#include "platform/ui/Image.h"

#include <png.h>

#include "platform/file/UserFile.h"

#include <cmath>
#include <cstring>

namespace platform::ui {

std::shared_ptr<const Image> Image::load(const std::string& path, double scale) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // Only a regular file is read: a FIFO named by the caller would block for ever.
    std::FILE* file = platform::file::OpenRegularFile(path.c_str(), "rb");
    if (!file) return nullptr;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    if (!png_image_begin_read_from_stdio(&png, file)) {
        png_image_free(&png);
        return nullptr;
    }
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide ||
        size_t(png.width) * png.height * 4 > kMaxBytes) {
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    std::shared_ptr<Image> image(new Image());
    image->width_ = int(png.width);
    image->height_ = int(png.height);
    image->scale_ = (std::isfinite(scale) && scale > 0) ? scale : 1.0;
    image->pixels_.resize(size_t(png.width) * png.height);
    for (size_t i = 0; i < image->pixels_.size(); ++i) {
        const uint8_t* p = &rgba[i * 4];
        const uint32_t a = p[3];
        // Premultiply with rounding: c * a / 255.
        auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
        image->pixels_[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    }
    png_image_free(&png);
    return image;
}

std::shared_ptr<const Image> Image::fromPixels(int width, int height, std::vector<uint32_t> pixels, double scale) {
    if (width < 1 || height < 1 || uint32_t(width) > kMaxSide || uint32_t(height) > kMaxSide) return nullptr;
    if (pixels.size() != size_t(width) * size_t(height)) return nullptr;
    std::shared_ptr<Image> image(new Image());
    image->width_ = width;
    image->height_ = height;
    image->scale_ = (std::isfinite(scale) && scale > 0) ? scale : 1.0;
    image->pixels_ = std::move(pixels);
    return image;
}

}  // namespace platform::ui
