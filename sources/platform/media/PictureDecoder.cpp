// The kit's picture decoder: a file's kind told from its first bytes, and the decoder of that
// kind (one file a format, behind PictureCodec.h's interface) called for its header or its
// pixels.
#include "platform/media/PictureDecoder.h"

#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/media/PictureCodec.h"

namespace platform::media {

namespace {
namespace picture_decoder {

// The decoder of a kind sniffPictureFormat tells; null for none (the kinds libavcodec reads).
const picture::PictureCodec* codecOf(PictureFormat format) {
    static const picture::PictureCodec* const kCodecs[] = {&picture::kPngCodec, &picture::kJpegCodec,
                                                           &picture::kHeifCodec, &picture::kWebpCodec};
    for (const picture::PictureCodec* codec : kCodecs)
        if (codec->format == format) return codec;
    return nullptr;
}

// The decoder of the file `in` holds, told from its first bytes; null with `*error` set when it
// is of no kind read (`otherKinds`: the kinds libavcodec reads are tried by libavformat).
const picture::PictureCodec* openCodec(const std::string& path, picture::PictureInput& in, bool otherKinds,
                                       PictureError* error, std::string* why) {
    PictureFormat format = PictureFormat::kNone;
    if ((*error = picture::openPicture(path, in, &format, why)) != PictureError::kNone) return nullptr;
    if (const picture::PictureCodec* codec = codecOf(format)) return codec;
    if (otherKinds) return &picture::kAvCodec;
    *error = picture::fail(why, PictureError::kNotAPicture, "it is no picture the kit reads");
    return nullptr;
}

}  // namespace picture_decoder
}  // namespace

PictureFormat sniffPictureFormat(const uint8_t* head, size_t n) {
    if (n >= 8 && png_sig_cmp(head, 0, 8) == 0) return PictureFormat::kPng;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return PictureFormat::kJpeg;
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return PictureFormat::kWebp;
    if (n >= 12 && heif_check_filetype(head, int(n)) == heif_filetype_yes_supported) return PictureFormat::kHeif;
    return PictureFormat::kNone;
}

PictureError readPictureInfo(const std::string& path, PictureInfo* info, std::string* why, bool otherKinds) {
    PictureInfo scratch;
    if (!info) info = &scratch;
    *info = {};
    picture::PictureInput in;
    PictureError error = PictureError::kNone;
    const picture::PictureCodec* codec = picture_decoder::openCodec(path, in, otherKinds, &error, why);
    return codec ? codec->readInfo(in, info, why) : error;
}

PictureError decodePicture(const std::string& path, int minWidth, int minHeight, DecodedPicture* out,
                           std::string* why, bool otherKinds, double thumbnailReach) {
    DecodedPicture scratch;
    if (!out) out = &scratch;
    *out = {};
    picture::PictureInput in;
    PictureError error = PictureError::kNone;
    const picture::PictureCodec* codec = picture_decoder::openCodec(path, in, otherKinds, &error, why);
    if (!codec) return error;
    return codec->decode(in, {minWidth, minHeight, std::max(1.0, thumbnailReach)}, out, why);
}

}  // namespace platform::media
