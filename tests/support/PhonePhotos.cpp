/*
 * Makes image files of the kinds a phone holds (JPEG, HEIC, WebP, PNG) and assembles a small
 * library from them. The makers build a file name from their parameters and give cachedFixture a
 * callback that writes to a temporary path, so a parameter that changes the bytes must also change
 * the name. Most pictures come from quadrantColour, whose corner colours let uprightMismatch
 * notice a wrong turn. makePhoneHeic differs: it has libheif encode the tiles one by one and
 * writes the HEIF boxes around them itself. buildPhoneLibrary places the files and returns the
 * upright size and colour expected of them.
 */
#include "support/PhonePhotos.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "support/MediaFixtures.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace mivora::test {
namespace {

// Splits the 0xRRGGBB colours into rows without padding, so callers that pass a stride give width
// * 3.
std::vector<unsigned char> quadrantRgb(int width, int height) {
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = quadrantColour(x, y, width, height);
            unsigned char* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = static_cast<unsigned char>(c >> 16);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c);
        }
    return rgb;
}

void writeBytes(const fs::path& path, const unsigned char* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // One check after the write is enough to catch a failed open too, since a stream that did not
    // open stays failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Doubles as the check of the angle: makePhoneHeic calls it just for the exception.
heif_orientation heifTurn(int clockwise) {
    switch (clockwise) {
        case 0: return heif_orientation_normal;
        case 90: return heif_orientation_rotate_90_cw;
        case 180: return heif_orientation_rotate_180;
        case 270: return heif_orientation_rotate_270_cw;
        default: throw std::invalid_argument("makeQuadrantHeic: a turn is 0, 90, 180 or 270");
    }
}

}  // namespace

// Width and height are those of the stored pixels, which are not turned: 4032x3024 with
// orientation 6 is shown as 3024x4032. Orientation 0 leaves the tag out altogether, which is not
// the same file as one with orientation 1.
fs::path makeCameraJpeg(const CameraJpeg& r) {
    if (r.width < 2 || r.height < 2 || r.exifOrientation < 0 || r.exifOrientation > 8)
        throw std::invalid_argument("makeCameraJpeg: bad recipe");
    const std::string name = "camera-" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                             (r.progressive ? "-progressive" : "-baseline") + "-exif" +
                             std::to_string(r.exifOrientation) + ".jpg";
    return cachedFixture(name, [&](const fs::path& tmp) {
        const auto rgb = quadrantRgb(r.width, r.height);
        tjhandle tj = tjInitCompress();
        if (!tj) throw std::runtime_error("makeCameraJpeg: no compressor");
        // A null buffer makes TurboJPEG allocate one, which has to be given back with tjFree.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        const int rv = tjCompress2(tj, rgb.data(), r.width, r.width * 3, r.height, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                                   90, r.progressive ? TJFLAG_PROGRESSIVE : 0);
        // The text belongs to the compressor, so it is copied before tjDestroy.
        const std::string error = rv == 0 ? "" : tjGetErrorStr2(tj);
        tjDestroy(tj);
        if (rv != 0) {
            tjFree(jpeg);
            throw std::runtime_error("makeCameraJpeg: " + error);
        }
        writeBytes(tmp, jpeg, size);
        tjFree(jpeg);
        // -n makes exiftool take the orientation as a number instead of a phrase, and
        // -overwrite_original keeps it from leaving a backup beside the temporary file.
        if (r.exifOrientation > 0)
            runChecked({"exiftool", "-q", "-q", "-overwrite_original", "-n",
                        "-Orientation=" + std::to_string(r.exifOrientation), tmp.string()});
    });
}

