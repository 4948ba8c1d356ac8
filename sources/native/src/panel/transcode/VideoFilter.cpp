#include "panel/transcode/VideoFilter.h"

#include <EGL/egl.h>
#include <libyuv.h>
#include <pthread.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "platform/av/Scale.h"
#include "platform/gl/GlContext.h"
#include "render/texture/YuvFit.h"

using Wk::common::ImageBufferDescriptor;
using Wk::common::ImageElement;

namespace Wk {
namespace {

constexpr auto kPictureSlotPoll = std::chrono::milliseconds(1);

int32_t FourccOf(uint32_t format) {
    switch (format) {
    case Wk::common::kImageFormatI420: return static_cast<int32_t>(libyuv::FOURCC_I420);
    case Wk::common::kImageFormatNV21: return static_cast<int32_t>(libyuv::FOURCC_NV21);
    case Wk::common::kImageFormatNV12: return static_cast<int32_t>(libyuv::FOURCC_NV12);
    case Wk::common::kImageFormatJ420: return static_cast<int32_t>(libyuv::FOURCC_J420);
    default: return -1;
    }
}

libyuv::RotationMode RotationOf(int32_t degrees) {
    switch (degrees) {
    case 90: return libyuv::kRotate90;
    case 180: return libyuv::kRotate180;
    case 270: return libyuv::kRotate270;
    default: return libyuv::kRotate0;
    }
}

uint8_t Clamp255(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255)); }

size_t I420Bytes(int w, int h) { return size_t(w) * size_t(h) + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2); }

/// The fill colour's code values (Y, U, V).
void FillCodes(uint32_t rgb, uint8_t out[3]) {
    const double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    out[0] = Clamp255(0.299 * r + 0.587 * g + 0.114 * b);
    out[1] = Clamp255(0.5 * b - 0.3313 * g - 0.1687 * r + 128);
    out[2] = Clamp255(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
}

/// Where an sw x sh picture goes in an ow x oh output, on both roads: the whole output when the
/// shapes differ by less than 2 %, else the largest box of the picture's shape, centred on even
/// offsets (so that the chroma band keeps to the same rows and columns), with even sides.
korva::render::YuvFit::Box FitBox(int sw, int sh, int ow, int oh, bool* banded) {
    const float rx = static_cast<float>(sw) / static_cast<float>(ow);
    const float ry = static_cast<float>(sh) / static_cast<float>(oh);
    int bw = ow, bh = oh;
    *banded = std::fabs(ry - rx) >= 0.02f;
    if (*banded) {
        if (rx > ry) {
            bh = static_cast<int>(static_cast<float>(sh) / rx);
            if (bh & 1) ++bh;
        } else {
            bw = static_cast<int>(static_cast<float>(sw) / ry);
            if (bw & 1) ++bw;
        }
        bw = std::clamp(bw, 2, ow);
        bh = std::clamp(bh, 2, oh);
    }
    const int cox = (ow - bw) / 4, coy = (oh - bh) / 4;
    return {cox * 2, coy * 2, bw, bh};
}

}  // namespace

VideoFilter::VideoFilter() = default;

VideoFilter::~VideoFilter() { stop(); }

// ---- RecorderImageInput ----

void VideoFilter::attach(Wk::common::ImageQue* queue) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::lock_guard<std::recursive_mutex> worker(workerMutex_);
    outputCount_ = 0;
    firstSinceAttach_ = true;
    outQ_ = queue;
    if (queue) outDesc_ = queue->descriptor();
    detached_ = queue == nullptr;
}

void VideoFilter::finish() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::lock_guard<std::recursive_mutex> worker(workerMutex_);
    outputCount_ = 0;
    if (outQ_) putEndItem();
}

