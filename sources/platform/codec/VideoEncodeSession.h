// Stands in for the platform's H.264 compression session: pictures in, length-prefixed H.264
// samples out through an output callback, built on libavcodec's libx264 encoder.
//
// Use: Create() with the size, the codec type 'avc1' and an output callback; setProperty() for
// profile and level, average bit rate, real time, frame reordering, maximum key-frame interval and
// expected frame rate; prepareToEncodeFrames(); encodeFrame() for each picture with its
// presentation time; completeFrames() to have every pending frame delivered; invalidate() (or
// destruction) to tear the session down.
//
// What the session delivers (EncodedSample): the sample's bytes are H.264 NAL units each preceded
// by a 4-byte big-endian length (no start codes, no in-band parameter sets); the format description
// gives the sequence and picture parameter sets by index (0 = SPS, 1 = PPS); the first attachment
// dictionary says whether the frame depends on others (false for key frames); presentation, decode
// and output duration times are in microseconds (the duration is invalid unless the frame was given
// one).
//
// Encoder settings: x264 preset "veryfast" (a live recorder's speed), profile and level 4.1 as set,
// ABR at the average bit rate (0 leaves x264's constant-quality default), no B-frames unless
// reordering is allowed, maximum key-frame interval as set (0 = no limit), frame rate hint as set,
// tune "zerolatency" when real time is set, threads chosen by x264.
//
// Rates that cannot be met: the quantiser is capped at 40 (x264 would go to 51 and then skip
// every block, leaving a flat grey picture). A rate below what the pictures need at that
// quantiser is exceeded rather than met; the picture coarsens instead of vanishing, as with a
// hardware encoder. As a guide, a detailed moving 640x480 picture at 25-30 fps needs some
// 200-500 kbit/s at the cap, so the kit's default of 1000 bit/s always comes out far above the
// request; rates well above that floor (1.5 Mbit/s at that size) are met on average.
//
// Threading: Create, setProperty, prepareToEncodeFrames, encodeFrame, completeFrames and
// invalidate are called from one client thread at a time. Encoding runs on the session's own thread
// ("codec.h264enc"), and the output callback is called on that thread, one sample at a time, in
// decode order. encodeFrame() returns once the picture is queued; it waits only while
// kMaxPendingFrames pictures are already queued. completeFrames() returns after the callback has
// been called for every frame given before it. invalidate() discards queued pictures, waits for a
// running callback to return and calls it no more; it must not be called from the callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "platform/av/AvHandles.h"
#include "platform/codec/CodecStatus.h"
#include "platform/media/VideoFormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace platform::codec {

enum class ProfileLevel { H264_Baseline_4_1, H264_Main_4_1, H264_High_4_1 };

enum class EncodeProperty {
    ProfileLevel,          ///< ProfileLevel value
    AverageBitRate,        ///< integer, bits per second; negative is a parameter error
    RealTime,              ///< bool
    AllowFrameReordering,  ///< bool (B-frames)
    MaxKeyFrameInterval,   ///< integer, frames; 0 = no limit; negative is a parameter error
    ExpectedFrameRate,     ///< number, frames per second; 0 = unknown; negative is a parameter error
    /// The colour description written into the stream's VUI, each an integer code of ITU-T H.273
    /// (2, the default, is unspecified: nothing is written); outside 0-255 is a parameter error.
    ColorPrimaries,
    TransferFunction,
    YCbCrMatrix,
};

using PropertyValue = std::variant<bool, int64_t, double, ProfileLevel>;

/// Attributes of the pictures the client means to give (a hint; 'y420' and the two NV12 kinds are
/// taken whatever it says).
struct SourceImageAttributes {
    std::optional<uint32_t> pixelFormat;
};

/// Per-frame options (none are needed by the kit; kept so a frame can force a key frame).
struct FrameProperties {
    bool forceKeyFrame = false;
};

/// One encoded frame handed to the output callback. Valid only during the callback (the session
/// reuses its storage); the bytes may be rewritten in place by the callback.
class EncodedSample {
public:
    struct Attachments {
        std::optional<bool> dependsOnOthers;
    };

    bool dataIsReady() const { return ready_; }
    uint8_t* data() { return data_.data(); }
    size_t dataSize() const { return size_; }
    media::MediaTime presentationTime() const { return pts_; }
    media::MediaTime decodeTime() const { return dts_; }
    media::MediaTime duration() const { return duration_; }
    const media::VideoFormatDescription* formatDescription() const { return format_.get(); }
    /// Attachment dictionary `index` (there is one); null past the end.
    const Attachments* attachments(size_t index) const { return index == 0 ? &attachments_ : nullptr; }

private:
    friend class VideoEncodeSession;
    bool ready_ = false;
    std::vector<uint8_t> data_;  ///< capacity only grows, so steady state allocates nothing
    size_t size_ = 0;
    media::MediaTime pts_, dts_, duration_;
    std::shared_ptr<const media::VideoFormatDescription> format_;
    Attachments attachments_;
};

/// Output callback: `status` 0 with a sample, or a failure status with a null sample.
using EncodeOutputCallback = void (*)(void* outputRefCon, void* sourceFrameRefCon, int32_t status, uint32_t infoFlags,
                                      EncodedSample* sample);

