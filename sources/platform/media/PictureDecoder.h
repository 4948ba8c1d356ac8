// The kit's one still-picture decoder: every road that turns a picture file into pixels (the image
// loader, the photo library, the crop screen, the image crop, the camera stand-in's still picture)
// comes here, and each asks for the size it uses the picture at.
//
// - The header is read first: a picture beyond what the kit handles (PictureLimit.h: more than
//   kMaxPictureSide a side or kMaxSourcePixels in all) is refused from it, before any pixel memory
//   is allocated, with the reason "too large". A picture costs what its file holds: a JPEG is
//   decoded once, by libjpeg-turbo, and what its decoder holds beside the pixels (a progressive
//   picture's coefficients, whole at any scale) keeps to kMaxPictureBytes or, for a larger file,
//   to 1024 times its bytes (what a Huffman-coded one spends at least); beyond that it is
//   refused, "too large", before that memory is allocated. A progressive picture of more scans
//   than any encoder writes (over 500, or passes over more blocks than 100 scans of every
//   component, beyond a floor) is refused as corrupt ("the JPEG picture has more scans than any
//   picture needs") before the scan that goes over. What libjpeg-turbo decodes is shown, its
//   warnings included (a file without its EOI, fill bytes before a restart marker, damage it
//   gets past), except a scan cut off: Huffman data
//   that ends before its blocks do, or arithmetic data after which the decoder must read far more
//   zeros than a whole scan's flat parts could cost, is refused as corrupt ("the JPEG picture is
//   cut off inside its scan data"), never filled up with grey. (An arithmetic DC refinement scan
//   is the exception: it costs a bit a block whatever the picture, so a cut there is not told,
//   and costs the last bit of the cut blocks' mean.) CMYK and YCCK pictures come as RGB (Adobe's
//   inverted inks, as that marker says), through their CMYK profile when they have one. A
//   HEIF's HEVC picture or grid is checked from its coded configuration (the size its parameter
//   sets give) before any of it is decoded: one that codes more pixels than its header gives is
//   refused as corrupt, one that codes fewer is taken at its decoded size, which wins over its
//   header's (PictureInfo); a grid's tiles must be of one size and cover it.
// - The picture is decoded at the smallest size that still covers the size asked (as displayed,
//   its orientation applied), never larger than the file's own:
//   JPEG by libjpeg-turbo's scaled decoding (halves, quarters, eighths: the smallest scale that
//   covers); PNG (non-interlaced) and WebP scaled as they are read (rows averaged into blocks,
//   libwebp's scaler); HEIF from its smallest thumbnail that covers the size asked (for a picture
//   shown on screen, within `thumbnailReach` times its own, brought up to the size asked), else its HEVC picture or grid decoded by libavcodec
//   and converted and scaled into the size asked as its rows come (a grid row of tiles by row of
//   tiles, only one row held; libheif decodes a picture with alpha, a mirror or a crop, or of
//   another coding, whole and scales it down at once); the other kinds libavcodec reads (GIF, BMP, TIFF) decoded whole and
//   scaled down at once. An animated WebP or GIF gives its first frame (a WebP's first frame that
//   fills its canvas is scaled as it is read; one that covers part of it is composed on the
//   transparent canvas whole).
// - What is decoded keeps to kMaxPictureBytes: a size asked whose decode would be larger comes at
//   the largest size within it; a picture that can only be decoded whole (interlaced PNG, a HEIF
//   that is no grid, GIF, BMP, TIFF) and is larger whole is refused, "too large" again.
// - Pixels are premultiplied ARGB32 words (Cairo's order), row-major. A JPEG's and a WebP's
//   pixels come as stored with their EXIF orientation beside them (a WebP's from its EXIF chunk);
//   HEIF comes with its rotation and mirror applied (they are part of the picture in that format);
//   every other kind is up. A JPEG's words are written by libjpeg-turbo's own colour conversion
//   straight into the buffer that is handed out (made once, in huge pages), with no pass of the
//   decoder's own over them.
// - Pixels are sRGB: a picture in another colour space, as its embedded ICC profile (JPEG APP2
//   "ICC_PROFILE" segments, PNG iCCP, WebP ICCP) or a HEIF's colour box (its ICC profile, else
//   its code points of primaries and transfer) says, is converted once decoded (PictureColour.h);
//   a CMYK JPEG's inks by its CMYK profile as its rows are decoded. A grey picture's profile is
//   not used.
//
// Threading: plain functions; call from any thread. A HEIF grid's tiles, and a large picture's
// colour conversion, are worked on up to four threads of the call's own, joined before it returns.
// HEVC grids are decoded one at a time in the process: calls that meet one while another thread
// decodes one wait their turn (one grid's decode), so that what is held at once is one grid's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::media {

