/*
 * Turns requests for pictures at given times into decoded, scaled and turned pixels. A call queues
 * one block for its whole list of times on a serial queue; for each time the block opens the file
 * if that has not been tried, seeks, decodes forward to the wanted frame and converts it. The
 * decoder state is used on that queue alone and so needs no lock, while the settings are copied
 * under a mutex and cancelling works through an atomic counter. Queued blocks share ownership of
 * the state, which lets them finish after the generator is gone.
 */
#include "platform/asset/ImageGenerator.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/asset/AssetStreams.h"
#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"
#include "platform/av/Scale.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::asset {

namespace {

// Reply times are rounded to 1/600 s: a frame at 1001/30000 s gives 20.02 ticks and is reported as
// 20/600.
constexpr int32_t kReplyTimescale = 600;

MivoraTime timeOf(double seconds) {
    return MivoraTime::Make(static_cast<int64_t>(std::llround(seconds * kReplyTimescale)), kReplyTimescale);
}

// Infinity passes through unchanged, since it is neither NaN nor below zero; generate() relies on
// it for an open-ended window.
double cleanTolerance(double t) { return std::isnan(t) || t < 0 ? 0.0 : t; }

}  // namespace

struct ImageGenerator::State {
    explicit State(std::string p) : path(std::move(p)) {}

    const std::string path;
    // Each batch remembers the value at the time it was queued; a different value later means the
    // batch was cancelled. With 4 remembered, a cancel makes it 5 and the batch stops decoding,
    // while a batch queued afterwards remembers 5 and runs.
    std::atomic<uint64_t> cancelGeneration{0};

    // Guards the five settings below, which callers write from their threads while the queue reads
    // them.
    std::mutex settingsMutex;
    bool appliesTransform = false;
    int maxWidth = 0;
    int maxHeight = 0;
    double toleranceBefore = kInfiniteTolerance;
    double toleranceAfter = kInfiniteTolerance;

    // Touched only on the generator's queue.
    bool opened = false;
    // Empty after a successful open(); otherwise the text each later request fails with.
    std::string openError;
    av::MediaInputPtr input;
    av::AvCodecContextPtr codec;
    av::AvPacketPtr packet;
    av::AvFramePtr frame;
    // The best candidate so far for the requested time, held while the decoder goes on to the next
    // frame.
    av::AvFramePtr kept;
    av::SwsContextPtr sws;
    int stream = -1;
    double duration = 0;   // seconds
    double startTime = 0;  // seconds of the stream's first presentation time
    int rotation = 0;

    bool open();
    GeneratedImageReply generate(MivoraTime requested);
    std::shared_ptr<GeneratedImage> picture(const AVFrame* f, bool transform, int maxW, int maxH);
};

// Tries the file once and remembers the outcome: later calls return the first result without
// touching the file again, so a failed open stays failed for this generator.
bool ImageGenerator::State::open() {
    if (opened) return openError.empty();
    opened = true;
    input = av::OpenMediaInputWithInfo(path);
    if (!input) {
        openError = "cannot open the file as media";
        return false;
    }
    stream = av::ChooseMediaStream(*input, AVMEDIA_TYPE_VIDEO);
    if (stream < 0) {
        openError = "the file has no video track";
        return false;
    }
    const AVStream* st = input->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) {
        openError = "no decoder for the video track";
        return false;
    }
    codec.reset(avcodec_alloc_context3(decoder));
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    kept.reset(av_frame_alloc());
    if (!codec || !packet || !frame || !kept || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) {
        openError = "out of memory";
        return false;
    }
    // The decoder needs the unit of the packet timestamps to work out frame times, and it has to
    // be set before the codec is opened.
    codec->pkt_timebase = st->time_base;
    av::LimitPictureSize(codec.get());
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        openError = "the video decoder refused the track";
        return false;
    }
    // A stream need not begin at timestamp 0. Requests count from the first picture, so generate()
    // adds this offset before seeking and takes it off again for the reply.
    startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) : 0.0;
    // The stream's own length is preferred; the container's, counted in AV_TIME_BASE units, is the
    // fallback. With neither, duration stays 0 and generate() refuses every time.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) duration = st->duration * av_q2d(st->time_base);
    else if (input->duration != AV_NOPTS_VALUE && input->duration > 0) duration = input->duration / double(AV_TIME_BASE);
    rotation = clockwiseRotation(st);
    return true;
}

