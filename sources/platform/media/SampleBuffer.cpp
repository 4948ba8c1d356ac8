/*
 * Builds media samples around a payload held by shared pointer. Each factory checks its arguments,
 * moves them into a new object and returns null on refusal, while the copy path clones an existing
 * sample and then replaces only its timing.
 */
#include "platform/media/SampleBuffer.h"

std::shared_ptr<MivoraSampleBuffer> MivoraSampleBuffer::createForImageBuffer(std::shared_ptr<MivoraPixelBuffer> image,
                                                                 std::shared_ptr<const MivoraFormatDescription> format,
                                                                 MivoraTime pts, MivoraTime duration) {
    if (!image || !format) return nullptr;
    std::shared_ptr<MivoraSampleBuffer> s(new MivoraSampleBuffer());
    s->image_ = std::move(image);
    s->format_ = std::move(format);
    s->pts_ = pts;
    s->duration_ = duration;
    s->sampleCount_ = 1;
    return s;
}

std::shared_ptr<MivoraSampleBuffer> MivoraSampleBuffer::createWithDataBlock(std::vector<uint8_t> bytes,
                                                                std::shared_ptr<const MivoraFormatDescription> format,
                                                                MivoraTime pts, MivoraTime duration, int64_t sampleCount) {
    // An empty byte vector and a count of 0 are accepted. The count is stored as given, so the
    // caller keeps it in step with the bytes.
    if (!format || sampleCount < 0) return nullptr;
    std::shared_ptr<MivoraSampleBuffer> s(new MivoraSampleBuffer());
    // The bytes are moved into a const vector, so samples sharing it cannot alter each other's
    // data.
    s->data_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    s->format_ = std::move(format);
    s->pts_ = pts;
    s->duration_ = duration;
    s->sampleCount_ = sampleCount;
    return s;
}

std::shared_ptr<MivoraSampleBuffer> MivoraSampleBuffer::createCopy() const { return createCopy(pts_, duration_); }

std::shared_ptr<MivoraSampleBuffer> MivoraSampleBuffer::createCopy(MivoraTime pts, MivoraTime duration) const {
    // Cloning first carries over the sample count and format, leaving just the two times to set.
    std::shared_ptr<MivoraSampleBuffer> s(new MivoraSampleBuffer(*this));
    s->pts_ = pts;
    s->duration_ = duration;
    return s;
}
