/*
 * Hands one consumer thread queued pictures and sound interleaved by time, one item per
 * nextFrame() call. createQueues() must run first; nextFrame() then compares the last picture's
 * time with the sound clock, picks a stream and lets fetchPicture() or fetchSound() fill the
 * shared frame_ and frameType_. releaseFrame() reads both to find the queue the item goes back to,
 * so a frame must be released before the next is asked for.
 */
#include "encoder/EncoderInputManager.h"

#include <cstring>

#include "common/Log.h"

namespace Wk::encoder {
namespace {

constexpr uint32_t kSamplesPerBuffer = 1024;
constexpr int64_t kProgressSpacingUs = 100001;

// Bytes of the two planes of the silent buffer for a sample format and channel count.
void SilentPlaneSizes(uint32_t format, uint32_t channels, uint32_t* plane0, uint32_t* plane1) {
    // Sizes cover 1024 samples: S16 stereo takes 1024 * 2 channels * 2 bytes = 4096 in one plane,
    // S16P the same bytes as 2048 + 2048.
    const bool stereo = channels >= 2;
    *plane1 = 0;
    switch (format) {
    case common::kSampleFormatS16: *plane0 = stereo ? 4096 : 2048; break;
    case common::kSampleFormatS32:
    case common::kSampleFormatFLT: *plane0 = stereo ? 8192 : 4096; break;
    case common::kSampleFormatS16P:
        *plane0 = 2048;
        *plane1 = stereo ? 2048 : 0;
        break;
    case common::kSampleFormatS32P:
    case common::kSampleFormatFLTP:
        *plane0 = 4096;
        *plane1 = stereo ? 4096 : 0;
        break;
    default: *plane0 = 2048; break;  // U8, U8P and unknown codes: one plane
    }
}

}  // namespace

EncoderInputManager::EncoderInputManager(int32_t imageSlots, uint32_t width, uint32_t height, uint32_t imageFormat,
                                         int32_t soundSlots, uint32_t sampleRate, uint32_t channels,
                                         uint32_t sampleFormat)
    : imageSlots_(imageSlots),
      imageFormat_(imageFormat),
      width_(width),
      height_(height),
      soundSlots_(soundSlots),
      sampleFormat_(sampleFormat),
      channels_(channels),
      sampleRate_(sampleRate) {
    if (soundSlots_ >= 1) {
        uint32_t p0 = 0, p1 = 0;
        SilentPlaneSizes(sampleFormat, channels, &p0, &p1);
        silent_ = std::make_unique<Silent>();
        silent_->block.reset(new uint8_t[p0 + p1]());
        silent_->element.data[0] = silent_->block.get();
        silent_->element.data[1] = silent_->block.get() + p0;
        silent_->element.samples = kSamplesPerBuffer;
    }
}

EncoderInputManager::~EncoderInputManager() {
    // A camera faster than the recording's frame rate loses pictures here by design: say how many.
    if (picturesDroppedByRate_ > 0)
        WK_LOG("pictures encoded %lld, dropped by the %d fps grid %lld\n", static_cast<long long>(picturesTaken_),
               fps_, static_cast<long long>(picturesDroppedByRate_));
    pair_ = {};
    imageQueue_.reset();
    soundQueue_.reset();
    // The total runs to the end of the last picture: 960000 at 25 fps gives 1000000. A run that
    // took no picture gets no final report.
    if (progress_ && (firstSoundPtsUs_ != -1 || soundEnded_) && lastVideoPtsUs_ != -1)
        progress_(lastVideoPtsUs_ + frameIntervalUs_);
}

void EncoderInputManager::createQueues() {
    if (imageSlots_ >= 1) {
        imageQueue_ = std::make_unique<common::SemQue<common::ImageBufferDescriptor>>(
            static_cast<uint32_t>(imageSlots_), width_, height_, imageFormat_, 1u);
    } else {
        // An absent stream counts as ended, so nextFrame() turns to the other one without looking
        // into the null queue.
        videoEnded_ = true;
    }
    if (soundSlots_ >= 1 && sampleRate_ > 0) {
        soundQueue_ = std::make_unique<common::SemQue<common::SoundBufferDescriptor>>(
            static_cast<uint32_t>(soundSlots_), kSamplesPerBuffer, sampleRate_, sampleFormat_, channels_);
        // The rate test above keeps this from dividing by zero. At 44100 Hz a buffer lasts 23219
        // us, the fraction cut off.
        soundBufferUs_ = static_cast<int64_t>(int64_t{kSamplesPerBuffer} * 1000000 / sampleRate_);
    } else {
        soundEnded_ = true;
    }
    pair_.image = imageQueue_.get();
    pair_.sound = soundQueue_.get();
    queuesCreated_ = true;
}

void EncoderInputManager::setFrameRate(int32_t fps) {
    if (fps < 1) fps = 1;
    // Restarts the grid at the last picture taken, so the next later one passes at once.
    nextVideoAllowedUs_ = lastVideoPtsUs_;
    fps_ = fps;
    frameIntervalUs_ = 1000000 / fps;
}

uint32_t EncoderInputManager::filledSound() const {
    return soundQueue_ ? soundQueue_->capacity() - soundQueue_->freeCount() : 0;
}

EncoderFrame* EncoderInputManager::nextFrame() {
    frame_ = EncoderFrame{};
    bool picture;
    if (soundEnded_) {
        picture = true;
    } else if (videoEnded_) {
        picture = false;
    } else {
        // Positive when pictures lead: picture at 80000, sound at 46438 gives 33562, so sound is
        // next.
        const int64_t gap = lastVideoPtsUs_ - nextSoundPtsUs_;
        if (gap > 0) {
            // Pictures are ahead: sound, unless there is none to be had and it may lag more.
            picture = soundQueue_->isEmpty() && !silenceMode_ && gap < maxDiffUs_;
        } else {
            // A picture is preferred here; sound goes further ahead only while no picture is
            // queued and its lead is below the limit. At the limit fetchPicture() is chosen even
            // on an empty queue, which makes the worker wait.
            picture = !(imageQueue_->isEmpty() && maxDiffUs_ > -gap);
        }
    }
    if (!(picture ? fetchPicture() : fetchSound())) {
        frameType_ = kFrameNone;
        return nullptr;
    }
    frame_.type = frameType_;
    return &frame_;
}

bool EncoderInputManager::fetchPicture() {
    if (!imageQueue_ || imageQueue_->isEmpty()) return false;
    common::ImageElement* item = imageQueue_->get();
    if (item->eos) {
        if (!soundEnded_) videoEnded_ = true;
        frame_.image = item;
        frameType_ = kFramePictureEnd;
        return true;
    }
    // Frame-rate grid.
    if (item->pts < nextVideoAllowedUs_ || item->pts <= lastVideoPtsUs_) {
        // The item was not handed out, so it is released here and not by releaseFrame(). The
        // caller gets null even if more pictures are queued.
        ++picturesDroppedByRate_;
        imageQueue_->release();
        return false;
    }
    if (firstVideoPtsUs_ == -1) {
        firstVideoPtsUs_ = item->pts;
        nextVideoAllowedUs_ = item->pts;
    }
    lastVideoPtsUs_ = item->pts;
    ++picturesTaken_;
    // At 25 fps with pictures at 0, 33333, 66667 and 100000, the second is dropped (next point
    // 40000), the third moves the point to 80000 and the fourth passes. Stepping from the pts
    // would give 106667 and lose it.
    nextVideoAllowedUs_ += frameIntervalUs_;  // one grid step, not from the pts
    frame_.image = item;
    frameType_ = kFramePicture;
    if (progress_ && (firstSoundPtsUs_ != -1 || soundEnded_) && item->pts - lastProgressUs_ >= kProgressSpacingUs) {
        lastProgressUs_ = item->pts;
        progress_(item->pts + frameIntervalUs_);
    }
    return true;
}

bool EncoderInputManager::fetchSound() {
    if (!soundQueue_) return false;
    if (silenceMode_ && !heldSoundEnd_ && !soundQueue_->isEmpty()) {
        // In silence mode the end of the sound waits until the silence has caught up with the
        // last picture: an end item is taken aside and silence is made meanwhile.
        common::SoundElement* oldest = soundQueue_->get();
        if (!oldest->eos || (videoEnded_ && nextSoundPtsUs_ >= lastVideoPtsUs_)) return takeSound(oldest, false);
        heldSoundEnd_ = oldest;
    }
    // The end item stays unreleased in its queue meanwhile, because releaseFrame() skips the
    // silent buffer.
    if (heldSoundEnd_) {
        if (nextSoundPtsUs_ < lastVideoPtsUs_) return takeSilence();
        if (!videoEnded_) return false;  // more pictures may come: wait for them
        common::SoundElement* end = heldSoundEnd_;
        heldSoundEnd_ = nullptr;
        return takeSound(end, false);
    }
    if (soundQueue_->isEmpty()) {
        if (!silenceMode_) return false;
        if (nextSoundPtsUs_ >= lastVideoPtsUs_) return false;  // silence never runs ahead of the pictures
        return takeSilence();
    }
    bool cut = false;
    // Reached only after the pictures have ended, since before that nextFrame() stops choosing
    // sound once its lead is at the limit. The oldest buffer left becomes the end item.
    if (lastVideoPtsUs_ != -1 && nextSoundPtsUs_ - lastVideoPtsUs_ > maxDiffUs_) {
        // Sound has run too far ahead: keep two buffers and end the stream.
        while (filledSound() > 2) {
            soundQueue_->get();
            soundQueue_->release();
        }
        cut = true;
    }
    return takeSound(soundQueue_->get(), cut);
}

bool EncoderInputManager::takeSilence() {
    common::SoundElement* item = &silent_->element;
    // One element serves for all silence, so its fields are set anew each time. With no sound
    // before it, the clock starts at 0.
    item->pts = nextSoundPtsUs_ == -1 ? 0 : nextSoundPtsUs_;
    item->samples = kSamplesPerBuffer;
    item->eos = false;
    return handOut(item);
}

bool EncoderInputManager::takeSound(common::SoundElement* item, bool cut) {
    if (silenceMode_) {
        const common::SoundBufferDescriptor& d = soundQueue_->descriptor();
        if (item->data[0]) std::memset(item->data[0], 0, d.plane0Bytes);
        if (item->data[1] && d.plane1Bytes) std::memset(item->data[1], 0, d.plane1Bytes);
    }
    if (cut) item->eos = true;
    return handOut(item);
}

bool EncoderInputManager::handOut(common::SoundElement* item) {
    frame_.sound = item;
    // An end item leaves before the clock moves and keeps its own pts.
    if (item->eos) {
        if (!videoEnded_) soundEnded_ = true;
        frameType_ = kFrameSoundEnd;
        return true;
    }
    // Times come from the running sample count; only the first item's pts is used.
    if (firstSoundPtsUs_ == -1) {
        firstSoundPtsUs_ = item->pts;
        // One buffer is taken off because the line below adds it back: at 44100 Hz a first pts of
        // 500 goes out as 500, the next as 23719. nextSoundPtsUs_ therefore holds the time of the
        // last buffer handed out.
        nextSoundPtsUs_ = item->pts - soundBufferUs_;
    }
    item->pts = nextSoundPtsUs_ + soundBufferUs_;
    nextSoundPtsUs_ = item->pts;
    frameType_ = kFrameSound;
    // While pictures still run, fetchPicture() reports the progress instead.
    if (videoEnded_ && progress_ && item->pts - lastProgressUs_ >= kProgressSpacingUs) {
        lastProgressUs_ = item->pts;
        progress_(item->pts);
    }
    return true;
}

void EncoderInputManager::releaseFrame() {
    switch (frameType_) {
    case kFramePicture:
    case kFramePictureEnd:
        if (imageQueue_) imageQueue_->release();
        break;
    case kFrameSound:
    case kFrameSoundEnd:
        // The silent buffer belongs to no queue; a release for it would give back a queued item
        // that was not handed out.
        if (soundQueue_ && !(silent_ && frame_.sound == &silent_->element)) soundQueue_->release();
        break;
    default: break;
    }
    // Makes a repeated call do nothing.
    frameType_ = kFrameNone;
}

}  // namespace Wk::encoder
