// Stands in for the platform's audio converter, for the one conversion the kit asks of it:
// packed signed 16-bit PCM (mono or stereo) to AAC-LC packets of 1024 frames, built on FFmpeg's
// own "aac" encoder (fed planar float converted from the 16-bit input).
//
// Use: Create() with the input and output stream formats; fillComplexBuffer() to ask for up to N
// output packets, the converter pulling PCM through the caller's input procedure as it needs it;
// magicCookie() for the stream's AudioSpecificConfig.
//
// Input procedure contract: asked for n frames, it supplies up to n (setting the count and the one
// buffer), or supplies 0 frames with status 0 to end the stream (the converter then flushes the
// encoder: the packets still inside come out on this and later calls, after which the converter
// returns 0 packets), or returns a non-zero status (kCodecInputExhausted: "nothing more for now")
// to make fillComplexBuffer return at once with the packets it has and that status. The encoder
// holds back one packet's worth of sound (its priming), so the first 1024 input frames yield no
// packet yet.
//
// Threading: not thread-safe; one thread uses a converter at a time. The input procedure is
// called on the caller's thread, inside fillComplexBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/av/AvHandles.h"
#include "platform/codec/CodecStatus.h"
#include "platform/media/PixelBuffer.h"  // FourCC

namespace platform::codec {

inline constexpr uint32_t kAudioFormatLinearPCM = media::FourCC('l', 'p', 'c', 'm');
inline constexpr uint32_t kAudioFormatMPEG4AAC = media::FourCC('a', 'a', 'c', ' ');
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

/// Description of one side of a conversion.
struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

struct AudioBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;  ///< capacity on the way in, bytes filled on the way out
    void* data = nullptr;
};

struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer buffers[1];
};

struct AudioPacketDescription {
    int64_t startOffset = 0;
    uint32_t variableFramesInPacket = 0;
    uint32_t dataByteSize = 0;
};

class AudioConverter {
public:
    /// Input procedure (see the contract above). `packetDescriptions` is unused for PCM input.
    using InputDataProc = int32_t (*)(AudioConverter* converter, uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                      AudioPacketDescription** packetDescriptions, void* userData);

    /// kCodecErrFormatNotSupported unless `in` is packed signed 16-bit linear PCM of 1 or 2
    /// channels and `out` is AAC of the same rate and channels (1024 frames per packet, or 0);
    /// kCodecErrEncoderNotFound when libavcodec has no AAC encoder.
    static int32_t Create(const AudioStreamFormat& in, const AudioStreamFormat& out, std::unique_ptr<AudioConverter>* converter);

    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    /// Fills `outData->buffers[0]` with up to `*ioOutputDataPacketSize` AAC packets back to back
    /// (raw access units, no ADTS header) and `outPacketDescriptions` (when not null) with where
    /// each lies. On return `*ioOutputDataPacketSize` is the number of packets written and
    /// `dataByteSize` their total size. A packet that does not fit the buffer's room stays for the
    /// next call. Returns 0, the input procedure's non-zero status, or kCodecErrEncodeFailed.
    int32_t fillComplexBuffer(InputDataProc proc, void* userData, uint32_t* ioOutputDataPacketSize,
                              AudioBufferList* outData, AudioPacketDescription* outPacketDescriptions);

    /// The AudioSpecificConfig of the output stream.
    int32_t magicCookie(const uint8_t** data, size_t* size) const;

    /// Frames of priming the encoder puts before the first input frame (1024).
    uint32_t primingFrames() const;
    /// Largest size one output packet can have, in bytes.
    uint32_t maximumOutputPacketSize() const;

private:
    AudioConverter() = default;
    int32_t sendStaged(bool flush);

    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvFramePtr staging_;   ///< planar float, 1024 frames
    platform::av::AvPacketPtr packet_;
    bool packetPending_ = false;   ///< packet_ holds a packet that did not fit last time
    uint32_t channels_ = 0;
    uint32_t staged_ = 0;          ///< frames in staging_
    int64_t framesIn_ = 0;
    bool ending_ = false;          ///< end of input seen; the encoder is being flushed
    bool ended_ = false;           ///< every packet is out
};

}  // namespace platform::codec
