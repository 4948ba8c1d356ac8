/*
 * Loads, saves, copies, flips, recolours and draws on uncompressed images held top row first with
 * no row padding, unlike the padded rows of a BMP file. Functions that fill an image drop its
 * earlier buffer through one helper, which frees it only when `ownsData` is set, so an image must
 * be initialised before its first use. Both writers, to a file and to memory, share one encoder.
 * The drawing calls end in one clipped pixel write, and the recolouring calls work on a luma plane
 * followed by interleaved chroma, using the integer colour conversion defined here.
 */
#include "face/beauty/image/SimpleBmpImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "face/LittleEndian.h"
#include "face/beauty/image/YccConvert.h"

namespace simple_bmp {
namespace {

namespace le = zelko_face_library::le;

// Sides above this are refused when reading: the pixel count must stay far inside 31 bits.
constexpr int64_t kMaxSide = 1 << 15;

// Ties the file's lifetime to its scope, so the many early returns of LoadBmp and SaveBmp need no
// close of their own.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bytes of one row in memory, without padding; any remainder of bitCount / 8 is dropped.
int64_t RowBytes(int width, int bitCount) { return static_cast<int64_t>(width) * (bitCount / 8); }
// Bytes of one row in the file, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits,
// which gives 16 bytes against 15 in memory.
int64_t PaddedRow(int width, int bitCount) { return ((static_cast<int64_t>(bitCount) * width + 31) / 32) * 4; }
// The 54 header bytes are followed by 256 palette entries of 4 bytes at 8 bits (54 + 1024 = 1078),
// or by 16 bytes holding the three channel masks at 16 bits.
int DataOffset(int bitCount) { return bitCount == 8 ? 1078 : bitCount == 16 ? 70 : 54; }

// A borrowed buffer is only forgotten, not freed. Width, height and depth keep their old values,
// so `data` and `valid` are what tell that the image is empty.
void FreeOwned(SimpleBmpImage_tag* img) {
    if (img->ownsData && img->data) std::free(img->data);
    img->data = nullptr;
    img->valid = 0;
    img->ownsData = 0;
}

// Stores the low byte first whatever the byte order of the host, as the BMP header requires.
void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The whole file image of `img`, or empty when it cannot be written.
std::vector<unsigned char> Encode(const SimpleBmpImage_tag* img) {
    if (img == nullptr || img->data == nullptr || img->width < 1 || img->height < 1 ||
        (img->bitCount != 8 && img->bitCount != 16 && img->bitCount != 24 && img->bitCount != 32)) {
        return {};
    }
    const int offset = DataOffset(img->bitCount);
    const int64_t padded = PaddedRow(img->width, img->bitCount), row = RowBytes(img->width, img->bitCount);
    const int64_t size = offset + padded * img->height;
    // The size must also fit the int that BmpCreateSaveToMem reports, hence the signed limit
    // although the header field is unsigned.
    if (size > std::numeric_limits<int32_t>::max()) return {};
    // Zero filling supplies the header fields not set below, the palette's fourth bytes and the
    // padding at the end of each row.
    std::vector<unsigned char> out(static_cast<size_t>(size), 0);
    unsigned char* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<uint32_t>(size));
    Put32(h + 10, static_cast<uint32_t>(offset));
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<uint32_t>(img->width));
    Put32(h + 22, static_cast<uint32_t>(img->height));
    Put16(h + 26, 1);
    Put16(h + 28, static_cast<uint32_t>(img->bitCount));
    // Compression 3 announces explicit channel masks, which are written after the header; the
    // other depths use 0, plain pixels.
    Put32(h + 30, img->bitCount == 16 ? 3 : 0);
    if (img->bitCount == 8) {
        // An identity gray palette: index i shows as the colour (i, i, i).
        for (int i = 0; i < 256; ++i) h[54 + 4 * i] = h[55 + 4 * i] = h[56 + 4 * i] = static_cast<unsigned char>(i);
    } else if (img->bitCount == 16) {
        Put32(h + 54, 0xF800);
        Put32(h + 58, 0x07E0);
        Put32(h + 62, 0x001F);
    }
    for (int r = 0; r < img->height; ++r) {
        // A positive height means the file starts with the bottom row, so with 3 rows memory row 0
        // lands in file row 2.
        std::memcpy(h + offset + (img->height - 1 - r) * padded, img->data + r * row, static_cast<size_t>(row));
    }
    return out;
}

