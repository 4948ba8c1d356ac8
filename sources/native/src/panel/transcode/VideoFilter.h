// Wk::VideoFilter: the picture stage of a transcode job, between one file decoder at a time and
// the recorder's picture queue.
//
// Towards the file decoder it is the image output (ImageStreamOutput): each opened input gets a
// 25-slot input queue and a worker thread. Towards the recorder it is the image input
// (RecorderImageInput). The worker keeps frames inside the element's time range, crops and
// rotates them (rotation r turns the picture r degrees clockwise), fits them into the output size
// on a band of the fill colour, cross-fades the start of an element with the cached tail of the
// element before it (a cache file of raw I420 frames), stamps output timestamps that run on across
// elements, and reports progress. The software path uses libyuv (and libswscale for full-range
// input); the GPU path places the picture in the same box and draws its three planes with
// korva::render::YuvFit (no RGB on the way: code values, range and matrix stay), after the filter
// callback's render() has made a GL context current on the worker. When render() leaves none
// current (the job has no render function), the worker makes a context of its own for its run
// and releases it when it ends; one that cannot be made fails the job (0x40003037) with an error
// line, so that no picture is read back from nothing.
//
// Only the element marked last puts the end item on the recorder's queue; earlier elements just
// stop their worker, so the next element carries on into the same stream.
//
// Threading: the decoder thread calls create/tryObtain/obtain/commit; the recorder's threads call
// attach/finish/detach; the group decoder calls the setters between elements (reset() first,
// which waits for the previous worker to end). Commits and state changes hold the recursive
// mutex; each worker step holds the worker mutex. Callbacks are made without the worker mutex.
// cancel(), reset(), create() and stop() join the previous worker (never from the worker itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SharedQueOutput.h"
#include "platform/av/AvHandles.h"
#include "panel/RecorderCallback.h"
#include "panel/transcode/FilterCallback.h"

namespace korva::render {
class YuvFit;
}  // namespace korva::render

namespace platform::gl {
class GlContext;
}  // namespace platform::gl

namespace Wk {

class VideoFilter final : public RecorderImageInput, public Wk::common::ImageStreamOutput {
public:
    static constexpr uint32_t kInputSlots = 25;
    static constexpr int64_t kFrameStep = 50000;  ///< running end = last output timestamp + this

    VideoFilter();
    ~VideoFilter() override;
    VideoFilter(const VideoFilter&) = delete;
    VideoFilter& operator=(const VideoFilter&) = delete;

    // RecorderImageInput.
    void attach(Wk::common::ImageQue* queue) override;
    void finish() override;
    void detach() override;

    // ImageStreamOutput (the decoder side).
    /// Free slots of the input queue (0 when stopped or before create), so the decoder waits on
    /// its own bounded waits instead of blocking inside the filter.
    uint32_t freeCount() const override;
    void create(uint32_t capacity, const Wk::common::ImageBufferDescriptor& descriptor) override;
    Wk::common::ImageElement* tryObtain() override;
    Wk::common::ImageElement* obtain() override { return tryObtain(); }
    void commit() override;
    void wakeProducer() override {}
    bool isOpen() const override { return true; }

    // Setters used by the group decoder between elements.
    /// Waits for the previous worker, then clears the element state; the base offset becomes the
    /// running end.
    void reset();
    void setRange(int64_t start, int64_t end);
    void setOutputSize(int32_t width, int32_t height);
    /// The current fade-out becomes the fade-in; `fadeOut` the new fade-out.
    void setFade(int64_t fadeOut);
    /// Crop rectangle in stored-frame pixels, and the rotation in degrees (0, 90, 180, 270).
    void setCrop(int32_t rotation, int32_t x, int32_t y, int32_t width, int32_t height);
    void setCropFlag(bool on) { cropFlag_ = on; }
    void setCachePath(const std::string& path) { cachePath_ = path; }
    void setFillColor(uint32_t rgb) { fillColor_ = rgb; }
    void setUseHardware(bool on) { useHardware_ = on; }
    void setFilterCallback(FilterCallback* callback) { callback_.store(callback); }
    /// Only the last element's end reaches the recorder.
    void setLastElement(bool last) { lastElement_ = last; }
    void setBaseOffset(int64_t us);
    int64_t runningEnd() const { return runningEnd_.load(); }
    /// The element's end has been seen on the decoder side.
    bool endPassed() const { return endPassed_.load(); }
    bool stopped() const { return stopped_.load(); }
    /// Stops the worker and waits for it; queued frames are dropped, and no worker starts again
    /// until rearm().
    void cancel();
    /// Ready for a new run after cancel() or stop().
    void rearm() { cancelled_ = false; }
    /// cancel(), closes the cache and frees every buffer; back to the constructed state except for
    /// the settings (fill colour, hardware flag, cache path).
    void stop();
    /// Waits until the current worker has ended (it ends after its end item or a cancel).
    void join();

