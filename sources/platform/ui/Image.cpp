#include "platform/ui/Image.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include "platform/file/UserFile.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace platform::ui {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool sizeAccepted(uint64_t width, uint64_t height) {
    return width <= Image::kMaxSide && height <= Image::kMaxSide &&
           media::pictureSizeAccepted(int64_t(width), int64_t(height));
}

double usableScale(double scale) { return (std::isfinite(scale) && scale > 0) ? scale : 1.0; }

// Premultiplies one straight RGBA sample into an ARGB32 word, rounding c * a / 255.
uint32_t premultiplied(const uint8_t* p) {
    const uint32_t a = p[3];
    auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
}

// The whole file, or nothing when it is longer than `limit` or cannot be read.
bool readAll(std::FILE* file, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (out.size() + n > limit) return false;
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::ferror(file) == 0;
}

// ---- EXIF orientation ----

ImageOrientation fromExifOrientation(unsigned v) {
    switch (v) {
        case 2: return ImageOrientation::kUpMirrored;
        case 3: return ImageOrientation::kDown;
        case 4: return ImageOrientation::kDownMirrored;
        case 5: return ImageOrientation::kLeftMirrored;
        case 6: return ImageOrientation::kRight;
        case 7: return ImageOrientation::kRightMirrored;
        case 8: return ImageOrientation::kLeft;
        default: return ImageOrientation::kUp;  // 1, missing or out of range
    }
}

// The Orientation tag (0x0112) of IFD0 in a TIFF structure of `size` bytes; 1 when absent or
// unreadable. Every read is checked against the block.
unsigned tiffOrientation(const uint8_t* tiff, size_t size) {
    if (size < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at] | (tiff[at + 1] << 8)) : uint32_t((tiff[at] << 8) | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    if (u16(2) != 42) return 1;
    // Sums, never differences of the size: a block of 8 to 11 bytes must not wrap a bound around.
    const size_t ifd = u32(4);
    if (ifd + 2 > size) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > size) return 1;
        if (u16(e) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
        return u16(e + 8);
    }
    return 1;
}

// The orientation of the first EXIF block of a JPEG's header segments (before the scan data).
ImageOrientation jpegOrientation(const uint8_t* data, size_t size) {
    size_t pos = 2;  // after SOI
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) return ImageOrientation::kUp;
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // segments without length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // scan data or end: no more header segments
        const size_t length = size_t(data[pos + 2] << 8) | data[pos + 3];
        if (length < 2 || length > size - pos - 2) break;
        const uint8_t* body = data + pos + 4;
        const size_t bodySize = length - 2;
        if (marker == 0xE1 && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return fromExifOrientation(tiffOrientation(body + 6, bodySize - 6));
        pos += 2 + length;
    }
    return ImageOrientation::kUp;
}

// ---- decoders ----

bool isPng(const uint8_t* head, size_t n) { return n >= 8 && png_sig_cmp(head, 0, 8) == 0; }
bool isJpeg(const uint8_t* head, size_t n) { return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

bool decodePng(std::FILE* file, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, file)) {
        png_image_free(&png);
        return false;
    }
    if (!sizeAccepted(png.width, png.height)) {
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    width = png.width;
    height = png.height;
    pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = premultiplied(&rgba[i * 4]);
    png_image_free(&png);
    return true;
}

// The smallest of libjpeg-turbo's scaled sizes of a w x h picture that still covers minW x minH
// (the whole size when nothing smaller does, or a side asked for is below 1).
void coveringSize(int w, int h, int minW, int minH, int& outW, int& outH) {
    outW = w;
    outH = h;
    if (minW < 1 || minH < 1) return;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num >= f.denom) continue;  // enlarging, or the whole size
        const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
        if (sw >= minW && sh >= minH && sw >= 1 && sh >= 1 && int64_t(sw) * sh < int64_t(outW) * outH) {
            outW = sw;
            outH = sh;
        }
    }
}

bool decodeJpeg(const std::vector<uint8_t>& data, int minW, int minH, uint32_t& width, uint32_t& height,
                std::vector<uint32_t>& pixels) {
    struct Handle {
        tjhandle h = tjInitDecompress();
        ~Handle() {
            if (h) tjDestroy(h);
        }
    } tj;
    if (!tj.h) return false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &subsampling,
                            &colorspace) != 0)
        return false;
    if (w < 1 || h < 1 || !sizeAccepted(uint64_t(w), uint64_t(h))) return false;
    // The DCT scales by eighths as it decodes: a picture wanted smaller is never decoded whole.
    coveringSize(w, h, minW, minH, w, h);
    pixels.assign(size_t(w) * size_t(h), 0);
    // Words in memory order: B, G, R, A on a little-endian host is one ARGB32 word.
    const int format = std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;
    // A truncated or damaged picture is refused, not filled up with grey; progressive pictures
    // with absurd scan counts are refused too.
    int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING;
