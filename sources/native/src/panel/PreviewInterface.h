// PreviewInterface: the native object behind the public preview panel (entry functions in
// <mivora/native/preview.h>). It owns a render facade, a media clock, the MV stream control and
// the GIF packages it read; every operation becomes timestamped render operations posted to the
// facade, and each render call runs one render step on the calling thread.
//
// As a recorder's picture source (RecorderImageInput): attach() switches the facade's output to
// recording (video textures wait for every frame) and makes each later render step read the
// rendered frame back from the bound framebuffer into the recorder's queue, stamped with the
// media time since the first recorded frame (a frame whose time is not later is skipped, as is
// one that finds the queue full). finish() ends the stream with an end item; detach() forgets the
// queue without one. Destroyed while a recorder holds it, it tells the recorder first
// (LinkedImageInput), so that no call of the recorder reaches it afterwards.
//
// Threading: see the public header. attach/finish/detach come from the recorder's thread and take
// the object's output lock, which the render step also takes while it hands a frame over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <mivora/native/preview.h>

#include "panel/GeomMatrix.h"
#include "panel/MvStreamControl.h"
#include "panel/PreviewAnimationClock.h"
#include "panel/RecorderCallback.h"
#include "panel/StickerRecords.h"
#include "panel/resource/Dongtu.h"
#include "render/render.h"

class PreviewInterface : public LinkedImageInput {
public:
    static constexpr uint32_t kCameraViewId = 99;

    PreviewInterface(uint32_t width, uint32_t height);
    ~PreviewInterface() override;
    PreviewInterface(const PreviewInterface&) = delete;
    PreviewInterface& operator=(const PreviewInterface&) = delete;

    // RecorderImageInput
    void attach(Wk::common::ImageQue* queue) override;
    void finish() override;
    void detach() override;

    void createPreview();
    void changePreviewSize(int32_t width, int32_t height);
    int32_t render(uint32_t texture);
    /// render(texture) and renderTexture() for a caller that reads the frame's picture back:
    /// unless a recording queue is attached (which reads the bound framebuffer), the picture may
    /// be left in the scene target, or, when the caller may lay out a camera picture in one RGBA
    /// texture of the output's size and the frame shows it alone, not drawn at all
    /// (korva::render::Canvas::begin). In that last case the caller puts the picture, laid out as
    /// answered, into a texture of the output's size in GL's row order and ends the frame with
    /// finishLaidOut().
    korva::render::FrameOutput renderForReadBack(uint32_t texture, bool mayLayOut);
    korva::render::FrameOutput renderForReadBack(uint32_t yTexture, uint32_t uvTexture, bool videoRange);
    /// Ends the frame that renderForReadBack() left to lay out: the texture hook sees `scene`.
    /// True when the hook answered another texture, which was drawn into the bound framebuffer;
    /// false when the output is `scene` itself.
    bool finishLaidOut(uint32_t scene);
    /// The preview behind a handle of <mivora/native/preview.h> (null for 0).
    static PreviewInterface* fromHandle(int64_t handle) { return reinterpret_cast<PreviewInterface*>(handle); }
    /// `videoRange`: luma 16-235 (BT.709 video range) instead of full range.
    void renderTexture(uint32_t yTexture, uint32_t uvTexture, bool videoRange = false);
    int32_t switchEffect(const char* dir);
    /// Whether the filter package `dir` can be drawn: its config.json read and its program and
    /// lookup pictures built (then deleted again) on the calling thread's current context, under
    /// the GL guard. Empty when it can, else why not in words (EffectView::buildFault).
    static std::string filterPackageFault(const char* dir);
    int32_t switchAnimationEffect(const char* dir, uint32_t viewId);
    void setRate(float rate) { rate_ = rate; }
    void toggleBeauty(uint32_t level);
    int32_t addImage(uint32_t viewId, const char* path, float x, float y, float w, float h, float rotation);
    int32_t addImageData(uint32_t viewId, uint32_t width, uint32_t height, uint32_t stride, const uint8_t* pixels,
                         float x, float y, float w, float h, float rotation);
    int32_t switchMV(const char* dir);
    int32_t switchMVUpdate(const char* dir, uint8_t needupdate);
    void pauseMV();
    void resumeMV();
    void restartMV();
    int32_t addGif(uint32_t viewId, const char* dir, uint8_t flip, int64_t duration, float x, float y, float w,
                   float h, float rotation);
    void deleteView(uint32_t viewId);
    void setFace(uint32_t viewId, const float* points, int32_t count);
    void setWindow(const float* matrix, float textureAspect, float anchor);
    void setPasterPosition(uint32_t viewId, float x, float y);
    void setPasterSize(uint32_t viewId, float width, float height);
    void setCallback(PreviewCallback* callback);
    void setMVCallback(OnMvPlayStartedCallback* callback);

