/*
 * Encodes I420 or NV12 pictures to H.264 with libx264 through libavcodec and hands each packet to
 * a callback as length-prefixed NAL units. encodeFrame() and completeFrames() put items into a
 * bounded ring under mu_, and run() takes them out in order on the session's own thread, which
 * also makes the callbacks. Properties can be set only until the session is prepared, which
 * encodeFrame() does itself when needed. completeFrames() flushes the encoder, and the next frame
 * then opens a new one. invalidate() drops what is still queued and stops the thread.
 */
#include "platform/codec/VideoEncodeSession.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "platform/av/AnnexB.h"
#include "platform/base/NumberText.h"

namespace platform::codec {
namespace {

// Bytes of length before each NAL unit. The format description is made with this number and
// deliver() writes exactly four bytes by hand, so the two must change together.
constexpr int kLengthPrefix = 4;
constexpr int kNoKeyFrameLimit = 1 << 30;  // x264's "infinite" key-frame interval
constexpr int kMaxQuantiser = 40;          // coarse but still the scene (x264 allows up to 51)

// Microseconds on the steady clock, so only differences between two readings mean anything.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* ProfileName(ProfileLevel p) {
    switch (p) {
    case ProfileLevel::H264_Baseline_4_1: return "baseline";
    case ProfileLevel::H264_High_4_1: return "high";
    // Main leaves the switch and shares the return below with values outside the enum.
    case ProfileLevel::H264_Main_4_1: break;
    }
    return "main";
}

}  // namespace

// A picture lent to libavcodec: the AVBuffer's free callback lets it go. Holders come from a
// fixed array; one made on the heap only if every slot is somehow busy.
struct VideoEncodeSession::Holder {
    std::atomic<bool> busy{false};
    bool heap = false;
    std::shared_ptr<media::PixelBuffer> buffer;

    // Runs on whichever thread drops the last reference to the AVBuffer. The picture is let go
    // before busy is cleared with release order, so a thread that claims the slot with acquire
    // order finds it already empty. A heap holder has no slot to return to and deletes itself.
    static void Free(void* opaque, uint8_t*) {
        auto* h = static_cast<Holder*>(opaque);
        h->buffer.reset();
        if (h->heap) {
            delete h;
            return;
        }
        h->busy.store(false, std::memory_order_release);
    }
};

// Only checks the arguments and allocates the reusable frame and packet; the encoder is opened
// later, once the properties are known. `*out` is emptied first, so it stays null on each later
// failure.
int32_t VideoEncodeSession::Create(int32_t width, int32_t height, uint32_t codecType,
                                   const SourceImageAttributes* attributes, EncodeOutputCallback callback,
                                   void* outputRefCon, std::unique_ptr<VideoEncodeSession>* out) {
    if (!out) return kCodecErrParameter;
    out->reset();
    // Width and height must be even because 4:2:0 chroma has half the luma size in both
    // directions.
    if (width < 1 || height < 1 || (width & 1) || (height & 1) || width > 16384 || height > 16384 || !callback)
        return kCodecErrParameter;
    if (codecType != media::kCodecTypeH264) return kCodecErrEncoderNotFound;
    // The source attributes are checked here and not stored; encodeFrame() tests the format of
    // each picture itself.
    if (attributes && attributes->pixelFormat && media::PixelBuffer::ImageFormatOf(*attributes->pixelFormat) < 0)
        return kCodecErrPixelFormat;
    // Looked up now so that a libavcodec built without libx264 fails at creation and not at the
    // first frame.
    if (!avcodec_find_encoder_by_name("libx264")) return kCodecErrEncoderNotFound;
    std::unique_ptr<VideoEncodeSession> s(new VideoEncodeSession(width, height, callback, outputRefCon));
    s->frame_.reset(av_frame_alloc());
    s->packet_.reset(av_packet_alloc());
    if (!s->frame_ || !s->packet_) return kCodecErrAllocation;
    *out = std::move(s);
    return kCodecNoErr;
}

