#include "decoder/DecoderOutputManager.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "ffcommon/CodecCodes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Wk::decoder {

using Wk::common::ImageBufferDescriptor;
using Wk::common::ImageElement;
using Wk::common::SoundBufferDescriptor;
using Wk::common::SoundElement;

namespace {

bool Is420(uint32_t format) { return format == 5 || format == 6 || format == 7 || format == 8 || format == 9; }

/// The format a picture is queued in: full-range 4:2:0 pictures become video range (I420, NV12).
uint32_t QueueFormat(uint32_t format) {
    if (format == Wk::common::kImageFormatJ420) return Wk::common::kImageFormatI420;
    if (format == kImageFormatNV12Full) return Wk::common::kImageFormatNV12;
    return format;
}

bool IsFullRange(uint32_t format) {
    return format == Wk::common::kImageFormatJ420 || format == kImageFormatNV12Full ||
           format == Wk::common::kImageFormatI444;
}

/// Full range to video range: luma 0-255 to 16-235, chroma 0-255 to 16-240 around 128. The
/// matrix is kept, as a conversion of yuvj420p to yuv420p keeps it.
struct RangeTables {
    uint8_t luma[256];
    uint8_t chroma[256];
    RangeTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = static_cast<uint8_t>((i * 219 + 127) / 255 + 16);
            chroma[i] = static_cast<uint8_t>(((i - 128) * 224 + (i >= 128 ? 127 : -127)) / 255 + 128);
        }
    }
};

void ToVideoRange(uint8_t* plane, uint32_t stride, uint32_t rowBytes, uint32_t rows, const uint8_t* table) {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = plane + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < rowBytes; ++x) row[x] = table[row[x]];
    }
}

/// A 4:2:0 element (I420: three planes; NV12: luma and interleaved chroma) from full range to
/// video range, in place.
void ElementToVideoRange(const ImageBufferDescriptor& d, ImageElement& e) {
    static const RangeTables tables;
    ToVideoRange(e.data[0], d.stride[0], d.width, d.height, tables.luma);
    if (d.format == Wk::common::kImageFormatNV12 || d.format == Wk::common::kImageFormatNV21) {
        ToVideoRange(e.data[1], d.stride[1], d.width, d.height / 2, tables.chroma);
    } else {
        ToVideoRange(e.data[1], d.stride[1], d.width / 2, d.height / 2, tables.chroma);
        ToVideoRange(e.data[2], d.stride[2], d.width / 2, d.height / 2, tables.chroma);
    }
}

/// Copies `rows` rows of `rowBytes` from a source plane (any stride, negative included) into a
/// tightly packed destination of stride `dstStride`. False when the plane is missing or its
/// stride is shorter than a row.
bool CopyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t rowBytes,
              uint32_t rows) {
    if (rows == 0 || rowBytes == 0) return true;
    if (!src || !dst || static_cast<uint32_t>(std::abs(srcStride)) < rowBytes) return false;
    libyuv::CopyPlane(src, srcStride, dst, static_cast<int>(dstStride), static_cast<int>(rowBytes),
                      static_cast<int>(rows));
    return true;
}

}  // namespace

DecoderOutputManager::DecoderOutputManager() = default;
DecoderOutputManager::~DecoderOutputManager() = default;

void DecoderOutputManager::setOutput(Wk::common::ImageStreamOutput* image, Wk::common::SoundStreamOutput* sound) {
    std::lock_guard<std::mutex> lock(mu_);
    outVideo_ = image != nullptr;
    outAudio_ = sound != nullptr;
    imageOut_ = image ? image : &ownImage_;
    soundOut_ = sound ? sound : &ownSound_;
}

void DecoderOutputManager::setStreams(bool video, bool audio, int64_t queueDurationUs) {
    std::lock_guard<std::mutex> lock(mu_);
    streamVideo_ = video;
    streamAudio_ = audio;
    if (queueDurationUs > 0) queueDuration_ = queueDurationUs;
}

void DecoderOutputManager::setOutputI420(bool on) { std::lock_guard<std::mutex> lock(mu_); outputI420_ = on; }