// Makes a four-component JPEG: given CMYK pixels and a chroma subsampling, TurboJPEG stores them
// as YCCK.
fs::path makeYcckJpeg(int width, int height) {
    if (width < 2 || height < 2) throw std::invalid_argument("makeYcckJpeg: bad size");
    return cachedFixture("ycck-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg", [&](const fs::path& tmp) {
        const auto rgb = quadrantRgb(width, height);
        std::vector<unsigned char> inks(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
            const unsigned char* p = &rgb[3 * i];
            // The largest channel serves as the inverted black, and the other inks are the colour
            // divided by it. For (200, 100, 0) light is 200 and the inks are 255, 128 and 0; 128 *
            // 200 / 255 gives back 100. Pure black would divide by zero, so its inks are set to
            // 255.
            const unsigned char light = std::max({p[0], p[1], p[2]});
            unsigned char* ink = &inks[4 * i];
            // Inverted, as Adobe stores them: the colour itself over the lightness, and the lightness.
            for (int c = 0; c < 3; ++c) ink[c] = light ? (unsigned char)((p[c] * 255 + light / 2) / light) : 255;
            ink[3] = light;
        }
        tjhandle tj = tjInitCompress();
        if (!tj) throw std::runtime_error("makeYcckJpeg: no compressor");
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        const int rv = tjCompress2(tj, inks.data(), width, width * 4, height, TJPF_CMYK, &jpeg, &size, TJSAMP_420, 95, 0);
        const std::string error = rv == 0 ? "" : tjGetErrorStr2(tj);
        tjDestroy(tj);
        if (rv != 0) {
            tjFree(jpeg);
            throw std::runtime_error("makeYcckJpeg: " + error);
        }
        writeBytes(tmp, jpeg, size);
        tjFree(jpeg);
    });
}

// The answer depends on the libheif installed, so buildPhoneLibrary asks first and leaves its HEIC
// file out where there is no encoder.
bool canEncodeHeic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

// The turn is stored as orientation data and the pixels stay as drawn, so 128x64 turned by 90 is
// shown as 64x128. A thumbnail of 0 means none. The angle is checked before the encoder, so a bad
// one throws on any machine.
fs::path makeQuadrantHeic(int width, int height, int clockwise, int thumbnail) {
    const heif_orientation turn = heifTurn(clockwise);
    if (!canEncodeHeic()) throw std::runtime_error("makeQuadrantHeic: libheif has no HEVC encoder here");
    const std::string name = "quadrants-" + std::to_string(width) + "x" + std::to_string(height) + "-cw" +
                             std::to_string(clockwise) +
                             (thumbnail ? "-thumb" + std::to_string(thumbnail) : std::string()) + ".heic";
    return cachedFixture(name, [&](const fs::path& tmp) {
        heif_context* ctx = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_image* image = nullptr;
        // From here each step runs only while e is still Ok. The first error thus falls through to
        // the releases at the end, and its message is the one thrown.
        heif_error e = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
        if (e.code == heif_error_Ok) {
            heif_encoder_set_lossy_quality(encoder, 95);
            e = heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        }
        if (e.code == heif_error_Ok) e = heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        if (e.code == heif_error_Ok) {
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            const auto rgb = quadrantRgb(width, height);
            // libheif may pad its rows, so they are copied one at a time with its stride instead
            // of as one block.
            for (int y = 0; y < height; ++y)
                std::copy_n(&rgb[size_t(y) * size_t(width) * 3], size_t(width) * 3, plane + size_t(y) * size_t(stride));
            heif_encoding_options* options = heif_encoding_options_alloc();
            options->image_orientation = turn;
            heif_image_handle* handle = nullptr;
            e = heif_context_encode_image(ctx, image, encoder, options, &handle);
            // The thumbnail is attached to the main picture through handle, so that picture has to
            // be encoded first.
            if (e.code == heif_error_Ok && thumbnail > 0)
                e = heif_context_encode_thumbnail(ctx, image, handle, encoder, options, thumbnail, nullptr);
            if (handle) heif_image_handle_release(handle);
            heif_encoding_options_free(options);
        }
        if (e.code == heif_error_Ok) e = heif_context_write_to_file(ctx, tmp.c_str());
        // Copied before the releases, because the text may be held by the context. The throw comes
        // after them so that nothing leaks.
        const std::string message = e.code == heif_error_Ok ? "" : e.message;
        if (image) heif_image_release(image);
        if (encoder) heif_encoder_release(encoder);
        heif_context_free(ctx);
        if (!message.empty()) throw std::runtime_error("makeQuadrantHeic: " + message);
    });
}

