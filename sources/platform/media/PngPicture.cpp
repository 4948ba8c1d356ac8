// PNG pictures, by libpng: the header, and the rows read one by one into the size asked (an
// interlaced picture's passes whole, then scaled down), its iCCP profile converting the colours
// (PictureDecoder.h says what is decoded).
#include <png.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/media/PictureBuffer.h"
#include "platform/media/PictureCodec.h"
#include "platform/media/PictureColour.h"

namespace platform::media::picture {

namespace {
namespace png_picture {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// What a streamed read makes: the rows of the picture averaged in blocks of k x k.
struct PngRows {
    int width = 0, height = 0;  // the file's
    bool interlaced = false;
    int block = 1;
    Size out;
    std::vector<uint8_t> row;        // one row as read, RGBA
    std::vector<uint64_t> sums;      // per output pixel of the row under way: B, G, R, A sums
    std::vector<uint32_t> whole;     // an interlaced picture, whole (its passes fill it in)
    std::vector<png_bytep> wholeRows;
    std::vector<uint32_t>* pixels = nullptr;
    // A picture that may be translucent, with a profile: its rows' colours are converted as they
    // are read, straight, before they are premultiplied (`straight` holds one row's words).
    const ColourConversion* colour = nullptr;
    std::vector<uint32_t> straight;
};

// One straight sample of red, green, blue and alpha as a straight ARGB32 word.
inline uint32_t straightWord(const uint8_t* rgba) {
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

// Reads the header and sets the transformations to 8-bit RGBA. False on a libpng error.
bool pngReadHeader(PngReader& r, std::FILE* file, PngRows& rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    rows.width = int(std::min<png_uint_32>(w, 1u << 30));
    rows.height = int(std::min<png_uint_32>(h, 1u << 30));
    rows.interlaced = interlace != PNG_INTERLACE_NONE;
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_gray_to_rgb(r.png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    return true;
}

// Adds one read row (RGBA) to the block sums; writes out a row of blocks when it is complete.
void pngTakeRow(PngRows& rows, const uint8_t* rgba, int y) {
    const int k = rows.block;
    uint64_t* sums = rows.sums.data();
    if (rows.colour) {
        for (int x = 0; x < rows.width; ++x) rows.straight[size_t(x)] = straightWord(rgba + 4 * size_t(x));
        convertStraightToSrgb(*rows.colour, rows.straight.data(), rows.straight.size());
    }
    for (int x = 0; x < rows.width; ++x) {
        const uint8_t* p = rgba + 4 * size_t(x);
        const uint32_t c = rows.colour ? rows.straight[size_t(x)] : 0;
        const uint32_t word = rows.colour ? premultiplied(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c >> 24)
                                          : premultiplied(p[0], p[1], p[2], p[3]);
        uint64_t* s = sums + 4 * size_t(x / k);
        s[0] += word & 0xFF;
        s[1] += word >> 8 & 0xFF;
        s[2] += word >> 16 & 0xFF;
        s[3] += word >> 24;
    }
    if ((y + 1) % k != 0 && y + 1 != rows.height) return;
    const int oy = y / k;
    const int blockRows = y - oy * k + 1;
    uint32_t* out = rows.pixels->data() + size_t(oy) * size_t(rows.out.w);
    for (int ox = 0; ox < rows.out.w; ++ox) {
        const uint64_t n = uint64_t(std::min(k, rows.width - ox * k)) * uint64_t(blockRows);
        const uint64_t* s = sums + 4 * size_t(ox);
        auto avg = [n](uint64_t v) { return uint32_t((v + n / 2) / n); };
        out[ox] = avg(s[3]) << 24 | avg(s[2]) << 16 | avg(s[1]) << 8 | avg(s[0]);
    }
    std::fill(rows.sums.begin(), rows.sums.end(), uint64_t(0));
}

// Reads the rows (one pass, or every pass of an interlaced picture into `whole`). False on a
// libpng error (a cut-off or damaged file). Nothing with a destructor lives in this frame: libpng
// leaves it by longjmp.
bool pngReadRows(PngReader& r, PngRows& rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(rows.width) * 4) png_error(r.png, "unexpected row size");
    if (rows.interlaced) {
        // The passes fill in a picture whole: rows of RGBA bytes, made premultiplied words after.
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < rows.height; ++y) png_read_row(r.png, rows.wholeRows[size_t(y)], nullptr);
    } else {
        for (int y = 0; y < rows.height; ++y) {
            png_read_row(r.png, rows.row.data(), nullptr);
            pngTakeRow(rows, rows.row.data(), y);
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

PictureError pngInfoFrom(PngReader& r, std::FILE* file, PngRows& rows, PictureInfo* info, std::string* why) {
    // The size first, from the IHDR chunk that every PNG begins with: libpng reads on to the
    // picture data before it tells it.
    uint8_t head[24];
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        std::fseek(file, 0, SEEK_SET) != 0)
        return corrupt(why, "PNG");
    const auto be32 = [](const uint8_t* p) {
        return int64_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
    };
    info->format = PictureFormat::kPng;
    info->width = int(std::min<int64_t>(be32(head + 16), INT32_MAX));
    info->height = int(std::min<int64_t>(be32(head + 20), INT32_MAX));
    if (!sourceSizeAccepted(be32(head + 16), be32(head + 20))) return tooLarge(why, be32(head + 16), be32(head + 20));
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!r.png) return fail(why, PictureError::kCorrupt, "the PNG decoder cannot be made");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return fail(why, PictureError::kCorrupt, "the PNG decoder cannot be made");
    // The chunks before the picture data (profiles, texts) are held within a bound.
    png_set_chunk_malloc_max(r.png, 8u << 20);
    if (!pngReadHeader(r, file, rows)) return corrupt(why, "PNG");
    info->width = rows.width;
    info->height = rows.height;
    info->orientation = PictureOrientation::kUp;
    if (!sourceSizeAccepted(rows.width, rows.height)) return tooLarge(why, rows.width, rows.height);
    return PictureError::kNone;
}

// The ICC profile of an RGB picture's iCCP chunk (libpng has checked it against the picture's
// colours); empty when there is none, or when an sRGB chunk says the picture is sRGB.
std::span<const uint8_t> pngIccProfile(PngReader& r) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!(png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_COLOR) || png_get_valid(r.png, r.info, PNG_INFO_sRGB) ||
        png_get_iCCP(r.png, r.info, &name, &compression, &profile, &length) != PNG_INFO_iCCP || !profile)
        return {};
    return {profile, length};
}

PictureError decodePng(std::FILE* file, int minW, int minH, DecodedPicture* out, std::string* why) {
    PngReader r;
    PngRows rows;
    if (const PictureError e = pngInfoFrom(r, file, rows, &out->info, why); e != PictureError::kNone) return e;
    const int W = rows.width, H = rows.height;
    const Size ask = storedRequest(minW, minH, PictureOrientation::kUp);
    // An opaque picture's colours are converted once decoded (at the size decoded); one that may
    // be translucent has them converted straight, as they are read.
    const std::shared_ptr<const ColourConversion> colour = colourFromIcc(pngIccProfile(r));
    const bool translucent = (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_ALPHA) ||
                             png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    if (translucent) rows.colour = colour.get();
    if (rows.interlaced) {
        // The passes need the whole picture: it is decoded whole, then scaled down at once.
        if (int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
        rows.whole.assign(size_t(W) * size_t(H), 0);
        rows.wholeRows.resize(size_t(H));
        for (int y = 0; y < H; ++y)
            rows.wholeRows[size_t(y)] = reinterpret_cast<png_bytep>(rows.whole.data() + size_t(y) * size_t(W));
        noteBytes(rows.whole.size() * 4);
    } else {
        // Whole blocks of k x k rows and columns, the largest that still cover the size asked.
        int k = ask.w >= 1 ? std::max(1, std::min(W / ask.w, H / ask.h)) : 1;
        auto blocks = [&](int kk) { return Size{(W + kk - 1) / kk, (H + kk - 1) / kk}; };
        if (ask.w < 1 && blocks(1).pixels() > kMaxPicturePixels) return tooLargeWhole(why, W, H);
        while (blocks(k).pixels() > kMaxPicturePixels) ++k;
        rows.block = k;
        rows.out = blocks(k);
        rows.row.assign(size_t(W) * 4, 0);
        rows.sums.assign(size_t(rows.out.w) * 4, 0);
        if (rows.colour) rows.straight.assign(size_t(W), 0);
        out->pixels.assign(size_t(rows.out.pixels()), 0);
        rows.pixels = &out->pixels;
        noteBytes(out->pixels.size() * 4 + rows.row.size() + rows.sums.size() * 8);
    }
    if (!pngReadRows(r, rows)) {
        out->pixels.clear();
        return corrupt(why, "PNG");
    }
    if (rows.interlaced) {
        for (uint32_t& p : rows.whole) {
            const auto* b = reinterpret_cast<const uint8_t*>(&p);
            p = rows.colour ? straightWord(b) : premultiplied(b[0], b[1], b[2], b[3]);
        }
        if (rows.colour) {
            convertStraightToSrgb(*rows.colour, rows.whole.data(), rows.whole.size());
            premultiplyWords(rows.whole.data(), rows.whole.size());
        }
        const Size to = withinLimit(coverSize(W, H, ask), W, H);
        if (to.w == W && to.h == H) {
            out->pixels = std::move(rows.whole);
        } else if (!scaleWords(rows.whole.data(), W, H, W * 4, to, out->pixels)) {
            return corrupt(why, "PNG");
        }
        rows.out = to;
    }
    if (!rows.colour) convertToSrgb(colour, out->pixels);
    out->width = rows.out.w;
    out->height = rows.out.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

PictureError readPngInfo(PictureInput& in, PictureInfo* info, std::string* why) {
    PngReader r;
    PngRows rows;
    return pngInfoFrom(r, in.file.get(), rows, info, why);
}

PictureError decodePngPicture(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why) {
    return decodePng(in.file.get(), request.minWidth, request.minHeight, out, why);
}

}  // namespace png_picture
}  // namespace

const PictureCodec kPngCodec{PictureFormat::kPng, png_picture::readPngInfo, png_picture::decodePngPicture};

}  // namespace platform::media::picture
