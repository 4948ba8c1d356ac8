#include "render/texture/PngReader.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/Log.h"
#include "platform/file/UserFile.h"

namespace korva::render {

namespace {

// Decodes the PNG at `path` into the bitmap that pool (null: a fresh one) gives for its size.
std::shared_ptr<DrawBitmap> readPng(const char* path, DrawBitmapPool* pool) {
    if (!path) {
        WK_LOG("read png head failed!! %s\n", "(null)");
        return nullptr;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;

    // Regular files only: a FIFO would block the open for ever. The file stays open until the
    // picture is read.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::file::OpenRegularFile(path, "rb"), &std::fclose);
    if (!file || !png_image_begin_read_from_stdio(&image, file.get())) {
        WK_LOG("read png head failed!! %s\n", path);
        WK_LOG("%x, %s\n", image.warning_or_error, image.message);
        png_image_free(&image);
        return nullptr;
    }

    std::shared_ptr<DrawBitmap> result;
    const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * 4;
    if (image.width == 0 || image.height == 0 || image.width > PngReader::kMaxSide ||
        image.height > PngReader::kMaxSide || bytes > PngReader::kMaxBytes) {
        WK_LOG("read png too large %u x %u: %s\n", image.width, image.height, path);
        png_image_free(&image);
        return nullptr;
    }

    image.format = PNG_FORMAT_RGBA;
    uint8_t* pixels = nullptr;
    result = pool ? pool->acquire(image.width, image.height, pixels)
                  : DrawBitmapPool::fresh(image.width, image.height, pixels);
    if (!result) {
        WK_LOG("read png failed!!\n");
        png_image_free(&image);
        return nullptr;
    }
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&image, &black, pixels, 0, nullptr)) {
        WK_LOG("read png failed!!\n");
        result.reset();  // a pooled bitmap goes back to its pool
    }
    png_image_free(&image);
    return result;
}

}  // namespace

std::shared_ptr<DrawBitmap> PngReader::read(const char* path) {
    return readPng(path, nullptr);
}

std::shared_ptr<DrawBitmap> PngReader::read(const char* path, DrawBitmapPool& pool) {
    return readPng(path, &pool);
}

}  // namespace korva::render