void VideoFilter::detach() {
    // Flags first: a worker waiting for a recorder slot gives up and lets go of its mutex.
    detached_ = true;
    stopped_ = true;
    std::shared_ptr<Wk::common::ImageQue> input;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        input = inQ_;
    }
    if (input) input->wakeConsumer();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    std::lock_guard<std::recursive_mutex> worker(workerMutex_);
    outputCount_ = 0;
    outQ_ = nullptr;
}

// ---- ImageStreamOutput ----

uint32_t VideoFilter::freeCount() const {
    if (stopped_.load()) return 0;
    auto* self = const_cast<VideoFilter*>(this);
    std::lock_guard<std::recursive_mutex> lock(self->mu_);
    return inQ_ ? inQ_->freeCount() : 0;
}

void VideoFilter::create(uint32_t /*capacity*/, const ImageBufferDescriptor& descriptor) {
    // The previous input's worker must be gone before this one's state is set up.
    joinWorker();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    inDesc_ = descriptor;
    haveInDesc_ = true;
    fourcc_ = FourccOf(descriptor.format);
    // Decoded 4:2:0 pictures lose an odd last column or row: the rectangle follows the picture.
    const int32_t w = static_cast<int32_t>(descriptor.width), h = static_cast<int32_t>(descriptor.height);
    if (!cropFlag_) {
        cropX_ = cropY_ = 0;
        cropW_ = w & ~1;
        cropH_ = h & ~1;
    } else {
        if (cropX_ + cropW_ > w) cropW_ = std::max(2, (w - cropX_) & ~1);
        if (cropY_ + cropH_ > h) cropH_ = std::max(2, (h - cropY_) & ~1);
    }
    cropBuf_.assign(I420Bytes(cropW_, cropH_), 0);
    pending_ = nullptr;
    endQueued_ = false;
    inQ_ = std::make_shared<Wk::common::SemQue<ImageBufferDescriptor>>(kInputSlots, descriptor);
    if (detached_.load() || cancelled_.load()) return;  // cancelled or never attached: nothing runs
    stopped_ = false;
    worker_ = std::thread(&VideoFilter::loop, this, inQ_);
}

ImageElement* VideoFilter::tryObtain() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!inQ_) {
        if (FilterCallback* cb = callback_.load()) cb->onCancel();
        return nullptr;
    }
    if (stopped_.load()) return nullptr;
    pending_ = inQ_->tryObtain();
    return pending_;
}

void VideoFilter::commit() {
    bool check = false;
    bool failed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        ImageElement* e = pending_;
        pending_ = nullptr;
        if (!e || !inQ_) return;
        if (!outQ_ || !haveInDesc_) {
            if (!haveInDesc_ || detached_.load() == false) {
                WK_LOG("video filter without descriptor\n");
                failed = true;
            }
            stopped_ = true;
            inQ_->wakeProducer();
            inQ_->wakeConsumer();
        } else if (e->eos) {
            endPassed_ = true;
            endQueued_ = true;
            inQ_->commit();
            check = true;
        } else if (start_ >= 1 && e->pts < start_) {
            inQ_->wakeProducer();  // before the range: dropped
        } else if (end_ < 1 || e->pts < end_) {  // [start, end): a picture stamped at the end is past it
            inQ_->commit();
        } else {
            endPassed_ = true;
            check = true;
            if (!endQueued_ && !stopped_.load()) {
                e->eos = true;
                endQueued_ = true;
                inQ_->commit();
            } else {
                inQ_->wakeProducer();
            }
        }
    }
    FilterCallback* cb = callback_.load();
    if (failed && cb) cb->filterError(-1);
    if (check && cb) cb->endCheck();
}

// ---- setters ----

void VideoFilter::joinWorker() {
    if (!worker_.joinable() || std::this_thread::get_id() == worker_.get_id()) return;
    // A worker on which the job's render function made a context current releases its EGL state
    // as it ends: the join is inside the GL exit gate, so that the exit handlers wait for it.
    // Once the process is exiting such a worker ends only for the exiting thread, and another
    // thread's join waits with it for the process's end.
    platform::gl::GlThreadJoin ending;
    worker_.join();
}

