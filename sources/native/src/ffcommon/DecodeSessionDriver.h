// Wk::ffcommon::DecodeSessionDriver: the one driver of the platform decompression session
// (platform/codec/VideoDecodeSession.h) under both hardware decoders, the Decoder's
// (decoder/WkIosVideoDecoder) and the video-decoder service's (korva/KorvaiOSHardDecoder).
//
// It builds the session from a parameter-set packet (H.264 / HEVC: an avcC / hvcC record, the
// sets each behind a 4-byte length, or the sets behind start codes as program and transport
// streams carry them; MPEG-4 part 2: the stream header as it is), decodes samples
// one by one, drops non-key samples after a decode error (returned by the session, or reported on
// its output) until the next key frame, and keeps
// the decoded pictures in a short list ordered by presentation time (ReorderPolicy) before
// handing them to its Deliver function.
//
// Nothing is lost on the way out: a picture the consumer refuses (Deliver returns false, its
// queue is full) stays first in the list and is offered again at the next arrival or drain().
// drain() waits for every picture of every sample given so far to come out of the session
// (the session's output thread may be running late) before it delivers what is held, so no
// picture of the stream can follow the caller's end marker.
//
// Threading: configure, buildSession, decode, drain, flush and release are called from one
// thread at a time (the owner's decode thread) and take the driver's mutex. Deliver runs on the
// session's output thread, or on the caller's thread in drain(); it is always called with the
// list mutex held, so pictures leave one at a time and in order. Deliver must not call back into
// the driver. After release() (and in the destructor) no Deliver call is running or follows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/codec/VideoDecodeSession.h"

namespace Wk::ffcommon {

class DecodeSessionDriver {
public:
    /// One decoded picture: an NV12 pixel buffer from the session's pool.
    struct Picture {
        std::shared_ptr<platform::media::PixelBuffer> image;
        int64_t pts = 0;       ///< microseconds
        int64_t duration = 0;  ///< microseconds; 0 when the session gave none
    };
    /// Takes one picture: true when taken (or dropped by the consumer on purpose), false to keep
    /// it and offer it again later.
    using Deliver = std::function<bool(const Picture&)>;

    /// How the pictures wait before they are delivered.
    struct ReorderPolicy {
        size_t depth = 3;             ///< pictures kept once a new one arrives
        bool newFirstOnTie = false;   ///< equal pts: the new picture leaves before the held ones
        bool firstAtOnce = false;     ///< the first picture of a session is delivered at once
    };

    /// Makes the session (tests put a wrapper around the real one here).
    using SessionMaker = std::function<int32_t(std::shared_ptr<platform::media::VideoFormatDescription>,
                                               const platform::codec::VideoDecodeSession::DestinationAttributes&,
                                               platform::codec::DecompressionOutputCallback,
                                               std::unique_ptr<platform::codec::VideoDecodeSession>*)>;

    DecodeSessionDriver(ReorderPolicy policy, Deliver deliver);
    ~DecodeSessionDriver();
    DecodeSessionDriver(const DecodeSessionDriver&) = delete;
    DecodeSessionDriver& operator=(const DecodeSessionDriver&) = delete;

    void setSessionMaker(SessionMaker maker);

    /// The codec (platform::media::kCodecTypeH264, kCodecTypeHEVC or kCodecTypeMPEG4Video) and
    /// the stream's size (MPEG-4 needs it). Tears down a session built before.
    void configure(uint32_t codecType, int32_t width, int32_t height);
    /// Builds a new session from parameter sets (the old one and what it held are dropped).
    /// kNoErr, or kVTParameterErr for sets that cannot be read, or the platform's status.
    int32_t buildSession(const uint8_t* data, size_t size);
    /// Decodes one length-prefixed sample. kNoErr also for a sample skipped while waiting for a
    /// key frame; kVTParameterErr for null data, kVTInvalidSessionErr without a session, or the
    /// session's status (after which non-key samples are skipped until the next key frame).
    int32_t decode(const uint8_t* data, size_t size, bool key, int64_t pts, int64_t dts, int64_t duration);
    /// End of the stream: waits until the session has handed out every picture of the samples
    /// given so far, then delivers the held pictures in order until one is refused. Returns how
    /// many are still held (0: everything is out). The next sample must be a key frame.
    size_t drain();
    /// Waits for the session's pictures and drops them and everything held. The next sample
    /// must be a key frame.
    void flush();
    /// Tears the session down; pictures held are dropped.
    void release();

    bool hasSession();
    size_t heldCount();

private:
    void onOutput(int32_t status, std::shared_ptr<platform::media::PixelBuffer> image,
                  platform::media::MediaTime pts, platform::media::MediaTime duration);
    bool deliverFrontLocked();  // under listMu_
    void teardownLocked();      // under mu_

    const ReorderPolicy policy_;
    const Deliver deliver_;
    SessionMaker maker_;

    std::mutex mu_;  ///< the operations
    uint32_t codecType_ = 0;
    int32_t width_ = 0, height_ = 0;
    bool waitKeyFrame_ = false;
    /// The session reported a sample it could not decode (its output thread sets it, the next
    /// decode() turns it into waitKeyFrame_).
    std::atomic<bool> sampleFailed_{false};
    bool sessionDrained_ = false;  ///< no sample given since the last wait for the session
    std::unique_ptr<platform::codec::VideoDecodeSession> session_;

    std::atomic<bool> accepting_{true};  ///< false while a flush drops the session's pictures
    std::mutex listMu_;
    bool firstDelivered_ = false;
    /// The last picture out of the codec (display order) and the step to the one before it:
    /// a picture the codec could give no time follows it by that step.
    int64_t lastOutPts_ = INT64_MIN;
    int64_t lastOutStep_ = 0;
    std::vector<Picture> held_;  ///< ascending pts
};

}  // namespace Wk::ffcommon
