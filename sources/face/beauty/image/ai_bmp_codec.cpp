/*
 * Builds image records and moves them to and from BMP files, with a few integer colour converters
 * beside them. The 4:2:0 types get their header and buffer here, while the other types go through
 * the matrix functions and are then marked as images. The reference field says whether a record
 * owns its pixels, and replacing the data depends on it. The reader loads a whole file, checks the
 * header against the file's length and then decodes rows; the writer assembles the complete file
 * in memory before it opens the target.
 */
#include "face/beauty/image/ai_bmp_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "face/LittleEndian.h"
#include "face/beauty/image/YccConvert.h"
#include "face/beauty/image/ai_image_color_space.h"

namespace zelko_codec {

int FUNCTION_RgbLimit(int v) { return std::clamp(v, 0, 255); }

// The luma weights sum to 1024, so white gives exactly 255. Each chroma row of weights sums to 0
// and 131072 is 128 x 1024, so any gray gives 128. Results are truncated: pure blue has Cb =
// 261632 >> 10 = 255.
void FUNCTION_rgb_to_ycc(int R, int G, int B, int& Y, int& Cb, int& Cr) {
    Y = std::min((306 * R + 601 * G + 117 * B) >> 10, 255);
    Cb = FUNCTION_RgbLimit((512 * B - 339 * G - 173 * R + 131072) >> 10);
    Cr = FUNCTION_RgbLimit((512 * R - 429 * G - 83 * B + 131072) >> 10);
}

// The constants 179, 135 and 227 take out the chroma offset of 128 after the shift. The shift
// rounds down, also for negative values, so Y = 100 with Cb = Cr = 128 gives R = 100 but G = B =
// 99: 1815 x 128 >> 10 is 226, one less than the 227 subtracted.
void FUNCTION_ycc_to_rgb(int Y, int Cb, int Cr, int& R, int& G, int& B) {
    R = FUNCTION_RgbLimit(Y + ((1436 * Cr) >> 10) - 179);
    G = FUNCTION_RgbLimit(Y + ((-731 * Cr - 352 * Cb) >> 10) + 135);
    B = FUNCTION_RgbLimit(Y + ((1815 * Cb) >> 10) - 227);
}

void FUNCTION_BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* out, int chromaOrder) {
    face_image_detail::BgrToYcc420sp(bgr, width, height, out, width, chromaOrder == 0);
}

void FUNCTION_YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaOrder) {
    face_image_detail::Ycc420spToBgr(yuv, width, height, bgr, width, chromaOrder == 0);
}

}  // namespace zelko_codec

namespace {

constexpr const char kSourcePath[] = "OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/image/ai_bmp_codec";
// Matrix element code of each image type.
constexpr int kTypeCode[15] = {16, 16, 0, 24, 24, 16, 16, 8, 17, 16, 16, 16, 16, 16, 255};

bool Is420(int type) { return type == 5 || type == 12 || type == 13; }

// The line argument is a literal chosen at each call and does not follow the position of the code,
// so moving code leaves the reported numbers as they are.
void Report(int code, int line) { ai_report_error(code, kSourcePath, line); }

// Header of a 4:2:0 image: strides, the single buffer size and the plane layout.
bool Fill420Header(ai_matrix* m, int width, int height, int type) {
    // Rounds up to a multiple of 4: widths 5 to 8 all give 8. This also makes the half stride of
    // the chroma planes a whole number.
    const int64_t stride = (static_cast<int64_t>(width) + 3) & ~int64_t{3};
    // The allocation takes an int size, so a frame whose buffer exceeds that range is refused
    // before the record is touched.
    if (stride * height * 3 / 2 > std::numeric_limits<int>::max()) return false;
    // Wipes data, plane pointers and reference as well, so a buffer that a reused record owns has
    // to be released before this runs.
    std::memset(m, 0, sizeof *m);
    m->kind = AI_KIND_IMAGE;
    m->type = static_cast<uint32_t>(kTypeCode[type]);
    m->rows = height;
    m->cols = width;
    m->planes = 1;
    m->stride0 = static_cast<int32_t>(stride);
    m->stride1 = m->stride2 = type == 5 ? static_cast<int32_t>(stride / 2) : 0;
    m->aligned = (stride % 16) == 0;
    m->elemBytes = 1;
    m->channels = 1;
    m->colorSpace = static_cast<uint32_t>(type);
    return true;
}

// For stride 8 and 5 rows this is 60 bytes: 40 of luma and 10 for each chroma plane, of which the
// two complete chroma rows use 8.
int64_t Buffer420Size(const ai_matrix* m) { return static_cast<int64_t>(m->stride0) * m->rows * 3 / 2; }

// Has to run after data is set, since the plane pointers are offsets from it. Types 12 and 13
// return early and keep the null pointers left by the header.
void Attach420Planes(ai_matrix* m) {
    if (m->colorSpace != 5) return;
    const int64_t ySize = static_cast<int64_t>(m->stride0) * m->rows;
    m->plane1 = m->data + ySize;
    m->plane2 = m->data + ySize + ySize / 4;
}

}  // namespace