namespace {

// The boxes of a HEIF file, written big-endian.
struct Bytes {
    std::vector<uint8_t> b;
    // Keeps the low byte only, so the wider writers can pass shifted values without masking.
    // Returning *this lets calls chain from left to right: u16(0x1234) appends 12 34.
    Bytes& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& tag(const char* t) {  // byte by byte: gcc 12 at -O1 takes an insert of four for an overflow
        for (int i = 0; i < 4; ++i) u8(uint8_t(t[i]));
        return *this;
    }
    Bytes& add(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// The size counts the 8 header bytes, so an empty body gives a box of size 8. It is written as 32
// bits, which bounds the body to less than 4 GiB.
std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body) {
    Bytes out;
    out.u32(uint32_t(body.size() + 8)).tag(type).add(body);
    return out.b;
}

// A full box puts one more 32-bit word before the body: the version in the top byte and the flags
// in the lower 24 bits. 1u << 24 is therefore version 1 without flags.
std::vector<uint8_t> fullBox(const char* type, uint32_t versionAndFlags, const std::vector<uint8_t>& body) {
    Bytes out;
    out.u32(versionAndFlags).add(body);
    return box(type, out.b);
}

// The whole box of this type found first in `file` (a search: libheif's small files hold each
// once), or empty.
std::vector<uint8_t> findBox(const std::vector<uint8_t>& file, const char* type) {
    // Starts at 4 because the size stands in the four bytes before the type.
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) {
            const size_t size = size_t(file[i - 4]) << 24 | size_t(file[i - 3]) << 16 | size_t(file[i - 2]) << 8 | file[i - 1];
            // The four letters can also turn up by chance inside other data. A size that cannot
            // fit the file gives that away, and the search goes on.
            if (size >= 8 && i - 4 + size <= file.size())
                return {file.begin() + std::ptrdiff_t(i - 4), file.begin() + std::ptrdiff_t(i - 4 + size)};
        }
    return {};
}

// One picture encoded alone by libheif: its decoder configuration box, its colour box and the
// coded data (the whole of the file's mdat).
struct CodedPicture {
    std::vector<uint8_t> hvcC, colr, data;
};

// Encodes one picture to a complete HEIF file in memory and cuts out the pieces that makePhoneHeic
// puts into its own file. colour gets pixel coordinates and returns 0xRRGGBB.
CodedPicture encodeAlone(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_error e = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    if (e.code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        // The returned error is ignored on purpose of speed alone: the preset affects encoding
        // time and size, and the steps below do not depend on it.
        heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
        e = heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    }
    if (e.code == heif_error_Ok) e = heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    std::vector<uint8_t> file;
    if (e.code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t c = colour(x, y);
                uint8_t* p = plane + size_t(y) * size_t(stride) + size_t(x) * 3;
                p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
            }
        e = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    }
    if (e.code == heif_error_Ok) {
        // libheif hands its output to this callback, which appends it to file; the vector travels
        // through as the untyped last argument.
        heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* out) {
                               auto* bytes = static_cast<std::vector<uint8_t>*>(out);
                               bytes->insert(bytes->end(), static_cast<const uint8_t*>(data),
                                             static_cast<const uint8_t*>(data) + size);
                               return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                           }};
        e = heif_context_write(ctx, &writer, &file);
    }
    const std::string message = e.code == heif_error_Ok ? "" : e.message;
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    if (!message.empty()) throw std::runtime_error("makePhoneHeic: " + message);
    CodedPicture out{findBox(file, "hvcC"), findBox(file, "colr"), findBox(file, "mdat")};
    // An mdat of 8 bytes is a bare header without picture data. A missing colr is allowed here,
    // since makePhoneHeic can do without it.
    if (out.hvcC.empty() || out.data.size() <= 8) throw std::runtime_error("makePhoneHeic: libheif wrote no HEVC picture");
    // Drops the mdat header, because the pieces of several pictures are later joined under a
    // single new one.
    out.data.erase(out.data.begin(), out.data.begin() + 8);
    return out;
}

}  // namespace