// Sizes are worked out for the upright picture first, then carried back to the stored orientation
// for scaling. A 1920x1080 frame turned by 90 with a maximum height of 960 is 1080x1920 upright,
// scales by 0.5 to 540x960, and is therefore scaled as 960x540 before the turn. Returns null when
// the conversion fails.
std::shared_ptr<GeneratedImage> ImageGenerator::State::picture(const AVFrame* f, bool transform, int maxW, int maxH) {
    const int rot = transform ? rotation : 0;
    const bool quarter = rot == 90 || rot == 270;
    // Stored pixels may not be square: 720x576 with an aspect of 16:15 displays as 768x576. An
    // unset aspect counts as 1.
    double sar = f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0 ? av_q2d(f->sample_aspect_ratio) : 1.0;
    // Display size before any scaling, then the fit into the maximum size (never enlarged).
    double dw = f->width * sar, dh = f->height;
    if (quarter) std::swap(dw, dh);
    double scale = 1.0;
    if (maxW > 0) scale = std::min(scale, maxW / dw);
    if (maxH > 0) scale = std::min(scale, maxH / dh);
    // A very thin picture could round to zero on one side, so each side keeps at least one pixel.
    const int outW = std::max(1, static_cast<int>(std::lround(dw * scale)));
    const int outH = std::max(1, static_cast<int>(std::lround(dh * scale)));
    // Scaled picture as stored (unturned), then turned.
    const int sw = quarter ? outH : outW, sh = quarter ? outW : outH;
    // The cached call either returns the context it was given or frees it and makes a new one, so
    // the handle must give up ownership first; otherwise the old context would be freed twice.
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format), sw, sh,
                                   AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    std::vector<uint32_t> scaled(size_t(sw) * size_t(sh));
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(scaled.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {sw * 4, 0, 0, 0};
    if (!av::ScalePicture(sws.get(), f->data, f->linesize, f->height, AV_PIX_FMT_RGB32, sw, sh, dst, dstStride))
        return nullptr;
    // GeneratedImage promises opaque pixels, whatever alpha the conversion left.
    for (auto& px : scaled) px |= 0xFF000000u;
    auto out = std::make_shared<GeneratedImage>();
    out->width = outW;
    out->height = outH;
    if (rot == 0) {
        out->pixels = std::move(scaled);
        return out;
    }
    out->pixels.resize(size_t(outW) * size_t(outH));
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            // Walks the output and looks up where each pixel came from, so no output pixel is left
            // unset. For a turn by 90 of a 3x2 picture, output (1,0) reads stored (0,0): the top
            // left corner moves to the top right.
            int sx = x, sy = y;  // source pixel of the clockwise turn
            if (rot == 90) {
                sx = y;
                sy = sh - 1 - x;
            } else if (rot == 180) {
                sx = sw - 1 - x;
                sy = sh - 1 - y;
            } else {
                sx = sw - 1 - y;
                sy = x;
            }
            out->pixels[size_t(y) * outW + x] = scaled[size_t(sy) * sw + sx];
        }
    }
    return out;
}