VideoEncodeSession::VideoEncodeSession(int32_t width, int32_t height, EncodeOutputCallback callback, void* refCon)
    : width_(width), height_(height), callback_(callback), refCon_(refCon), holders_(new Holder[kHolders]) {}

// The thread has to be stopped before the members go: destroying a std::thread that is still
// joinable ends the process.
VideoEncodeSession::~VideoEncodeSession() {
    invalidate();
}

// Stores a setting for openEncoder() to read. Once the session is prepared, every change is
// refused, because the encode thread reads these fields without mu_ when it reopens the encoder.
int32_t VideoEncodeSession::setProperty(EncodeProperty key, const PropertyValue& value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (invalid_) return kCodecErrInvalidSession;
    if (prepared_) return kCodecErrPropertyNotSupported;
    // Takes an integer or a double, dropping the fraction (2.9 becomes 2); a value of another type
    // gives false.
    auto number = [&](int64_t* out) {
        if (auto* i = std::get_if<int64_t>(&value)) *out = *i;
        else if (auto* d = std::get_if<double>(&value)) *out = static_cast<int64_t>(*d);
        else return false;
        return true;
    };
    switch (key) {
    case EncodeProperty::ProfileLevel:
        if (auto* p = std::get_if<ProfileLevel>(&value)) {
            profile_ = *p;
            return kCodecNoErr;
        }
        return kCodecErrParameter;
    case EncodeProperty::AverageBitRate: {
        int64_t v = 0;
        if (!number(&v) || v < 0) return kCodecErrParameter;
        // 0 is accepted and means no rate is set: openEncoder() then leaves libavcodec's default.
        bitRate_ = v;
        return kCodecNoErr;
    }
    case EncodeProperty::RealTime:
    case EncodeProperty::AllowFrameReordering: {
        auto* b = std::get_if<bool>(&value);
        if (!b) return kCodecErrParameter;
        (key == EncodeProperty::RealTime ? realTime_ : reordering_) = *b;
        return kCodecNoErr;
    }
    case EncodeProperty::MaxKeyFrameInterval: {
        int64_t v = 0;
        if (!number(&v) || v < 0) return kCodecErrParameter;
        // 0 means no limit on the distance between key frames; see gop_size in openEncoder().
        maxKeyInterval_ = v;
        return kCodecNoErr;
    }
    case EncodeProperty::ColorPrimaries:
    case EncodeProperty::TransferFunction:
    case EncodeProperty::YCbCrMatrix: {
        int64_t v = 0;
        // The number is cast straight to libavcodec's colour enums, whose values follow the code
        // points of ITU-T H.273.
        if (!number(&v) || v < 0 || v > 255) return kCodecErrParameter;
        int64_t& field = key == EncodeProperty::ColorPrimaries     ? primaries_
                         : key == EncodeProperty::TransferFunction ? transfer_
                                                                   : matrix_;
        field = v;
        return kCodecNoErr;
    }
    case EncodeProperty::ExpectedFrameRate: {
        double v = 0;
        if (auto* i = std::get_if<int64_t>(&value)) v = static_cast<double>(*i);
        else if (auto* d = std::get_if<double>(&value)) v = *d;
        else return kCodecErrParameter;
        // Written as !(v >= 0) so that NaN is refused along with negative rates.
        if (!(v >= 0) || v > 1000) return kCodecErrParameter;
        frameRate_ = v;
        return kCodecNoErr;
    }
    }
    return kCodecErrPropertyNotSupported;
}

