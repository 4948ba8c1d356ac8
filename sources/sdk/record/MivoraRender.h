// The recorder's GPU stage: a thread of its own, "com.mivora.preview.render", with an OpenGL ES 2.0
// context current there, two texture caches (camera pictures in, output buffers as render
// targets), a pool of BGRA output buffers and the preview panel that draws beauty, filters, MV,
// stickers and face-following effects. For each camera frame the recorder hops to the thread and
// calls copyRenderedPixelBuffer(), which renders the effect chain into a fresh pooled buffer.
//
// Output buffers hold the rendered picture in GL's row order: the bottom row of the picture is
// the buffer's first row (the recorder's flip and the on-screen view's upload expect that).
//
// Threading: prepareForInputWithFormatDescription(), reset(), stop(), setCameraPosition(), the beauty setters and
// executeOnRenderThreadBlock() queue their work on the render thread without waiting (the beauty
// setters called there act at once); copyRenderedPixelBuffer() and warmUp() run on the render
// thread (the recorder reaches it through renderThread()->perform). The effect, MV and sticker
// forwarders run on the caller's thread (the native preview queues them). destroy() (also run
// when the object goes) stops the thread after the work queued before it, and waits for that.
// Delegate calls arrive on the render thread, except frontMVBeginPlay, which arrives on the
// thread that decodes the MV.
//
// Ownership: the delegate is held weakly; an expired delegate answers 0 to every texture call (so
// the camera texture is drawn) and the input texture to customRender. Output buffers are the
// caller's to drop; a buffer going back to the pool is free for the next frame. Nothing of the
// render's own holds it: the panel's calls come through a forwarder the render owns, so that the
// owner's last release is always the last one, and it returns once the render thread has ended.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraPreviewPanel.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Block.h"

namespace korva::render {
struct CameraLayout;
}
namespace platform::dispatch {
class RunLoopThread;
}
namespace platform::gl {
class GlContext;
class GlTextureCache;
}  // namespace platform::gl
namespace platform::media {
using PixelBuffer = MivoraPixelBuffer;
class PixelBufferPool;
using VideoFormatDescription = MivoraFormatDescription;
struct PixelBufferPoolAuxAttributes;
}  // namespace platform::media

// The texture answers replace the camera picture plane by plane: for a BGRA camera the texture
// drawn is an RGBA picture; for a 4:2:0 camera it is a luma plane, drawn with the chroma answer's
// plane in the camera's range (full or video). The pixel-buffer answer wins when it differs from
// the camera texture; 0 everywhere keeps the camera's own plane.
class MivoraRenderDelegate {
public:
    virtual ~MivoraRenderDelegate() = default;
    /// Every frame: the camera texture (luma for 4:2:0) and the input size; a texture to draw, or 0.
    virtual uint32_t renderOutputTextureName(uint32_t texture, MivoraSize size) = 0;
    /// Every frame: the camera buffer and the same texture; a texture to draw instead, or 0.
    virtual uint32_t renderOutputPixelBuffer(const std::shared_ptr<platform::media::PixelBuffer>& buffer,
                                             uint32_t texture) = 0;
    /// Every 4:2:0 frame: the chroma texture (Cb in luminance, Cr in alpha); the chroma texture to
    /// draw, or 0.
    virtual uint32_t renderOutputUVPannelTextureName(uint32_t texture) = 0;
    /// The panel's texture hook.
    virtual int32_t customRender(int32_t texture, MivoraSize size) = 0;
    /// An MV began: music path (may be null), duration in seconds, update flag.
    virtual void frontMVBeginPlay(const char* path, float duration, bool needupdate) = 0;
};

class MivoraRender : public std::enable_shared_from_this<MivoraRender> {
public:
    /// Starts the thread and queues the context's creation there, its first work: the caller
    /// never waits for it (making a context waits for the GL work of every other context). When
    /// none can be made, "Problem with OpenGL context" is logged there with the reason, and the
    /// render prepares nothing and renders no frame.
    static std::shared_ptr<MivoraRender> create(MivoraSize size);
    /// A render with its context only (`init`): no thread, so the work the other methods queue
    /// for the render thread is dropped and frames give null. The kit does not use it.
    static std::shared_ptr<MivoraRender> create();
    /// The text of the resource file `name` in MivoraPathManager::resourceDirectory() (the
    /// framework's resources); nullopt when it cannot be read or the name leaves the directory.
    /// Nothing in the kit calls it.
    static std::optional<std::string> readFile(const std::string& name);
    ~MivoraRender();
    MivoraRender(const MivoraRender&) = delete;
    MivoraRender& operator=(const MivoraRender&) = delete;

