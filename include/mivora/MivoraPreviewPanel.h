// Preview panel: the effect interface of the recorder's GPU stage, a thin wrapper of one native
// preview (<mivora/native/preview.h>). It turns the kit's arguments into the native call forms
// (UTF-8 paths, integer sizes, float geometry, a 4x4 float window matrix) and returns the native
// codes; two callback adapters bring the native events back to the delegate.
//
// Threading: create(), createPreview(), changePreviewSize(), the renders and previewRelease() run
// on the render thread, whose GL context is current. Effect, MV, sticker, paster and face methods
// may come from another thread: the native preview queues each as a render operation. They are
// safe against a concurrent previewRelease() (they then do nothing). customRender reaches the
// delegate on the render thread during a render; mvPlayStarted on the thread that decodes the MV.
//
// Ownership: the panel owns its native preview and both adapters. previewRelease() deletes the
// native preview; later calls do nothing (-1 where a code is returned, NO from the adders that
// answer a flag). Dropping the panel releases the native preview when that has not happened, then
// deletes the adapters. The adapters hold the panel weakly: an event after the panel is gone
// returns the input texture (custom render) or is dropped (MV start). The delegate is held weakly.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

class MivoraPreviewCallback;
class MivoraPreviewMVCallback;

class MIVORA_EXPORT MivoraPreviewPanelDelegate {
public:
    virtual ~MivoraPreviewPanelDelegate() = default;
    /// Texture hook of each render: the scene's texture and size in, the texture to go on with out.
    virtual int32_t customRender(int32_t texture, MivoraSize size) = 0;
    /// An MV began: its music path (may be null), duration in microseconds and update flag.
    virtual void mvPlayStarted(const char* path, int64_t duration, bool needupdate) = 0;
};

class MIVORA_EXPORT MivoraPreviewPanel : public std::enable_shared_from_this<MivoraPreviewPanel> {
public:
    /// A native preview of the integer output size, with both adapters installed.
    static std::shared_ptr<MivoraPreviewPanel> create(MivoraSize size);
    ~MivoraPreviewPanel();
    MivoraPreviewPanel(const MivoraPreviewPanel&) = delete;
    MivoraPreviewPanel& operator=(const MivoraPreviewPanel&) = delete;

    std::weak_ptr<MivoraPreviewPanelDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraPreviewPanelDelegate> delegate);
    /// The native preview; 0 after previewRelease().
    int64_t handle() const { return handle_.load(std::memory_order_acquire); }
    /// Width / height of the last changePreviewSize() ("screen aspect": the short name is the
    /// public one, kept because applications use it).
    float scAsp() const { return scAsp_.load(std::memory_order_relaxed); }

    void createPreview();
    void changePreviewSize(MivoraSize size);
    /// One BGRA camera texture.
    void previewRender(uint32_t texture);
    /// A 4:2:0 camera picture as luma and chroma textures, full range.
    void previewRender(uint32_t yTexture, uint32_t uvTexture);
    /// The same with the picture's range: `videoRange` true for 16-235 luma.
    void previewRender(uint32_t yTexture, uint32_t uvTexture, bool videoRange);
    void previewRelease();

    int32_t previewSwitchEffect(const char* dir);
    int32_t previewSwitchAnimationEffect(const char* dir, uint32_t vid);
    int32_t previewSwitchMV(const char* dir);
    int32_t previewSwitchMV(const char* dir, bool needupdate);
    void pauseMV();
    void resumeMV();
    void restartMV();
    /// `previewSetPaster:sizeW:h:` and `previewSetPaster:positionX:y:`: both selectors begin with
    /// `previewSetPaster:` and take the same arguments, so C++ cannot name them by that keyword
    /// alone; each is named by what it sets.
    void previewSetPasterSize(uint32_t vid, float width, float height);
    void previewSetPasterPosition(uint32_t vid, float x, float y);
    void previewToggleBeauty(uint32_t strength);
    /// An image file in `rect` (normalised, rotated by `rotate`): true when the native result is 0.
    bool previewAddImageView(uint32_t vid, const char* path, MivoraRect rect, float rotate);
    /// B, G, R, A pixels of `size`, `step` bytes per row, in `rect`: the native code.
    int32_t previewAddImageView(const uint8_t* data, uint32_t vid, MivoraSize size, uint32_t step, MivoraRect rect,
                                float rotate);
    int32_t previewAddGif(uint32_t vid, const char* path, MivoraPoint position, MivoraSize size, float rotate,
                          bool flip);
    void previewSetFace(uint32_t vid, const float* facedata, int32_t size);
    /// Always true.
    bool previewDeleteView(uint32_t vid);
    void setRate(float rate);
    /// The camera transform for `cameraPosition` (2 front) and `cameraOrientation` (0..3), with the
    /// texture aspect `window` and the anchor `offset`.
    void previewSetWindow(float window, float offset, int64_t cameraPosition, int64_t cameraOrientation);

    /// The window matrix: 16 floats in stored order (m11, m12, ... m44), row vectors with the
    /// translation in elements 12-14, which read as GL's column-major layout for column vectors.
    static std::array<float, 16> windowMatrix(int64_t cameraPosition, int64_t cameraOrientation);

    /// Adapter events.
    int32_t customRender(int32_t texture, MivoraSize size);
    void onMvPlayStarted(const char* path, int64_t duration, bool needupdate);

private:
    MivoraPreviewPanel() = default;

    std::atomic<int64_t> handle_{0};
    std::atomic<float> scAsp_{0.0f};
    // Held shared by the calls that may come from other threads, exclusively by previewRelease().
    mutable std::shared_mutex handleMutex_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<MivoraPreviewPanelDelegate> delegate_;
    std::unique_ptr<MivoraPreviewCallback> previewCallback_;
    std::unique_ptr<MivoraPreviewMVCallback> mvCb_;
};