// Builds a context from the stored properties, opens it and makes the format description from its
// SPS and PPS. ctx_, format_ and needsReopen_ change only at the end, so a failure leaves them as
// they were. It is called under mu_ for the first opening and on the encode thread, without the
// lock, for later ones.
int32_t VideoEncodeSession::openEncoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return kCodecErrEncoderNotFound;
    platform::av::AvCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return kCodecErrAllocation;
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->color_primaries = static_cast<AVColorPrimaries>(primaries_);
    c->color_trc = static_cast<AVColorTransferCharacteristic>(transfer_);
    c->colorspace = static_cast<AVColorSpace>(matrix_);
    // Timestamps are in microseconds throughout, so pts and dts pass through without rescaling.
    c->time_base = AVRational{1, 1000000};
    // The rate becomes a fraction, for example 29.97 becomes 2997/100. Without a rate, 25 is used;
    // the frames' own timestamps are unaffected.
    c->framerate = frameRate_ > 0 ? av_d2q(frameRate_, 1001000) : AVRational{25, 1};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // parameter sets go to the format description
    c->thread_count = 0;                      // x264 picks its thread count
    c->level = 41;
    if (bitRate_ > 0) c->bit_rate = bitRate_;
    // A rate too low for the picture coarsens it, as a hardware encoder does, instead of
    // starving it into a flat field: the quantiser never goes above this cap.
    c->qmax = kMaxQuantiser;
    // Without B-frames, pictures leave the encoder in the order they went in.
    if (!reordering_) c->max_b_frames = 0;
    // 0 becomes the huge interval, and a positive value is capped to it so that the cast to int
    // cannot overflow. A negative value, which setProperty() refuses, leaves libavcodec's default.
    if (maxKeyInterval_ == 0) c->gop_size = kNoKeyFrameLimit;
    else if (maxKeyInterval_ > 0) c->gop_size = static_cast<int>(std::min<int64_t>(maxKeyInterval_, kNoKeyFrameLimit));

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "profile", ProfileName(profile_), 0);
    if (realTime_) av_dict_set(&opts, "tune", "zerolatency", 0);
    int rv = 0;
    {
        // x264 writes its settings text into the stream (with the headers made here) through the
        // C library: "qcomp=0.60", not the application's "qcomp=0,60".
        const base::ClassicLocaleScope classicNumbers;
        rv = avcodec_open2(c.get(), codec, &opts);
    }
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not opening worked.
    av_dict_free(&opts);
    if (rv < 0) return kCodecErrEncodeFailed;

    // SPS and PPS from the global header, SPS first.
    std::vector<std::vector<uint8_t>> sps, pps;
    platform::av::ForEachAnnexBUnit(c->extradata, c->extradata ? static_cast<size_t>(c->extradata_size) : 0,
               [&](const uint8_t* nal, size_t size) {
                   // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (SPS)
                   // and 0x68 gives 8 (PPS).
                   const int type = nal[0] & 0x1f;
                   if (type == 7) sps.emplace_back(nal, nal + size);
                   else if (type == 8) pps.emplace_back(nal, nal + size);
               });
    if (sps.empty() || pps.empty()) return kCodecErrEncodeFailed;
    // These entries only point into sps and pps, so both vectors must stay alive and unchanged
    // until the description is made.
    std::vector<media::ParameterSet> sets;
    for (const auto* group : {&sps, &pps})
        for (const auto& s : *group) sets.push_back({s.data(), s.size()});
    std::shared_ptr<media::VideoFormatDescription> format;
    if (media::VideoFormatDescription::CreateFromH264ParameterSets(sets, kLengthPrefix, &format, width_, height_) != kNoErr)
        return kCodecErrEncodeFailed;
    format_ = std::move(format);
    ctx_ = std::move(c);
    needsReopen_ = false;
    return kCodecNoErr;
}

void VideoEncodeSession::closeEncoder() { ctx_.reset(); }