// Paints one pixel in the image's depth: (c2, c1, c0) in memory order at 24 bits, 255 at 8 bits.
void Paint(SimpleBmpImage_tag* img, int x, int y, unsigned char c0, unsigned char c1, unsigned char c2) {
    // Clips every drawing call to the image. At 16 and 32 bits neither branch below applies and
    // the pixel stays as it is.
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
    if (img->bitCount == 24) {
        unsigned char* p = img->data + (static_cast<size_t>(y) * img->width + x) * 3;
        p[0] = c2;
        p[1] = c1;
        p[2] = c0;
    } else if (img->bitCount == 8) {
        img->data[static_cast<size_t>(y) * img->width + x] = 255;
    }
}

bool Drawable(const SimpleBmpImage_tag* img) { return img && img->data && img->valid && img->width > 0 && img->height > 0; }

}  // namespace

int LoadBmp(SimpleBmpImage_tag* img, const char* path) {
    if (img == nullptr || path == nullptr) return -1;
    // The old pixels go before the file is looked at, so any failure after this point leaves the
    // image empty.
    FreeOwned(img);
    struct stat st;
    // Only a regular file has a length that the bounds test on the pixel data can rely on.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    File f(std::fopen(path, "rb"));
    if (!f) return -1;
    const int64_t fileLength = st.st_size;
    unsigned char head[54];
    if (fileLength < 54 || std::fread(head, 1, 54, f.get()) != 54) return -1;
    if (head[0] != 'B' || head[1] != 'M') return -1;
    const int64_t offset = le::U32(head + 10);
    const int64_t infoSize = le::U32(head + 14);
    const int64_t width = le::I32(head + 18);
    const int64_t rawHeight = le::I32(head + 22);
    const int bits = le::U16(head + 28);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    // Zero and negative widths are refused, but a negative height is valid and marks a file stored
    // top row first.
    if (infoSize < 40 || width < 1 || width > kMaxSide || rawHeight == 0 || rawHeight < -kMaxSide || rawHeight > kMaxSide) return -1;
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    const int64_t padded = PaddedRow(static_cast<int>(width), bits), row = RowBytes(static_cast<int>(width), bits);
    // The offset is compared with the length first, so the subtraction cannot go negative. As an
    // unpadded row is never longer than a padded one, passing this test also keeps the allocation
    // below the file's length.
    if (offset < 14 + infoSize || offset > fileLength || padded * height > fileLength - offset) return -1;

    unsigned char* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(row * height)));
    if (data == nullptr) return -1;
    for (int64_t r = 0; r < height; ++r) {
        // Maps memory row r to its place in the file; bottom-up files are read from their end, so
        // the result is top row first either way.
        const int64_t fileRow = rawHeight > 0 ? height - 1 - r : r;
        if (std::fseek(f.get(), static_cast<long>(offset + fileRow * padded), SEEK_SET) != 0 ||
            std::fread(data + r * row, 1, static_cast<size_t>(row), f.get()) != static_cast<size_t>(row)) {
            std::free(data);
            return -1;
        }
    }
    // The image is filled in only after every row has been read, so a short read never leaves it
    // half loaded.
    img->data = data;
    img->width = static_cast<int>(width);
    img->height = static_cast<int>(height);
    img->bitCount = bits;
    img->valid = 1;
    img->ownsData = 1;
    return 0;
}

// Returns 1 on success and 0 on failure, unlike LoadBmp. Encoding comes before opening, because
// opening truncates: an image that cannot be encoded leaves an existing file untouched.
int SaveBmp(const char* path, SimpleBmpImage_tag* img) {
    if (path == nullptr || path[0] == '\0') return 0;
    const std::vector<unsigned char> bytes = Encode(img);
    if (bytes.empty()) return 0;
    File f(std::fopen(path, "wb+"));
    if (!f) return 0;
    return std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() ? 1 : 0;
}

