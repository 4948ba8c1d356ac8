// The media values the recording classes take and give: a rational time, pictures, format
// descriptions and sample buffers. This is their one definition; the kit's media layer uses these
// very types.
//
// - MivoraTime: value / timescale seconds, with a validity flag.
// - MivoraPixelBuffer: one picture in one of four layouts (BGRA, planar 4:2:0 'y420', and the two
//   bi-planar 4:2:0 kinds '420v' video range and '420f' full range) with its planes in one block.
//   Rows are padded to 64 bytes, so code must use bytesPerRow(). Buffers are shared
//   (std::shared_ptr); the kit's render and capture stages hand out buffers from pools that take
//   them back when the last holder lets go. A producer may hand a buffer out before writing its
//   pixels (setPendingFill): they are written at the first lock(), or straight into a reader's own
//   memory by copyPlanes(). Readers therefore lock() before they read the planes.
// - MivoraFormatDescription: what the samples of a stream are: compressed video (codec type, size,
//   parameter sets, decoder configuration), raw pictures (CreateForImageBuffer) or interleaved
//   signed-integer PCM (CreatePCM).
// - MivoraSampleBuffer: one unit of media with its timing: a picture (createForImageBuffer) or a
//   data block of PCM samples or compressed bytes (createWithDataBlock).
//
// Threading: MivoraTime is a plain value. A pixel buffer's pixels are plain memory: one writer at
// a time, by agreement of the holders; lock()/unlock() count, may be called from any thread and
// write pending pixels; copyPlanes() and setPendingFill() are safe from any thread.
// Format descriptions and sample buffers are immutable once made: share them freely.
#pragma once

#include <mivora/MivoraExport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct MivoraTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr MivoraTime Make(int64_t value, int32_t timescale) { return {value, timescale, timescale > 0}; }
    static constexpr MivoraTime Invalid() { return {}; }
    /// Microseconds (value x 1000000 / timescale); 0 for an invalid time.
    constexpr int64_t toMicroseconds() const {
        return valid && timescale > 0 ? static_cast<int64_t>((static_cast<__int128>(value) * 1000000) / timescale) : 0;
    }
    constexpr double seconds() const { return valid && timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
};


/// Four-character codes (pixel formats, media and codec types).
constexpr uint32_t MivoraFourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
inline constexpr uint32_t kMivoraPixelFormatBGRA = MivoraFourCC('B', 'G', 'R', 'A');
inline constexpr uint32_t kMivoraPixelFormatI420 = MivoraFourCC('y', '4', '2', '0');       ///< three planes
inline constexpr uint32_t kMivoraPixelFormatNV12Video = MivoraFourCC('4', '2', '0', 'v');  ///< Y + CbCr, video range
inline constexpr uint32_t kMivoraPixelFormatNV12Full = MivoraFourCC('4', '2', '0', 'f');   ///< Y + CbCr, full range

namespace platform::media {
class PixelBufferPool;
}  // namespace platform::media

class MIVORA_EXPORT MivoraPixelBuffer {
public:
    /// Writes the picture into planes laid out as this buffer's are (same plane count, sizes and
    /// sample layout) at `planes` with `bytesPerRow` bytes from one row to the next; it writes the
    /// picture's bytes of every row (widthOfPlane() samples). False when it could not.
    using PixelFill = std::function<bool(uint8_t* const* planes, const size_t* bytesPerRow)>;

    /// A new buffer, or null for a zero size, a side above 16384 or an unknown format. Contents
    /// are zero.
    static std::shared_ptr<MivoraPixelBuffer> create(uint32_t width, uint32_t height, uint32_t pixelFormat);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t pixelFormat() const { return format_; }
    bool isPlanar() const { return planeCount_ > 1; }
    size_t planeCount() const { return planeCount_; }  ///< 1 for BGRA, 2 for NV12, 3 for y420
    uint8_t* baseAddress() { return planes_[0].base; }
    uint8_t* baseAddressOfPlane(size_t plane) { return plane < planeCount_ ? planes_[plane].base : nullptr; }
    const uint8_t* baseAddressOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].base : nullptr; }
    size_t bytesPerRow() const { return planes_[0].bytesPerRow; }
    size_t bytesPerRowOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].bytesPerRow : 0; }
    uint32_t widthOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].width : 0; }
    uint32_t heightOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].height : 0; }
    size_t dataSize() const { return storage_.size(); }

    /// Counts a lock; pixels still pending are written first, so the planes hold the picture
    /// from here on.
    void lock() {
        locks_.fetch_add(1, std::memory_order_relaxed);
        if (pending_.load(std::memory_order_acquire)) writePending();
    }
    void unlock() { locks_.fetch_sub(1, std::memory_order_relaxed); }

    /// Producer, before the buffer is handed out: the pixels are written by `fill` when first
    /// needed instead of now. `fill` keeps what it needs alive (the decoded picture) until then;
    /// it is dropped once run into the planes, or when a pooled buffer goes back to its pool.
    void setPendingFill(PixelFill fill);
    /// True while the pixels are still to be written.
    bool fillPending() const { return pending_.load(std::memory_order_acquire); }
    /// Copies the picture into the caller's planes (one entry per plane, each heightOfPlane(i)
    /// rows `bytesPerRow[i]` apart, at least the picture's row bytes): every byte of each row is
    /// written, bytes past the picture's with zero. Pending pixels are written straight there
    /// (and stay pending here). False when the pending fill failed or the planes are too small.
    bool copyPlanes(uint8_t* const* planes, const size_t* bytesPerRow);

    /// Pixel-format code as the kit's image-format code (BGRA 3, y420 5, 420v/420f 7), -1 else.
    static int32_t ImageFormatOf(uint32_t pixelFormat);