// Opens the encoder and starts the thread once; later calls return at once. If opening fails,
// prepared_ stays false, so properties can still be changed and the call repeated.
int32_t VideoEncodeSession::prepareToEncodeFrames() {
    std::lock_guard<std::mutex> lock(mu_);
    if (invalid_) return kCodecErrInvalidSession;
    if (prepared_) return kCodecNoErr;
    const int32_t st = openEncoder();
    if (st != kCodecNoErr) return st;
    prepared_ = true;
    // Started with mu_ held: run() first takes that lock, so it waits until this call returns.
    thread_ = std::thread([this] { run(); });
    return kCodecNoErr;
}

// Appends an item and returns its ticket, blocking while the ring is full. 0 means the session was
// invalidated, so real tickets have to start above 0.
uint64_t VideoEncodeSession::enqueue(Pending&& item) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return invalid_ || ringCount_ < kMaxPendingFrames; });
    if (invalid_) return 0;
    item.ticket = nextTicket_++;
    const uint64_t ticket = item.ticket;
    // The free slot lies ringCount_ places after the head, wrapping round: in a ring of 4 with
    // head 2 and count 2 it is (2 + 2) % 4 = 0.
    ring_[(ringHead_ + ringCount_) % kMaxPendingFrames] = std::move(item);
    ++ringCount_;
    lock.unlock();
    // Encode thread, callers waiting for room and completeFrames() all wait on this one condition
    // variable, so waking a single waiter could pick the wrong one.
    cv_.notify_all();
    return ticket;
}

// Queues one picture by reference, without copying its pixels, so the caller must not write to it
// until the session lets it go. kCodecNoErr means queued; encoding errors come later through the
// callback.
int32_t VideoEncodeSession::encodeFrame(const std::shared_ptr<media::PixelBuffer>& buffer, media::MediaTime pts,
                                        media::MediaTime duration, const FrameProperties* properties,
                                        void* sourceFrameRefCon, uint32_t* infoFlagsOut) {
    if (infoFlagsOut) *infoFlagsOut = 0;
    if (!buffer || !pts.valid) return kCodecErrParameter;
    const uint32_t fmt = buffer->pixelFormat();
    if ((fmt != media::kPixelFormatI420 && fmt != media::kPixelFormatNV12Video && fmt != media::kPixelFormatNV12Full) ||
        buffer->width() != static_cast<uint32_t>(width_) || buffer->height() != static_cast<uint32_t>(height_))
        return kCodecErrPixelFormat;
    const int64_t ptsUs = pts.toMicroseconds();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (invalid_) return kCodecErrInvalidSession;
        // Times must rise strictly: after 40000, another 40000 is refused. Besides keeping order,
        // this lets findEntry() tell frames of one stream apart by their time.
        if (ptsUs <= lastPtsUs_) return kCodecErrParameter;
    }
    if (const int32_t st = prepareToEncodeFrames(); st != kCodecNoErr) return st;

    Pending item;
    item.kind = Pending::Kind::Frame;
    item.buffer = buffer;
    item.ptsUs = ptsUs;
    // -1 marks a missing duration, which deliver() turns back into an invalid time.
    item.durationUs = duration.valid ? duration.toMicroseconds() : -1;
    item.forceKey = properties && properties->forceKeyFrame;
    item.refCon = sourceFrameRefCon;
    if (enqueue(std::move(item)) == 0) return kCodecErrInvalidSession;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Moved forward only after the frame is queued, so a refused frame does not use up its
        // time.
        lastPtsUs_ = ptsUs;
    }
    const int64_t in = framesIn_.fetch_add(1) + 1;
    int64_t expected = -1;
    // The exchange succeeds only while the value is still -1, so the first frame's time is kept.
    firstPtsUs_.compare_exchange_strong(expected, ptsUs);
    const int64_t inFlight = in - framesOut_.load();
    int64_t m = maxInFlight_.load();
    // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once
    // another thread has stored a value at least as large.
    while (inFlight > m && !maxInFlight_.compare_exchange_weak(m, inFlight)) {}
    return kCodecNoErr;
}