// Red grows from left to right, green from top to bottom, and blue alternates in squares of 64
// pixels, so a misplaced tile shows. At (100, 0) of a 256x256 picture this gives 0x6400E0. The max
// keeps a side of one pixel from dividing by zero.
uint32_t phoneHeicColour(int x, int y, int width, int height) {
    const uint32_t r = uint32_t(x * 255 / std::max(1, width - 1)), g = uint32_t(y * 255 / std::max(1, height - 1));
    const uint32_t b = ((x / 64 + y / 64) % 2) ? 0xE0 : 0x20;
    return r << 16 | g << 8 | b;
}

// Builds a tiled HEIC: separately coded tiles, a grid item that joins them, and an optional
// thumbnail. The upper limits come from 16-bit fields: the grid's width and height, and the item
// ids, where 0xC000 stray auxiliaries counted from 0x4000 end exactly at 0xFFFF.
fs::path makePhoneHeic(const PhoneHeic& r) {
    if (r.width < 2 || r.height < 2 || r.tile < 64 || r.width > 65535 || r.height > 65535 || r.strayAuxiliaries < 0 ||
        r.strayAuxiliaries > 0xC000)
        throw std::invalid_argument("makePhoneHeic: bad recipe");
    heifTurn(r.clockwise);  // throws for another angle
    if (!canEncodeHeic()) throw std::runtime_error("makePhoneHeic: libheif has no HEVC encoder here");
    const std::string name = "phone-" + std::to_string(r.width) + "x" + std::to_string(r.height) + "-tile" +
                             std::to_string(r.tile) + "-cw" + std::to_string(r.clockwise) + "-thumb" +
                             std::to_string(r.thumbnail) + (r.markedThumbnail ? "-marked" : "") +
                             (r.strayAuxiliaries ? "-stray" + std::to_string(r.strayAuxiliaries) : "") + ".heic";
    return cachedFixture(name, [&](const fs::path& tmp) {
        // Rounds up so that a partly filled tile still counts: 1000 pixels with tiles of 512 need
        // 2 columns.
        const int columns = (r.width + r.tile - 1) / r.tile, rows = (r.height + r.tile - 1) / r.tile;
        std::vector<CodedPicture> tiles;
        // Row by row, left to right: the grid takes its tiles in this order, and the item ids
        // follow it.
        for (int ty = 0; ty < rows; ++ty)
            for (int tx = 0; tx < columns; ++tx)
                tiles.push_back(encodeAlone(r.tile, r.tile, [&](int x, int y) {
                    // Past the picture's edge a tile repeats the edge, as cameras pad.
                    return phoneHeicColour(std::min(tx * r.tile + x, r.width - 1), std::min(ty * r.tile + y, r.height - 1),
                                           r.width, r.height);
                }));
        std::optional<CodedPicture> thumb;
        int thumbW = 0, thumbH = 0;
        if (r.thumbnail > 0) {
            // Scales the longer side to r.thumbnail. Halving, rounding and doubling then keeps
            // both sides even and at least 2: 4032x3024 with 320 gives 320x240.
            const double k = double(r.thumbnail) / std::max(r.width, r.height);
            thumbW = std::max(2, int(std::lround(r.width * k / 2)) * 2);
            thumbH = std::max(2, int(std::lround(r.height * k / 2)) * 2);
            thumb = encodeAlone(thumbW, thumbH, [&](int x, int y) {
                // Samples the full picture at the matching place. A marked thumbnail has its
                // colours inverted, so a test can tell whether it was shown in place of the
                // picture.
                const uint32_t c = phoneHeicColour(x * r.width / thumbW, y * r.height / thumbH, r.width, r.height);
                return r.markedThumbnail ? ~c & 0xFFFFFF : c;
            });
        }
        // Items: 1 the grid (primary), 2 the thumbnail, 3... the tiles (hidden).
        const uint32_t tileCount = uint32_t(tiles.size());
        // The stray auxiliaries are not counted, because they get no item entry. Without a
        // thumbnail id 2 stays unused and the tiles still start at 3.
        const uint32_t items = tileCount + (thumb ? 2 : 1);
        // A clockwise 90 becomes 3, 180 stays 2 and 270 becomes 1; the modulo brings 4 back to 0
        // for no turn.
        const uint8_t angle = uint8_t((4 - r.clockwise / 90) % 4);  // quarter turns anticlockwise
        // Properties: 1 tile hvcC, 2 tile ispe, 3 grid ispe, 4 colr, 5 irot, 6 thumbnail hvcC, 7 its ispe.
        Bytes ispeTile, ispeGrid, ispeThumb;
        ispeTile.u32(uint32_t(r.tile)).u32(uint32_t(r.tile));
        ispeGrid.u32(uint32_t(r.width)).u32(uint32_t(r.height));
        ispeThumb.u32(uint32_t(thumbW)).u32(uint32_t(thumbH));
        // Items refer to properties by their place in this box, counted from 1, so the order of
        // the adds must match the numbers used in ipma.
        Bytes ipco;
        ipco.add(tiles[0].hvcC).add(fullBox("ispe", 0, ispeTile.b)).add(fullBox("ispe", 0, ispeGrid.b));
        // Without a colour box an empty free box takes its place, so that irot keeps number 5.
        ipco.add(tiles[0].colr.empty() ? box("free", {}) : tiles[0].colr).add(box("irot", {angle}));
        if (thumb) ipco.add(thumb->hvcC).add(fullBox("ispe", 0, ispeThumb.b));
        // It is added last, after five properties or, with a thumbnail, seven.
        const uint32_t mirror = thumb ? 8 : 6;  // the grid's mirror, with stray auxiliaries
        if (r.strayAuxiliaries) ipco.add(box("imir", {0}));
        Bytes ipma;
        // In this version an entry is a 16-bit item id, a count and one byte per property: the low
        // seven bits are its number, and 0x80 marks it as one a reader must understand.
        ipma.u32(items);
        // The count must equal the bytes that follow: size and colour make 2, the turn and the
        // mirror add one each. A turned grid with strays has 4.
        ipma.u16(1).u8((r.clockwise ? 3 : 2) + (r.strayAuxiliaries ? 1 : 0)).u8(3).u8(4);
        if (r.clockwise) ipma.u8(0x80 | 5);
        if (r.strayAuxiliaries) ipma.u8(0x80 | mirror);
        if (thumb) {
            // The thumbnail has its own decoder configuration and size but repeats the grid's
            // colour and turn, since it is shown without the grid.
            ipma.u16(2).u8(r.clockwise ? 4 : 3).u8(0x80 | 6).u8(7).u8(4);
            if (r.clockwise) ipma.u8(0x80 | 5);
        }
        // Tiles share one decoder configuration and size, which works because they are encoded
        // with the same settings and dimensions. The turn is left to the grid; on the tiles it
        // would apply before they are joined.
        for (uint32_t t = 0; t < tileCount; ++t) ipma.u16(3 + t).u8(2).u8(0x80 | 1).u8(2);
        const std::vector<uint8_t> iprp = box("iprp", Bytes{}.add(box("ipco", ipco.b)).add(fullBox("ipma", 0, ipma.b)).b);
        Bytes iinf;
        iinf.u16(items);
        // An entry holds the id, a protection index of 0, the type and an empty name closed by a
        // zero byte. It is version 2, where flag 1 hides the item, so tiles are not offered as
        // pictures.
        const auto infe = [&](uint32_t id, const char* type, bool hidden) {
            Bytes e;
            e.u16(id).u16(0).tag(type).u8(0);
            iinf.add(fullBox("infe", (2u << 24) | (hidden ? 1u : 0u), e.b));
        };
        infe(1, "grid", false);
        if (thumb) infe(2, "hvc1", false);
        for (uint32_t t = 0; t < tileCount; ++t) infe(3 + t, "hvc1", true);
        Bytes dimg, thmb;
        // One reference from the grid to its tiles, listed in the order in which they fill it.
        dimg.u16(1).u16(tileCount);
        for (uint32_t t = 0; t < tileCount; ++t) dimg.u16(3 + t);
        // The reference runs from the thumbnail (2) to the picture it stands for (1).
        thmb.u16(2).u16(1).u16(1);
        Bytes iref;
        iref.add(box("dimg", dimg.b));
        if (thumb) iref.add(box("thmb", thmb.b));
        // These references start at ids that no infe or iloc entry describes and point to the
        // grid, so a reader meets auxiliaries that do not exist.
        for (int k = 0; k < r.strayAuxiliaries; ++k) iref.add(box("auxl", Bytes{}.u16(uint32_t(0x4000 + k)).u16(1).u16(1).b));
        Bytes grid;
        // Rows and columns are stored less one. The zero flags mean 16-bit sizes, and the width
        // and height given here cut off the padding of the edge tiles.
        grid.u8(0).u8(0).u8(uint32_t(rows - 1)).u8(uint32_t(columns - 1)).u16(uint32_t(r.width)).u16(uint32_t(r.height));
        Bytes hdlr;
        hdlr.u32(0).tag("pict").u32(0).u32(0).u32(0).u8(0);
        Bytes pitm;
        pitm.u16(1);
        // The meta box with the data's places in the file (its size does not depend on them).
        const auto meta = [&](uint32_t dataStart) {
            Bytes iloc;
            iloc.u16(0x4400).u16(items);  // offsets and lengths of 4 bytes, no base offset
            // The fields are id, construction method, data reference, number of extents, offset
            // and length. Method 1 counts the offset from the start of idat; the items below use
            // 0, which counts from the start of the file.
            iloc.u16(1).u16(1).u16(0).u16(1).u32(0).u32(uint32_t(grid.b.size()));  // in idat
            // Steps through the data in the order in which mdat is filled further down, thumbnail
            // first and then the tiles. The two orders must stay the same.
            uint32_t at = dataStart;
            if (thumb) {
                iloc.u16(2).u16(0).u16(0).u16(1).u32(at).u32(uint32_t(thumb->data.size()));
                at += uint32_t(thumb->data.size());
            }
            for (const auto& t : tiles) {
                // The loop variable is a reference into tiles, so its address gives the index, and
                // the id is that plus 3.
                iloc.u16(uint32_t(&t - tiles.data()) + 3).u16(0).u16(0).u16(1).u32(at).u32(uint32_t(t.data.size()));
                at += uint32_t(t.data.size());
            }
            Bytes body;
            body.add(fullBox("hdlr", 0, hdlr.b)).add(fullBox("pitm", 0, pitm.b)).add(fullBox("iloc", 1u << 24, iloc.b));
            body.add(fullBox("iinf", 0, iinf.b)).add(fullBox("iref", 0, iref.b)).add(iprp).add(box("idat", grid.b));
            return fullBox("meta", 0, body.b);
        };
        Bytes ftyp;
        ftyp.tag("heic").u32(0).tag("mif1").tag("heic");
        const std::vector<uint8_t> head = box("ftyp", ftyp.b);
        // The first call of meta serves only to learn its size; the 8 is the mdat header. With a
        // 24-byte ftyp and a meta of 1000 bytes the data starts at 1032.
        const uint32_t dataStart = uint32_t(head.size() + meta(0).size() + 8);
        Bytes mdat;
        if (thumb) mdat.add(thumb->data);
        for (const auto& t : tiles) mdat.add(t.data);
        Bytes file;
        // dataStart holds for exactly this order of boxes; anything put in before mdat would have
        // to be counted there too.
        file.add(head).add(meta(dataStart)).add(box("mdat", mdat.b));
        writeBytes(tmp, file.b.data(), file.b.size());
    });
}