void VideoFilter::join() { joinWorker(); }

void VideoFilter::reset() {
    joinWorker();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    rotation_ = 0;
    fourcc_ = -1;
    cropX_ = cropY_ = cropW_ = cropH_ = 0;
    start_ = end_ = -1;
    baseOffset_ = runningEnd_.load();
    cropBuf_.clear();
    cropBuf_.shrink_to_fit();
    lastWeight_ = 0.f;
    closeCache();
    haveInDesc_ = false;
    inQ_.reset();
    endPassed_ = false;
    endQueued_ = false;
}

void VideoFilter::setRange(int64_t start, int64_t end) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    start_ = start;
    end_ = end;
}

void VideoFilter::setOutputSize(int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    outW_ = width;
    outH_ = height;
    frameBuf_.assign(I420Bytes(width, height), 0);
    cacheBuf_.assign(I420Bytes(width, height), 0);
}

void VideoFilter::setFade(int64_t fadeOut) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    fadeIn_ = fadeOut_;
    fadeOut_ = fadeOut;
}

void VideoFilter::setCrop(int32_t rotation, int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    rotation_ = rotation;
    // 4:2:0 chroma covers two by two pixels: the rectangle keeps to whole chroma samples.
    cropX_ = x & ~1;
    cropY_ = y & ~1;
    cropW_ = std::max(2, width & ~1);
    cropH_ = std::max(2, height & ~1);
    cropBuf_.assign(I420Bytes(cropW_, cropH_), 0);
}

void VideoFilter::setBaseOffset(int64_t us) {
    baseOffset_ = us;
    runningEnd_ = us;
}

void VideoFilter::cancel() {
    cancelled_ = true;
    stopped_ = true;
    std::shared_ptr<Wk::common::ImageQue> input;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        input = inQ_;
    }
    if (input) input->wakeConsumer();
    joinWorker();
}

void VideoFilter::stop() {
    cancel();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    closeCache();
    inQ_.reset();
    haveInDesc_ = false;
    cropBuf_ = {};
    frameBuf_ = {};
    cacheBuf_ = {};
    fullRange_.reset();
    fadeIn_ = fadeOut_ = 0;
    baseOffset_ = 0;
    runningEnd_ = 0;
    start_ = end_ = -1;
    endPassed_ = false;
    lastElement_ = true;
}

// ---- worker ----

void VideoFilter::loop(std::shared_ptr<Wk::common::ImageQue> input) {
    workerId_ = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "VideoFilter");
    for (;;) {
        ImageElement* frame = input->get();
        if (stopped_.load()) break;
        if (input->isEmpty()) continue;  // a wake without a frame
        int32_t error = 0;
        int64_t progressUs = -1;
        // A GPU step is GL work: once the process is exiting the pictures are dropped, and the job
        // neither ends nor fails.
        std::optional<platform::gl::GlWork> gl;
        if (useHardware_ && !gl.emplace()) {
            input->release();
            continue;
        }
        const StepResult r = step(*frame, error, progressUs);
        gl.reset();
        input->release();
        FilterCallback* cb = callback_.load();
        if (r == StepResult::kError && cb) cb->filterError(error);
        if (progressUs >= 0 && cb && !stopped_.load()) cb->progress(progressUs);
        if (r == StepResult::kEnd) {
            if (cb) cb->exitCheck();
            break;
        }
    }
    releaseGl();
}

bool VideoFilter::makeContextCurrent() {
    // The caller makes its GL context current on this thread before every GPU step; a job
    // without a render function (or one that made none current) draws on a context of its own.
    if (ownContext_) return ownContext_->isCurrent() || ownContext_->makeCurrent();
    if (FilterCallback* cb = callback_.load()) cb->render();
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) return true;
    ownContext_ = platform::gl::GlContext::create();
    if (ownContext_ && ownContext_->makeCurrent()) return true;
    if (!contextFailed_) {
        contextFailed_ = true;
        WK_LOGE("transcode: the GPU road has no OpenGL ES context and cannot make one: %s\n",
                platform::gl::GlContext::lastError().c_str());
    }
    ownContext_.reset();
    return false;
}