// Queues a marker behind the frames given so far and waits until the encode thread has passed it,
// by when their callbacks have returned. The time argument is ignored: everything is completed. It
// must not be called from the callback, because the encode thread would then wait for itself.
int32_t VideoEncodeSession::completeFrames(media::MediaTime) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (invalid_) return kCodecErrInvalidSession;
        if (!prepared_) return kCodecNoErr;  // nothing was ever given
    }
    Pending item;
    item.kind = Pending::Kind::Complete;
    const uint64_t ticket = enqueue(std::move(item));
    if (ticket == 0) return kCodecErrInvalidSession;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return invalid_ || doneTicket_ >= ticket; });
    // Times restart with the fresh encoder stream.
    lastPtsUs_ = INT64_MIN;
    // The wait also ends on invalidation, so the ticket decides whether the flush really finished.
    return doneTicket_ >= ticket ? kCodecNoErr : kCodecErrInvalidSession;
}

void VideoEncodeSession::invalidate() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A repeated call has nothing left to do once the thread and the encoder are gone.
        if (invalid_ && !thread_.joinable() && !ctx_) return;
        invalid_ = true;
        // Frames still in the ring are dropped without a callback, and their picture references
        // are released here.
        for (auto& p : ring_) p = Pending{};
        ringCount_ = 0;
    }
    cv_.notify_all();
    // mu_ is no longer held here, because run() needs it to see invalid_ and leave its loop.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    closeEncoder();
}

// The counters are read one after another, so while encoding goes on they may belong to slightly
// different moments.
VideoEncodeSession::Statistics VideoEncodeSession::statistics() const {
    Statistics s;
    s.framesIn = framesIn_.load();
    s.framesOut = framesOut_.load();
    s.bytesOut = bytesOut_.load();
    s.encodeTimeUs = encodeTimeUs_.load();
    s.maxInFlight = maxInFlight_.load();
    s.firstPtsUs = firstPtsUs_.load();
    s.lastPtsUs = lastOutPtsUs_.load();
    return s;
}

// Loop of the encode thread. mu_ is held only while the ring and the tickets are touched, never
// during encoding or callbacks, so callers can queue frames meanwhile.
void VideoEncodeSession::run() {
    pthread_setname_np(pthread_self(), "codec.h264enc");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return invalid_ || ringCount_ > 0; });
        if (invalid_) break;
        Pending item = std::move(ring_[ringHead_]);
        // Clears the slot so that the ring keeps no reference to the picture.
        ring_[ringHead_] = Pending{};
        ringHead_ = (ringHead_ + 1) % kMaxPendingFrames;
        --ringCount_;
        lock.unlock();
        // Wakes callers blocked in enqueue(), as a slot has just become free.
        cv_.notify_all();
        if (item.kind == Pending::Kind::Frame) encodeOne(item);
        else drain();
        // The item's picture is let go before its ticket counts as done.
        item.buffer.reset();
        lock.lock();
        // Items finish in ticket order, so one number is enough: 7 means that 1 to 7 are done.
        // Frames that failed count as well.
        doneTicket_ = item.ticket;
        cv_.notify_all();
    }
}

