// IOSHAudioEncoder: AAC over the platform's audio converter (platform/codec/AudioConverter.h).
//
// The converter is set up at construction for packed signed 16-bit PCM at the table's rate and
// channel count (key 13, key 14) to AAC of 1024 frames per packet; a failure (or a table whose
// sample format, key 15, is not signed 16-bit) is kept in the error state, which every encode()
// then returns. The bit rate (key 16) is not applied: the converter uses its own.
//
// Packets pushed: the converter's AudioSpecificConfig as the audio configuration packet (kind kPacketAudioConfig)
// on the first encode(), then each converted packet as raw AAC (kind kPacketAudioKey) with pts = dts = a running
// timestamp advanced by 1024000000 / rate (integer division) before each packet, and that duration.
// finish() drains the converter; sendEnd() pushes the audio end packet (kind kPacketAudioEnd).
//
// Threading: every operation runs on the Encoder's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/AudioEncoder.h"
#include "encoder/EncoderParams.h"
#include "platform/codec/AudioConverter.h"

namespace Wk::encoder {

class IOSHAudioEncoder final : public AudioEncoder {
public:
    explicit IOSHAudioEncoder(const AudioParams& params);
    ~IOSHAudioEncoder() override = default;

    void setOutput(common::PktStreamOutput* output) override { output_ = output; }
    int encode(const common::SoundBufferDescriptor& descriptor, common::SoundElement* item) override;
    void finish() override;
    int sendEnd() override;
    int lastError() const override { return lastError_; }

    int32_t errorState() const { return errorState_; }

private:
    static int32_t InputProc(platform::codec::AudioConverter* converter, uint32_t* ioNumberDataPackets,
                             platform::codec::AudioBufferList* ioData,
                             platform::codec::AudioPacketDescription** packetDescriptions, void* userData);
    int convertAndPush(bool draining);
    bool sendConfig();

    bool firstPacketSent_ = false;  ///< the configuration packet went out
    double runningTimestampUs_ = 0;
    std::unique_ptr<platform::codec::AudioConverter> converter_;
    common::PktStreamOutput* output_ = nullptr;
    int32_t errorState_ = -1;
    uint32_t sampleRate_, channels_, sampleFormat_, bitRate_;
    std::vector<uint8_t> outBuffer_;  ///< sized once
    // The one buffer the input procedure hands over, then forgets.
    const uint8_t* inputData_ = nullptr;
    uint32_t inputFrames_ = 0;
    bool draining_ = false;
    int lastError_ = 0;
};

}  // namespace Wk::encoder
