// Stands in for the VideoToolbox decompression session and the video format description it is
// made from; built on libavcodec (h264, hevc, mpeg4).
//
// A VideoFormatDescription says what a session decodes: H.264 from SPS/PPS sets, HEVC from
// VPS/SPS/PPS sets (both with the NAL length field size of the samples), or any codec type from
// its four-character code, size and optional decoder configuration. A VideoDecodeSession decodes
// samples (length-prefixed NAL units for H.264/HEVC) asynchronously, as the platform's sessions do
// with asynchronous decompression: decodeFrame() checks the sample's framing, copies it and
// returns while the session's decode thread decodes it. Every decoded picture reaches the output
// callback as an NV12 pixel buffer ('420v', or '420f' for full-range pictures) taken from a pool,
// with its presentation time. A 4:2:0 picture in the destination's range is not converted on the
// way: the buffer keeps the decoded picture and is written from it when first read (its first
// lock, or PixelBuffer::copyPlanes straight into the reader's memory), so a reader that copies
// the picture out pays one pass instead of two; the decoder gets the picture back when the buffer
// is let go. Other layouts and range changes are converted on the output thread, and so are HDR
// pictures (BT.2100 PQ or HLG), tone-mapped to BT.709 SDR (platform/av/SdrConversion.h), which
// is what readers of a '420v' buffer take every picture for. Pictures leave
// in presentation order. Status codes are the platform's (kVTVideoDecoderBadDataErr ...): a
// framing error is decodeFrame's result, a bitstream the decoder rejects comes to the callback as
// a status without a picture.
//
// Threading: decodeFrame, waitForAsynchronousFrames and invalidate may be called from any thread
// (calls are serialised inside); in practice one decoding thread calls them. Decoding runs on the
// session's decode thread, the output callback on its output thread, one call at a time, in
// order; the callback must not call invalidate() or destroy the session. At most a few samples
// wait for the decode thread and a few pictures for the output thread: decodeFrame() blocks
// while they do. waitForAsynchronousFrames() returns once every picture of every sample given so
// far has been handed to the callback (and the callback has returned). After invalidate() no
// callback is made and every call returns kVTInvalidSessionErr.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/av/AvHandles.h"
#include "platform/av/SdrConversion.h"
#include "platform/codec/CodecStatus.h"
#include "platform/media/VideoFormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace platform::codec {

/// Information flags of a decode call and of an output.
inline constexpr uint32_t kDecodeInfoAsynchronous = 1u << 0;
inline constexpr uint32_t kDecodeInfoFrameDropped = 1u << 1;

/// One compressed sample (stands in for a one-sample sample buffer over a block buffer).
struct DecodeSample {
    const uint8_t* data = nullptr;
    size_t size = 0;
    media::MediaTime presentationTime;
    media::MediaTime decodeTime;
    media::MediaTime duration;
};

/// Output callback: (status, info flags, picture or null, presentation time, duration).
using DecompressionOutputCallback =
    std::function<void(int32_t status, uint32_t infoFlags, std::shared_ptr<media::PixelBuffer> imageBuffer,
                       media::MediaTime presentationTime, media::MediaTime presentationDuration)>;

class VideoDecodeSession {
public:
    /// Destination picture attributes: a pixel format of 0 means the default output, '420v' for
    /// video-range and '420f' for full-range pictures; '420v' or '420f' forces that one, the
    /// samples converted to its range when the stream's differs.
    struct DestinationAttributes {
        uint32_t pixelFormat = 0;
    };

    /// Creates a session; kNoErr and `*out`, or kVTParameterErr (bad arguments),
    /// kVTCouldNotFindVideoDecoderErr (codec type), kVTVideoDecoderUnsupportedDataFormatErr
    /// (configuration the decoder rejects), kVTAllocationFailedErr.
    static int32_t Create(std::shared_ptr<media::VideoFormatDescription> format, const DestinationAttributes& destination,
                          DecompressionOutputCallback callback, std::unique_ptr<VideoDecodeSession>* out);