std::string DecoderOutputManager::unconvertedFormat() const {
    std::lock_guard<std::mutex> lock(unconvertedMu_);
    return unconverted_;
}
void DecoderOutputManager::setPtsOffset(int64_t us) { std::lock_guard<std::mutex> lock(mu_); ptsOffset_ = us; }
void DecoderOutputManager::setClockBase(int64_t us) { std::lock_guard<std::mutex> lock(mu_); clockBase_ = us; }
void DecoderOutputManager::setRotation(int32_t degrees) { std::lock_guard<std::mutex> lock(mu_); rotation_ = degrees; }
void DecoderOutputManager::setPadVideo(bool on) { std::lock_guard<std::mutex> lock(mu_); padVideo_ = on; }
void DecoderOutputManager::setAudioOff(bool on) { std::lock_guard<std::mutex> lock(mu_); audioOff_ = on; }
void DecoderOutputManager::setAudioCap(int64_t us) { std::lock_guard<std::mutex> lock(mu_); audioCap_ = us; }

void DecoderOutputManager::reset(DecoderOutputCallback* callback) {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = callback;
    announceImage_ = announceSound_ = true;
}

void DecoderOutputManager::setLooping(bool on) { std::lock_guard<std::mutex> lock(mu_); looping_ = on; }

void DecoderOutputManager::setWindow(int64_t start, int64_t end, bool nextPass) {
    std::lock_guard<std::mutex> lock(mu_);
    audioClock_ = lastVideoPts_ = windowStart_ = start;
    audioClockSet_ = false;
    clockRunning_ = false;
    clockSamples_ = 0;
    if (nextPass && looping_ && !pending_.empty()) {
        // The last pass's unfinished buffer goes on with this pass's first samples.
        // Rounded up, so that the window still holds every sample of the pass.
        clockStart_ = start - (static_cast<int64_t>(pending_.size()) * 1000000 + kOutRate - 1) / kOutRate;
        clockRunning_ = true;
    } else {
        pending_.clear();
    }
    producedSamples_ = 0;
    windowEnd_ = picturesEnd_ = end;
    firstOutputPending_ = true;
    videoEnded_ = audioEnded_ = false;
    audioProduced_ = 0;
}

int64_t DecoderOutputManager::windowStart() const { std::lock_guard<std::mutex> lock(mu_); return windowStart_; }
bool DecoderOutputManager::noPictureQueued() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoWanted() && !imageDesc_;
}

int64_t DecoderOutputManager::windowEnd() const { std::lock_guard<std::mutex> lock(mu_); return windowEnd_; }
uint32_t DecoderOutputManager::reserve() const { std::lock_guard<std::mutex> lock(mu_); return reserve_; }

bool DecoderOutputManager::soundCapped() const {
    // Every decoded sample inside the stream's length is queued: a frame is dropped only once
    // the sound already reaches the cap (the end padding then follows the real sound).
    return audioProduced_ >= audioCap_ - windowStartOrZero();
}

int64_t DecoderOutputManager::playLength() const {
    if (windowEnd_ != -1) return windowEnd_ - windowStartOrZero();
    // Open window: the sound's own length when capped, else up to the end of the last picture.
    if (audioCap_ < kNoCap) return audioCap_ - windowStartOrZero();
    if (pictureCount_ > 0) return lastVideoPts_ + lastVideoDuration_ - windowStartOrZero();
    return 0;
}

std::shared_ptr<Wk::common::ImageQue> DecoderOutputManager::imageQueue() const {
    auto* shared = dynamic_cast<Wk::common::SharedImageQueOutput*>(imageOut_);
    return shared ? shared->queue() : nullptr;
}

std::shared_ptr<Wk::common::SoundQue> DecoderOutputManager::soundQueue() const {
    auto* shared = dynamic_cast<Wk::common::SharedSoundQueOutput*>(soundOut_);
    return shared ? shared->queue() : nullptr;
}

void DecoderOutputManager::announceImageQueue() {
    announceImage_ = false;
    if (callback_) callback_->onImageQueue(imageQueue());
}

void DecoderOutputManager::announceSoundQueue() {
    announceSound_ = false;
    if (callback_) callback_->onSoundQueue(soundQueue());
}

void DecoderOutputManager::firstOutput() {
    if (!firstOutputPending_) return;
    firstOutputPending_ = false;
    if (callback_) callback_->onFirstOutput();
}