// Takes one frame through the encoder: reopen if needed, convert to I420, lend the picture, send
// it and deliver whatever packets are ready. A failure is reported with the frame's own refCon.
void VideoEncodeSession::encodeOne(Pending& item) {
    // An encoder that has been flushed by drain() takes no more frames, so a fresh one is opened
    // for the first frame after it.
    if (needsReopen_ || !ctx_) {
        closeEncoder();
        if (const int32_t st = openEncoder(); st != kCodecNoErr) {
            callback_(refCon_, item.refCon, st, 0, nullptr);
            return;
        }
    }

    std::shared_ptr<media::PixelBuffer> picture = item.buffer;
    // I420 goes to the encoder as it is. NV12 has its interleaved chroma split into two planes of
    // a pooled picture; the pool is made at the first such frame.
    if (picture->pixelFormat() != media::kPixelFormatI420) {
        if (!convertPool_) convertPool_ = media::PixelBufferPool::create(width_, height_, media::kPixelFormatI420);
        std::shared_ptr<media::PixelBuffer> out = convertPool_ ? convertPool_->obtain() : nullptr;
        if (!out) {
            callback_(refCon_, item.refCon, kCodecErrAllocation, 0, nullptr);
            return;
        }
        libyuv::NV12ToI420(picture->baseAddressOfPlane(0), static_cast<int>(picture->bytesPerRowOfPlane(0)),
                           picture->baseAddressOfPlane(1), static_cast<int>(picture->bytesPerRowOfPlane(1)),
                           out->baseAddressOfPlane(0), static_cast<int>(out->bytesPerRowOfPlane(0)),
                           out->baseAddressOfPlane(1), static_cast<int>(out->bytesPerRowOfPlane(1)),
                           out->baseAddressOfPlane(2), static_cast<int>(out->bytesPerRowOfPlane(2)), width_, height_);
        picture = std::move(out);
    }

    // Lend the picture to libavcodec without copying it.
    Holder* holder = nullptr;
    // Claims the first free slot; the exchange makes test and claim one step, since Free() may
    // clear busy on another thread.
    for (size_t i = 0; i < kHolders && !holder; ++i) {
        bool expected = false;
        if (holders_[i].busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) holder = &holders_[i];
    }
    if (!holder) {
        holder = new Holder;
        holder->heap = true;
    }
    holder->buffer = picture;
    // One buffer reference covers all three planes, and its free callback is what returns the
    // holder.
    AVBufferRef* ref = av_buffer_create(picture->baseAddress(), picture->dataSize(), &Holder::Free, holder, 0);
    if (!ref) {
        // No AVBuffer exists to call Free() later, so the holder is returned by hand.
        Holder::Free(holder, nullptr);
        callback_(refCon_, item.refCon, kCodecErrAllocation, 0, nullptr);
        return;
    }
    frame_->buf[0] = ref;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width_;
    frame_->height = height_;
    for (int i = 0; i < 3; ++i) {
        frame_->data[i] = picture->baseAddressOfPlane(i);
        frame_->linesize[i] = static_cast<int>(picture->bytesPerRowOfPlane(i));
    }
    frame_->pts = item.ptsUs;
    frame_->pict_type = item.forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    // Recorded before sending, since receivePackets() may already deliver this frame's packet
    // below. Once the ring is full, the oldest entry is overwritten.
    DurationEntry& e = durations_[durationWrite_++ % kDurationRing];
    e.pts = item.ptsUs;
    e.duration = item.durationUs;
    e.refCon = item.refCon;

    const int64_t t0 = NowUs();
    const int rv = avcodec_send_frame(ctx_.get(), frame_.get());
    // Counts only time spent inside libavcodec; conversion and callbacks are left out.
    encodeTimeUs_ += NowUs() - t0;
    // Drops this session's reference. The encoder holds its own for as long as it needs the
    // picture, and the last one to go calls Holder::Free.
    av_frame_unref(frame_.get());
    if (rv < 0) {
        callback_(refCon_, item.refCon, kCodecErrEncodeFailed, 0, nullptr);
        return;
    }
    receivePackets();
}

// A null frame tells the encoder that the stream has ended, so it gives out the pictures it was
// holding back. With no encoder, or one already flushed, there is nothing to do.
void VideoEncodeSession::drain() {
    if (!ctx_ || needsReopen_) return;
    avcodec_send_frame(ctx_.get(), nullptr);
    receivePackets();
    needsReopen_ = true;
}