// Returns the byte count, or -1. `*out` must be null or a malloc block on entry, since it is freed
// first; the caller releases the new block with ReleaseMem.
int BmpCreateSaveToMem(unsigned char** out, int* size, SimpleBmpImage_tag* img) {
    if (out == nullptr || size == nullptr) return -1;
    ReleaseMem(out);
    const std::vector<unsigned char> bytes = Encode(img);
    if (bytes.empty()) return -1;
    *out = CreateMem(static_cast<int>(bytes.size()));
    if (*out == nullptr) return -1;
    std::memcpy(*out, bytes.data(), bytes.size());
    *size = static_cast<int>(bytes.size());
    return *size;
}

// Needs width, height and bitCount set, and any old buffer released, because `data` is
// overwritten. Success shows in `data`, which is null for an empty or too large size or a failed
// allocation; the pixels are uninitialised.
bool CreateImageMem(SimpleBmpImage_tag& img) {
    const int64_t size = static_cast<int64_t>(img.height) * RowBytes(img.width, img.bitCount);
    img.data = size > 0 && size <= std::numeric_limits<int32_t>::max()
                   ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)))
                   : nullptr;
    img.valid = 1;
    img.ownsData = 1;
    return true;
}

// Returns -1 and changes nothing for a borrowed buffer or one already released.
int ReleaseBmpImage(SimpleBmpImage_tag* img) {
    if (img == nullptr || img->ownsData != 1 || img->data == nullptr) return -1;
    std::free(img->data);
    img->data = nullptr;
    img->valid = 0;
    return 0;
}

unsigned char* CreateMem(int size) { return size > 0 ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size))) : nullptr; }

void ReleaseMem(unsigned char** block) {
    if (block && *block) {
        std::free(*block);
        *block = nullptr;
    }
}

// Borrows `data` without copying, so the buffer must outlive its use through the image and is
// still the caller's to free.
int BmpInitWithPtr(SimpleBmpImage_tag* img, unsigned char* data, int width, int height, int bitCount) {
    if (img == nullptr || data == nullptr || width < 1 || height < 1) return -1;
    FreeOwned(img);
    img->data = data;
    img->width = width;
    img->height = height;
    img->bitCount = bitCount;
    img->valid = 1;
    img->ownsData = 0;
    return 0;
}

int BmpInitWithData(SimpleBmpImage_tag* img, const unsigned char* data, int width, int height, int bitCount) {
    // Depths below 8 would make bitCount / 8 zero and the row empty.
    if (img == nullptr || data == nullptr || width < 1 || height < 1 || bitCount < 8) return -1;
    const int64_t size = static_cast<int64_t>(height) * RowBytes(width, bitCount);
    if (size > std::numeric_limits<int32_t>::max()) return -1;
    // Reuse demands ownership, so a buffer borrowed through BmpInitWithPtr is replaced and not
    // written over.
    const bool reuse = img->ownsData && img->data && img->width == width && img->height == height && img->bitCount == bitCount;
    if (!reuse) {
        unsigned char* fresh = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        if (fresh == nullptr) return -1;
        // The old buffer is freed only once the new one exists, so a failed allocation leaves the
        // image unchanged.
        FreeOwned(img);
        img->data = fresh;
    }
    std::memcpy(img->data, data, static_cast<size_t>(size));
    img->width = width;
    img->height = height;
    img->bitCount = bitCount;
    img->valid = 1;
    img->ownsData = 1;
    return 0;
}

// Returns -1 for an unusable source and -2 when there is no memory or nothing to copy; in both
// cases `dst` is unchanged.
int BmpImageClone(SimpleBmpImage_tag* dst, const SimpleBmpImage_tag* src) {
    if (dst == nullptr || src == nullptr || !src->valid || src->data == nullptr) return -1;
    if (dst == src) return 0;
    const int64_t size = static_cast<int64_t>(src->height) * RowBytes(src->width, src->bitCount);
    unsigned char* copy = size > 0 ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size))) : nullptr;
    if (copy == nullptr) return -2;
    std::memcpy(copy, src->data, static_cast<size_t>(size));
    FreeOwned(dst);
    *dst = *src;
    // The struct assignment also copied the source's pointer and ownership flag; without these
    // resets both images would refer to one buffer.
    dst->data = copy;
    dst->ownsData = 1;
    dst->valid = 1;
    return 0;
}