ai_matrix* ai_create_image(int width, int height, int type) {
    if (width < 1 || height < 1 || type < 0 || type >= 15) {
        Report(AI_ERR_PARAM, 52);
        return nullptr;
    }
    if (Is420(type)) {
        // The new record needs no clearing here because Fill420Header wipes it. From this point on
        // each failure frees what was allocated so far.
        auto* m = static_cast<ai_matrix*>(ai_malloc(sizeof(ai_matrix)));
        if (m == nullptr) {
            Report(AI_ERR_MEMORY, 58);
            return nullptr;
        }
        if (!Fill420Header(m, width, height, type)) {
            ai_free(m);
            Report(AI_ERR_PARAM, 52);
            return nullptr;
        }
        m->data = static_cast<unsigned char*>(ai_malloc(static_cast<int>(Buffer420Size(m))));
        if (m->data == nullptr) {
            ai_free(m);
            Report(AI_ERR_MEMORY, 66);
            return nullptr;
        }
        // Marks the buffer as owned by the record; ai_set_image_data frees the old buffer only
        // when this is set.
        m->reference = 1;
        Attach420Planes(m);
        return m;
    }
    if (kTypeCode[type] >= 32) {  // type 14 has no element code to build a matrix from
        Report(AI_ERR_PARAM, 52);
        return nullptr;
    }
    // The matrix functions take rows before columns, the reverse of this function's width and
    // height.
    ai_matrix* m = ai_create_matrix(height, width, 1, kTypeCode[type]);
    if (m == nullptr) return nullptr;
    m->kind = AI_KIND_IMAGE;
    m->colorSpace = static_cast<uint32_t>(type);
    return m;
}

// Describes the layout without attaching pixels; ai_set_image_data does that and relies on the
// rows and strides set here. For 4:2:0 types the whole record is overwritten, so it may be
// uninitialised on entry.
int ai_set_image_header(ai_matrix* image, int width, int height, int type) {
    if (image == nullptr || width < 4 || height < 4 || type < 0 || type >= 15) {
        Report(AI_ERR_PARAM, 101);
        return AI_ERR_PARAM;
    }
    if (Is420(type)) {
        if (!Fill420Header(image, width, height, type)) {
            Report(AI_ERR_PARAM, 101);
            return AI_ERR_PARAM;
        }
        return AI_OK;
    }
    if (kTypeCode[type] >= 32 || ai_set_matrix_header(image, height, width, 1, kTypeCode[type]) != AI_OK) return AI_ERR_PARAM;
    image->kind = AI_KIND_IMAGE;
    image->colorSpace = static_cast<uint32_t>(type);
    return AI_OK;
}

int ai_set_image_data(ai_matrix* image, unsigned char* data, int64_t length) {
    if (image == nullptr || data == nullptr || length < 16 || image->kind != AI_KIND_IMAGE) {
        Report(AI_ERR_PARAM, 131);
        return AI_ERR_PARAM;
    }
    // The size comes from the header as it stands now, so a caller that wants its own stride must
    // store it before this call.
    const int64_t needed = Is420(static_cast<int>(image->colorSpace))
                               ? Buffer420Size(image)
                               : static_cast<int64_t>(image->rows) * image->stride0 * image->planes;
    if (length < needed) {
        Report(AI_ERR_DATA_LENGTH, 137);
        return AI_ERR_DATA_LENGTH;
    }
    // Frees the previous pixels only if the record owned them. Clearing reference afterwards keeps
    // a later call from freeing the caller's buffer.
    if (image->data && image->reference) ai_free(image->data);
    image->data = data;
    image->reference = 0;
    Attach420Planes(image);
    return AI_OK;
}

int ai_set_image_header_and_data(ai_matrix* image, int width, int height, int type, unsigned char* planes[3],
                                 const int strides[3]) {
    // Only the first plane and its stride are checked. For a 4:2:0 type the other two are stored
    // as given, so the caller answers for them.
    if (image == nullptr || planes == nullptr || planes[0] == nullptr || strides == nullptr || strides[0] < width) {
        Report(AI_ERR_PARAM, 160);
        return AI_ERR_PARAM;
    }
    const int rv = ai_set_image_header(image, width, height, type);
    if (rv != AI_OK) return rv;
    if (Is420(type)) {
        image->data = planes[0];
        image->plane1 = planes[1];
        image->plane2 = planes[2];
        // Replaces the strides computed by the header call, since the caller's planes may be
        // padded differently and need not lie in one buffer.
        image->stride0 = strides[0];
        image->stride1 = strides[1];
        image->stride2 = strides[2];
        image->reference = 0;
        return AI_OK;
    }
    // Must come before ai_set_image_data, which computes the needed length from stride0. With
    // stride 64 and height 4 both the length passed and the length needed for one plane are 256.
    image->stride0 = strides[0];
    return ai_set_image_data(image, planes[0], static_cast<int64_t>(strides[0]) * height);
}

