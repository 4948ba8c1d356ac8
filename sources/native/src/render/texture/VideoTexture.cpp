/*
 * Plays a queue of decoded frames against the caller's clock. refresh() looks at the oldest
 * element, then leaves it queued, uploads it or drops it, and releases it only once its bytes are
 * no longer needed. nextRefresh_ holds the end of the last due frame's interval and keeps
 * refresh() off the queue until then; endState_ records how the stream ended and decides what the
 * finished callback receives.
 */
#include "render/texture/VideoTexture.h"

#include <chrono>
#include <limits>
#include <thread>

#include "common/Log.h"
#include "render/RenderFlags.h"

namespace korva::render {

namespace {

// Addition overflows only when both operands have the same sign, so the sign of b picks the limit.
// A wrapped sum would make a frame with a huge time look long expired.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

}  // namespace

VideoTexture::VideoTexture(std::shared_ptr<Wk::common::ImageQue> source, int videoIndex)
    : source_(std::move(source)) {
    if (!source_) {
        planes_.describe(Wk::common::kImageFormatNone, 0, 0, videoIndex);
        return;
    }
    const Wk::common::ImageBufferDescriptor& d = source_->descriptor();
    align_ = d.align;
    aspect_ = d.height != 0 ? float(d.width) / float(d.height) : 0.0f;
    planes_.describe(int32_t(d.format), d.width, d.height, videoIndex, d.align);
    // Must follow describe(), which resets the layout to packed rows. If it is refused, frames are
    // still taken from the queue but nothing is uploaded.
    planes_.setSourceLayout(d);
    textureMatrix_ = videoRotationMatrix(d.rotation);
}

VideoTexture::~VideoTexture() {
    if (finished_) finished_(endState_ == kEndWhileRendering);
    planes_.releaseTextures();
    source_.reset();
}

Wk::common::ImageElement* VideoTexture::take() {
    Wk::common::ImageElement* e = source_->tryGet();
    // A consumer woken without a frame (wakeConsumer from the producer side) finds its slot empty.
    if (e && source_->isEmpty()) return nullptr;
    return e;
}

void VideoTexture::upload(const Wk::common::ImageElement& frame) {
    // A frame with a negative time may supply the first picture but does not replace one.
    if (planes_.hasTextures() && frame.pts < 0) return;
    planes_.upload(frame.data);
}

// For a frame at 33000 lasting 33000: at now = 27000 it is early (28000 > 27000), at 40000 it is
// shown and held until 66000, and at 70000 it is dropped and the loop tries the next one.
int VideoTexture::refresh(int64_t now) {
    if (nextRefresh_ > now) return 0;
    if (endState_ != kRunning) {
        WK_LOG("render  VTTTT EOSSSSS this %p\n", static_cast<void*>(this));
        return -1;
    }
    if (!source_) return -1;
    for (;;) {
        Wk::common::ImageElement* frame = take();
        if (!frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The flag is read again on each round, so setting it ends a wait already in progress.
            if (!realTimeOutput()) continue;  // wait for the producer: every stream ends with eos
            WK_LOG("video texture fetch data failed but RealTimeRendering this %p realtime\n", static_cast<void*>(this));
            return 0;
        }
        if (frame->eos) {
            WK_LOG("render  VTTTT EOSSSSS this %p\n", static_cast<void*>(this));
            endState_ = kEndWhileRendering;
            source_->release();
            return -1;
        }
        if (saturatingAdd(frame->pts, -kEarlyTolerance) > now) {
            // A future frame: shown early only as the very first picture once the preview runs.
            if (!planes_.uploaded() && previewStart_ < now) {
                // The element is not released and nextRefresh_ is unchanged, so the same frame is
                // handled again when it falls due.
                upload(*frame);
                shownTime_ = frame->pts;
            }
            source_->wakeConsumer();
            return 0;
        }
        nextRefresh_ = saturatingAdd(frame->pts, frame->duration);
        if (nextRefresh_ >= now) {
            shownTime_ = frame->pts;
            upload(*frame);
            source_->release();
            return 1;
        }
        WK_LOG("video texture update but not the current cur %lld next refresh time %lld this %p\n",
               static_cast<long long>(now), static_cast<long long>(nextRefresh_), static_cast<void*>(this));
        source_->release();
    }
}

int VideoTexture::bind(ShaderProgram* program, int firstUnit) {
    if (!planes_.uploaded()) return -1;
    // Answers before planes_.bind(), which would give -1 for a null program.
    if (planes_.planeCount() == 0) return firstUnit;
    return planes_.bind(program, firstUnit);
}

void VideoTexture::drain() {
    if (source_) {
        while (Wk::common::ImageElement* e = take()) {
            // An end already met while rendering is kept, so the finished callback still receives
            // true.
            if (e->eos) endState_ = endState_ == kRunning ? kEndWhileDraining : endState_;
            source_->release();
        }
    }
    nextRefresh_ = 0;
}

bool VideoTexture::fitCrop(float viewAspect, float offset, Matrix4& out, std::array<float, 3>& vertexScale) const {
    return videoFitCrop(textureMatrix_, aspect_, viewAspect, offset, out, vertexScale);
}

bool VideoTexture::fitInside(float viewAspect, Matrix4& out, std::array<float, 3>& vertexScale) const {
    return videoFitInside(textureMatrix_, aspect_, viewAspect, out, vertexScale);
}

}  // namespace korva::render