/// How the stored pixels are turned for display (the EXIF orientations 1 to 8, in this order:
/// up, down, left, right and their mirrors).
enum class PictureOrientation { kUp, kDown, kLeft, kRight, kUpMirrored, kDownMirrored, kLeftMirrored, kRightMirrored };

/// Left, right and their mirrors: the stored pixels lie sideways to the display.
constexpr bool turnsQuarter(PictureOrientation o) {
    return o == PictureOrientation::kLeft || o == PictureOrientation::kRight ||
           o == PictureOrientation::kLeftMirrored || o == PictureOrientation::kRightMirrored;
}

enum class PictureFormat {
    kNone,   ///< not a picture file this decoder reads
    kPng,
    kJpeg,
    kHeif,
    kWebp,
    kOther,  ///< GIF, BMP, TIFF (libavcodec)
};

enum class PictureError {
    kNone,
    kUnreadable,   ///< missing, not a regular file, or a read failed
    kNotAPicture,  ///< of no kind this decoder reads
    kTooLarge,     ///< beyond the kit's limit (PictureLimit.h)
    kCorrupt,      ///< cut off or damaged
};

/// What a picture file's header says.
struct PictureInfo {
    PictureFormat format = PictureFormat::kNone;
    /// The stored size in pixels (HEIF: as displayed, its transformations applied). After a
    /// decode of a HEIF's primary picture: the size its coded data gave, which wins over a header
    /// that says otherwise.
    int width = 0;
    int height = 0;
    PictureOrientation orientation = PictureOrientation::kUp;
    int uprightWidth() const { return turnsQuarter(orientation) ? height : width; }
    int uprightHeight() const { return turnsQuarter(orientation) ? width : height; }
};

struct DecodedPicture {
    PictureInfo info;  ///< the file's header (its size the decoded one where they differ)
    int width = 0;     ///< the decoded size, as stored
    int height = 0;
    PictureOrientation orientation = PictureOrientation::kUp;
    std::vector<uint32_t> pixels;  ///< premultiplied ARGB32, width x height words
    bool opaque = false;           ///< every pixel is known opaque without looking (a JPEG)
};

/// The kind a file's first bytes name (`n` bytes at `head`); kOther is never returned (the libav
/// kinds are told by libavformat).
PictureFormat sniffPictureFormat(const uint8_t* head, size_t n);

/// Reads the header of the picture file at `path` (only its header: a JPEG's segments before the
/// scan, a PNG's IHDR, ...). `otherKinds`: also the kinds libavcodec reads (the file is opened with
/// libavformat when it is none of the others). kNone on success, else the error with `*why` (when
/// given) saying it in words.
PictureError readPictureInfo(const std::string& path, PictureInfo* info, std::string* why = nullptr,
                             bool otherKinds = true);

/// How far a stored thumbnail may fall short of the size asked and still serve a picture shown on
/// screen (a grid cell, a preview): it is brought up to the size asked. A picture kept or drawn
/// into an output asks with 1: only a thumbnail that covers it.
inline constexpr double kPreviewThumbnailReach = 2.0;

/// Decodes the picture file at `path` at the smallest size this decoder offers that covers
/// `minWidth` x `minHeight` pixels of the displayed picture (both below 1: the whole picture;
/// then one beyond kMaxPictureBytes is refused), a HEIF's stored thumbnail serving a request it
/// covers within `thumbnailReach` times its size. kNone with `*out` filled, else the error with
/// `*why` saying it.
PictureError decodePicture(const std::string& path, int minWidth, int minHeight, DecodedPicture* out,
                           std::string* why = nullptr, bool otherKinds = true, double thumbnailReach = 1.0);

/// The largest pixel memory a decode held at once (bytes: decoded pixels, the rows and sums of a
/// scaled read, a whole picture before it is scaled down) since the last reset, over every thread.
/// For tests and benchmarks that show a decode was scaled.
size_t largestDecodeBytes();
void resetLargestDecodeBytes();

}  // namespace platform::media