// Lossless, so the colours lose nothing beyond what the JPEG source already lost. The format is
// named outright, so it does not depend on the extension of the temporary path.
fs::path makeQuadrantWebp(int width, int height) {
    const fs::path source = makeQuadrantJpeg(width, height);
    return cachedFixture("quadrants-" + std::to_string(width) + "x" + std::to_string(height) + ".webp",
                         [&](const fs::path& tmp) {
                             runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-c:v",
                                         "libwebp", "-lossless", "1", "-f", "webp", tmp.string()});
                         });
}

// Calls libwebp directly on the pixels, without a source file. The "-lossy" in the name keeps it
// apart from makeQuadrantWebp's file of the same size.
fs::path makeLargeQuadrantWebp(int width, int height) {
    return cachedFixture("quadrants-" + std::to_string(width) + "x" + std::to_string(height) + "-lossy.webp",
                         [&](const fs::path& tmp) {
                             WebPConfig config;
                             WebPPicture picture;
                             if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75) || !WebPPictureInit(&picture))
                                 throw std::runtime_error("makeLargeQuadrantWebp: libwebp");
                             // Method 0 is libwebp's fastest setting, traded for a larger file.
                             config.method = 0;
                             picture.width = width;
                             picture.height = height;
                             const auto rgb = quadrantRgb(width, height);
                             WebPMemoryWriter writer;
                             WebPMemoryWriterInit(&writer);
                             picture.writer = WebPMemoryWrite;
                             picture.custom_ptr = &writer;
                             // Encoding is tried only after a successful import. The outcome is
                             // kept in ok so that picture and writer can be released before the
                             // throw.
                             const bool ok = WebPPictureImportRGB(&picture, rgb.data(), width * 3) &&
                                             WebPEncode(&config, &picture);
                             WebPPictureFree(&picture);
                             if (ok) writeBytes(tmp, writer.mem, writer.size);
                             WebPMemoryWriterClear(&writer);
                             if (!ok) throw std::runtime_error("makeLargeQuadrantWebp: encoding failed");
                         });
}

