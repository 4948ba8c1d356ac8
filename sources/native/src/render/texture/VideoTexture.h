// korva::render::VideoTexture: decoded video pulled from a shared image queue onto GL textures,
// one frame per render pass, chosen by presentation time.
//
// The queue's descriptor fixes format, row alignment, size and rotation for the texture's life;
// each element carries a frame's planes, its presentation time and its duration (microseconds).
// refresh(now) shows the frame whose display interval holds `now`: a frame more than 5 ms ahead
// stays queued (it is shown early only as the very first picture, once the preview has started),
// frames whose interval is over are skipped, and an end-of-stream element ends the texture. While
// the process-wide real-time flag (RenderFlags.h) is set, a missing frame keeps the previous
// picture; while it is clear, refresh waits (2 ms steps) until the producer delivers one.
//
// Planes go to GL straight from the queue element, which is released only after the upload; the
// textures are created at the first upload and replaced in place afterwards. A queue whose slots
// cannot hold the frames its descriptor announces is refused (nothing is uploaded or drawn).
//
// Threading: every call on the thread that owns the GL context (the render thread). The queue's
// producer (a decoder thread) reaches the texture only through the queue. The finished callback
// is called on the destroying thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/PktQue.h"
#include "render/Matrix4.h"
#include "render/texture/VideoPlanes.h"

namespace korva::render {

class ShaderProgram;

class VideoTexture {
public:
    /// Called once at destruction with true exactly when the end of the stream was met while
    /// rendering (end state 1).
    using FinishedCallback = std::function<void(bool)>;

    /// End states.
    static constexpr int kRunning = 0;
    static constexpr int kEndWhileRendering = 1;
    static constexpr int kEndWhileDraining = 2;

    /// Frames this much ahead of `now` still count as due (microseconds).
    static constexpr int64_t kEarlyTolerance = 5000;

    /// Reads the queue's descriptor (format, alignment, size, rotation). A null queue gives a
    /// texture without planes whose refresh answers -1.
    VideoTexture(std::shared_ptr<Wk::common::ImageQue> source, int videoIndex);
    /// Calls the finished callback, deletes the textures, releases the queue.
    ~VideoTexture();
    VideoTexture(const VideoTexture&) = delete;
    VideoTexture& operator=(const VideoTexture&) = delete;

    /// 1: a new frame was put on the textures; 0: the picture stays (or a frame was shown early);
    /// -1: end of the stream.
    int refresh(int64_t now);
    /// -1 before any upload; otherwise binds plane i to unit first + i, sets its sampler and
    /// returns first + plane count.
    int bind(ShaderProgram* program, int firstUnit);
    /// Releases every waiting element without blocking (an end-of-stream among them sets end
    /// state 2) and resets the next refresh time to 0.
    void drain();

    bool fitCrop(float viewAspect, float offset, Matrix4& outTextureMatrix, std::array<float, 3>& vertexScale) const;
    bool fitInside(float viewAspect, Matrix4& outTextureMatrix, std::array<float, 3>& vertexScale) const;

    void setFinishedCallback(FinishedCallback callback) { finished_ = std::move(callback); }
    void setPreviewStart(int64_t t) { previewStart_ = t; }

    int32_t format() const { return planes_.format(); }
    uint32_t alignment() const { return align_; }
    float aspect() const { return aspect_; }
    const Matrix4& textureMatrix() const { return textureMatrix_; }
    const VideoPlanes& planes() const { return planes_; }
    int64_t previewStart() const { return previewStart_; }
    int64_t nextRefreshTime() const { return nextRefresh_; }
    int64_t shownTime() const { return shownTime_; }
    int endState() const { return endState_; }
    bool uploaded() const { return planes_.uploaded(); }
    const std::shared_ptr<Wk::common::ImageQue>& source() const { return source_; }

private:
    // Uploads the element's planes (step 1 of the upload creates the textures; later uploads
    // happen only for frames with a non-negative time).
    void upload(const Wk::common::ImageElement& frame);
    // The oldest filled element, or null (a wake-up without a frame counts as none).
    Wk::common::ImageElement* take();

    std::shared_ptr<Wk::common::ImageQue> source_;
    VideoPlanes planes_;
    uint32_t align_ = 1;
    float aspect_ = 0.0f;
    Matrix4 textureMatrix_;
    FinishedCallback finished_;
    int64_t previewStart_ = 0;
    int64_t nextRefresh_ = 0;
    int64_t shownTime_ = 0;
    int endState_ = kRunning;
};

}  // namespace korva::render