void VideoFilter::releaseGl() {
    contextFailed_ = false;
    if (!fit_ && !ownContext_) return;
    platform::gl::GlWorkGuard gl;
    if (!gl) return;  // the process is exiting: the GL objects go with it
    // The GL objects belong to the context they were made on: the worker's own, or the one the
    // render callback makes current here.
    if (ownContext_) {
        // Were it not current any more, the deletions would go nowhere and the objects would go
        // with the context.
        if (!ownContext_->isCurrent()) ownContext_->makeCurrent();
        fit_.reset();
        platform::gl::GlContext::clearCurrent();
        ownContext_.reset();
        return;
    }
    if (FilterCallback* cb = callback_.load()) cb->render();
    fit_.reset();
}

ImageElement* VideoFilter::obtainOutput() {
    for (;;) {
        if (!outQ_ || detached_.load() || cancelled_.load()) return nullptr;
        if (ImageElement* e = outQ_->tryObtain()) return e;
        std::this_thread::sleep_for(kPictureSlotPoll);
    }
}

bool VideoFilter::putEndItem() {
    ImageElement* e = obtainOutput();
    if (!e) return false;
    e->eos = true;
    e->duration = 0;
    e->pts = runningEnd_.load();
    outQ_->commit();
    return true;
}

VideoFilter::StepResult VideoFilter::step(ImageElement& frame, int32_t& error, int64_t& progressUs) {
    const bool haveContext = !useHardware_ || makeContextCurrent();
    std::lock_guard<std::recursive_mutex> lock(workerMutex_);
    if (stopped_.load()) return StepResult::kEnd;
    if (frame.eos) {
        // The end item waits for a slot like any picture; only a cancel or a detach gives up.
        if (lastElement_ && outQ_) putEndItem();
        stopped_ = true;
        return StepResult::kEnd;
    }
    if (cacheFailureReported_) return StepResult::kNext;
    if (!haveContext) {
        // Nothing can be drawn: the job fails rather than write pictures read back from nothing.
        cacheFailureReported_ = true;
        error = WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoWriteFailed);
        return StepResult::kError;
    }
    const int64_t ts = frame.pts;
    const bool toCache = end_ > 0 && fadeOut_ > 0 && ts > end_ - fadeOut_;
    const int64_t t = ts - std::max<int64_t>(start_, 0);
    const bool blend = !toCache && fadeIn_ > 0 && t < fadeIn_;
    // Pictures that neither go to the cache nor blend with it are composed straight into the
    // recorder's slot; the others go through the filter's own buffer.
    ImageElement* out = nullptr;
    Planes dst = bufferPlanes();
    if (!toCache && !blend && outputTakesPicture()) {
        out = obtainOutput();
        if (!out) return StepResult::kNext;
        const ImageBufferDescriptor& d = outDesc_;
        dst = {{out->data[0], out->data[1], out->data[2]},
               {static_cast<int>(d.stride[0]), static_cast<int>(d.stride[1]), static_cast<int>(d.stride[2])}};
    }
    const int rv = useHardware_ ? composeHardware(frame, dst) : composeSoftware(frame, dst);
    if (rv != 0) {
        if (out) outQ_->wakeProducer();  // the slot goes back unused
        // A GPU step that could not draw fails the job with the road's listed code.
        error = useHardware_ && rv == -3 ? WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoWriteFailed) : rv;
        return StepResult::kError;
    }
    if (toCache) cacheWrite(ts);
    else if (blend) cacheBlend(t);
    if (cacheFailed_.load()) {
        // The cache is not whole: the job fails, once, and takes no more pictures.
        cacheFailureReported_ = true;
        error = WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoWriteFailed);
        return StepResult::kError;
    }
    if (toCache) return StepResult::kNext;
    if (!out) {
        out = obtainOutput();
        if (!out) return StepResult::kNext;
        const ImageBufferDescriptor& d = outDesc_;
        const int w = outW_, h = outH_;
        libyuv::I420Copy(dst.data[0], dst.stride[0], dst.data[1], dst.stride[1], dst.data[2], dst.stride[2],
                         out->data[0], static_cast<int>(d.stride[0]), out->data[1], static_cast<int>(d.stride[1]),
                         out->data[2], static_cast<int>(d.stride[2]), std::min<int>(w, static_cast<int>(d.width)),
                         std::min<int>(h, static_cast<int>(d.height)));
    }
    const int64_t pts = firstSinceAttach_ ? 0 : t + baseOffset_.load();
    firstSinceAttach_ = false;
    out->pts = pts;
    out->duration = 0;
    out->eos = false;
    outQ_->commit();
    ++outputCount_;
    runningEnd_ = pts + kFrameStep;
    progressUs = pts;
    return StepResult::kNext;
}

