// IOSHVideoEncoder: H.264 over the platform's compression session (platform/codec).
//
// Settings come from the video table at construction (width key 1, height key 2, fps key 8,
// key-frame interval key 6, rate-control mode key 4, quality key 5, bit rate key 7): modes 0 and 1
// give Main 4.1 at key 7 or, when key 7 is 0, the automatic bit rate; mode 2 Main 4.1 at key 7 or
// 1000; other modes Baseline 4.1 with no configured bit rate, which the session refuses. The
// session is set up at construction; a failure is kept in the error state and returned by the
// first encode().
//
// Packets pushed to the output: one video configuration packet (kind kPacketVideoConfig: 00 00 00 01 SPS
// 00 00 00 01 PPS) before the first picture packet, then picture packets in Annex B form (kind kPacketVideoKey
// for key frames, else 1) with pts, dts and duration in microseconds.
//
// Threading: the constructor, encode(), finish(), getEncoderInfo() and destruction run on the
// Encoder's worker thread. Packets are pushed from the session's output thread; that thread and
// the worker share only the error state (atomic) and the output. finish() blocks until the session
// has delivered every frame. Destruction invalidates the session (pending frames are lost).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/EncoderParams.h"
#include "encoder/VideoEncoder.h"
#include "platform/codec/VideoEncodeSession.h"

namespace Wk::encoder {

/// Value of a setting that was not configured.
inline constexpr int32_t kNotConfigured = -9999999;

/// Bit rate chosen from the picture size and quality when key 7 is 0 (modes 0 and 1).
int32_t AutomaticBitRate(int32_t width, int32_t height, int32_t quality);

class IOSHVideoEncoder final : public VideoEncoder {
public:
    explicit IOSHVideoEncoder(const VideoParams& params);
    ~IOSHVideoEncoder() override;

    int encode(const common::ImageBufferDescriptor& descriptor, common::ImageElement* item) override;
    void setOutput(common::PktStreamOutput* output) override { state_.output = output; }
    void finish() override;
    EncoderInfo getEncoderInfo() override;
    int lastError() const override { return state_.errorState.load(); }

    /// The settings derived from the table (for the encoder's users and tests).
    int32_t bitRate() const { return state_.bitRate; }
    int32_t profileChoice() const { return state_.profileChoice; }
    int32_t errorState() const { return state_.errorState.load(); }

private:
    // Everything the session's output callback needs; passed to it as its reference.
    struct SessionState {
        std::unique_ptr<platform::codec::VideoEncodeSession> session;
        bool parameterSetsSent = false;
        common::PktStreamOutput* output = nullptr;
        std::atomic<int32_t> errorState{-1};
        int32_t fps = kNotConfigured;
        int32_t bitRate = kNotConfigured;
        int32_t width = kNotConfigured;
        int32_t height = kNotConfigured;
        int32_t profileChoice = kNotConfigured;
        int32_t keyFrameInterval = kNotConfigured;
        int32_t colour[3] = {2, 2, 2};  ///< primaries, transfer, matrix (H.273; 2 unspecified)
    };

    int32_t createSession();
    static void OnOutput(void* outputRefCon, void* sourceFrameRefCon, int32_t status, uint32_t infoFlags,
                         platform::codec::EncodedSample* sample);
    static int32_t Package(SessionState* state, platform::codec::EncodedSample* sample);

    /// A 'y420' buffer nobody else holds (one the session has let go of), made only when every
    /// buffer is still inside the session: in steady state no picture memory is allocated.
    std::shared_ptr<platform::media::PixelBuffer> freeBuffer(uint32_t width, uint32_t height);

    SessionState state_;
    std::shared_ptr<platform::media::PixelBufferPool> pool_;  ///< pictures lent to the session
};

}  // namespace Wk::encoder
