// WebP pictures, by libwebp: the header and the EXIF chunk's orientation, a still picture (or an
// animation's first frame that fills its canvas) scaled by libwebp's scaler as it is read, an
// animation's first frame composed on its canvas otherwise, the ICCP profile converting the
// colours (PictureDecoder.h says what is decoded).
#include <webp/decode.h>
#include <webp/demux.h>

#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "platform/media/PictureBuffer.h"
#include "platform/media/PictureCodec.h"
#include "platform/media/PictureColour.h"
#include "platform/media/PictureOrientation.h"

namespace platform::media::picture {

namespace {
namespace webp_picture {

// The orientation of a WebP's EXIF chunk (its TIFF structure, which some writers begin with
// JPEG's "Exif\0\0" as well); up when it has none or it cannot be read.
PictureOrientation webpOrientation(const std::vector<uint8_t>& data) {
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPChunkIterator chunk;
    if (!demux || !WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return PictureOrientation::kUp;
    const uint8_t* tiff = chunk.chunk.bytes;
    size_t size = chunk.chunk.size;
    if (size >= 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0) {
        tiff += 6;
        size -= 6;
    }
    const unsigned value = tiffOrientation(tiff, size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return fromExifOrientation(value);
}

// The size of a still WebP, or the canvas of an animated one, and its EXIF orientation.
PictureError webpInfo(const std::vector<uint8_t>& data, WebPBitstreamFeatures& features, PictureInfo* info,
                      std::string* why) {
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return corrupt(why, "WebP");
    info->format = PictureFormat::kWebp;
    info->width = features.width;
    info->height = features.height;
    info->orientation = webpOrientation(data);
    if (!sourceSizeAccepted(features.width, features.height)) return tooLarge(why, features.width, features.height);
    return PictureError::kNone;
}

// Decodes the W x H picture coded in `bytes` (a still file, or one frame's chunks) scaled as it is
// read to cover `ask`: only the size asked is ever held. With `colour`, the picture's colours are
// converted by it straight, before they are premultiplied.
PictureError decodeWebpScaled(const uint8_t* bytes, size_t size, int W, int H, Size ask, const ColourConversion* colour,
                              DecodedPicture* out, std::string* why) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return corrupt(why, "WebP");
    if (ask.w < 1 && int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    const Size to = withinLimit(coverSize(W, H, ask), W, H);
    config.options.use_scaling = to.w != W || to.h != H;
    config.options.scaled_width = to.w;
    config.options.scaled_height = to.h;
    allocatePixels(out->pixels, size_t(to.pixels()));
    noteBytes(out->pixels.size() * 4);
    constexpr bool kLittle = std::endian::native == std::endian::little;
    config.output.colorspace = colour ? (kLittle ? MODE_BGRA : MODE_ARGB) : (kLittle ? MODE_bgrA : MODE_Argb);
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(out->pixels.data());
    config.output.u.RGBA.stride = to.w * 4;
    config.output.u.RGBA.size = out->pixels.size() * 4;
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        out->pixels.clear();
        return corrupt(why, "WebP");
    }
    if (colour) {
        convertStraightToSrgb(*colour, out->pixels.data(), out->pixels.size());
        premultiplyWords(out->pixels.data(), out->pixels.size());
    }
    out->width = to.w;
    out->height = to.h;
    out->orientation = out->info.orientation;
    return PictureError::kNone;
}

// An animated WebP shows its first frame, as an animated GIF does. A first frame that fills the
// canvas (as encoders write it) is decoded scaled like a still picture; one that covers part of it
// is composed on the transparent canvas by libwebp's animation decoder, whole, and scaled down.
PictureError decodeWebpFirstFrame(const std::vector<uint8_t>& data, Size ask, const ColourConversion* colour,
                                  DecodedPicture* out, std::string* why) {
    const int W = out->info.width, H = out->info.height;
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPIterator frame;
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) return corrupt(why, "WebP");
    const bool fills = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == W && frame.height == H;
    const WebPData chunks = frame.fragment;
    WebPDemuxReleaseIterator(&frame);
    if (fills) return decodeWebpScaled(chunks.bytes, chunks.size, W, H, ask, colour, out, why);
    // The decoder keeps the canvas and the one before it.
    if (int64_t(W) * H * 2 > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return corrupt(why, "WebP");
    options.color_mode = colour ? MODE_BGRA : MODE_bgrA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> anim(WebPAnimDecoderNew(&whole, &options),
                                                                      WebPAnimDecoderDelete);
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!anim || !WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas) return corrupt(why, "WebP");
    const Size to = withinLimit(coverSize(W, H, ask), W, H);
    noteBytes(size_t(W) * size_t(H) * 8 + size_t(to.pixels()) * 4);
    const auto* words = reinterpret_cast<const uint32_t*>(canvas);
    std::vector<uint32_t> converted;  // the canvas's colours converted straight, then premultiplied
    if (colour) {
        noteBytes(size_t(W) * size_t(H) * 12 + size_t(to.pixels()) * 4);
        converted.assign(words, words + size_t(W) * size_t(H));
        if constexpr (std::endian::native == std::endian::big)  // B, G, R, A in memory: to ARGB words
            for (auto& p : converted) p = (p >> 24) | (p >> 8 & 0xFF00) | (p << 8 & 0xFF0000) | (p << 24);
        convertStraightToSrgb(*colour, converted.data(), converted.size());
        premultiplyWords(converted.data(), converted.size());
        if constexpr (std::endian::native == std::endian::big)  // back to B, G, R, A, as the canvas
            for (auto& p : converted) p = (p >> 24) | (p >> 8 & 0xFF00) | (p << 8 & 0xFF0000) | (p << 24);
        words = converted.data();
    }
    if (to.w == W && to.h == H)
        out->pixels.assign(words, words + size_t(W) * size_t(H));
    else if (!scaleWords(words, W, H, W * 4, to, out->pixels))
        return corrupt(why, "WebP");
    if constexpr (std::endian::native == std::endian::big)  // B, G, R, A in memory: to ARGB words
        for (auto& p : out->pixels) p = (p >> 24) | (p >> 8 & 0xFF00) | (p << 8 & 0xFF0000) | (p << 24);
    out->width = to.w;
    out->height = to.h;
    out->orientation = out->info.orientation;
    return PictureError::kNone;
}

// The ICC profile of a WebP's ICCP chunk (which its extended header's flags announce); empty when
// there is none.
std::span<const uint8_t> webpIccProfile(const std::vector<uint8_t>& data) {
    if (data.size() < 21 || std::memcmp(data.data() + 12, "VP8X", 4) != 0 || !(data[20] & ICCP_FLAG)) return {};
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPChunkIterator chunk;
    if (!demux || !WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) return {};
    const std::span<const uint8_t> profile(chunk.chunk.bytes, chunk.chunk.size);  // within `data`
    WebPDemuxReleaseChunkIterator(&chunk);
    return profile;
}

PictureError decodeWebp(const std::vector<uint8_t>& data, int minW, int minH, DecodedPicture* out, std::string* why) {
    WebPBitstreamFeatures features;
    if (const PictureError e = webpInfo(data, features, &out->info, why); e != PictureError::kNone) return e;
    const Size ask = storedRequest(minW, minH, out->info.orientation);
    // An opaque picture's colours are converted once decoded; one with alpha has them converted
    // straight, before they are premultiplied.
    const std::span<const uint8_t> icc = webpIccProfile(data);
    const auto colour = icc.empty() ? nullptr : colourFromIcc(icc);
    const ColourConversion* straight = features.has_alpha ? colour.get() : nullptr;
    const PictureError e =
        features.has_animation
            ? decodeWebpFirstFrame(data, ask, straight, out, why)
            : decodeWebpScaled(data.data(), data.size(), out->info.width, out->info.height, ask, straight, out, why);
    if (e == PictureError::kNone && !straight) convertToSrgb(colour, out->pixels);
    return e;
}

PictureError readWebpInfo(PictureInput& in, PictureInfo* info, std::string* why) {
    if (const PictureError e = in.readWhole(why); e != PictureError::kNone) return e;
    WebPBitstreamFeatures features;
    return webpInfo(in.data, features, info, why);
}

PictureError decodeWebpPicture(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why) {
    if (const PictureError e = in.readWholeAndClose(why); e != PictureError::kNone) return e;
    return decodeWebp(in.data, request.minWidth, request.minHeight, out, why);
}

}  // namespace webp_picture
}  // namespace

const PictureCodec kWebpCodec{PictureFormat::kWebp, webp_picture::readWebpInfo, webp_picture::decodeWebpPicture};

}  // namespace platform::media::picture
