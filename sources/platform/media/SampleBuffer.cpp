#include "platform/media/SampleBuffer.h"

namespace platform::media {

std::shared_ptr<SampleBuffer> SampleBuffer::createForImageBuffer(std::shared_ptr<PixelBuffer> image,
                                                                 std::shared_ptr<const VideoFormatDescription> format,
                                                                 MediaTime pts, MediaTime duration) {
    if (!image || !format) return nullptr;
    std::shared_ptr<SampleBuffer> s(new SampleBuffer());
    s->image_ = std::move(image);
    s->format_ = std::move(format);
    s->pts_ = pts;
    s->duration_ = duration;
    s->sampleCount_ = 1;
    return s;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createWithDataBlock(std::vector<uint8_t> bytes,
                                                                std::shared_ptr<const VideoFormatDescription> format,
                                                                MediaTime pts, MediaTime duration, int64_t sampleCount) {
    if (!format || sampleCount < 0) return nullptr;
    std::shared_ptr<SampleBuffer> s(new SampleBuffer());
    s->data_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    s->format_ = std::move(format);
    s->pts_ = pts;
    s->duration_ = duration;
    s->sampleCount_ = sampleCount;
    return s;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createCopy() const { return createCopy(pts_, duration_); }

std::shared_ptr<SampleBuffer> SampleBuffer::createCopy(MediaTime pts, MediaTime duration) const {
    std::shared_ptr<SampleBuffer> s(new SampleBuffer(*this));
    s->pts_ = pts;
    s->duration_ = duration;
    return s;
}

}  // namespace platform::media