    /// Decoding threads of the sessions created from now on (0 = one per core, the default).
    static void setDecoderThreadCount(int threads);
    static int decoderThreadCount();

    ~VideoDecodeSession();
    VideoDecodeSession(const VideoDecodeSession&) = delete;
    VideoDecodeSession& operator=(const VideoDecodeSession&) = delete;

    /// Queues one sample for decoding; its pictures reach the callback asynchronously. kNoErr, or
    /// kVTVideoDecoderBadDataErr (framing the decoder cannot take), kVTInvalidSessionErr (after
    /// invalidate), kVTAllocationFailedErr, kVTParameterErr. A sample whose bitstream the decoder
    /// rejects is reported to the callback (kVTVideoDecoderBadDataErr or
    /// kVTVideoDecoderMalfunctionErr, no picture).
    /// `infoFlags` (optional) gets kDecodeInfoAsynchronous. The sample's bytes are not kept.
    int32_t decodeFrame(const DecodeSample& sample, uint32_t* infoFlags = nullptr);
    /// Emits every picture still held for the samples given so far and waits until the callback
    /// has had them all. The next sample should start at a key frame.
    int32_t waitForAsynchronousFrames();
    /// Tears the session down: pending pictures are dropped, no callback follows, and the output
    /// thread has ended when this returns. Idempotent.
    void invalidate();

    /// Pictures the pool has allocated so far (for tests).
    size_t poolAllocatedCount() const;

private:
    struct Output {
        int32_t status = 0;
        uint32_t flags = 0;
        platform::av::AvFramePtr frame;  ///< the decoded picture, converted on the output thread
        media::MediaTime pts;
        media::MediaTime duration;
    };

    static constexpr size_t kMaxPendingSamples = 4;
    /// Few pictures wait for the output thread: the decoder's buffers come back sooner and are
    /// reused while still in the cache (measured faster than six on the decoding benchmark).
    static constexpr size_t kMaxPendingOutputs = 2;

    VideoDecodeSession() = default;
    bool framingValid(const uint8_t* data, size_t size) const;
    /// Sends one packet (null: the end) and queues what comes out; under codecMu_.
    void decodeOne(AVPacket* pkt);
    void receiveAll();
    std::shared_ptr<media::PixelBuffer> toPixelBuffer(platform::av::AvFramePtr picture);
    void enqueue(Output out);
    void decodeLoop();
    void outputLoop();

    std::shared_ptr<media::VideoFormatDescription> format_;
    DestinationAttributes destination_;
    DecompressionOutputCallback callback_;

    mutable std::mutex codecMu_;        ///< guards the codec context and its frame
    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvFramePtr frame_;

    mutable std::mutex convertMu_;      ///< guards the converter and the pool (output thread)
    platform::av::SwsContextPtr sws_;
    platform::av::SdrConversion sdr_;    ///< HDR (PQ, HLG) pictures to BT.709 SDR (output thread)
    int swsW_ = 0, swsH_ = 0, swsFmt_ = -1;
    bool swsFull_ = false;
    uint32_t swsDstFormat_ = 0;
    std::shared_ptr<media::PixelBufferPool> pool_;
    uint32_t poolW_ = 0, poolH_ = 0, poolFmt_ = 0;

    std::mutex inMu_;                   ///< guards the samples waiting for the decode thread
    std::condition_variable inCv_;
    std::deque<platform::av::AvPacketPtr> inputs_;
    bool decoding_ = false;             ///< the decode thread holds a sample
    bool invalid_ = false;              ///< under inMu_
    std::thread decodeThread_;

    mutable std::mutex outMu_;          ///< guards the output queue
    std::condition_variable outCv_;
    std::deque<Output> outputs_;
    size_t inDelivery_ = 0;             ///< outputs popped and not yet returned from the callback
    bool stopOutput_ = false;
    std::thread outputThread_;
};

}  // namespace platform::codec