VideoFilter::Planes VideoFilter::bufferPlanes() {
    const int cw = (outW_ + 1) / 2;
    uint8_t* y = frameBuf_.data();
    uint8_t* u = y + size_t(outW_) * size_t(outH_);
    uint8_t* v = u + size_t(cw) * size_t((outH_ + 1) / 2);
    return {{y, u, v}, {outW_, cw, cw}};
}

bool VideoFilter::outputTakesPicture() const {
    const ImageBufferDescriptor& d = outDesc_;
    return int64_t{d.width} == outW_ && int64_t{d.height} == outH_;
}

bool VideoFilter::cropInside() const {
    return cropX_ >= 0 && cropY_ >= 0 && cropW_ >= 1 && cropH_ >= 1 &&
           int64_t{cropX_} + cropW_ <= int64_t{inDesc_.width} && int64_t{cropY_} + cropH_ <= int64_t{inDesc_.height};
}

int VideoFilter::toVideoRange(ImageElement& frame, int32_t& fourcc) {
    if (!frame.data[0]) {
        WK_LOG("input packet is NULL\n");
        return -2;
    }
    fourcc = fourcc_;
    if (fourcc != static_cast<int32_t>(libyuv::FOURCC_J420)) return 0;
    // Full range: brought to video range in place first.
    const int sw = static_cast<int>(inDesc_.width), sh = static_cast<int>(inDesc_.height);
    if (!fullRange_ || fullRangeW_ != sw || fullRangeH_ != sh) {
        fullRange_.reset(sws_getContext(sw, sh, AV_PIX_FMT_YUVJ420P, sw, sh, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                        nullptr, nullptr));
        fullRangeW_ = sw;
        fullRangeH_ = sh;
    }
    if (!fullRange_) return -2;
    uint8_t* planes[4] = {frame.data[0], frame.data[1], frame.data[2], nullptr};
    const int strides[4] = {static_cast<int>(inDesc_.stride[0]), static_cast<int>(inDesc_.stride[1]),
                            static_cast<int>(inDesc_.stride[2]), 0};
    if (!platform::av::ScalePicture(fullRange_.get(), planes, strides, sh, AV_PIX_FMT_YUV420P, sw, sh, planes, strides))
        return -2;
    fourcc = static_cast<int32_t>(libyuv::FOURCC_I420);
    return 0;
}

int VideoFilter::cropToI420(ImageElement& frame) {
    int32_t fourcc = -1;
    const int rv = toVideoRange(frame, fourcc);
    return rv != 0 ? rv : cropConverted(frame, fourcc);
}