int BmpRGB2Gray(SimpleBmpImage_tag* dst, const SimpleBmpImage_tag* src) {
    if (dst == nullptr || src == nullptr || !src->valid || src->data == nullptr || dst == src) return -1;
    // A gray `dst` of the right size is written in place, even when its buffer is borrowed.
    const bool fits = dst->valid && dst->data && dst->width == src->width && dst->height == src->height && dst->bitCount == 8;
    if (!fits) {
        FreeOwned(dst);
        dst->width = src->width;
        dst->height = src->height;
        dst->bitCount = 8;
        CreateImageMem(*dst);
        if (dst->data == nullptr) {
            dst->valid = 0;
            return -1;
        }
    }
    const size_t n = static_cast<size_t>(src->width) * src->height;
    const unsigned char* s = src->data;
    switch (src->bitCount) {
        case 32:
            for (size_t i = 0; i < n; ++i, s += 4)
                dst->data[i] = static_cast<unsigned char>(0.299 * s[2] + (0.587 * s[1] + 0.114 * s[0]));
            break;
        case 24:
            // The 16-bit weights sum to 65536, so white stays exact: 255 x 65536 >> 16 = 255. Red
            // is the third byte of a pixel, blue the first.
            for (size_t i = 0; i < n; ++i, s += 3)
                dst->data[i] = static_cast<unsigned char>((19595 * s[2] + 38470 * s[1] + 7471 * s[0]) >> 16);
            break;
        case 8: std::memcpy(dst->data, s, n); break;
        default: break;
    }
    dst->valid = 1;
    return 0;
}

bool BGR2Gray(unsigned char* dst, const unsigned char* src, int width, int height) {
    if (dst == nullptr || src == nullptr || width < 1 || height < 1) return false;
    const size_t n = static_cast<size_t>(width) * height;
    // `dst` may be `src` itself: byte i is written after pixel i is read and never lies beyond
    // that pixel's first byte, 3i.
    for (size_t i = 0; i < n; ++i, src += 3) dst[i] = static_cast<unsigned char>(0.299 * src[2] + (0.587 * src[1] + 0.114 * src[0]));
    return true;
}

bool FlipImageVertical(unsigned char* dst, const unsigned char* src, int width, int height, int channels, int dstChannels) {
    if (dst == nullptr || src == nullptr || (channels != 1 && channels != 3) || channels != dstChannels || width < 1 ||
        height < 1) {
        return false;
    }
    const size_t row = static_cast<size_t>(width) * channels;
    // In place, rows are swapped in pairs through one spare row. With 5 rows, 0 and 4 then 1 and 3
    // change places and row 2 stays.
    if (dst == src) {
        std::vector<unsigned char> tmp(row);
        for (int r = 0; r < height / 2; ++r) {
            unsigned char* a = dst + r * row;
            unsigned char* b = dst + (height - 1 - r) * row;
            std::memcpy(tmp.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, tmp.data(), row);
        }
        return true;
    }
    for (int r = 0; r < height; ++r) std::memcpy(dst + r * row, src + (height - 1 - r) * row, row);
    return true;
}

// All four sides are pixel indices, right and bottom included: at width 10, left may be 0 to 8 and
// right 1 to 9.
bool BmpValidRect(tagDRAW_RECT rect, int width, int height) {
    return rect.left >= 0 && rect.left < width - 1 && rect.top >= 0 && rect.top < height - 1 && rect.right > 0 &&
           rect.right < width && rect.bottom > 0 && rect.bottom < height;
}