#ifdef TJFLAG_LIMITSCANS
    flags |= TJFLAG_LIMITSCANS;
#endif
    if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), reinterpret_cast<unsigned char*>(pixels.data()),
                      w, w * 4, h, format, flags) != 0)
        return false;
    for (uint32_t& p : pixels) p |= 0xFF000000u;  // opaque
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

// HEIF: the primary image, decoded with the file's rotation and mirror applied (the format makes
// them part of the picture), so it comes out upright.
bool decodeHeif(const std::vector<uint8_t>& data, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels) {
    struct Context {
        heif_context* c = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        ~Context() {
            if (image) heif_image_release(image);
            if (handle) heif_image_handle_release(handle);
            if (c) heif_context_free(c);
        }
    } ctx;
    if (!ctx.c) return false;
    heif_context_set_maximum_image_size_limit(ctx.c, int(Image::kMaxSide));
    if (heif_context_read_from_memory_without_copy(ctx.c, data.data(), data.size(), nullptr).code != heif_error_Ok)
        return false;
    if (heif_context_get_primary_image_handle(ctx.c, &ctx.handle).code != heif_error_Ok) return false;
    const int w = heif_image_handle_get_width(ctx.handle), h = heif_image_handle_get_height(ctx.handle);
    if (w < 1 || h < 1 || !sizeAccepted(uint64_t(w), uint64_t(h))) return false;
    if (heif_decode_image(ctx.handle, &ctx.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return false;
    const int iw = heif_image_get_width(ctx.image, heif_channel_interleaved);
    const int ih = heif_image_get_height(ctx.image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(ctx.image, heif_channel_interleaved, &stride);
    if (!plane || iw < 1 || ih < 1 || !sizeAccepted(uint64_t(iw), uint64_t(ih)) || stride < iw * 4) return false;
    pixels.resize(size_t(iw) * size_t(ih));
    for (int y = 0; y < ih; ++y) {
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < iw; ++x) pixels[size_t(y) * size_t(iw) + size_t(x)] = premultiplied(row + 4 * x);
    }
    width = uint32_t(iw);
    height = uint32_t(ih);
    return true;
}

}  // namespace

bool Image::recognises(const std::string& path) {
    File file(platform::file::OpenRegularFile(path.c_str(), "rb"));
    if (!file) return false;
    uint8_t head[16];
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    return isPng(head, n) || isJpeg(head, n) || heif_check_filetype(head, int(n)) == heif_filetype_yes_supported;
}

std::shared_ptr<const Image> Image::load(const std::string& path, double scale) { return loadCovering(path, 0, 0, scale); }

std::shared_ptr<const Image> Image::loadCovering(const std::string& path, int minWidth, int minHeight, double scale) {
    // Only a regular file is read: a FIFO named by the caller would block for ever.
    File file(platform::file::OpenRegularFile(path.c_str(), "rb"));
    if (!file) return nullptr;
    uint8_t head[16];
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;

    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ImageOrientation orientation = ImageOrientation::kUp;
    if (isPng(head, n)) {
        if (!decodePng(file.get(), width, height, pixels)) return nullptr;
    } else {
        const bool jpeg = isJpeg(head, n);
        if (!jpeg && heif_check_filetype(head, int(n)) != heif_filetype_yes_supported) return nullptr;
        // A compressed picture is never larger than the decoded size allowed.
        std::vector<uint8_t> data;
        if (!readAll(file.get(), kMaxBytes, data)) return nullptr;
        if (jpeg) {
            orientation = jpegOrientation(data.data(), data.size());
            const bool sideways = orientation == ImageOrientation::kLeft || orientation == ImageOrientation::kRight ||
                                  orientation == ImageOrientation::kLeftMirrored ||
                                  orientation == ImageOrientation::kRightMirrored;
            if (!decodeJpeg(data, sideways ? minHeight : minWidth, sideways ? minWidth : minHeight, width, height, pixels))
                return nullptr;
        } else if (!decodeHeif(data, width, height, pixels)) {
            return nullptr;
        }
    }
    std::shared_ptr<Image> image(new Image());
    image->width_ = int(width);
    image->height_ = int(height);
    image->scale_ = usableScale(scale);
    image->orientation_ = orientation;
    image->pixels_ = std::move(pixels);
    return image;
}

std::shared_ptr<const Image> Image::fromPixels(int width, int height, std::vector<uint32_t> pixels, double scale) {
    if (width < 1 || height < 1 || uint32_t(width) > kMaxSide || uint32_t(height) > kMaxSide) return nullptr;
    if (pixels.size() != size_t(width) * size_t(height)) return nullptr;
    std::shared_ptr<Image> image(new Image());
    image->width_ = width;
    image->height_ = height;
    image->scale_ = usableScale(scale);
    image->pixels_ = std::move(pixels);
    return image;
}

}  // namespace platform::ui