// Writes the picture row by row, so memory holds one row of pixels and not the whole image.
fs::path makeLargeQuadrantPng(int width, int height) {
    return cachedFixture("quadrants-" + std::to_string(width) + "x" + std::to_string(height) + "-rows.png",
                         [&](const fs::path& tmp) {
                             std::FILE* file = std::fopen(tmp.c_str(), "wb");
                             if (!file) throw std::runtime_error("makeLargeQuadrantPng: cannot write " + tmp.string());
                             png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
                             png_infop info = png ? png_create_info_struct(png) : nullptr;
                             std::vector<unsigned char> row(size_t(width) * 3);
                             bool ok = png && info;
                             // libpng reports an error by jumping back to this point, where setjmp
                             // then returns non-zero. ok turns false, the writing is skipped and
                             // control reaches the cleanup. row is constructed before this line so
                             // that no jump skips its destructor.
                             if (ok && setjmp(png_jmpbuf(png))) ok = false;
                             if (ok) {
                                 png_init_io(png, file);
                                 png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                                              PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                                 // The Up filter stores a row as its difference from the one
                                 // above, so repeated rows become zeros and pack small.
                                 png_set_filter(png, 0, PNG_FILTER_UP);
                                 png_write_info(png, info);
                                 for (int y = 0; y < height; ++y) {
                                     for (int x = 0; x < width; ++x) {
                                         const uint32_t c = quadrantColour(x, y, width, height);
                                         row[size_t(x) * 3] = static_cast<unsigned char>(c >> 16);
                                         row[size_t(x) * 3 + 1] = static_cast<unsigned char>(c >> 8);
                                         row[size_t(x) * 3 + 2] = static_cast<unsigned char>(c);
                                     }
                                     png_write_row(png, row.data());
                                 }
                                 png_write_end(png, nullptr);
                             }
                             png_destroy_write_struct(&png, &info);
                             std::fclose(file);
                             if (!ok) throw std::runtime_error("makeLargeQuadrantPng: libpng failed");
                         });
}