int BmpDrawHLine(SimpleBmpImage_tag* img, int x0, int x1, int y, int thickness, unsigned char c0, unsigned char c1,
                 unsigned char c2) {
    if (!Drawable(img) || thickness < 0) return 0;
    // Half the thickness goes to each side, so 0 and 1 paint one row while 2 and 3 paint three.
    // The 64-bit sums keep extreme positions from overflowing before they are clipped.
    const int64_t top = static_cast<int64_t>(y) - thickness / 2, bottom = static_cast<int64_t>(y) + thickness / 2;
    for (int64_t r = std::max<int64_t>(top, 0); r <= std::min<int64_t>(bottom, img->height - 1); ++r)
        for (int64_t c = std::max(x0, 0); c <= std::min(x1, img->width - 1); ++c) Paint(img, static_cast<int>(c), static_cast<int>(r), c0, c1, c2);
    return 0;
}

int BmpDrawVLine(SimpleBmpImage_tag* img, int y0, int y1, int x, int thickness, unsigned char c0, unsigned char c1,
                 unsigned char c2) {
    if (!Drawable(img) || thickness < 0) return 0;
    const int64_t left = static_cast<int64_t>(x) - thickness / 2, right = static_cast<int64_t>(x) + thickness / 2;
    for (int64_t r = std::max(y0, 0); r <= std::min(y1, img->height - 1); ++r)
        for (int64_t c = std::max<int64_t>(left, 0); c <= std::min<int64_t>(right, img->width - 1); ++c) Paint(img, static_cast<int>(c), static_cast<int>(r), c0, c1, c2);
    return 0;
}

int BmpDrawRect(SimpleBmpImage_tag* img, tagDRAW_RECT rect, int thickness, unsigned char c0, unsigned char c1,
                unsigned char c2) {
    // A rectangle that does not fit is refused whole, whereas the line functions clip.
    if (!Drawable(img) || !BmpValidRect(rect, img->width, img->height)) return -1;
    BmpDrawHLine(img, rect.left, rect.right, rect.top, thickness, c0, c1, c2);
    BmpDrawHLine(img, rect.left, rect.right, rect.bottom, thickness, c0, c1, c2);
    BmpDrawVLine(img, rect.top, rect.bottom, rect.left, thickness, c0, c1, c2);
    BmpDrawVLine(img, rect.top, rect.bottom, rect.right, thickness, c0, c1, c2);
    return 0;
}

int BmpDrawPoint(SimpleBmpImage_tag* img, int row, int column, int halfLength, int thickness, unsigned char c0,
                 unsigned char c1, unsigned char c2) {
    if (!Drawable(img)) return 0;
    // A centre outside the image moves to the nearest border pixel, so the cross still shows
    // there.
    row = std::clamp(row, 0, img->height - 1);
    column = std::clamp(column, 0, img->width - 1);
    const int h = std::max(halfLength, 0);
    BmpDrawHLine(img, std::max(column - h, 0), std::min(column + h, img->width - 1), row, thickness, c0, c1, c2);
    BmpDrawVLine(img, std::max(row - h, 0), std::min(row + h, img->height - 1), column, thickness, c0, c1, c2);
    return 0;
}

// Weights are in 1/1024. Those of y sum to 1024 and those of cb and cr to 0, and 131072 is 128 x
// 1024, so any gray v gives (v, 128, 128). Pure red gives (76, 84, 255).
void rgb_to_ycc(int r, int g, int b, int* y, int* cb, int* cr) {
    *y = std::min((306 * r + 601 * g + 117 * b) >> 10, 255);
    *cb = std::clamp((512 * b - 339 * g - 173 * r + 131072) >> 10, 0, 255);
    *cr = std::clamp((512 * r - 429 * g - 83 * b + 131072) >> 10, 0, 255);
}

// The constants take out the chroma centre of 128. The shifts round down, negative sums included,
// so y = 100 with neutral chroma gives (100, 99, 99).
void ycc_to_rgb(int y, int cb, int cr, int* r, int* g, int* b) {
    *r = std::clamp(y + ((1436 * cr) >> 10) - 179, 0, 255);
    *g = std::clamp(y + ((-352 * cb - 731 * cr) >> 10) + 135, 0, 255);
    *b = std::clamp(y + ((1815 * cb) >> 10) - 227, 0, 255);
}

void BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* yuv, int uvOrder) {
    // Chroma rows hold (width / 2) x 2 bytes.
    face_image_detail::BgrToYcc420sp(bgr, width, height, yuv, (width / 2) * 2, uvOrder == 0);
}

// Uses the same chroma row length as BGR24_to_YUV420SP, 4 bytes at width 5; the two must change
// together.
void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int uvOrder) {
    face_image_detail::Ycc420spToBgr(yuv, width, height, bgr, (width / 2) * 2, uvOrder == 0);
}

namespace {

// Writes the colour's chroma pair into each 2 x 2 block chosen by `take`.
template <typename Take>
void PaintChroma(unsigned char* yuv, const unsigned char* mask, int width, int height, int cb, int cr, int uvOrder, Take take) {
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    const unsigned char first = static_cast<unsigned char>(uvOrder == 0 ? cb : cr);
    const unsigned char second = static_cast<unsigned char>(uvOrder == 0 ? cr : cb);
    // Only complete 2 x 2 blocks are visited; an odd last row or column gets no chroma of its own.
    for (int r = 0; r + 1 < height; r += 2) {
        for (int c = 0; c + 1 < width; c += 2) {
            const unsigned char* m0 = mask + static_cast<size_t>(r) * width + c;
            if (!take(m0, m0 + width)) continue;
            // Two columns share one two-byte pair, so the even column c is also the byte offset:
            // at width 8, the block at row 2, column 4 has its pair at 8 + 4 = 12.
            unsigned char* pair = uv + static_cast<size_t>(r / 2) * width + c;
            pair[0] = first;
            pair[1] = second;
        }
    }
}

}  // namespace

// Moves the masked area's mean luma towards the colour's by a gamma curve, which keeps light and
// dark detail, then replaces the chroma.
void ResetColor(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r, unsigned char g,
                unsigned char b, int uvOrder) {
    if (yuv == nullptr || mask == nullptr || width < 1 || height < 1) return;
    int Y, cb, cr;
    rgb_to_ycc(r, g, b, &Y, &cb, &cr);
    const size_t n = static_cast<size_t>(width) * height;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        // The mask is a yes or no: any nonzero value counts fully.
        if (mask[i]) sum += yuv[i], ++count;
    }
    if (count == 0) return;
    const float mean = static_cast<float>(sum / static_cast<double>(count));
    // A mean of 0 or 255 gives no exponent: the shading stays as it is and only chroma changes.
    if (mean > 0.0f && mean < 255.0f) {
        // The exponent that carries the mean to Y: mean 51 and Y 102 give log 0.4 / log 0.2, about
        // 0.57. A Y of 0 gives infinity, which the limit below turns into 3.
        double gamma = std::log(Y / 255.0) / std::log(mean / 255.0);
        if (gamma > 2.0) gamma = 3.0;
        if (gamma < 0.5) gamma = 0.33;
        const float gf = static_cast<float>(gamma);
        for (size_t i = 0; i < n; ++i) {
            if (mask[i]) yuv[i] = static_cast<unsigned char>(std::min(255.0f, std::pow(yuv[i] / 255.0f, gf) * 255.0f));
        }
    }
    // The top left mask pixel alone decides for its block.
    PaintChroma(yuv, mask, width, height, cb, cr, uvOrder, [](const unsigned char* top, const unsigned char*) { return top[0] != 0; });
}

// Sets one flat luma in place of ResetColor's curve, so shading under the mask is lost.
void ResetColorLineLash(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                        unsigned char g, unsigned char b, int uvOrder) {
    if (yuv == nullptr || mask == nullptr || width < 1 || height < 1) return;
    int Y, cb, cr;
    rgb_to_ycc(r, g, b, &Y, &cb, &cr);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
        if (mask[i]) yuv[i] = static_cast<unsigned char>(Y);
    }
    // One masked pixel of the four is enough, so a line a single pixel wide takes the colour
    // wherever it crosses a block.
    PaintChroma(yuv, mask, width, height, cb, cr, uvOrder, [](const unsigned char* top, const unsigned char* bottom) {
        return top[0] || top[1] || bottom[0] || bottom[1];
    });
}

}  // namespace simple_bmp