bool DecoderOutputManager::pictureRoomLocked() const {
    if (!imageDesc_) return true;
    const uint32_t free = imageOut_->freeCount();
    if (free > 2) return true;
    // An empty queue always takes a picture, so a queue too small for the margin cannot stall.
    auto q = imageQueue();
    return q && free > 0 && free == q->capacity();
}

bool DecoderOutputManager::soundRoomLocked() const {
    if (!soundDesc_) return true;
    const uint32_t free = soundOut_->freeCount();
    if (static_cast<int64_t>(free) - 2 > static_cast<int64_t>(reserve_)) return true;
    auto q = soundQueue();
    return q && free > 0 && free == q->capacity();
}

bool DecoderOutputManager::pictureRoom() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pictureRoomLocked();
}

bool DecoderOutputManager::soundRoom() const {
    std::lock_guard<std::mutex> lock(mu_);
    return soundRoomLocked();
}

// ---------------------------------------------------------------------------------------------
// push

int DecoderOutputManager::push(DecodedFrame* frame) {
    if (!frame) return -1;
    std::lock_guard<std::mutex> lock(mu_);
    // A frame decoded before a seek: handed back, never queued where the new position starts.
    if (callback_ && callback_->frameStale()) return kFrameQueueFull;
    const bool videoRemains = videoWanted() && !padVideo_ && !videoEnded_;
    const bool audioRemains = audioWanted() && !audioOff_ && !audioEnded_;
    if (!videoRemains && !audioRemains) {
        if (callback_) callback_->onRangeEnd();
        return 0;
    }
    if (frame->type == 1) {
        if (!audioWanted() || audioOff_ || soundCapped()) return 0;
        if (!soundDesc_) {
            const int rv = makeSoundQueue(*frame);
            if (rv != 0) return rv;
        }
        if (announceSound_) announceSoundQueue();
        return writeSound(*frame);
    }
    if (frame->type == 0) {
        if (!videoWanted()) return 0;
        if (!imageDesc_) {
            const int rv = makePictureQueue(*frame);
            if (rv != 0) return rv;
        }
        if (announceImage_) announceImageQueue();
        return writePicture(*frame);
    }
    return -3;
}

int DecoderOutputManager::makePictureQueue(const DecodedFrame& frame) {
    if (queueDuration_ < 1) {
        WK_LOG("failed to create audio Queue\n");
        return -1;
    }
    if (frame.width <= 0 || frame.height <= 0) {
        WK_LOG("invalid picture size %dx%d\n", frame.width, frame.height);
        return -1;
    }
    uint32_t capacity = static_cast<uint32_t>(static_cast<double>(queueDuration_) / 1000000.0 * 25);
    if (capacity < 1) capacity = 20;
    const uint32_t format = outputI420_ ? 5u : QueueFormat(frame.imageFormat);
    uint32_t width = static_cast<uint32_t>(frame.width), height = static_cast<uint32_t>(frame.height);
    // 4:2:0 slots hold whole chroma samples only: an odd last column or row is left out.
    if (Is420(format)) {
        width &= ~1u;
        height &= ~1u;
        if (width == 0 || height == 0) {
            WK_LOG("invalid picture size %dx%d\n", frame.width, frame.height);
            return -1;
        }
    }
    ImageBufferDescriptor desc(width, height, format, 1);
    desc.rotation = static_cast<uint32_t>(rotation_);
    imageOut_->create(capacity, desc);
    imageDesc_ = desc;
    imageEndMarked_ = false;
    sizeWarned_ = false;
    if (audioWanted() && !soundDesc_ && (audioOff_ || soundCapped())) {
        const uint32_t soundCapacity = static_cast<uint32_t>(static_cast<double>(queueDuration_) / 1000000.0 *
                                                             kOutRate / kSamplesPerBuffer * 2.5);
        makeSilentSoundQueue(soundCapacity < 1 ? 40 : soundCapacity);
    }
    return 0;
}