int VideoFilter::cropConverted(ImageElement& frame, int32_t fourcc) {
    if (fourcc == -1 || !cropInside()) return -2;
    const bool swap = rotation_ == 90 || rotation_ == 270;
    const int rw = swap ? cropH_ : cropW_, rh = swap ? cropW_ : cropH_;
    uint8_t* y = cropBuf_.data();
    uint8_t* u = y + size_t(rw) * size_t(rh);
    uint8_t* v = u + size_t((rw + 1) / 2) * size_t((rh + 1) / 2);
    const int cs = (rw + 1) / 2;
    // Each plane is read with its own row stride: decoders may pad their rows.
    const int s0 = static_cast<int>(inDesc_.stride[0]), s1 = static_cast<int>(inDesc_.stride[1]),
              s2 = static_cast<int>(inDesc_.stride[2]);
    const uint8_t* sy = frame.data[0] + size_t(cropY_) * size_t(s0) + size_t(cropX_);
    int rv = -1;
    if (fourcc == static_cast<int32_t>(libyuv::FOURCC_I420) && frame.data[1] && frame.data[2]) {
        rv = libyuv::I420Rotate(sy, s0, frame.data[1] + size_t(cropY_ / 2) * size_t(s1) + size_t(cropX_ / 2), s1,
                                frame.data[2] + size_t(cropY_ / 2) * size_t(s2) + size_t(cropX_ / 2), s2, y, rw, u, cs,
                                v, cs, cropW_, cropH_, RotationOf(rotation_));
    } else if ((fourcc == static_cast<int32_t>(libyuv::FOURCC_NV12) ||
                fourcc == static_cast<int32_t>(libyuv::FOURCC_NV21)) &&
               frame.data[1]) {
        const bool vFirst = fourcc == static_cast<int32_t>(libyuv::FOURCC_NV21);
        rv = libyuv::NV12ToI420Rotate(sy, s0, frame.data[1] + size_t(cropY_ / 2) * size_t(s1) + size_t(cropX_), s1, y,
                                      rw, vFirst ? v : u, cs, vFirst ? u : v, cs, cropW_, cropH_, RotationOf(rotation_));
    }
    return rv == 0 ? 0 : -2;
}

void VideoFilter::fill(const Planes& dst) {
    uint8_t codes[3];
    FillCodes(fillColor_, codes);
    const int cw = (outW_ + 1) / 2, ch = (outH_ + 1) / 2;
    libyuv::SetPlane(dst.data[0], dst.stride[0], outW_, outH_, codes[0]);
    libyuv::SetPlane(dst.data[1], dst.stride[1], cw, ch, codes[1]);
    libyuv::SetPlane(dst.data[2], dst.stride[2], cw, ch, codes[2]);
}