private:
    struct Plane {
        uint8_t* base = nullptr;
        size_t bytesPerRow = 0;
        uint32_t width = 0;   ///< in samples of that plane (pairs for the CbCr plane)
        uint32_t height = 0;
    };
    friend class platform::media::PixelBufferPool;
    MivoraPixelBuffer() = default;
    bool layout(uint32_t width, uint32_t height, uint32_t pixelFormat);
    /// Bytes of one row of plane `i` that belong to the picture.
    size_t rowBytes(size_t i) const;
    void writePending();
    void dropPendingFill();

    uint32_t width_ = 0, height_ = 0, format_ = 0;
    size_t planeCount_ = 0;
    Plane planes_[3];
    std::vector<uint8_t> storage_;
    std::atomic<int> locks_{0};
    std::mutex fillMu_;  ///< guards fill_ and the writing of pending pixels
    PixelFill fill_;
    std::atomic<bool> pending_{false};
};

// Statuses of the format-description constructors.
inline constexpr int32_t kMivoraFormatDescriptionNoErr = 0;
inline constexpr int32_t kMivoraFormatDescriptionInvalidParameterErr = -12710;

// Media types.
inline constexpr uint32_t kMivoraMediaTypeVideo = MivoraFourCC('v', 'i', 'd', 'e');
inline constexpr uint32_t kMivoraMediaTypeAudio = MivoraFourCC('s', 'o', 'u', 'n');

// Codec types.
inline constexpr uint32_t kMivoraCodecTypeH264 = MivoraFourCC('a', 'v', 'c', '1');
inline constexpr uint32_t kMivoraCodecTypeHEVC = MivoraFourCC('h', 'v', 'c', '1');
inline constexpr uint32_t kMivoraCodecTypeMPEG4Video = MivoraFourCC('m', 'p', '4', 'v');
inline constexpr uint32_t kMivoraCodecTypeLinearPCM = MivoraFourCC('l', 'p', 'c', 'm');

/// What a PCM description's samples are: interleaved signed integers of `bitsPerChannel`.
struct MivoraAudioStreamDescription {
    double sampleRate = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t bytesPerFrame = 0;  ///< channelsPerFrame x bitsPerChannel / 8
};

/// One parameter set (a NAL unit without start code or length prefix).
struct MivoraParameterSet {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

/// Every Create returns kMivoraFormatDescriptionNoErr with `*out` set, or an error with `*out`
/// untouched.
class MIVORA_EXPORT MivoraFormatDescription {
public:
    /// From H.264 SPS and PPS sets (at least one of each, SPS of 4 bytes or more) and the
    /// samples' NAL length size (1, 2 or 4); `width`/`height` as known to the caller (0 when not).
    /// kMivoraFormatDescriptionInvalidParameterErr for anything else.
    static int32_t CreateFromH264ParameterSets(const std::vector<MivoraParameterSet>& sets, int nalLengthSize,
                                               std::shared_ptr<MivoraFormatDescription>* out, int32_t width = 0,
                                               int32_t height = 0);
    /// From HEVC VPS, SPS and PPS sets (at least one of each, any order) and the NAL length size.
    static int32_t CreateFromHEVCParameterSets(const std::vector<MivoraParameterSet>& sets, int nalLengthSize,
                                               std::shared_ptr<MivoraFormatDescription>* out);
    /// A plain description of a codec type and size; `config` is the optional decoder
    /// configuration (for MPEG-4 part 2, the stream header the elementary stream descriptor holds).
    static int32_t Create(uint32_t codecType, int32_t width, int32_t height, const uint8_t* config, size_t configSize,
                          std::shared_ptr<MivoraFormatDescription>* out);
    /// A raw-picture description of `buffer`: codec type its pixel format, its width and height.
    static int32_t CreateForImageBuffer(const MivoraPixelBuffer& buffer, std::shared_ptr<MivoraFormatDescription>* out);
    /// A PCM sound description; kMivoraFormatDescriptionInvalidParameterErr for a rate that is not
    /// positive and finite, no channel, or bits other than 8, 16, 24 or 32.
    static int32_t CreatePCM(double sampleRate, uint32_t channels, uint32_t bitsPerChannel,
                             std::shared_ptr<MivoraFormatDescription>* out);