namespace {

// Closes the file on each of the early returns of the reader and writer.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file for reading; a FIFO or directory would block or mislead a reader.
File OpenRegular(const char* path, const char* mode) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return File(std::fopen(path, mode));
}

// The weights sum to 16384, so white stays 255, and 8192 rounds to nearest. Pure red gives (4899 x
// 255 + 8192) >> 14 = 76.
int GrayOf(int r, int g, int b) { return (4899 * r + 9617 * g + 1868 * b + 8192) >> 14; }

}  // namespace

ai_matrix* ai_create_image_from_file(const char* path, int mode) {
    if (path == nullptr) {
        Report(AI_ERR_PARAM, 201);
        return nullptr;
    }
    File f = OpenRegular(path, "rb");
    if (!f) {
        Report(AI_ERR_OPEN_FILE, 206);
        return nullptr;
    }
    unsigned char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return nullptr;
    if (got >= 8 && std::memcmp(head, kPng, 8) == 0) return nullptr;
    if (got < 2 || head[0] != 'B' || head[1] != 'M') return nullptr;

    // The whole file into memory.
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return nullptr;
    const long fileLength = std::ftell(f.get());
    if (fileLength < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return nullptr;
    std::vector<unsigned char> file;
    try {
        file.resize(static_cast<size_t>(fileLength));
    } catch (const std::bad_alloc&) {
        Report(AI_ERR_MEMORY, 221);
        return nullptr;
    }
    if (std::fread(file.data(), 1, file.size(), f.get()) != file.size()) return nullptr;
    f.reset();

    // Every field is checked against the file's length before it is trusted.
    const int64_t length = static_cast<int64_t>(file.size());
    // Used for all inconsistent header fields, not just for a short file, so they share one error
    // code.
    auto tooShort = [&]() -> ai_matrix* {
        Report(AI_ERR_DATA_LENGTH, 233);
        return nullptr;
    };
    // 54 is the 14-byte file header plus the smallest info header accepted, 40 bytes.
    if (length < 54) return tooShort();
    const unsigned char* d = file.data();
    const int64_t dataOffset = zelko_face_library::le::U32(d + 10);
    const int64_t infoSize = zelko_face_library::le::U32(d + 14);
    const int64_t width = zelko_face_library::le::I32(d + 18);
    const int64_t rawHeight = zelko_face_library::le::I32(d + 22);
    const int bits = zelko_face_library::le::U16(d + 28);
    if (infoSize < 40 || 14 + infoSize > length) return tooShort();
    if (width < 1 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min()) return tooShort();
    // The sign only tells the row order: positive is stored bottom row first, negative top row
    // first. It is read again when the source row is chosen.
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (bits != 8 && bits != 24) return nullptr;  // recognised, but only 8 and 24 bits are read
    // Keeps rowSize x height far inside 64 bits and lets both sizes be cast to int below.
    if (width > (1 << 24) || height > (1 << 24)) return tooShort();
    // File rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and give (120 + 31) / 32
    // x 4 = 16.
    const int64_t rowSize = ((bits * width + 31) / 32) * 4;
    if (dataOffset < 14 + infoSize || dataOffset > length || rowSize * height > length - dataOffset) return tooShort();
    const unsigned char* palette = d + 14 + infoSize;
    const int64_t paletteEntries = bits == 8 ? 256 : 0;
    // Demands all 256 entries of 4 bytes, so that no pixel value can index past the palette. A
    // file with a shorter palette is refused.
    if (bits == 8 && 14 + infoSize + paletteEntries * 4 > dataOffset) return tooShort();

    bool gray = mode == 1;
    if (mode == 0) {
        gray = bits == 8;
        // Stops at the first entry whose three bytes differ. A 24-bit file never enters the loop
        // and stays BGR in mode 0.
        for (int i = 0; gray && i < paletteEntries; ++i) {
            const unsigned char* e = palette + 4 * i;
            gray = e[0] == e[1] && e[1] == e[2];
        }
    }
    ai_matrix* image = ai_create_image(static_cast<int>(width), static_cast<int>(height), gray ? 2 : 0);
    if (image == nullptr) return nullptr;
    for (int64_t r = 0; r < height; ++r) {
        // For a bottom-up file of height 3, output row 0 reads file row 2.
        const int64_t fileRow = rawHeight > 0 ? height - 1 - r : r;
        const unsigned char* src = d + dataOffset + fileRow * rowSize;
        unsigned char* out = image->data + r * image->stride0;
        for (int64_t c = 0; c < width; ++c) {
            int b, g, rr;
            if (bits == 24) {
                b = src[3 * c], g = src[3 * c + 1], rr = src[3 * c + 2];
            } else {
                const unsigned char* e = palette + 4 * src[c];
                b = e[0], g = e[1], rr = e[2];
            }
            if (gray) {
                out[c] = static_cast<unsigned char>(GrayOf(rr, g, b));
            } else {
                out[3 * c] = static_cast<unsigned char>(b);
                out[3 * c + 1] = static_cast<unsigned char>(g);
                out[3 * c + 2] = static_cast<unsigned char>(rr);
            }
        }
    }
    return image;
}

namespace {

void PutU16(std::vector<unsigned char>& v, size_t at, uint32_t x) {
    v[at] = static_cast<unsigned char>(x);
    v[at + 1] = static_cast<unsigned char>(x >> 8);
}
void PutU32(std::vector<unsigned char>& v, size_t at, uint32_t x) {
    // Writes the low byte first by shifting, so the result does not depend on the byte order of
    // the machine.
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

}  // namespace

int ai_image_write_to_file_with_level(const char* path, ai_matrix* image) {
    if (path == nullptr || std::strchr(path, '.') == nullptr) return AI_ERR_PARAM;
    if (image == nullptr || image->kind != AI_KIND_IMAGE || image->data == nullptr ||
        (image->colorSpace != 0 && image->colorSpace != 2 && image->colorSpace != 5)) {
        Report(AI_ERR_PARAM, 301);
        return AI_ERR_PARAM;
    }
    // Cannot be null, as a '.' was found above. The comparison is exact: ".Bmp" counts as
    // unsupported.
    const std::string ext = std::strrchr(path, '.');
    if (ext == ".jpg" || ext == ".JPG" || ext == ".png" || ext == ".PNG") return AI_ERR_DATA_LENGTH;
    if (ext != ".bmp" && ext != ".BMP") {
        Report(AI_ERR_UNSUPPORTED, 312);
        return AI_ERR_UNSUPPORTED;
    }
    ai_matrix* source = image;
    ai_matrix* converted = nullptr;
    // The planar type has no BMP form here, so it goes through a temporary BGR image, which is
    // released on both the failing and the normal path.
    if (image->colorSpace == 5) {
        converted = ai_create_image(image->cols, image->rows, 0);
        if (converted == nullptr) return AI_ERR_MEMORY;
        const int rv = ai_image_color_space_convert(converted, image, 9);
        if (rv != AI_OK) {
            ai_release_matrix(&converted);
            return rv;
        }
        source = converted;
    }
    const int channels = source->colorSpace == 2 ? 1 : 3;
    const int64_t width = source->cols, height = source->rows;
    const int64_t rowSize = ((channels * 8 * width + 31) / 32) * 4;
    // 1078 is 54 bytes of headers plus a palette of 256 x 4 bytes.
    const int64_t offset = channels == 1 ? 1078 : 54;
    // The zero fill also supplies the row padding, the fourth palette bytes and the header fields
    // that are not set below.
    std::vector<unsigned char> out(static_cast<size_t>(offset + rowSize * height), 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, 2, static_cast<uint32_t>(out.size()));
    PutU32(out, 10, static_cast<uint32_t>(offset));
    PutU32(out, 14, 40);
    PutU32(out, 18, static_cast<uint32_t>(width));
    PutU32(out, 22, static_cast<uint32_t>(height));
    PutU16(out, 26, 1);
    PutU16(out, 28, static_cast<uint32_t>(channels * 8));
    if (channels == 1) {
        for (int i = 0; i < 256; ++i) out[54 + 4 * i] = out[55 + 4 * i] = out[56 + 4 * i] = static_cast<unsigned char>(i);
    }
    for (int64_t r = 0; r < height; ++r) {
        // The height is written as positive, so the last image row goes first into the file.
        const unsigned char* src = source->data + (height - 1 - r) * source->stride0;
        std::memcpy(out.data() + offset + r * rowSize, src, static_cast<size_t>(width * channels));
    }
    if (converted) ai_release_matrix(&converted);
    File f(std::fopen(path, "wb"));
    if (!f) {
        Report(AI_ERR_OPEN_FILE, 340);
        return AI_ERR_OPEN_FILE;
    }
    // A short write returns the same code as a failed open, but without a report, and leaves the
    // partial file in place.
    if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size()) return AI_ERR_OPEN_FILE;
    return AI_OK;
}