class VideoEncodeSession {
public:
    static constexpr size_t kMaxPendingFrames = 3;

    /// Counters since creation (read from any thread).
    struct Statistics {
        int64_t framesIn = 0;
        int64_t framesOut = 0;
        int64_t bytesOut = 0;
        int64_t encodeTimeUs = 0;   ///< time spent inside libavcodec
        int64_t maxInFlight = 0;    ///< most frames given and not yet delivered
        int64_t firstPtsUs = -1;
        int64_t lastPtsUs = -1;
    };

    /// Creates a session for `width` x `height` (1 or more, even) pictures of `codecType`.
    /// kCodecErrParameter for a bad size or a null callback, kCodecErrEncoderNotFound for another
    /// codec type or a missing libx264, kCodecErrAllocation when libavcodec cannot allocate.
    static int32_t Create(int32_t width, int32_t height, uint32_t codecType, const SourceImageAttributes* attributes,
                          EncodeOutputCallback callback, void* outputRefCon, std::unique_ptr<VideoEncodeSession>* out);

    ~VideoEncodeSession();
    VideoEncodeSession(const VideoEncodeSession&) = delete;
    VideoEncodeSession& operator=(const VideoEncodeSession&) = delete;

    /// Stores one property. kCodecErrParameter for a value of the wrong kind or range,
    /// kCodecErrPropertyNotSupported once encoding has been prepared, kCodecErrInvalidSession after
    /// invalidate().
    int32_t setProperty(EncodeProperty key, const PropertyValue& value);
    /// Opens the encoder and starts the session thread (encodeFrame does it when not yet done).
    int32_t prepareToEncodeFrames();
    /// Queues one picture ('y420' or NV12 of the session's size). `pts` must be valid and later
    /// than the previous frame's; `duration` may be invalid. kCodecErrPixelFormat for another
    /// format or size, kCodecErrParameter for a null buffer or a bad time.
    int32_t encodeFrame(const std::shared_ptr<media::PixelBuffer>& buffer, media::MediaTime pts,
                        media::MediaTime duration, const FrameProperties* properties, void* sourceFrameRefCon,
                        uint32_t* infoFlagsOut);
    /// Delivers every frame given so far (the encoder is drained); later frames start a fresh
    /// encoder stream with the same settings. `completeUntil` is accepted for its shape; every
    /// pending frame is completed.
    int32_t completeFrames(media::MediaTime completeUntil);
    /// Stops the session thread and releases the encoder. Idempotent.
    void invalidate();

    Statistics statistics() const;

private:
    struct Pending {
        enum class Kind { Frame, Complete } kind = Kind::Frame;
        std::shared_ptr<media::PixelBuffer> buffer;
        int64_t ptsUs = 0;
        int64_t durationUs = -1;  ///< -1: not given
        bool forceKey = false;
        void* refCon = nullptr;
        uint64_t ticket = 0;
    };
    struct Holder;  // keeps a picture alive while libavcodec references it

    VideoEncodeSession(int32_t width, int32_t height, EncodeOutputCallback callback, void* refCon);
    int32_t openEncoder();  // on the client thread (prepare) or the session thread (re-open)
    void closeEncoder();
    void run();
    void encodeOne(Pending& item);
    void drain();
    void receivePackets();
    void deliver(AVPacket* packet);
    struct DurationEntry { int64_t pts = 0, duration = -1; void* refCon = nullptr; };
    const DurationEntry* findEntry(int64_t ptsUs) const;
    uint64_t enqueue(Pending&& item);

    const int32_t width_, height_;
    const EncodeOutputCallback callback_;
    void* const refCon_;

    // Settings (client thread, before prepare).
    ProfileLevel profile_ = ProfileLevel::H264_Main_4_1;
    int64_t bitRate_ = 0;
    bool realTime_ = false;
    bool reordering_ = true;
    int64_t maxKeyInterval_ = -1;  ///< -1: encoder default
    double frameRate_ = 0;
    int64_t primaries_ = 2, transfer_ = 2, matrix_ = 2;  ///< H.273 codes, 2 unspecified

    // Encoder state (session thread once started).
    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvFramePtr frame_;
    platform::av::AvPacketPtr packet_;
    bool needsReopen_ = false;
    std::shared_ptr<const media::VideoFormatDescription> format_;
    EncodedSample sample_;
    std::shared_ptr<media::PixelBufferPool> convertPool_;  ///< NV12 pictures are converted here
    static constexpr size_t kDurationRing = 256;
    DurationEntry durations_[kDurationRing];
    size_t durationWrite_ = 0;
    std::unique_ptr<Holder[]> holders_;
    static constexpr size_t kHolders = kMaxPendingFrames + 8;

    // Client/thread hand-over.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Pending ring_[kMaxPendingFrames];
    size_t ringHead_ = 0, ringCount_ = 0;
    uint64_t nextTicket_ = 1, doneTicket_ = 0;
    bool prepared_ = false;
    bool invalid_ = false;
    int64_t lastPtsUs_ = INT64_MIN;
    std::thread thread_;

    std::atomic<int64_t> framesIn_{0}, framesOut_{0}, bytesOut_{0}, encodeTimeUs_{0}, maxInFlight_{0};
    std::atomic<int64_t> firstPtsUs_{-1}, lastOutPtsUs_{-1};
};

}  // namespace platform::codec