void DecoderOutputManager::makeSilentSoundQueue(uint32_t capacity) {
    const SoundBufferDescriptor desc =
        SoundBufferDescriptor::ForSamples(kSamplesPerBuffer, kOutRate, kOutFormat, kOutChannels);
    soundOut_->create(capacity, desc);
    soundDesc_ = desc;
    bufferDuration_ = static_cast<int64_t>(kSamplesPerBuffer) * 1000000 / kOutRate;
}

int DecoderOutputManager::makeSoundQueue(const DecodedFrame& frame) {
    if (queueDuration_ < 1) {
        WK_LOG("failed to create audio Queue\n");
        return -1;
    }
    if (conversion_.init(static_cast<int>(frame.channels), static_cast<int>(frame.sampleRate),
                         static_cast<int>(frame.sampleFormat), kOutChannels, kOutRate, kOutFormat) != 0) {
        WK_LOG("failed to create soundconversion\n");
        return -1;
    }
    uint32_t capacity = static_cast<uint32_t>(static_cast<double>(queueDuration_) / 1000000.0 * kOutRate /
                                              kSamplesPerBuffer * 2.5);
    if (capacity < 1) capacity = 40;
    makeSilentSoundQueue(capacity);
    if (padVideo_ && videoWanted() && !imageDesc_) makeBlackPictureQueue();
    return 0;
}

void DecoderOutputManager::makeBlackPictureQueue() {
    uint32_t capacity = static_cast<uint32_t>(static_cast<double>(queueDuration_) / 1000000.0 * 25);
    if (capacity < 1) capacity = 20;
    ImageBufferDescriptor desc(kBlackSize, kBlackSize, 5, 1);
    desc.rotation = 0;
    imageOut_->create(capacity, desc);
    imageDesc_ = desc;
    imageEndMarked_ = false;
}

// ---------------------------------------------------------------------------------------------
// pictures

int DecoderOutputManager::writePicture(DecodedFrame& frame) {
    if (windowStart_ != -1 && frame.pts + frame.duration < windowStart_) return 0;
    if (picturesEnd_ != -1 && frame.pts >= picturesEnd_) {
        videoEnded_ = true;
        return 0;
    }
    const ImageBufferDescriptor& desc = *imageDesc_;
    uint32_t width = frame.width > 0 ? static_cast<uint32_t>(frame.width) : 0;
    uint32_t height = frame.height > 0 ? static_cast<uint32_t>(frame.height) : 0;
    if (Is420(desc.format)) {
        width &= ~1u;
        height &= ~1u;
    }
    if (width != desc.width || height != desc.height) {
        // The slots were made for the first picture's size; a resized picture cannot go in.
        if (!sizeWarned_) WK_LOG("picture size changed %dx%d -> %dx%d, dropped\n", desc.width, desc.height,
                                 frame.width, frame.height);
        sizeWarned_ = true;
        return 0;
    }
    ImageElement* element = imageOut_->tryObtain();
    if (!element) return kFrameQueueFull;
    element->eos = false;
    const int rv = fillPicture(frame, *element);
    if (rv != 0) {
        WK_LOG("change format failed\n");
        imageOut_->wakeProducer();
        if (callback_) callback_->onError(rv);
        return rv;
    }
    lastVideoPts_ = frame.pts;
    lastVideoDuration_ = frame.duration;
    element->pts = frame.pts + ptsOffset_ + clockBase_;
    element->duration = frame.duration;
    imageOut_->commit();
    ++pictureCount_;
    firstOutput();
    if (audioWanted() && (audioOff_ || soundCapped())) {
        if (!soundDesc_) makeSilentSoundQueue(40);
        if (announceSound_) announceSoundQueue();
        padSilence(lastVideoPts_ - windowStartOrZero());
    }
    return 0;
}