    int32_t outputCount() const { return outputCount_.load(); }
    /// Why the cross-fade cache could not be written whole (opened, a picture written and
    /// flushed, closed), in the system's words; empty when it was. The job failed then: a short
    /// picture would shift every later read.
    std::string cacheFailure() const;

private:
    enum class StepResult { kNext, kEnd, kError };
    /// Where a composed picture goes: the filter's own buffer or a slot of the recorder's queue.
    struct Planes {
        uint8_t* data[3];
        int stride[3];
    };

    void loop(std::shared_ptr<Wk::common::ImageQue> input);
    StepResult step(Wk::common::ImageElement& frame, int32_t& error, int64_t& progressUs);
    int composeSoftware(Wk::common::ImageElement& frame, const Planes& dst);
    int composeHardware(Wk::common::ImageElement& frame, const Planes& dst);
    int toVideoRange(Wk::common::ImageElement& frame, int32_t& fourcc);
    int cropToI420(Wk::common::ImageElement& frame);
    int cropConverted(Wk::common::ImageElement& frame, int32_t fourcc);
    bool cropInside() const;
    Planes bufferPlanes();
    /// The recorder's slot can take the composed picture as it is (same size; for the GPU path
    /// also the packed strides the read-back writes).
    bool outputTakesPicture() const;
    void fill(const Planes& dst);
    void cacheWrite(int64_t timestamp);
    void cacheBlend(int64_t t);
    void closeCache();
    /// Keeps the first failure of the cache (what failed, its errno) with a line naming the cache
    /// and why; the next step fails the job.
    void cacheFailed(const char* what, int error);
    bool putEndItem();
    Wk::common::ImageElement* obtainOutput();
    /// A GL context current on the worker: the one render() made current, or the worker's own.
    bool makeContextCurrent();
    void releaseGl();
    void joinWorker();

    std::recursive_mutex mu_;            ///< commits and state changes
    std::recursive_mutex workerMutex_;   ///< one worker step, attach and detach
    std::atomic<FilterCallback*> callback_{nullptr};

    // Crop state.
    int32_t rotation_ = 0;
    int32_t fourcc_ = -1;
    int32_t cropX_ = 0, cropY_ = 0, cropW_ = 0, cropH_ = 0;
    bool cropFlag_ = false;
    int32_t outW_ = 0, outH_ = 0;
    int64_t start_ = -1, end_ = -1;

    // Queues.
    Wk::common::ImageQue* outQ_ = nullptr;
    Wk::common::ImageBufferDescriptor outDesc_;
    Wk::common::ImageBufferDescriptor inDesc_;
    bool haveInDesc_ = false;
    std::shared_ptr<Wk::common::ImageQue> inQ_;
    Wk::common::ImageElement* pending_ = nullptr;  ///< obtained by the decoder, not yet committed

    // Buffers: the cropped and rotated source, the composed output picture, the cached picture.
    std::vector<uint8_t> cropBuf_;
    std::vector<uint8_t> frameBuf_;
    std::vector<uint8_t> cacheBuf_;
    platform::av::SwsContextPtr fullRange_;
    int fullRangeW_ = 0, fullRangeH_ = 0;

    // Cross-fade.
    std::string cachePath_;
    std::FILE* cacheWrite_ = nullptr;
    std::FILE* cacheRead_ = nullptr;
    std::deque<int64_t> cacheTimes_;
    mutable std::mutex cacheFailureMu_;
    std::string cacheFailure_;  ///< the first failure, kept for the job's error
    std::atomic<bool> cacheFailed_{false};
    bool cacheFailureReported_ = false;  ///< the job was failed for it (worker)
    int64_t lastCacheRead_ = -1;
    int64_t fadeOut_ = 0, fadeIn_ = 0;
    float lastWeight_ = 0.f;

    // Timing.
    std::atomic<int64_t> baseOffset_{0};
    std::atomic<int64_t> runningEnd_{0};
    std::atomic<bool> endPassed_{false};
    bool endQueued_ = false;        ///< decoder side: an end item is in the input queue
    std::atomic<int32_t> outputCount_{0};
    bool firstSinceAttach_ = true;

    uint32_t fillColor_ = 0;
    bool useHardware_ = false;
    bool lastElement_ = true;
    std::atomic<bool> stopped_{true};
    std::atomic<bool> detached_{true};
    std::atomic<bool> cancelled_{false};

    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};

    // GPU path (worker thread only).
    std::unique_ptr<korva::render::YuvFit> fit_;
    std::unique_ptr<platform::gl::GlContext> ownContext_;  ///< made when render() left none current
    bool contextFailed_ = false;                             ///< reported once
};

}  // namespace Wk
