/*
 * Decodes H.264, HEVC and MPEG-4 samples with libavcodec and hands the pictures to a callback as
 * NV12 pixel buffers. decodeFrame() checks and copies a sample into an input queue; the decode
 * thread feeds the codec and queues its pictures; the output thread wraps or converts each one and
 * calls the callback. Both queues are bounded, so a slow callback holds back the decoder and, in
 * turn, the caller. inMu_ guards the input side, outMu_ the output side, codecMu_ the codec once
 * the threads run, and convertMu_ the pool and the converters.
 */
#include "platform/codec/VideoDecodeSession.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/av/Scale.h"

namespace platform::codec {
namespace {

// Read once when a session is created, so a change affects later sessions only; 0 lets libavcodec
// choose the number.
std::atomic<int> gThreadCount{0};

// The unit matches the pkt_timebase set in Create(), and an invalid time becomes libavcodec's mark
// for no timestamp.
int64_t ToMicroseconds(const media::MediaTime& t) { return t.valid ? t.toMicroseconds() : AV_NOPTS_VALUE; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// session

void VideoDecodeSession::setDecoderThreadCount(int threads) { gThreadCount = threads < 0 ? 0 : threads; }
int VideoDecodeSession::decoderThreadCount() { return gThreadCount.load(); }

// The threads start last, once everything they use is in place, so a failure returned earlier has
// no thread to stop. `*out` is written only on success.
int32_t VideoDecodeSession::Create(std::shared_ptr<media::VideoFormatDescription> format,
                                   const DestinationAttributes& destination, DecompressionOutputCallback callback,
                                   std::unique_ptr<VideoDecodeSession>* out) {
    if (!format || !callback || !out) return kVTParameterErr;
    // 0 leaves the choice to toPixelBuffer(), which follows each picture's own range.
    if (destination.pixelFormat != 0 && destination.pixelFormat != media::kPixelFormatNV12Video &&
        destination.pixelFormat != media::kPixelFormatNV12Full) {
        return kVTParameterErr;
    }
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (format->codecType()) {
    case media::kCodecTypeH264: id = AV_CODEC_ID_H264; break;
    case media::kCodecTypeHEVC: id = AV_CODEC_ID_HEVC; break;
    case media::kCodecTypeMPEG4Video: id = AV_CODEC_ID_MPEG4; break;
    default: return kVTCouldNotFindVideoDecoderErr;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return kVTCouldNotFindVideoDecoderErr;

    std::unique_ptr<VideoDecodeSession> s(new VideoDecodeSession());
    s->format_ = std::move(format);
    s->destination_ = destination;
    s->callback_ = std::move(callback);
    s->ctx_.reset(avcodec_alloc_context3(codec));
    s->frame_.reset(av_frame_alloc());
    if (!s->ctx_ || !s->frame_) return kVTAllocationFailedErr;
    AVCodecContext* ctx = s->ctx_.get();
    // Packet times are in microseconds, so the frames' times come back in microseconds as well.
    ctx->pkt_timebase = AVRational{1, 1000000};
    ctx->thread_count = gThreadCount.load();
    // Frame threading makes pictures come out some samples late; waitForAsynchronousFrames()
    // drains those still inside.
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (s->format_->width() > 0 && s->format_->height() > 0) {
        ctx->width = s->format_->width();
        ctx->height = s->format_->height();
    }
    const auto& config = s->format_->decoderConfig();
    // The decoder configuration must be in the context before avcodec_open2.
    if (!platform::av::SetExtradata(ctx, config.data(), static_cast<uint32_t>(config.size()))) {
        return kVTAllocationFailedErr;
    }
    platform::av::LimitPictureSize(ctx);
    if (avcodec_open2(ctx, codec, nullptr) < 0) return kVTVideoDecoderUnsupportedDataFormatErr;
    // The threads hold a plain pointer because the unique_ptr moves to the caller while the object
    // stays where it is.
    VideoDecodeSession* raw = s.get();
    s->outputThread_ = std::thread([raw] { raw->outputLoop(); });
    s->decodeThread_ = std::thread([raw] { raw->decodeLoop(); });
    *out = std::move(s);
    return kNoErr;
}

VideoDecodeSession::~VideoDecodeSession() {
    invalidate();
}

// Stops both threads and discards samples and pictures not yet delivered. It may be called from
// the callback: a thread never joins itself, and stays joinable for a later call, such as the
// destructor's.
void VideoDecodeSession::invalidate() {
    {
        std::lock_guard<std::mutex> lock(inMu_);
        // Set under the lock, so a waiter cannot miss it between testing its condition and going
        // to sleep.
        invalid_ = true;
        inputs_.clear();
    }
    // Wakes the decode thread, callers waiting for room and waitForAsynchronousFrames(), which
    // share this condition variable.
    inCv_.notify_all();
    {
        // Also ends a decode thread waiting for room among the outputs.
        std::lock_guard<std::mutex> lock(outMu_);
        stopOutput_ = true;
        outputs_.clear();
    }
    outCv_.notify_all();
    const auto self = std::this_thread::get_id();
    if (decodeThread_.joinable() && decodeThread_.get_id() != self) decodeThread_.join();
    if (outputThread_.joinable() && outputThread_.get_id() != self) outputThread_.join();
    std::lock_guard<std::mutex> lock(outMu_);
    outputs_.clear();  // what the decode thread queued before it saw the stop
}

// Walks the length-prefixed units and accepts the sample only if they fill it exactly. With 4-byte
// lengths, a 9-byte sample starting 00 00 00 05 passes: 5 bytes remain after the prefix and the
// walk ends at 9. A first length of 6, or of 0, is refused.
bool VideoDecodeSession::framingValid(const uint8_t* data, size_t size) const {
    const int n = format_->nalLengthSize();
    if (n == 0) return true;  // not a length-prefixed format
    size_t pos = 0;
    if (size == 0) return false;
    while (pos < size) {
        // Comparing with the bytes left, rather than adding to pos, keeps a huge length from
        // wrapping round.
        if (size - pos < static_cast<size_t>(n)) return false;
        size_t len = 0;
        for (int i = 0; i < n; ++i) len = (len << 8) | data[pos + i];
        pos += n;
        if (len == 0 || len > size - pos) return false;
        pos += len;
    }
    return true;
}

// Returns once the sample is queued, so decoding errors reach the callback and not this caller.
// The data is copied, which frees the caller's memory on return. It blocks while the queue is
// full.
int32_t VideoDecodeSession::decodeFrame(const DecodeSample& sample, uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = 0;
    {
        std::lock_guard<std::mutex> lock(inMu_);
        if (invalid_) return kVTInvalidSessionErr;
    }
    if (!sample.data && sample.size > 0) return kVTParameterErr;
    if (!framingValid(sample.data, sample.size)) return kVTVideoDecoderBadDataErr;
    platform::av::AvPacketPtr pkt(av_packet_alloc());
    if (!pkt || av_new_packet(pkt.get(), static_cast<int>(sample.size)) < 0) return kVTAllocationFailedErr;
    if (sample.size > 0) std::memcpy(pkt->data, sample.data, sample.size);
    pkt->pts = ToMicroseconds(sample.presentationTime);
    pkt->dts = ToMicroseconds(sample.decodeTime);
    // 0 stands for an unknown duration in libavcodec; receiveAll() turns it back into an invalid
    // time.
    pkt->duration = sample.duration.valid ? sample.duration.toMicroseconds() : 0;
    {
        std::unique_lock<std::mutex> lock(inMu_);
        inCv_.wait(lock, [this] { return invalid_ || inputs_.size() < kMaxPendingSamples; });
        // Tested again because the session may have been invalidated during the copy or the wait.
        if (invalid_) return kVTInvalidSessionErr;
        inputs_.push_back(std::move(pkt));
    }
    // Everyone is woken, since a single wake-up could go to another waiting caller instead of the
    // decode thread.
    inCv_.notify_all();
    if (infoFlags) *infoFlags = kDecodeInfoAsynchronous;
    return kNoErr;
}

void VideoDecodeSession::decodeLoop() {
    pthread_setname_np(pthread_self(), "vt_decode");
    std::unique_lock<std::mutex> lock(inMu_);
    for (;;) {
        inCv_.wait(lock, [this] { return invalid_ || !inputs_.empty(); });
        if (invalid_) break;
        platform::av::AvPacketPtr pkt = std::move(inputs_.front());
        inputs_.pop_front();
        // Set under the same lock as the removal, so waitForAsynchronousFrames() never takes an
        // empty queue for idle while this sample is being decoded.
        decoding_ = true;
        // A waiting feeder is woken once half the samples are taken, not for every one: each
        // wake-up may land on this thread's core and hold up the decoding.
        const bool room = inputs_.size() <= kMaxPendingSamples / 2;
        lock.unlock();
        if (room) inCv_.notify_all();
        {
            // Keeps the drain and flush in waitForAsynchronousFrames() out of the middle of a
            // sample.
            std::lock_guard<std::mutex> codec(codecMu_);
            decodeOne(pkt.get());
        }
        pkt.reset();
        lock.lock();
        decoding_ = false;
        if (inputs_.empty()) inCv_.notify_all();  // a wait for the samples given so far
    }
    decoding_ = false;
    inCv_.notify_all();
}

void VideoDecodeSession::decodeOne(AVPacket* pkt) {
    int rv = avcodec_send_packet(ctx_.get(), pkt);
    if (rv == AVERROR(EAGAIN)) {
        // The decoder wants its pictures taken before it takes the sample: take them and give
        // the sample again rather than lose it.
        receiveAll();
        rv = avcodec_send_packet(ctx_.get(), pkt);
    }
    if (rv < 0 && rv != AVERROR_EOF) {
        // A sample the decoder rejected: reported on the output, as the platform does.
        Output out;
        out.status = rv == AVERROR_INVALIDDATA ? kVTVideoDecoderBadDataErr : kVTVideoDecoderMalfunctionErr;
        out.flags = kDecodeInfoAsynchronous | kDecodeInfoFrameDropped;
        // Going through the queue keeps the error in order behind the pictures decoded before it.
        enqueue(std::move(out));
        return;
    }
    receiveAll();
}

// Takes out whatever is ready, as one sample may yield no picture or several. EAGAIN means the
// decoder needs more input, EOF that a drain is complete. The caller holds codecMu_.
void VideoDecodeSession::receiveAll() {
    for (;;) {
        const int rv = avcodec_receive_frame(ctx_.get(), frame_.get());
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return;
        if (rv < 0) {
            // A sample that failed inside the decoder: reported on the output, as the platform does.
            Output out;
            out.status = rv == AVERROR_INVALIDDATA ? kVTVideoDecoderBadDataErr : kVTVideoDecoderMalfunctionErr;
            out.flags = kDecodeInfoAsynchronous;
            enqueue(std::move(out));
            return;
        }
        Output out;
        out.flags = kDecodeInfoAsynchronous;
        int64_t pts = frame_->pts;
        if (pts == AV_NOPTS_VALUE) pts = frame_->best_effort_timestamp;
        // A pts of 40000 becomes 40000/1000000, or 40 ms.
        out.pts = pts == AV_NOPTS_VALUE ? media::MediaTime::Invalid() : media::MediaTime::Make(pts, 1000000);
        out.duration = frame_->pkt_duration > 0 ? media::MediaTime::Make(frame_->pkt_duration, 1000000)
                                                : media::MediaTime::Invalid();
        // The picture goes by reference: the output thread converts it into a pool buffer.
        out.frame.reset(av_frame_alloc());
        if (out.frame) {
            // Moves the references without copying pixels and leaves frame_ empty for the next
            // receive.
            av_frame_move_ref(out.frame.get(), frame_.get());
        } else {
            out.status = kVTAllocationFailedErr;
            out.flags |= kDecodeInfoFrameDropped;
            av_frame_unref(frame_.get());
        }
        enqueue(std::move(out));
    }
}

// Takes one of two ways after any tone mapping: a 4:2:0 picture already in the wanted range is
// attached to the buffer and written later, anything else is scaled at once. Null means failure,
// which outputLoop() reports as a dropped frame.
std::shared_ptr<media::PixelBuffer> VideoDecodeSession::toPixelBuffer(platform::av::AvFramePtr picture) {
    if (picture->width <= 0 || picture->height <= 0) return nullptr;
    if (av::IsHdrTransfer(picture->color_trc)) {
        // PQ or HLG: tone-mapped to the BT.709 SDR the readers take every picture for.
        std::lock_guard<std::mutex> convertLock(convertMu_);
        // The lock ends with this block because convertMu_ is taken again below, and a std::mutex
        // cannot be locked twice by one thread.
        av::AvFramePtr sdr = sdr_.convert(picture.get(), AV_PIX_FMT_YUV420P);
        if (!sdr) return nullptr;
        picture = std::move(sdr);
    }
    const AVFrame* f = picture.get();
    // The YUVJ formats mean full range by themselves, whatever color_range says. After tone
    // mapping this looks at the converted picture.
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ444P || f->format == AV_PIX_FMT_YUVJ422P;
    uint32_t pixelFormat = destination_.pixelFormat;
    if (pixelFormat == 0) pixelFormat = full ? media::kPixelFormatNV12Full : media::kPixelFormatNV12Video;
    const uint32_t w = static_cast<uint32_t>(f->width), h = static_cast<uint32_t>(f->height);
    std::lock_guard<std::mutex> convertLock(convertMu_);
    // A stream may change size or range midway, and a pool serves one size and format. A failed
    // creation leaves pool_ null, so the next picture tries again.
    if (!pool_ || poolW_ != w || poolH_ != h || poolFmt_ != pixelFormat) {
        pool_ = media::PixelBufferPool::create(w, h, pixelFormat);
        poolW_ = w;
        poolH_ = h;
        poolFmt_ = pixelFormat;
        if (!pool_) return nullptr;
    }
    std::shared_ptr<media::PixelBuffer> pb = pool_->obtain();
    if (!pb) return nullptr;
    // A range other than the destination's is converted (the matrix stays).
    const bool rangeChange = full != (pixelFormat == media::kPixelFormatNV12Full);
    const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    if (!rangeChange && (planar420 || f->format == AV_PIX_FMT_NV12)) {
        // The buffer keeps the decoded picture and is written from it when first read: a reader
        // that copies the picture out gets it converted straight into its own memory, and the
        // decoder's picture goes back once the buffer is let go.
        std::shared_ptr<AVFrame> source(picture.release(), [](AVFrame* p) { av_frame_free(&p); });
        // Every copy of the lambda shares the frame, which is freed when the last one goes.
        pb->setPendingFill([source, planar420](uint8_t* const* planes, const size_t* rows) {
            const AVFrame* s = source.get();
            const int sy = static_cast<int>(rows[0]), suv = static_cast<int>(rows[1]);
            if (planar420) {
                return libyuv::I420ToNV12(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2],
                                          s->linesize[2], planes[0], sy, planes[1], suv, s->width, s->height) == 0;
            }
            libyuv::CopyPlane(s->data[0], s->linesize[0], planes[0], sy, s->width, s->height);
            // The chroma row is counted in bytes and rounds up for odd sizes: a 5x3 picture has 3
            // pairs, so 6 bytes, in each of 2 rows.
            libyuv::CopyPlane(s->data[1], s->linesize[1], planes[1], suv, ((s->width + 1) / 2) * 2, (s->height + 1) / 2);
            return true;
        });
        return pb;
    }
    // Any other layout (high bit depth, 4:2:2, 4:4:4), or another range: through the scaler, now.
    if (!sws_ || swsW_ != f->width || swsH_ != f->height || swsFmt_ != f->format || swsFull_ != full ||
        swsDstFormat_ != pixelFormat) {
        // Source and target sizes are equal, so only the layout and range change. The context is
        // kept for following pictures of the same kind.
        sws_.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                  AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
        swsW_ = f->width;
        swsH_ = f->height;
        swsFmt_ = f->format;
        swsFull_ = full;
        swsDstFormat_ = pixelFormat;
        if (!sws_) return nullptr;
        const int* coefficients = sws_getCoefficients(
            f->colorspace == AVCOL_SPC_UNSPECIFIED || f->colorspace == AVCOL_SPC_RGB ? SWS_CS_DEFAULT
                                                                                  : static_cast<int>(f->colorspace));
        // The same coefficients on both sides keep the matrix. Brightness 0 with contrast and
        // saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leaves the levels to the range
        // change alone.
        sws_setColorspaceDetails(sws_.get(), coefficients, full ? 1 : 0, coefficients,
                                 pixelFormat == media::kPixelFormatNV12Full ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    uint8_t* dst[4] = {pb->baseAddressOfPlane(0), pb->baseAddressOfPlane(1), nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(pb->bytesPerRowOfPlane(0)), static_cast<int>(pb->bytesPerRowOfPlane(1)),
                              0, 0};
    if (!av::ScalePicture(sws_.get(), f->data, f->linesize, f->height, AV_PIX_FMT_NV12, f->width, f->height, dst,
                          dstStride))
        return nullptr;
    return pb;
}

// Waits in three steps, following the pictures: until the input queue is used up, until the codec
// is drained, and until the last callback has returned. It must not be called from the callback,
// whose own delivery keeps inDelivery_ above 0.
int32_t VideoDecodeSession::waitForAsynchronousFrames() {
    {
        std::unique_lock<std::mutex> lock(inMu_);
        inCv_.wait(lock, [this] { return invalid_ || (inputs_.empty() && !decoding_); });
        if (invalid_) return kVTInvalidSessionErr;
    }
    {
        // receiveAll() may block here for room among the outputs; the output thread can still make
        // it, as it never takes codecMu_.
        std::lock_guard<std::mutex> lock(codecMu_);
        // Pictures the decoder still holds for reordering belong to samples already given.
        if (avcodec_send_packet(ctx_.get(), nullptr) == 0) receiveAll();
        // Ends the draining state, without which the decoder would refuse further samples.
        // Reference pictures are dropped too, so the next sample should not depend on earlier
        // ones.
        avcodec_flush_buffers(ctx_.get());
    }
    std::unique_lock<std::mutex> lock(outMu_);
    // An empty queue is not enough: the last picture leaves it before its callback runs.
    outCv_.wait(lock, [this] { return stopOutput_ || (outputs_.empty() && inDelivery_ == 0); });
    return stopOutput_ ? kVTInvalidSessionErr : kNoErr;
}

void VideoDecodeSession::enqueue(Output out) {
    {
        // Pictures in flight are bounded, as the platform's are: decoding waits for the output
        // thread rather than taking ever more buffers.
        std::unique_lock<std::mutex> lock(outMu_);
        outCv_.wait(lock, [this] { return stopOutput_ || outputs_.size() < kMaxPendingOutputs; });
        // After a stop the output is let go unreported, and its picture is freed with it.
        if (stopOutput_) return;
        outputs_.push_back(std::move(out));
    }
    outCv_.notify_all();
}

// One thread makes all the callbacks, so they come one at a time and in queue order.
void VideoDecodeSession::outputLoop() {
    pthread_setname_np(pthread_self(), "vt_decode_out");
    std::unique_lock<std::mutex> lock(outMu_);
    for (;;) {
        outCv_.wait(lock, [this] { return stopOutput_ || !outputs_.empty(); });
        if (stopOutput_) break;
        Output out = std::move(outputs_.front());
        outputs_.pop_front();
        ++inDelivery_;
        // Released during conversion and callback, so decoding can go on queueing and the callback
        // may call invalidate().
        lock.unlock();
        outCv_.notify_all();
        std::shared_ptr<media::PixelBuffer> image;
        // An output that reports an error carries no frame, and its callback gets a null image.
        if (out.frame) {
            // The picture now belongs to the buffer (written when first read) or, converted here,
            // goes back to the decoder.
            image = toPixelBuffer(std::move(out.frame));
            if (!image) {
                out.status = kVTAllocationFailedErr;
                out.flags |= kDecodeInfoFrameDropped;
            }
        }
        callback_(out.status, out.flags, std::move(image), out.pts, out.duration);
        lock.lock();
        --inDelivery_;
        if (outputs_.empty() && inDelivery_ == 0) outCv_.notify_all();
    }
    inDelivery_ = 0;
    outCv_.notify_all();
}

// Counts the current pool only: 0 before the first picture, and a new count once a change of size
// or format replaces the pool.
size_t VideoDecodeSession::poolAllocatedCount() const {
    std::lock_guard<std::mutex> lock(convertMu_);
    return pool_ ? pool_->allocatedCount() : 0;
}

}  // namespace platform::codec