int DecoderOutputManager::fillPicture(const DecodedFrame& f, ImageElement& e) {
    const ImageBufferDescriptor& d = *imageDesc_;
    const uint32_t w = d.width, h = d.height;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    const uint32_t fmt = f.imageFormat;

    if (outputI420_) {
        uint8_t* y = e.data[0];
        uint8_t* u = e.data[1];
        uint8_t* v = e.data[2];
        const int sy = static_cast<int>(d.stride[0]), su = static_cast<int>(d.stride[1]), sv = static_cast<int>(d.stride[2]);
        // Every source plane the conversion reads must be present.
        int planes = 0;
        switch (fmt) {
        case 0: case 1: case 3: case 4: planes = 1; break;
        case 6: case 7: case kImageFormatNV12Full: planes = 2; break;
        case 5: case 8: case 12: planes = 3; break;
        default: {
            const AVPixelFormat av = Wk::ffcommon::PixelFormatFromCode(static_cast<int32_t>(fmt));
            const char* name = av == AV_PIX_FMT_NONE ? nullptr : av_get_pix_fmt_name(av);
            std::lock_guard<std::mutex> note(unconvertedMu_);
            unconverted_ = name ? name : "format code " + std::to_string(fmt);
            WK_LOGD("picture layout %s cannot be converted to 4:2:0\n", unconverted_.c_str());
            return static_cast<int>(WkErrorCode::kVideoFormatUnsupported);
        }
        }
        for (int p = 0; p < planes; ++p) {
            if (!f.data[p] || f.stride[p] == 0) return -1;
        }
        int rv = -1;
        switch (fmt) {
        case 4: rv = libyuv::ABGRToI420(f.data[0], f.stride[0], y, sy, u, su, v, sv, iw, ih); break;  // R,G,B,A bytes
        case 3: rv = libyuv::ARGBToI420(f.data[0], f.stride[0], y, sy, u, su, v, sv, iw, ih); break;  // B,G,R,A bytes
        case 1: rv = libyuv::RAWToI420(f.data[0], f.stride[0], y, sy, u, su, v, sv, iw, ih); break;   // R,G,B bytes
        case 0: rv = libyuv::RGB24ToI420(f.data[0], f.stride[0], y, sy, u, su, v, sv, iw, ih); break; // B,G,R bytes
        case 5:
        case 8:
            rv = libyuv::I420Copy(f.data[0], f.stride[0], f.data[1], f.stride[1], f.data[2], f.stride[2], y, sy, u,
                                  su, v, sv, iw, ih);
            break;
        case 12:
            rv = libyuv::I444ToI420(f.data[0], f.stride[0], f.data[1], f.stride[1], f.data[2], f.stride[2], y, sy, u,
                                    su, v, sv, iw, ih);
            break;
        case 6: rv = libyuv::NV21ToI420(f.data[0], f.stride[0], f.data[1], f.stride[1], y, sy, u, su, v, sv, iw, ih); break;
        case 7:
        case kImageFormatNV12Full:
            rv = libyuv::NV12ToI420(f.data[0], f.stride[0], f.data[1], f.stride[1], y, sy, u, su, v, sv, iw, ih);
            break;
        default: break;
        }
        if (rv != 0) return rv < 0 ? rv : -1;
        if (IsFullRange(fmt)) ElementToVideoRange(d, e);
        return 0;
    }

    bool ok = false;
    switch (fmt) {
    case 0:
    case 1: ok = CopyRows(f.data[0], f.stride[0], e.data[0], d.stride[0], w * 3, h); break;
    case 3:
    case 4: ok = CopyRows(f.data[0], f.stride[0], e.data[0], d.stride[0], w * 4, h); break;
    case 5:
    case 8:
        ok = CopyRows(f.data[0], f.stride[0], e.data[0], d.stride[0], w, h) &&
             CopyRows(f.data[1], f.stride[1], e.data[1], d.stride[1], w / 2, h / 2) &&
             CopyRows(f.data[2], f.stride[2], e.data[2], d.stride[2], w / 2, h / 2);
        break;
    case 6:
    case 7:
    case kImageFormatNV12Full:
        ok = CopyRows(f.data[0], f.stride[0], e.data[0], d.stride[0], w, h) &&
             CopyRows(f.data[1], f.stride[1], e.data[1], d.stride[1], w, h / 2);
        break;
    case 12:
        ok = CopyRows(f.data[0], f.stride[0], e.data[0], d.stride[0], w, h) &&
             CopyRows(f.data[1], f.stride[1], e.data[1], d.stride[1], w, h) &&
             CopyRows(f.data[2], f.stride[2], e.data[2], d.stride[2], w, h);
        break;
    default:
        WK_LOG("video pix format not supported %d\n", static_cast<int>(fmt));
        return -10;
    }
    // A picture whose format differs from the queue's, or whose planes are missing or short.
    if (!ok || QueueFormat(fmt) != d.format) {
        WK_LOG("video pix format not supported %d\n", static_cast<int>(fmt));
        return -10;
    }
    // The queue's 4:4:4 format is full range by definition: only 4:2:0 pictures change range.
    if (fmt != d.format) ElementToVideoRange(d, e);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// sound

int64_t DecoderOutputManager::clockAt(int64_t samples) const {
    return clockStart_ + samples * 1000000 / kOutRate;
}

void DecoderOutputManager::startClock(int64_t at) {
    if (clockRunning_) return;
    clockStart_ = at;
    clockSamples_ = 0;
    clockRunning_ = true;
}

bool DecoderOutputManager::queueSoundBuffer() {
    SoundElement* element = soundOut_->tryObtain();
    if (!element) return false;
    // The last real chunk of a stream or window is filled up with silence: every buffer holds
    // kSamplesPerBuffer samples, so the next one starts where this one ends.
    const size_t real = std::min<size_t>(pending_.size(), kSamplesPerBuffer);
    auto* out = reinterpret_cast<int16_t*>(element->data[0]);
    if (real > 0) std::memcpy(out, pending_.data(), real * sizeof(int16_t));
    std::memset(out + real, 0, (kSamplesPerBuffer - real) * sizeof(int16_t));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(real));
    const int64_t ts = clockAt(clockSamples_);
    element->samples = kSamplesPerBuffer;
    element->eos = false;
    element->pts = ts + ptsOffset_ + clockBase_;
    audioClock_ = ts;
    audioClockSet_ = true;
    clockSamples_ += kSamplesPerBuffer;
    producedSamples_ += kSamplesPerBuffer;
    audioProduced_ = (producedSamples_ * 1000000 + kOutRate / 2) / kOutRate;
    soundOut_->commit();
    ++soundCount_;
    return true;
}