    std::weak_ptr<MivoraRenderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraRenderDelegate> delegate);

    /// Queues, in order: deletion of the buffers, deletion of the panel, and the preparation for
    /// output buffers of `outputDimensions` with `retainedBufferCountHint` buffers. A failed
    /// preparation logs "Problem preparing renderer." and leaves the renderer unprepared: an
    /// empty size, a side past GL's texture limit, a hint below 1, or a hint whose buffers would
    /// hold more than 1 GiB.
    void prepareForInputWithFormatDescription(const std::shared_ptr<platform::media::VideoFormatDescription>& inputFormat,
                         MivoraSize outputDimensions, int32_t retainedBufferCountHint);
    /// On the render thread: `buffer` ('420f', '420v' or 'BGRA') rendered into a new pooled BGRA
    /// buffer (a 'BGRA' picture of the output's size that the panel would only copy texel on
    /// pixel is copied there with libyuv instead: laidOutFrames() counts those). Null when the renderer is not prepared ("Unintialized buffer"), for a null buffer
    /// ("NULL pixel buffer") or another format ("Invalid pixel buffer format"), when all output
    /// buffers are out ("Pool is out of buffers, dropping frame") or a texture is refused
    /// ("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d"; the output buffer goes back).
    std::shared_ptr<platform::media::PixelBuffer> copyRenderedPixelBuffer(
        const std::shared_ptr<platform::media::PixelBuffer>& buffer);
    /// On the render thread: one picture of the input format of the last preparation (zeroed, of
    /// its size) rendered through the panel and dropped, with none of the delegate's hooks, so
    /// that the one-off work of a panel's first frame with its current effects (textures,
    /// programs, the first read-back) is not done on a camera frame. Nothing when unprepared.
    void warmUp();
    /// Queues the deletion of the buffers (frames then give null until the next preparation).
    void reset();
    /// Queues the deletion of the buffers and the panel.
    void stop();
    /// stop(), then ends the thread once the work queued before has run. Further calls do nothing.
    void destroy();
    /// Ends the thread's loop after what is queued; waits for it.
    void stopRunloop();
    /// The render thread, for the recorder's per-frame hop; after destroy() it drops what is posted.
    platform::dispatch::RunLoopThread* renderThread() const { return thread_.get(); }
    /// Queues `block` on the render thread without waiting (dropped after destroy()). A small
    /// capture (a buffer and a time, say) travels inside the block: the hop allocates nothing.
    void executeOnRenderThreadBlock(platform::dispatch::Block block);
    /// Description of the output buffers, made at preparation (render thread).
    std::shared_ptr<platform::media::VideoFormatDescription> outputFormatDescription() const;
    static uint32_t inputPixelFormat();
    static bool operatesInPlace() { return false; }

    /// Ignored while no panel exists; else stores the switch and queues the panel's beauty toggle
    /// (the strength when on, 0 when off); on the render thread the toggle is made at once.
    void setSkinBeautyEnabled(bool enabled);
    bool skinBeautyEnabled() const { return skinBeautyEnabled_.load(); }
    /// Stores the strength and queues the panel's beauty toggle with it (made at once on the render
    /// thread).
    void setBeautifyValue(int32_t value);
    int32_t beautifyValue() const { return beautifyValue_.load(); }
    void setRate(double rate);
    double rate() const { return rate_.load(); }
    /// 2 front, otherwise back; the next frame sends the window again.
    void setCameraPosition(int64_t position);
    int64_t cameraPosition() const { return cameraPosition_.load(); }
    void setCameraOrientation(int64_t orientation) { cameraOrientation_.store(orientation); }
    int64_t cameraOrientation() const { return cameraOrientation_.load(); }
    MivoraSize size() const { return size_; }

    // Forwarders to the preview panel (caller's thread); -1 without a panel where a code is
    // returned.
    void startFaceTrackWithFace(const float* face, int32_t count, uint32_t vid);
    int32_t startFilter(const char* dir);
    /// Whether the filter package `dir` can be drawn, found by building it on the render thread
    /// (the caller waits for that): empty when it can, else why not in words. Empty without a
    /// thread or once the process is exiting.
    std::string filterFault(const char* dir);
    int32_t applyAnimationFilter(const char* dir, uint32_t vid);
    int32_t applyMV(const char* dir);
    int32_t applyMV(const char* dir, bool needupdate);
    void pauseMV();
    void resumeMV();
    void restartMV();
    /// A PNG file shown in `rect` (normalised): the panel's code; -1 for a null path or a file
    /// that is not a readable image (nothing posted).
    int32_t addWaterMark(const char* path, uint32_t vid, MivoraRect rect);
    void setEffectFrame(MivoraRect rect, uint32_t vid);
    int32_t addGif(const char* dir, uint32_t vid, MivoraRect rect, bool flip, float rotate);
    void deleteVid(uint32_t vid);

    // Panel events (the panel's delegate passes them on while the render is there).
    int32_t customRender(int32_t texture, MivoraSize size);
    void mvPlayStarted(const char* path, int64_t duration, bool needupdate);

    /// Texture caches (render thread; null when unprepared), for callers that watch their size.
    std::shared_ptr<platform::gl::GlTextureCache> inputTextureCache() const { return inputCache_; }
    std::shared_ptr<platform::gl::GlTextureCache> outputTextureCache() const { return outputCache_; }
    /// Frames whose camera picture was laid out on the CPU rather than drawn (render thread).
    uint64_t laidOutFrames() const { return laidOutFrames_; }

