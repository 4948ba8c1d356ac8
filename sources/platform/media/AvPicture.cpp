// The other kinds of picture libavcodec reads (GIF, BMP, TIFF): opened by libavformat's picture
// demuxers, decoded whole and scaled down at once (PictureDecoder.h says what is decoded).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>

#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"
#include "platform/av/Scale.h"
#include "platform/media/PictureBuffer.h"
#include "platform/media/PictureCodec.h"

namespace platform::media::picture {

namespace {
namespace av_picture {

// The demuxers of single pictures: only the pipes, which read the one file named.
constexpr const char kPictureFormats[] = "gif,png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,tiff_pipe";

// Opens the file and fills `info` from the stream's parameters, before a frame is decoded here.
// Both entry points come through it: readAvInfo() drops the input afterwards, decodeOther() goes
// on with the open `in` and the stream index left in `*stream`.
PictureError otherInfo(av::MediaInputPtr& in, int* stream, PictureInfo* info, std::string* why, const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (av::OpenMediaInput(path.c_str(), &raw, kPictureFormats) < 0)
        return fail(why, PictureError::kNotAPicture, "it does not read as a picture");
    // `in` takes the context as soon as the open has succeeded, so every later return, refusals
    // included, leaves it with an owner.
    in.reset(raw);
    if (av::FindStreamInfo(raw) < 0) return corrupt(why, raw->iformat ? raw->iformat->name : "other");
    *stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*stream < 0) return fail(why, PictureError::kNotAPicture, "no picture in it");
    const AVCodecParameters* par = raw->streams[*stream]->codecpar;
    info->format = PictureFormat::kOther;
    // The size is stored before it is judged, so a caller told that the picture is too large can
    // still see how large it is.
    info->width = par->width;
    info->height = par->height;
    info->orientation = PictureOrientation::kUp;
    if (!sourceSizeAccepted(par->width, par->height)) return tooLarge(why, par->width, par->height);
    return PictureError::kNone;
}

// Opens and checks the picture through otherInfo(), decodes its first frame, then converts and
// scales that frame into `out->pixels` in one swscale pass. The size is checked twice: the
// header's before a decoder exists, the frame's once it is decoded, as the two may differ.
PictureError decodeOther(const std::string& path, int minW, int minH, DecodedPicture* out, std::string* why) {
    av::MediaInputPtr in;
    int si = -1;
    if (const PictureError e = otherInfo(in, &si, &out->info, why, path); e != PictureError::kNone) return e;
    const int W = out->info.width, H = out->info.height;
    const char* kind = in->iformat->name;
    // These decoders make the whole picture: one larger whole than the kit decodes is refused.
    if (int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    const AVStream* st = in->streams[si];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return corrupt(why, kind);
    av::AvCodecContextPtr codec(avcodec_alloc_context3(decoder));
    av::AvPacketPtr packet(av_packet_alloc());
    av::AvFramePtr frame(av_frame_alloc());
    if (!codec || !packet || !frame || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
        return corrupt(why, kind);
    // The limit goes in before the decoder is opened and before it sees any picture data.
    av::LimitPictureSize(codec.get());
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return corrupt(why, kind);
    bool got = false, flushed = false;
    // Asks for a frame first and feeds a packet only when the decoder wants more. A decoder that
    // holds its picture back goes: EAGAIN, packet sent, EAGAIN, end of file, null packet sent,
    // frame. An animation stops at its first frame.
    while (!got) {
        const int rv = avcodec_receive_frame(codec.get(), frame.get());
        if (rv == 0) {
            got = true;
            break;
        }
        // EAGAIN after the null packet means that nothing more will come; without the `flushed`
        // test the loop would go round for ever.
        if (rv != AVERROR(EAGAIN) || flushed) break;
        if (av_read_frame(in.get(), packet.get()) < 0) {
            avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == si) avcodec_send_packet(codec.get(), packet.get());
        // Each packet read is a reference of ours, whichever stream it belongs to, and is dropped
        // before the next read.
        av_packet_unref(packet.get());
    }
    if (!got) return corrupt(why, kind);
    // From here on the decoder's size counts, not the header's.
    const int w = frame->width, h = frame->height;
    if (!pictureSizeAccepted(w, h)) return tooLargeWhole(why, w, h);
    const Size to = withinLimit(coverSize(w, h, storedRequest(minW, minH, PictureOrientation::kUp)), w, h);
    // The size is negative when libavutil cannot work it out; it is taken as 0 below, since a cast
    // to size_t would make it enormous.
    const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), w, h, 1);
    noteBytes(size_t(std::max(frameBytes, 0)) + size_t(to.pixels()) * 4);
    // Converted and scaled down at once, straight from the decoder's picture.
    const AVPixelFormat bgra = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    // At an unchanged size only the pixel format is converted, so point sampling will do; a
    // smaller picture averages the area under each pixel.
    av::SwsContextPtr sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), to.w, to.h, bgra,
                                         to.w == w && to.h == h ? SWS_POINT : SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return corrupt(why, kind);
    out->pixels.assign(size_t(to.pixels()), 0);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out->pixels.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {to.w * 4, 0, 0, 0};
    if (!av::ScalePicture(sws.get(), frame->data, frame->linesize, h, bgra, to.w, to.h, dst, dstStride)) {
        // A failed conversion may have written some rows: none of them are left to the caller.
        out->pixels.clear();
        return corrupt(why, kind);
    }
    premultiplyWords(out->pixels.data(), out->pixels.size());  // straight alpha to premultiplied
    // `out->width` and `out->height` are those of the scaled pixels; `out->info` keeps the size
    // the header gave.
    out->width = to.w;
    out->height = to.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

PictureError readAvInfo(PictureInput& in, PictureInfo* info, std::string* why) {
    // Our own handle on the file is let go first: libavformat opens the file again by its path.
    in.file.reset();
    av::MediaInputPtr input;
    int stream = -1;
    return otherInfo(input, &stream, info, why, in.path);
}

PictureError decodeAvPicture(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why) {
    in.file.reset();
    return decodeOther(in.path, request.minWidth, request.minHeight, out, why);
}

}  // namespace av_picture
}  // namespace

// The functions above are local to this source; this entry is how they are reached.
const PictureCodec kAvCodec{PictureFormat::kOther, av_picture::readAvInfo, av_picture::decodeAvPicture};

}  // namespace platform::media::picture