int VideoFilter::composeSoftware(ImageElement& frame, const Planes& dst) {
    int32_t fourcc = -1;
    const uint8_t* src[3] = {};
    int srcStride[3] = {};
    bool ok = toVideoRange(frame, fourcc) == 0;
    const bool planar = fourcc == static_cast<int32_t>(libyuv::FOURCC_I420);
    const bool interleaved =
        fourcc == static_cast<int32_t>(libyuv::FOURCC_NV12) || fourcc == static_cast<int32_t>(libyuv::FOURCC_NV21);
    if (ok && rotation_ == 0 && (planar || interleaved) && frame.data[1] && (interleaved || frame.data[2]) &&
        cropInside()) {
        // An unrotated picture is scaled straight from the crop rectangle of the decoded luma
        // plane (its offsets are even, so the chroma rectangle starts on whole samples); only
        // interleaved chroma is split into the crop buffer first.
        for (int i = 0; i < 3; ++i) srcStride[i] = static_cast<int>(inDesc_.stride[i]);
        src[0] = frame.data[0] + size_t(cropY_) * size_t(srcStride[0]) + size_t(cropX_);
        if (planar) {
            src[1] = frame.data[1] + size_t(cropY_ / 2) * size_t(srcStride[1]) + size_t(cropX_ / 2);
            src[2] = frame.data[2] + size_t(cropY_ / 2) * size_t(srcStride[2]) + size_t(cropX_ / 2);
        } else {
            const int cw = (cropW_ + 1) / 2, ch = (cropH_ + 1) / 2;
            uint8_t* u = cropBuf_.data() + size_t(cropW_) * size_t(cropH_);
            uint8_t* v = u + size_t(cw) * size_t(ch);
            const uint8_t* uv = frame.data[1] + size_t(cropY_ / 2) * size_t(srcStride[1]) + size_t(cropX_);
            const bool vFirst = fourcc == static_cast<int32_t>(libyuv::FOURCC_NV21);
            libyuv::SplitUVPlane(uv, srcStride[1], vFirst ? v : u, cw, vFirst ? u : v, cw, cw, ch);
            src[1] = u;
            src[2] = v;
            srcStride[1] = srcStride[2] = cw;
        }
    } else if (ok) {
        ok = cropConverted(frame, fourcc) == 0;
        if (ok) {
            const bool swap = rotation_ == 90 || rotation_ == 270;
            const int rw = swap ? cropH_ : cropW_, rh = swap ? cropW_ : cropH_;
            src[0] = cropBuf_.data();
            src[1] = src[0] + size_t(rw) * size_t(rh);
            src[2] = src[1] + size_t((rw + 1) / 2) * size_t((rh + 1) / 2);
            srcStride[0] = rw;
            srcStride[1] = srcStride[2] = (rw + 1) / 2;
        }
    }
    if (!ok) {
        WK_LOG("convert i420 failed\n");
        return -2;
    }
    const bool swap = rotation_ == 90 || rotation_ == 270;
    const int sw = swap ? cropH_ : cropW_, sh = swap ? cropW_ : cropH_;
    bool banded = false;
    const korva::render::YuvFit::Box box = FitBox(sw, sh, outW_, outH_, &banded);
    if (banded) fill(dst);
    const int bw = box.width, bh = box.height, lox = box.x, loy = box.y, cox = box.x / 2, coy = box.y / 2;
    const int rv = libyuv::I420Scale(src[0], srcStride[0], src[1], srcStride[1], src[2], srcStride[2], sw, sh,
                                     dst.data[0] + size_t(loy) * size_t(dst.stride[0]) + size_t(lox), dst.stride[0],
                                     dst.data[1] + size_t(coy) * size_t(dst.stride[1]) + size_t(cox), dst.stride[1],
                                     dst.data[2] + size_t(coy) * size_t(dst.stride[2]) + size_t(cox), dst.stride[2],
                                     bw, bh, libyuv::kFilterBox);
    if (rv != 0) {
        WK_LOG("video filter scale failed\n");
        return -3;
    }
    return 0;
}

int VideoFilter::composeHardware(ImageElement& frame, const Planes& dst) {
    // One stretch of GL work on the job's context: other contexts of the process do not draw
    // meanwhile (see GlWorkGuard). The step is GL work already: the guard is always entered.
    platform::gl::GlWorkGuard gl;
    if (!gl) return -3;
    // A crop or a rotation is cut out on the CPU (libyuv, as on the software road); the planes
    // are then placed in the same box as there, each drawn at its own resolution.
    if (cropToI420(frame) != 0) {
        WK_LOG("convert i420 failed\n");
        return -2;
    }
    const bool swap = rotation_ == 90 || rotation_ == 270;
    const int sw = swap ? cropH_ : cropW_, sh = swap ? cropW_ : cropH_;
    const int scw = (sw + 1) / 2;
    korva::render::YuvFit::Planes src{};
    src.data[0] = cropBuf_.data();
    src.data[1] = src.data[0] + size_t(sw) * size_t(sh);
    src.data[2] = src.data[1] + size_t(scw) * size_t((sh + 1) / 2);
    src.stride[0] = sw;
    src.stride[1] = src.stride[2] = scw;
    bool banded = false;
    const korva::render::YuvFit::Box box = FitBox(sw, sh, outW_, outH_, &banded);
    uint8_t codes[3];
    FillCodes(fillColor_, codes);
    if (!fit_) fit_ = std::make_unique<korva::render::YuvFit>();
    const korva::render::YuvFit::OutPlanes out{{dst.data[0], dst.data[1], dst.data[2]},
                                               {dst.stride[0], dst.stride[1], dst.stride[2]}};
    if (!fit_->draw(src, sw, sh, outW_, outH_, box, codes, out)) {
        WK_LOG("video filter scale failed\n");
        return -3;
    }
    return 0;
}