int DecoderOutputManager::queueFullSoundBuffers() {
    while (pending_.size() >= kSamplesPerBuffer) {
        if (!queueSoundBuffer()) {
            // Kept for the next call: nothing converted is dropped.
            soundOut_->wakeProducer();
            return -1;
        }
    }
    return 0;
}

int DecoderOutputManager::flushPendingSound() {
    if (pending_.empty()) return 0;
    if (!queueSoundBuffer()) {
        soundOut_->wakeProducer();
        return -1;
    }
    return 0;
}

int DecoderOutputManager::convertSound(const DecodedFrame& frame) {
    const int channels = static_cast<int>(frame.channels);
    const int format = static_cast<int>(frame.sampleFormat);
    const bool planar = format >= 4 && format <= 7;
    const uint8_t* in[2] = {frame.data[0], planar && channels == 2 ? frame.data[1] : nullptr};
    // Room for the whole frame after resampling, plus what the resampler may still hold.
    const size_t room = static_cast<size_t>(static_cast<uint64_t>(kOutRate) * frame.samples / frame.sampleRate) + 256;
    bool first = true;
    for (;;) {
        const size_t at = pending_.size();
        pending_.resize(at + room);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + at)};
        const int n = first ? conversion_.convert(out, static_cast<int>(room), in, static_cast<int>(frame.samples))
                            : conversion_.takeBuffered(out, static_cast<int>(room));
        first = false;
        pending_.resize(at + static_cast<size_t>(std::max(n, 0)));
        if (n < 0) return -1;
        if (static_cast<size_t>(n) < room) return 0;
    }
}