    /// Stops the MV and joins its decoders' threads, which makes no GL call: previewDestroy does
    /// it before it takes the GL lock to destroy the preview. Nothing but the destruction follows.
    void stopDecoders();

    // Inspection (tests, the capture layer's diagnostics).
    PreviewAnimationClock& clock() { return clock_; }
    KorvaRenderer* renderer() { return render_.get(); }
    MvStreamControl& mv() { return *mv_; }
    float rate() const { return rate_; }
    float aspect() const { return aspect_; }
    const std::array<float, 6>& facePoints() const { return facePoints_; }
    const Dongtu* package(uint32_t viewId) const;

private:
    void post(korva::render::RenderOperationPtr record);
    void postPosition(uint32_t viewId, float x, float y);
    void postSize(uint32_t viewId, float w, float h);
    void postRotation(uint32_t viewId, float angle);
    /// Hands the frame just rendered to the attached queue (render thread).
    void recordFrame(int64_t now);
    /// Gives the camera view `texture` (or the two planes) when it is not what it has.
    void useCameraTexture(uint32_t texture);
    void useCameraPlanes(uint32_t yTexture, uint32_t uvTexture, bool videoRange);
    /// The frame after its camera texture was given: drawn, recorded, or begun for read-back.
    korva::render::FrameOutput renderForReadBack(bool mayLayOut);

    uint32_t cameraViewId_ = kCameraViewId;
    std::unique_ptr<KorvaRenderer> render_;
    std::unordered_map<int32_t, std::unique_ptr<Dongtu>> packages_;
    GifStickerViews gifViews_;
    float aspect_ = 1.0f;
    GeomMatrix window_;
    GeomMatrix inverseWindow_;
    /// False after a camera transform without an inverse: stickers on faces are hidden.
    bool windowUsable_ = true;
    std::array<float, 6> facePoints_{};
    float rate_ = 1.0f;
    uint8_t mvUpdate_ = 1;
    PreviewAnimationClock clock_;
    std::unique_ptr<MvStreamControl> mv_;
    PreviewCallback* callback_ = nullptr;
    static constexpr uint32_t kNoCameraTexture = 0xFFFFFFFFu;
    /// The camera texture last posted by render() (none after renderTexture()).
    uint32_t cameraTexture_ = kNoCameraTexture;
    /// The luma and chroma textures and range last posted by renderTexture() (none after render()).
    struct CameraPlanes {
        uint32_t y = kNoCameraTexture, uv = kNoCameraTexture;
        bool videoRange = false;
        bool operator==(const CameraPlanes&) const = default;
    };
    CameraPlanes cameraPlanes_;
    int64_t laidOutAt_ = 0;  ///< media time of the last frame renderForReadBack() began
    int32_t displayWidth_ = 0;
    int32_t displayHeight_ = 0;

    // Recording output.
    std::mutex outputMutex_;
    Wk::common::ImageQue* queue_ = nullptr;
    int64_t firstRecorded_ = -1;
    int64_t lastPts_ = -1;
    std::vector<uint8_t> readBack_;
    std::vector<uint8_t> scaled_;
};