    /// kMivoraMediaTypeVideo (compressed or raw pictures) or kMivoraMediaTypeAudio (PCM).
    uint32_t mediaType() const { return mediaType_; }
    uint32_t codecType() const { return codecType_; }
    /// The PCM stream description; null for a video description.
    const MivoraAudioStreamDescription* audioStreamDescription() const {
        return mediaType_ == kMivoraMediaTypeAudio ? &audio_ : nullptr;
    }
    /// True when `buffer` has the pixel format and size of this raw-picture description.
    bool matchesImageBuffer(const MivoraPixelBuffer& buffer) const;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int nalLengthSize() const { return nalLengthSize_; }
    /// The decoder configuration record (avcC / hvcC layout, or the plain config bytes).
    const std::vector<uint8_t>& decoderConfig() const { return config_; }

    /// The H.264 parameter set at `index` (SPS first, then PPS), without start code. Any out
    /// pointer may be null: `count` gets the number of sets, `nalUnitHeaderLength` the samples'
    /// length-prefix size. kMivoraFormatDescriptionInvalidParameterErr for an index past the end
    /// or a description that is not H.264.
    int32_t h264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size, size_t* count,
                                    int32_t* nalUnitHeaderLength) const;

private:
    MivoraFormatDescription() = default;

    uint32_t mediaType_ = kMivoraMediaTypeVideo;
    uint32_t codecType_ = 0;
    MivoraAudioStreamDescription audio_;
    int32_t width_ = 0, height_ = 0;
    int nalLengthSize_ = 0;
    std::vector<uint8_t> config_;
    std::vector<std::vector<uint8_t>> sets_;  ///< parameter sets in record order
};

class MIVORA_EXPORT MivoraSampleBuffer {
public:
    /// A one-picture sample; null without an image or a description (normally
    /// MivoraFormatDescription::CreateForImageBuffer's).
    static std::shared_ptr<MivoraSampleBuffer> createForImageBuffer(std::shared_ptr<MivoraPixelBuffer> image,
                                                                    std::shared_ptr<const MivoraFormatDescription> format,
                                                                    MivoraTime pts, MivoraTime duration);
    /// A data sample (PCM: `sampleCount` frames); null without a description or with a negative
    /// count.
    static std::shared_ptr<MivoraSampleBuffer> createWithDataBlock(std::vector<uint8_t> bytes,
                                                                   std::shared_ptr<const MivoraFormatDescription> format,
                                                                   MivoraTime pts, MivoraTime duration,
                                                                   int64_t sampleCount);

    /// Same payload (the same picture or the same bytes), description and timing; the original
    /// is never changed.
    std::shared_ptr<MivoraSampleBuffer> createCopy() const;
    /// Same payload and description, the given timing.
    std::shared_ptr<MivoraSampleBuffer> createCopy(MivoraTime pts, MivoraTime duration) const;

    /// The picture; null for a data sample.
    const std::shared_ptr<MivoraPixelBuffer>& imageBuffer() const { return image_; }
    /// The data block's bytes (null and 0 for an image sample).
    const uint8_t* dataPointer() const { return data_ ? data_->data() : nullptr; }
    size_t dataLength() const { return data_ ? data_->size() : 0; }
    const std::shared_ptr<const MivoraFormatDescription>& formatDescription() const { return format_; }
    MivoraTime presentationTimeStamp() const { return pts_; }
    MivoraTime duration() const { return duration_; }
    /// 1 for a picture, the frame count for PCM.
    int64_t numSamples() const { return sampleCount_; }

private:
    MivoraSampleBuffer() = default;

    std::shared_ptr<MivoraPixelBuffer> image_;
    std::shared_ptr<const std::vector<uint8_t>> data_;
    std::shared_ptr<const MivoraFormatDescription> format_;
    MivoraTime pts_, duration_;
    int64_t sampleCount_ = 0;
};