// Returns an empty string for a match and otherwise a short reason fit for a test's message. The
// size is compared first, because the pixel index further down relies on it.
std::string uprightMismatch(const MivoraImage& image, const PhoneFile& f) {
    const std::string size = std::to_string(image.pixelWidth()) + "x" + std::to_string(image.pixelHeight());
    if (image.pixelWidth() != f.width || image.pixelHeight() != f.height)
        return size + ", not " + std::to_string(f.width) + "x" + std::to_string(f.height);
    if (image.orientation() != MivoraImageOrientation::kUp) return "not up";
    // A topLeft of 0 means that no colour is expected; buildPhoneLibrary uses it for the GIF.
    if (!f.topLeft) return "";
    // Looks an eighth of the way in from both edges, well inside the top left quadrant: (100, 75)
    // for 800x600.
    const uint32_t px = image.pixels()[size_t(f.height / 8) * size_t(f.width) + size_t(f.width / 8)];
    // Compares the three colour channels one by one and allows a difference of 24, as lossy coding
    // shifts them a little. The top byte of the pixel is ignored.
    for (int shift : {0, 8, 16})
        if (std::abs(int(px >> shift & 0xFF) - int(f.topLeft >> shift & 0xFF)) > 24) {
            char text[64];
            std::snprintf(text, sizeof text, "top left %06X, not %06X", px & 0xFFFFFF, f.topLeft);
            return text;
        }
    return "";
}

