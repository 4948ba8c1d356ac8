// Test helpers: PNG files written with libpng's simplified interface, and damaged copies of them.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace render_test {

/// Writes width x height RGBA pixels (top row first) as a PNG. True on success.
inline bool writeRgbaPng(const std::filesystem::path& p, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&image, p.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

/// A flat picture of one RGBA colour.
inline std::vector<uint8_t> flatRgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
    }
    return px;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// A copy of the PNG `from` cut after `keep` bytes.
inline void writeTruncated(const std::filesystem::path& from, const std::filesystem::path& to, size_t keep) {
    std::vector<uint8_t> bytes = readBytes(from);
    bytes.resize(std::min(keep, bytes.size()));
    writeBytes(to, bytes);
}

/// A copy of the PNG `from` whose header announces width x height (with a valid checksum) while
/// its image data stays that of the original picture.
inline void writeLyingSize(const std::filesystem::path& from, const std::filesystem::path& to, uint32_t width,
                           uint32_t height) {
    std::vector<uint8_t> bytes = readBytes(from);
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), 5 more bytes, CRC (4).
    auto put32 = [&](size_t at, uint32_t v) {
        bytes[at] = uint8_t(v >> 24), bytes[at + 1] = uint8_t(v >> 16), bytes[at + 2] = uint8_t(v >> 8),
        bytes[at + 3] = uint8_t(v);
    };
    put32(16, width);
    put32(20, height);
    put32(29, uint32_t(crc32(0, bytes.data() + 12, 17)));
    writeBytes(to, bytes);
}

}  // namespace render_test