int DecoderOutputManager::writeSound(DecodedFrame& frame) {
    // A frame that ends where the window starts has no sound in it: an AAC track's priming frame
    // (before the file's time 0) is not played, nor counted against the stream's length.
    if (frame.pts + frame.duration <= windowStartOrZero()) return 0;
    if (audioEnded_) return 0;
    if (const int64_t early = windowStartOrZero() - frame.pts; early > 0 && frame.sampleRate > 0) {
        // A frame that begins before the window (read ahead of a seek's target, or a codec's
        // warm-up that the container did not mark) sounds only from the window's start: a loop's
        // next pass follows the last one sample for sample.
        const auto skip = static_cast<uint32_t>(early * frame.sampleRate / 1000000);
        if (skip >= frame.samples) return 0;
        const uint32_t format = frame.sampleFormat;
        const uint32_t bytes = format % 4 == 0 ? 1 : format % 4 == 1 ? 2 : 4;
        const bool planes = format >= 4 && format <= 7;
        frame.data[0] += static_cast<size_t>(skip) * bytes * (planes ? 1 : frame.channels);
        if (planes && frame.data[1]) frame.data[1] += static_cast<size_t>(skip) * bytes;
        frame.samples -= skip;
        frame.pts += static_cast<int64_t>(skip) * 1000000 / frame.sampleRate;
        frame.duration = static_cast<int64_t>(frame.samples) * 1000000 / frame.sampleRate;
    }
    if (shiftEndOnFirstSound_) {
        // The sound's window counts its length from where the sound really starts (the pictures
        // keep the window as set).
        if (windowEnd_ != -1) {
            const int64_t late = frame.pts - windowStartOrZero();
            if (late > 0) windowEnd_ += late;
        }
        shiftEndOnFirstSound_ = false;
    }
    if (frame.samples == 0) return 0;
    const int channels = static_cast<int>(frame.channels);
    const int format = static_cast<int>(frame.sampleFormat);
    const bool planar = format >= 4 && format <= 7;
    if (frame.sampleRate == 0 || channels < 1 || !frame.data[0] || (planar && channels > 2) ||
        (planar && channels == 2 && !frame.data[1])) {
        WK_LOG("sound frame not supported: %d ch, %u Hz, format %d\n", channels, frame.sampleRate, format);
        return -1;
    }
    if (!conversion_.accepts(channels, static_cast<int>(frame.sampleRate), format) &&
        conversion_.init(channels, static_cast<int>(frame.sampleRate), format, kOutChannels, kOutRate, kOutFormat) != 0) {
        WK_LOG("failed to create soundconversion\n");
        return -1;
    }
    const uint32_t outSamples =
        static_cast<uint32_t>(static_cast<uint64_t>(kOutRate) * frame.samples / frame.sampleRate);
    if (outSamples > maxOutSamples_) {
        // One frame, with a partly filled buffer before it, may fill this many buffers.
        reserve_ = (outSamples + kSamplesPerBuffer - 1) / kSamplesPerBuffer + 1;
        maxOutSamples_ = outSamples;
    }
    if (!clockRunning_) {
        startClock(frame.pts);
    } else {
        // A stretch the source does not cover (a damaged or missing part): silence keeps the
        // sound in step with the pictures.
        const int64_t next = clockAt(clockSamples_ + static_cast<int64_t>(pending_.size()));
        const int64_t gapUs = frame.pts - next;
        if (gapUs > kMaxSilentGap) {
            // A jump in the source's timestamps, not a hole to fill: the last chunk is filled up
            // and the clock goes on from this frame.
            pending_.resize((pending_.size() + kSamplesPerBuffer - 1) / kSamplesPerBuffer * kSamplesPerBuffer, 0);
            clockStart_ = frame.pts - (clockSamples_ + static_cast<int64_t>(pending_.size())) * 1000000 / kOutRate;
        } else if (gapUs > bufferDuration_) {
            pending_.insert(pending_.end(), static_cast<size_t>(gapUs * kOutRate / 1000000), 0);
        }
    }
    if (convertSound(frame) != 0) {
        WK_LOG("sound conversion failed\n");
        return -1;
    }
    if (windowEnd_ != -1) {
        // The sound stops where the play window ends, not at the end of the frame holding it.
        const int64_t allowed =
            std::max<int64_t>(0, (windowEnd_ - clockStart_) * kOutRate / 1000000 - clockSamples_);
        if (static_cast<int64_t>(pending_.size()) >= allowed) {
            pending_.resize(static_cast<size_t>(allowed));
            // What the resampler still holds lies past the end: let it go, so that the next pass
            // of a loop starts with its own sound.
            int16_t scrap[kSamplesPerBuffer];
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(scrap)};
            while (conversion_.takeBuffered(out, kSamplesPerBuffer) > 0) {
            }
            audioEnded_ = true;
        }
    }
    const uint64_t before = soundCount_;
    int result = queueFullSoundBuffers();
    // At a loop the unfinished buffer waits for the next pass's sound (setWindow).
    if (result == 0 && audioEnded_ && !looping_) result = flushPendingSound();
    if (soundCount_ != before && (!videoWanted() || padVideo_)) firstOutput();
    if (padVideo_ && videoWanted() && audioClockSet_) {
        if (!imageDesc_) makeBlackPictureQueue();
        if (announceImage_) announceImageQueue();
        addBlackPictures(audioClock_);
    }
    return result;
}