std::vector<PhoneFile> buildPhoneLibrary(const fs::path& root, bool cameraSize) {
    // Corner colours expected after turning: red for a picture shown as stored, blue where a
    // quarter turn clockwise brings the bottom left corner up, and green where a quarter turn
    // anticlockwise brings the top right one over.
    constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
    std::vector<PhoneFile> files;
    // The time is taken from the list before the file joins it, so files get rising times in the
    // order of the calls below.
    const auto place = [&](const fs::path& src, PhoneFile f) {
        placeFile(src, root / f.name, kPickerTimeBase + double(files.size()));
        files.push_back(std::move(f));
    };
    MediaRecipe video;
    video.seconds = 2;
    video.fps = 10;
    video.width = 360;
    video.height = 640;
    place(makeMedia(video), {"portrait.mp4", true, 360, 640});
    video.width = 640;
    video.height = 360;
    place(makeMedia(video), {"landscape.mp4", true, 640, 360});
    // The recipe still says 640x360, but with this turn the expected size is 360x640.
    video.rotation = 90;
    place(makeMedia(video), {"turned.mp4", true, 360, 640});
    if (cameraSize) place(makeCameraJpeg({4032, 3024, false, 6}), {"IMG_0001.JPG", false, 3024, 4032, kBlue});
    place(makeCameraJpeg({640, 480, true, 8}), {"IMG_0002.JPG", false, 480, 640, kGreen});
    place(makeCameraJpeg({800, 600, true, 0}), {"edited.jpg", false, 800, 600, kRed});
    place(makeQuadrantJpeg(64, 32), {"tiny.jpg", false, 64, 32, kRed});
    if (canEncodeHeic()) place(makeQuadrantHeic(128, 64, 90), {"IMG_0003.HEIC", false, 64, 128, kBlue});
    place(makeQuadrantWebp(96, 64), {"sticker.webp", false, 96, 64, kRed});
    place(makeStillPng({64, 48, 0xFF0000}), {"screenshot.png", false, 64, 48, kRed});
    place(makeAnimatedGif(40, 30, 3), {"funny.gif", false, 40, 30, 0});
    // Sorting has to wait until the end, because place() derives the times from the length of the
    // list. The result is ordered by name, while the times keep the order of placing.
    std::sort(files.begin(), files.end(), [](const PhoneFile& a, const PhoneFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace mivora::test