void VideoEncodeSession::receivePackets() {
    for (;;) {
        const int64_t t0 = NowUs();
        const int rv = avcodec_receive_packet(ctx_.get(), packet_.get());
        encodeTimeUs_ += NowUs() - t0;
        // EAGAIN means more input is needed, EOF that a flush is complete. Reading up to this
        // point after each frame makes room for the next avcodec_send_frame.
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return;
        if (rv < 0) {
            // No packet came out, so there is no timestamp to find a frame by and the frame refCon
            // is null.
            callback_(refCon_, nullptr, kCodecErrEncodeFailed, 0, nullptr);
            return;
        }
        deliver(packet_.get());
        av_packet_unref(packet_.get());
    }
}

// Finds the duration and refCon given with a frame by its time. Because times may restart after
// completeFrames(), two entries can share one; searching backwards returns the newer. With
// durationWrite_ at 3, slots 2, 1 and 0 are tried. Null means the entry is absent or overwritten.
const VideoEncodeSession::DurationEntry* VideoEncodeSession::findEntry(int64_t ptsUs) const {
    // Newest first: output lags input by the encoder's delay only.
    for (size_t i = 0; i < kDurationRing && i < durationWrite_; ++i) {
        const DurationEntry& e = durations_[(durationWrite_ - 1 - i) % kDurationRing];
        if (e.pts == ptsUs) return &e;
    }
    return nullptr;
}

// Rewrites one Annex B packet as a length-prefixed sample and hands it to the callback. The first
// pass adds up the size and the second writes, so both must skip the same unit types or the writes
// would not match the buffer.
void VideoEncodeSession::deliver(AVPacket* pkt) {
    // Length-prefixed NAL units; parameter sets stay in the format description.
    size_t needed = 0;
    platform::av::ForEachAnnexBUnit(pkt->data, static_cast<size_t>(pkt->size), [&](const uint8_t* nal, size_t size) {
        const int type = nal[0] & 0x1f;
        if (type != 7 && type != 8) needed += kLengthPrefix + size;
    });
    // The buffer only grows and is reused, so its size can exceed the sample; size_ holds the real
    // length.
    if (sample_.data_.size() < needed) sample_.data_.resize(needed);
    uint8_t* out = sample_.data_.data();
    platform::av::ForEachAnnexBUnit(pkt->data, static_cast<size_t>(pkt->size), [&](const uint8_t* nal, size_t size) {
        const int type = nal[0] & 0x1f;
        if (type == 7 || type == 8) return;
        // The length is big-endian and leaves out the prefix itself: 300 bytes are written as 00
        // 00 01 2c and take 304 in the sample.
        out[0] = static_cast<uint8_t>(size >> 24);
        out[1] = static_cast<uint8_t>(size >> 16);
        out[2] = static_cast<uint8_t>(size >> 8);
        out[3] = static_cast<uint8_t>(size);
        std::memcpy(out + kLengthPrefix, nal, size);
        out += kLengthPrefix + size;
    });
    sample_.size_ = needed;
    sample_.ready_ = true;
    sample_.pts_ = media::MediaTime::Make(pkt->pts, 1000000);
    sample_.dts_ = pkt->dts != AV_NOPTS_VALUE ? media::MediaTime::Make(pkt->dts, 1000000) : media::MediaTime::Invalid();
    const DurationEntry* entry = findEntry(pkt->pts);
    const int64_t d = entry ? entry->duration : -1;
    sample_.duration_ = d >= 0 ? media::MediaTime::Make(d, 1000000) : media::MediaTime::Invalid();
    sample_.format_ = format_;
    // Only packets flagged as key frames count as independent of others.
    sample_.attachments_.dependsOnOthers = (pkt->flags & AV_PKT_FLAG_KEY) == 0;
    void* frameRefCon = entry ? entry->refCon : nullptr;
    framesOut_.fetch_add(1);
    bytesOut_.fetch_add(static_cast<int64_t>(needed));
    lastOutPtsUs_.store(pkt->pts);
    // sample_ is reused for the next packet, so the callback must copy what it wants to keep
    // before it returns.
    callback_(refCon_, frameRefCon, kCodecNoErr, 0, &sample_);
}

}  // namespace platform::codec