// ---- cross-fade cache ----

void VideoFilter::closeCache() {
    if (cacheWrite_ && std::fclose(cacheWrite_) != 0) cacheFailed("close", errno);
    if (cacheRead_) std::fclose(cacheRead_);
    cacheWrite_ = cacheRead_ = nullptr;
}

void VideoFilter::cacheFailed(const char* what, int error) {
    std::lock_guard<std::mutex> lock(cacheFailureMu_);
    if (!cacheFailure_.empty()) return;
    cacheFailure_ = std::strerror(error);
    WK_LOGE("transcode: cannot %s the cross-fade cache %s: %s\n", what, cachePath_.c_str(), cacheFailure_.c_str());
    cacheFailed_ = true;
}

std::string VideoFilter::cacheFailure() const {
    std::lock_guard<std::mutex> lock(cacheFailureMu_);
    return cacheFailure_;
}

void VideoFilter::cacheWrite(int64_t timestamp) {
    if (!cacheWrite_) {
        if (cachePath_.empty()) return;
        cacheTimes_.clear();
        lastCacheRead_ = -1;
        cacheWrite_ = std::fopen(cachePath_.c_str(), "wb+");
        if (!cacheWrite_) return cacheFailed("open", errno);
    }
    // Each picture whole, or the job fails: the blend reads them back by their place.
    const size_t bytes = I420Bytes(outW_, outH_);
    if (std::fwrite(frameBuf_.data(), 1, bytes, cacheWrite_) != bytes) return cacheFailed("write", errno);
    if (std::fflush(cacheWrite_) != 0) return cacheFailed("write", errno);
    cacheTimes_.push_back(timestamp + fadeOut_ - end_);
}

void VideoFilter::cacheBlend(int64_t t) {
    if (!cacheRead_) {
        if (cachePath_.empty() || cacheTimes_.empty()) return;
        cacheRead_ = std::fopen(cachePath_.c_str(), "rb");
        if (!cacheRead_) return;
    }
    const size_t bytes = I420Bytes(outW_, outH_);
    int64_t used = fadeIn_;
    if (!cacheTimes_.empty()) {
        do {
            used = cacheTimes_.front();
            cacheTimes_.pop_front();
            if (std::fread(cacheBuf_.data(), 1, bytes, cacheRead_) != bytes) {
                std::fclose(cacheRead_);
                cacheRead_ = nullptr;
                lastCacheRead_ = -1;
                cacheTimes_.clear();
                return;
            }
            lastCacheRead_ = used;
        } while (used < t && !cacheTimes_.empty());
    } else if (lastCacheRead_ < 0) {
        return;  // nothing was ever read: no picture to blend with
    }
    float w = static_cast<float>(used) / static_cast<float>(fadeIn_);
    if (w > 1.f) w = 1.f;
    else if (w < 0.f) w = 0.f;
    else w = std::max(w, lastWeight_);
    lastWeight_ = w;
    const float keep = 1.f - w;
    uint8_t* out = frameBuf_.data();
    const uint8_t* cached = cacheBuf_.data();
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(static_cast<float>(out[i]) +
                                      (static_cast<float>(cached[i]) - static_cast<float>(out[i])) * keep);
    }
}

}  // namespace Wk
