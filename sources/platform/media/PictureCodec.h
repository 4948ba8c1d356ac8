// The one small interface behind which each picture format's decoder lives (JpegPicture.cpp,
// PngPicture.cpp, WebpPicture.cpp, HeifPicture.cpp, and AvPicture.cpp for the kinds libavcodec
// reads), as the kit's picture decoder (PictureDecoder.cpp) calls them, with what they share: the
// file being read, the reasons a picture is refused with, and the rules that turn a size asked
// into the size decoded. The pixel buffer, orientation and colour have files of their own
// (PictureBuffer.h, PictureOrientation.h, PictureColour.h).
//
// Internal to platform/media's picture decoder.
//
// Threading: plain functions and constant tables; call from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PictureDecoder.h"
#include "platform/media/PictureLimit.h"

namespace platform::media::picture {

// ---- the file ----

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// The picture file being read: opened (a regular file only) at its start, its kind told from its
/// first bytes.
struct PictureInput {
    std::string path;
    File file;                  ///< open at the file's start until a decoder closes it
    std::vector<uint8_t> data;  ///< the whole file, once readWhole has read it

    /// Reads the rest of the file into `data` (never more than the decoded size allowed, kMaxPictureBytes).
    PictureError readWhole(std::string* why);
    /// readWhole, then the file closed: a decoder that works from `data` alone.
    PictureError readWholeAndClose(std::string* why);
};

/// Opens `path` (regular files only: a FIFO named by the caller would block for ever) into `in`
/// and tells its kind from its first bytes.
PictureError openPicture(const std::string& path, PictureInput& in, PictureFormat* format, std::string* why);

/// What a decode is asked for: the displayed size to cover (below 1: the whole picture), and how
/// far a stored thumbnail may fall short of it (at least 1).
struct PictureRequest {
    int minWidth = 0, minHeight = 0;
    double thumbnailReach = 1.0;
};

/// One format's decoder. `readInfo` reads only the header; `decode` decodes at the size asked
/// (PictureDecoder.h says what each format does). Both fill `*why` where they fail.
struct PictureCodec {
    PictureFormat format;
    PictureError (*readInfo)(PictureInput& in, PictureInfo* info, std::string* why);
    PictureError (*decode)(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why);
};

extern const PictureCodec kJpegCodec;
extern const PictureCodec kPngCodec;
extern const PictureCodec kWebpCodec;
extern const PictureCodec kHeifCodec;
/// GIF, BMP, TIFF: libavformat opens the file by its path (the input's file is closed first).
extern const PictureCodec kAvCodec;

// ---- errors ----

PictureError fail(std::string* why, PictureError error, std::string text);
std::string sizeText(int64_t w, int64_t h);
/// A source beyond what the kit handles (or of no size at all, which is damage).
PictureError tooLarge(std::string* why, int64_t w, int64_t h);
/// A source that can only be decoded whole, and is larger whole than the kit decodes.
PictureError tooLargeWhole(std::string* why, int64_t w, int64_t h);
/// "the <kind> picture does not decode".
PictureError corrupt(std::string* why, const char* kind);

// ---- sizes ----

struct Size {
    int w = 0, h = 0;
    int64_t pixels() const { return int64_t(w) * h; }
};

/// The stored size to cover for a request of minW x minH displayed pixels (sides swapped for a
/// picture turned a quarter); {0, 0} for the whole picture.
inline Size storedRequest(int minW, int minH, PictureOrientation o) {
    if (minW < 1 || minH < 1) return {};
    return turnsQuarter(o) ? Size{minH, minW} : Size{minW, minH};
}

/// The smallest size of the W x H picture, aspect kept, that covers `ask` (the whole for none).
inline Size coverSize(int W, int H, Size ask) {
    if (ask.w < 1 || ask.h < 1) return {W, H};
    const double f = std::min(1.0, std::max(double(ask.w) / W, double(ask.h) / H));
    return {std::clamp(int(std::ceil(W * f - 1e-9)), 1, W), std::clamp(int(std::ceil(H * f - 1e-9)), 1, H)};
}

/// `s`, or the largest size of the W x H picture within the decoded limit when `s` is beyond it.
inline Size withinLimit(Size s, int W, int H) {
    if (s.pixels() <= kMaxPicturePixels) return s;
    const double f = std::sqrt(double(kMaxPicturePixels) / (double(W) * double(H)));
    return {std::max(1, int(W * f)), std::max(1, int(H * f))};
}

}  // namespace platform::media::picture