// Finds the frame for one time by seeking back to an earlier point and decoding forward, then
// hands it to picture(). The reply starts out as failed and becomes succeeded at the very end, so
// each early return needs no more than an error text.
GeneratedImageReply ImageGenerator::State::generate(MivoraTime requested) {
    GeneratedImageReply reply;
    reply.requestedTime = requested;
    reply.result = ImageGeneratorResult::kFailed;
    if (!open()) {
        reply.error = openError;
        return reply;
    }
    const double t = requested.seconds();
    // The negated comparisons also turn away NaN, which would pass a plain "t < 0" test.
    if (!requested.valid || !(t >= 0) || !(t < duration)) {
        reply.error = "the time lies outside the track";
        return reply;
    }
    bool transform;
    int maxW, maxH;
    double before, after;
    {
        // One copy gives the request a consistent set of settings, and setters need not wait for
        // the decoding.
        std::lock_guard lock(settingsMutex);
        transform = appliesTransform;
        maxW = maxWidth;
        maxH = maxHeight;
        before = toleranceBefore;
        after = toleranceAfter;
    }
    const AVStream* st = input->streams[stream];
    const double tb = av_q2d(st->time_base);
    const double target = startTime + t;  // presentation time sought, seconds
    // Without the small addition, a quotient such as 8999.9999999 would floor to 8999 and miss a
    // key frame lying exactly at tick 9000.
    const auto targetTs = static_cast<int64_t>(std::floor(target / tb + 1e-6));
    // If seeking to the target fails, the second attempt goes back to timestamp 0 and accepts a
    // frame that is not a key frame.
    if (av_seek_frame(input.get(), stream, targetTs, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(input.get(), stream, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
        reply.error = "cannot seek in the file";
        return reply;
    }
    // Drops frames left from the previous request and takes the decoder out of the drained state,
    // in which it would accept no more packets.
    avcodec_flush_buffers(codec.get());
    av_frame_unref(kept.get());
    bool haveKept = false, done = false, draining = false;
    double keptTime = 0;
    // Takes each decoded frame in presentation order; done once the frame shown at t is known.
    auto take = [&](AVFrame* f) {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        // A frame without a timestamp counts as being at the kept frame's time, or at the target
        // when it is the first.
        const double ft = pts != AV_NOPTS_VALUE ? pts * tb : (haveKept ? keptTime : target);
        // An exact request learns that a frame is the right one from the frame after it. At 25
        // frames per second with t = 0.05, the frames at 0 and 0.04 are kept in turn, and the one
        // at 0.08 ends the search with 0.04 still kept. The tiny slack absorbs rounding in the
        // products.
        if (haveKept && ft > target + 1e-9) {
            done = true;  // the kept frame is the one shown at t
            return;
        }
        av_frame_unref(kept.get());
        av_frame_move_ref(kept.get(), f);
        haveKept = true;
        keptTime = ft;
        // Tolerant requests take the first frame in the window; exact ones wait for the next frame.
        if (ft >= target - before - 1e-9 && ft <= target + after + 1e-9 && (before > 0 || after > 0)) done = true;
        else if (ft > target + 1e-9) done = true;  // t lies before the first frame: take it
    };
    // Empties the decoder before feeding it: a packet is read when the decoder reports EAGAIN. At
    // the end of the file a null packet makes it release the frames it still holds, then it
    // reports EOF. A time within the last frame's display ends this way, with that frame kept.
    while (!done) {
        int rv = avcodec_receive_frame(codec.get(), frame.get());
        if (rv == 0) {
            take(frame.get());
            av_frame_unref(frame.get());
            continue;
        }
        if (rv == AVERROR_EOF) break;
        if (rv != AVERROR(EAGAIN)) {
            reply.error = "the video track does not decode";
            break;
        }
        if (draining) break;
        rv = av_read_frame(input.get(), packet.get());
        if (rv < 0) {
            draining = true;
            avcodec_send_packet(codec.get(), nullptr);
            continue;
        }
        // Packets of other streams are skipped, but their data must be released as well.
        if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // A decoding error fails the request when no frame was kept before it; otherwise the kept
    // frame is used and the error text is cleared below.
    if (!haveKept) {
        if (reply.error.empty()) reply.error = "no picture at that time";
        return reply;
    }
    reply.image = picture(kept.get(), transform, maxW, maxH);
    av_frame_unref(kept.get());
    if (!reply.image) {
        reply.error = "cannot convert the picture";
        return reply;
    }
    reply.error.clear();
    reply.result = ImageGeneratorResult::kSucceeded;
    reply.actualTime = timeOf(keptTime - startTime);
    return reply;
}

ImageGenerator::ImageGenerator(std::string path) : state_(std::make_shared<State>(std::move(path))) {
    queue_ = dispatch::Queue::createSerial("com.mivora.imagegen");
}

ImageGenerator::~ImageGenerator() {
    cancelAllImageGeneration();
    // Never wait here for the queue: its work may be waiting on the destroying thread. The last
    // item holds the queue, so the queue ends its own thread once its work has run.
    auto queue = std::move(queue_);
    queue->async([queue] {});
}

void ImageGenerator::setAppliesPreferredTrackTransform(bool applies) {
    std::lock_guard lock(state_->settingsMutex);
    state_->appliesTransform = applies;
}

void ImageGenerator::setMaximumSize(int width, int height) {
    std::lock_guard lock(state_->settingsMutex);
    state_->maxWidth = std::max(0, width);
    state_->maxHeight = std::max(0, height);
}

void ImageGenerator::setRequestedTimeToleranceBefore(double seconds) {
    std::lock_guard lock(state_->settingsMutex);
    state_->toleranceBefore = cleanTolerance(seconds);
}

void ImageGenerator::setRequestedTimeToleranceAfter(double seconds) {
    std::lock_guard lock(state_->settingsMutex);
    state_->toleranceAfter = cleanTolerance(seconds);
}

void ImageGenerator::generateImagesAsynchronously(std::vector<MivoraTime> times, Handler handler) {
    // Read on the calling thread, not in the block, so a cancel made between queueing and running
    // still reaches this batch.
    const uint64_t generation = state_->cancelGeneration.load();
    queue_->async([state = state_, times = std::move(times), handler = std::move(handler), generation] {
        for (const MivoraTime& t : times) {
            GeneratedImageReply reply;
            // Looked at before each time, so a cancel during a long batch spares the remaining
            // decoding while the handler still gets one reply per time.
            if (state->cancelGeneration.load() != generation) {
                reply.requestedTime = t;
                reply.result = ImageGeneratorResult::kCancelled;
            } else {
                reply = state->generate(t);
            }
            if (handler) handler(reply);
        }
    });
}

void ImageGenerator::cancelAllImageGeneration() { state_->cancelGeneration.fetch_add(1); }

}  // namespace platform::asset