private:
    explicit MivoraRender(MivoraSize size);
    /// Queues `block` on the render thread without waiting; dropped without a thread.
    void post(platform::dispatch::Block block);
    void setupContext();
    bool initializeBuffersWithOutputDimensions(uint32_t width, uint32_t height, int32_t hint);
    void deleteBuffers();
    void deletePreviewPanel();
    std::shared_ptr<MivoraPreviewPanel> panel() const;
    /// Runs `block` now on the render thread, else queues it there.
    void onRenderThread(platform::dispatch::Block block);
    /// Unbinds the frame's target and textures; answers `out`.
    std::shared_ptr<platform::media::PixelBuffer> finishFrame(std::shared_ptr<platform::media::PixelBuffer> out);
    /// What layOut() left: the output buffer holds the picture, the bound framebuffer holds it
    /// (to be read back), or nothing (the frame is dropped).
    enum class LaidOut { kOutput, kDrawn, kFailed };
    /// Copies `camera` into `out` as `layout` lays it, then ends the panel's frame with it.
    LaidOut layOut(platform::media::PixelBuffer& camera, platform::media::PixelBuffer& out,
                   const korva::render::CameraLayout& layout);

    const MivoraSize size_;
    std::atomic<double> rate_{1.0};
    std::atomic<int64_t> cameraPosition_{0};
    std::atomic<int64_t> cameraOrientation_{0};
    std::atomic<bool> skinBeautyEnabled_{false};
    std::atomic<int32_t> beautifyValue_{0};
    std::atomic<bool> destroyed_{false};

    mutable std::mutex delegateMutex_;
    std::weak_ptr<MivoraRenderDelegate> delegate_;

    class PanelEvents;
    /// The panels' delegate: it holds the render by a plain reference, and closes once the render
    /// thread has ended (a panel locks its delegate on the render thread each frame, which must
    /// never hold the render itself there: its last release could not join its own thread).
    std::shared_ptr<PanelEvents> panelEvents_;

    /// The render thread; its body (`setupRunloop`) is the run-loop thread's own loop.
    std::unique_ptr<platform::dispatch::RunLoopThread> thread_;
    bool threadLeft_ = false;  ///< destroy() left the thread running: the process is exiting
    // Render thread only.
    std::unique_ptr<platform::gl::GlContext> context_;
    std::shared_ptr<platform::gl::GlTextureCache> inputCache_;
    std::shared_ptr<platform::gl::GlTextureCache> outputCache_;
    std::shared_ptr<platform::media::PixelBufferPool> pool_;
    std::unique_ptr<platform::media::PixelBufferPoolAuxAttributes> auxAttributes_;
    std::shared_ptr<platform::media::VideoFormatDescription> outputFormat_;
    uint32_t framebuffer_ = 0;
    uint32_t readFormat_ = 0;
    bool windowSet_ = false;
    // What the window was last set with: the input's size and the camera orientation.
    uint32_t windowWidth_ = 0, windowHeight_ = 0;
    int64_t windowOrientation_ = 0;
    bool panelDrawn_ = false;  ///< the current panel has rendered a frame
    std::shared_ptr<platform::media::VideoFormatDescription> inputFormat_;  ///< of the last preparation
    bool warmingUp_ = false;  ///< the frame being rendered is warmUp()'s: no delegate hook sees it
    std::vector<uint8_t> readScratch_;  ///< read-back rows when the buffer's stride differs
    uint64_t laidOutFrames_ = 0;
    // Made and dropped on the render thread, read by the caller's forwarders.
    mutable std::mutex panelMutex_;
    std::shared_ptr<MivoraPreviewPanel> panel_;
};
