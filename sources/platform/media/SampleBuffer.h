// Stands in for the platform's sample buffers: one unit of media as it travels from capture to
// the recorder. A sample buffer holds either an image buffer (one picture, a PixelBuffer) or a
// data block (bytes: PCM samples or compressed data), a format description, the presentation
// time stamp and duration as MediaTime, and the number of samples it carries (1 for a picture,
// the frame count for PCM).
//
// - createForImageBuffer(image, format, pts, duration): a one-picture sample; null without an image
//   or a description (the description is normally VideoFormatDescription::CreateForImageBuffer's).
// - createWithDataBlock(bytes, format, pts, duration, sampleCount): a data sample; null without a
//   description or with a negative count.
// - createCopy(): a new sample sharing the payload (the same PixelBuffer or the same bytes) and
//   the description, with timing of its own; createCopy(pts, duration) gives it new timing. The
//   original is never changed.
//
// Threading: immutable once made; share it freely across threads. The shared picture's pixels
// follow PixelBuffer's rule (one writer at a time, by agreement of the holders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoFormatDescription.h"

namespace platform::media {

class SampleBuffer {
public:
    static std::shared_ptr<SampleBuffer> createForImageBuffer(std::shared_ptr<PixelBuffer> image,
                                                              std::shared_ptr<const VideoFormatDescription> format,
                                                              MediaTime pts, MediaTime duration);
    static std::shared_ptr<SampleBuffer> createWithDataBlock(std::vector<uint8_t> bytes,
                                                             std::shared_ptr<const VideoFormatDescription> format,
                                                             MediaTime pts, MediaTime duration, int64_t sampleCount);

    /// Same payload, description and timing.
    std::shared_ptr<SampleBuffer> createCopy() const;
    /// Same payload and description, the given timing.
    std::shared_ptr<SampleBuffer> createCopy(MediaTime pts, MediaTime duration) const;

    /// The picture; null for a data sample.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return image_; }
    /// The data block's bytes (null and 0 for an image sample).
    const uint8_t* dataPointer() const { return data_ ? data_->data() : nullptr; }
    size_t dataLength() const { return data_ ? data_->size() : 0; }
    const std::shared_ptr<const VideoFormatDescription>& formatDescription() const { return format_; }
    MediaTime presentationTimeStamp() const { return pts_; }
    MediaTime duration() const { return duration_; }
    int64_t numSamples() const { return sampleCount_; }

private:
    SampleBuffer() = default;

    std::shared_ptr<PixelBuffer> image_;
    std::shared_ptr<const std::vector<uint8_t>> data_;
    std::shared_ptr<const VideoFormatDescription> format_;
    MediaTime pts_, duration_;
    int64_t sampleCount_ = 0;
};

}  // namespace platform::media