int DecoderOutputManager::addBlackPictures(int64_t untilPts) {
    const ImageBufferDescriptor& d = *imageDesc_;
    if (d.format != 5) return -1;
    while (lastVideoPts_ <= untilPts) {
        ImageElement* element = imageOut_->tryObtain();
        if (!element) return -1;
        std::memset(element->data[0], 16, d.planeSize[0]);
        std::memset(element->data[1], 128, d.planeSize[1]);
        std::memset(element->data[2], 128, d.planeSize[2]);
        element->eos = false;
        element->pts = lastVideoPts_ + ptsOffset_ + clockBase_;
        element->duration = kBlackFrameDuration;
        imageOut_->commit();
        ++pictureCount_;
        lastVideoPts_ += kBlackFrameDuration;
    }
    return 0;
}

int DecoderOutputManager::padSilence(int64_t length) {
    startClock(windowStartOrZero());
    // The real sound's last chunk first, filled up with silence.
    if (!pending_.empty()) {
        if (!soundRoomLocked()) return 1;
        if (flushPendingSound() != 0) return -1;
    }
    while (audioProduced_ < length + bufferDuration_) {
        if (!soundRoomLocked()) return 1;
        if (!queueSoundBuffer()) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// end sequence and resets

int DecoderOutputManager::padAudio() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!audioWanted()) return 0;
    if (!soundDesc_) makeSilentSoundQueue(40);
    if (announceSound_) announceSoundQueue();
    const int rv = padSilence(playLength());
    // Black pictures keep following the sound through its silent end.
    if (padVideo_ && videoWanted() && audioClockSet_) {
        if (!imageDesc_) makeBlackPictureQueue();
        if (announceImage_) announceImageQueue();
        if (addBlackPictures(audioClock_) != 0 && rv == 0) return 1;
    }
    return rv;
}

int DecoderOutputManager::finish() {
    std::lock_guard<std::mutex> lock(mu_);
    if (imageDesc_ && !imageEndMarked_) {
        ImageElement* element = imageOut_->tryObtain();
        if (!element) return -1;
        element->eos = true;
        element->pts = lastVideoPts_ + ptsOffset_ + clockBase_;
        element->duration = 0;
        imageOut_->commit();
        imageEndMarked_ = true;
    }
    if (soundDesc_) {
        // A stop skips the padding: the last real chunk still goes out, filled up with silence.
        if (flushPendingSound() != 0) return -1;
        SoundElement* element = soundOut_->tryObtain();
        if (!element) return -1;
        element->samples = 0;
        element->eos = true;
        element->pts = audioClock_ + ptsOffset_ + clockBase_;
        soundOut_->commit();
    }
    shiftEndOnFirstSound_ = true;
    return 0;
}

void DecoderOutputManager::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    ownImage_ = Wk::common::SharedImageQueOutput();
    ownSound_ = Wk::common::SharedSoundQueOutput();
    imageOut_ = &ownImage_;
    soundOut_ = &ownSound_;
    imageDesc_.reset();
    soundDesc_.reset();
    pictureCount_ = soundCount_ = 0;
    imageEndMarked_ = false;
    pending_.clear();
    clockRunning_ = false;
    // Queues made from now on are new: their users must hear of them.
    announceImage_ = announceSound_ = true;
    conversion_.release();
}

void DecoderOutputManager::releaseFormats() {
    clear();
    std::lock_guard<std::mutex> lock(mu_);
    padVideo_ = false;
    audioOff_ = false;
    audioCap_ = kNoCap;
    reserve_ = 2;
    maxOutSamples_ = kSamplesPerBuffer;
}

}  // namespace Wk::decoder
