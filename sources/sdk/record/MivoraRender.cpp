#include "MivoraRender.h"

#include <mivora/MivoraImage.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKImage.h>

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "panel/PreviewInterface.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/file/UserFile.h"
#include "platform/gl/GlContext.h"
#include "platform/gl/GlTextureCache.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoFormatDescription.h"
#include "sdk/support/CallGate.h"

using platform::gl::GlContext;
using platform::gl::GlTextureCache;
using platform::gl::GlWorkGuard;
using platform::gl::kTextureNotGlCompatible;
using platform::media::PixelBuffer;
using platform::media::PixelBufferPool;
using platform::media::PixelBufferPoolAuxAttributes;
using platform::media::VideoFormatDescription;

namespace {

constexpr const char kRenderThreadLabel[] = "com.mivora.preview.render";
// The most memory a preparation's output pool may hold.
constexpr uint64_t kMaxRetainedBytes = uint64_t(1) << 30;

}  // namespace

std::shared_ptr<MivoraRender> MivoraRender::create() {
    std::unique_ptr<GlContext> context = GlContext::create();
    if (!context) {
        WK_LOGE("Problem with OpenGL context.");
        return nullptr;
    }
    std::shared_ptr<MivoraRender> render(new MivoraRender(MivoraSize{0, 0}));
    render->context_ = std::move(context);
    return render;
}

std::optional<std::string> MivoraRender::readFile(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
    const std::string path = MivoraPathManager::resourceDirectory() + "/" + name;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::file::OpenRegularFile(path.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;) text.append(chunk, n);
    if (std::ferror(f.get())) return std::nullopt;
    return text;
}

std::shared_ptr<MivoraRender> MivoraRender::create(MivoraSize size) {
    std::shared_ptr<MivoraRender> render(new MivoraRender(size));
    render->thread_ = std::make_unique<platform::dispatch::RunLoopThread>(kRenderThreadLabel);
    MivoraRender* self = render.get();
    // The context is made on the render thread, its first work: making one waits for the GL work
    // of every other context (and, the first time in a process, for the driver to set itself up),
    // which the caller (the main thread, making a recorder) must not.
    render->thread_->perform(platform::gl::inGlWork([self] {
                                 self->context_ = GlContext::create();
                                 if (!self->context_) {
                                     WK_LOGE("Problem with OpenGL context: %s", GlContext::lastError().c_str());
                                     return;
                                 }
                                 self->setupContext();
                             }),
                             false);
    return render;
}

/// The panels' delegate (see panelEvents_): passes the panel's calls on to the render until
/// close(), which returns once a call under way on another thread has returned.
class MivoraRender::PanelEvents final : public MivoraPreviewPanelDelegate {
public:
    explicit PanelEvents(MivoraRender& render) : render_(render) {}
    int32_t customRender(int32_t texture, MivoraSize size) override {
        int32_t out = texture;
        gate_.pass([&] { out = render_.customRender(texture, size); });
        return out;
    }
    void mvPlayStarted(const char* path, int64_t duration, bool needupdate) override {
        gate_.pass([&] { render_.mvPlayStarted(path, duration, needupdate); });
    }
    void close() { gate_.close(); }

private:
    MivoraRender& render_;
    mivora::support::CallGate gate_;
};

MivoraRender::MivoraRender(MivoraSize size) : size_(size), panelEvents_(std::make_shared<PanelEvents>(*this)) {}

MivoraRender::~MivoraRender() {
    destroy();
    // The render thread has ended (or, the process exiting, is left with its GL work skipped): a
    // panel left behind then may still call from its MV's thread, and finds the door shut.
    panelEvents_->close();
    if (threadLeft_) (void)thread_.release();  // the thread and its loop stay until the process ends
    WK_LOG("~~~~~%s delloc", __func__);
}

void MivoraRender::setupContext() {
    GlContext::clearCurrent();
    if (!context_->makeCurrent()) WK_LOGE("Problem with OpenGL context");
}

void MivoraRender::post(platform::dispatch::Block block) {
    // All the render thread's work is GL work: skipped once the process is exiting.
    if (thread_ && block) thread_->perform(platform::gl::inGlWork(std::move(block)), false);
}

std::weak_ptr<MivoraRenderDelegate> MivoraRender::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_;
}

void MivoraRender::setDelegate(std::weak_ptr<MivoraRenderDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraPreviewPanel> MivoraRender::panel() const {
    std::lock_guard<std::mutex> lock(panelMutex_);
    return panel_;
}

uint32_t MivoraRender::inputPixelFormat() { return platform::media::kPixelFormatBGRA; }

std::shared_ptr<VideoFormatDescription> MivoraRender::outputFormatDescription() const { return outputFormat_; }

void MivoraRender::executeOnRenderThreadBlock(platform::dispatch::Block block) {
    if (block) post(std::move(block));
}

// ---- Life cycle ----

void MivoraRender::prepareForInputWithFormatDescription(const std::shared_ptr<VideoFormatDescription>& inputFormat,
                                                       MivoraSize outputDimensions, int32_t retainedBufferCountHint) {
    const double w = outputDimensions.width, h = outputDimensions.height;
    post([this] { deleteBuffers(); });
    post([this] { deletePreviewPanel(); });
    // The buffers are made in this block; the three numbers travel in its capture.
    post(
        [this, w, h, retainedBufferCountHint, inputFormat] {
            inputFormat_ = inputFormat;
            const bool sized = w >= 1 && h >= 1 && w <= 65536 && h <= 65536;
            if (!sized || !initializeBuffersWithOutputDimensions(uint32_t(w), uint32_t(h), retainedBufferCountHint))
                WK_LOGE("Problem preparing renderer.");
        });
}

bool MivoraRender::initializeBuffersWithOutputDimensions(uint32_t width, uint32_t height, int32_t hint) {
    GlWorkGuard gl;
    if (!gl) return false;
    if (!context_ || (!context_->isCurrent() && !context_->makeCurrent())) {
        WK_LOGE("Problem with OpenGL context");
        return false;
    }
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (hint < 1 || maxSide <= 0 || width > uint32_t(maxSide) || height > uint32_t(maxSide)) return false;
    // The pool makes and keeps the hint's number of buffers: a hint that would hold more than
    // kMaxRetainedBytes of pictures is refused rather than exhausting memory on this thread.
    if (uint64_t(hint) * width * height * 4 > kMaxRetainedBytes) return false;
    glDisable(GL_DEPTH_TEST);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    framebuffer_ = fbo;
    if (framebuffer_ == 0) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);

    inputCache_ = GlTextureCache::create();
    outputCache_ = GlTextureCache::create();
    pool_ = PixelBufferPool::create(width, height, platform::media::kPixelFormatBGRA, size_t(hint));
    if (!pool_) {
        WK_LOGE("Problem initializing a buffer pool.");
        deleteBuffers();
        return false;
    }
    auxAttributes_ = std::make_unique<PixelBufferPoolAuxAttributes>();
    auxAttributes_->allocationThreshold = size_t(hint);

    // Fill the pool up to its threshold, then give every buffer back: the pool then holds the
    // hint's number of buffers and frames allocate none.
    {
        std::vector<std::shared_ptr<PixelBuffer>> preallocated;
        for (;;) {
            std::shared_ptr<PixelBuffer> b;
            const int32_t rc = pool_->createPixelBuffer(auxAttributes_.get(), &b);
            if (rc == platform::media::kPixelBufferWouldExceedAllocationThreshold) break;
            if (rc != platform::media::kPixelBufferNoErr) {
                WK_LOGE("Error at CVPixelBufferPoolCreatePixelBuffer %d", rc);
                preallocated.clear();
                deleteBuffers();
                return false;
            }
            preallocated.push_back(std::move(b));
        }
    }

    std::shared_ptr<PixelBuffer> probe;
    if (pool_->createPixelBuffer(auxAttributes_.get(), &probe) != platform::media::kPixelBufferNoErr || !probe ||
        VideoFormatDescription::CreateForImageBuffer(*probe, &outputFormat_) != 0 || !outputFormat_) {
        WK_LOGE("Problem creating a pixel buffer.");
        probe.reset();
        deleteBuffers();
        return false;
    }
    probe.reset();
    readFormat_ = 0;

    if (!panel()) {
        const MivoraSize out{double(width), double(height)};
        auto p = MivoraPreviewPanel::create(out);
        p->createPreview();
        p->changePreviewSize(out);
        p->setRate(float(rate_.load()));
        p->setDelegate(panelEvents_);
        std::lock_guard<std::mutex> lock(panelMutex_);
        panel_ = std::move(p);
        panelDrawn_ = false;
    }
    return true;
}

void MivoraRender::warmUp() {
    if (framebuffer_ == 0 || !inputFormat_ || !panel()) return;
    // A picture of the camera's format and size: the panel's first frame builds its textures and
    // programs, and the first read-back sets itself up, now rather than on a camera frame.
    auto picture = PixelBuffer::create(uint32_t(std::max(inputFormat_->width(), 0)),
                                       uint32_t(std::max(inputFormat_->height(), 0)), inputFormat_->codecType());
    if (!picture) return;
    warmingUp_ = true;
    copyRenderedPixelBuffer(picture);  // the output goes back to the pool unseen
    warmingUp_ = false;
}

void MivoraRender::deleteBuffers() {
    GlWorkGuard gl;
    if (!gl) return;
    if (!context_) return;  // no context was made: nothing was made with it
    if (!context_->isCurrent() && !context_->makeCurrent()) WK_LOGE("Problem with OpenGL context");
    if (framebuffer_ != 0) {
        GLuint fbo = framebuffer_;
        glDeleteFramebuffers(1, &fbo);
        framebuffer_ = 0;
    }
    inputCache_.reset();
    outputCache_.reset();
    pool_.reset();
    auxAttributes_.reset();
    outputFormat_.reset();
}

void MivoraRender::deletePreviewPanel() {
    std::shared_ptr<MivoraPreviewPanel> p;
    {
        std::lock_guard<std::mutex> lock(panelMutex_);
        p = std::move(panel_);
    }
    // The native preview takes the GL lock itself once its MV's decoders are joined.
    if (p) p->previewRelease();
    windowSet_ = false;
}

void MivoraRender::reset() {
    post([this] { deleteBuffers(); });
}

void MivoraRender::stop() {
    post(
        [this] {
            deleteBuffers();
            deletePreviewPanel();
        });
}

void MivoraRender::destroy() {
    if (destroyed_.exchange(true)) return;
    // The render thread ends inside the GL exit gate (see GlThreadJoin). Once the process is
    // exiting, a thread other than the exiting one leaves it in its loop until the process ends,
    // once the block under way is over (the rest is GL work, skipped).
    platform::gl::GlThreadJoin ending;
    if (thread_ && !ending.mayJoin()) {
        threadLeft_ = true;
        thread_->perform([] {}, true);
        return;
    }
    stop();
    // The context leaves the thread with it, so that it can be destroyed from any thread.
    post([] { GlContext::clearCurrent(); });
    stopRunloop();
}

void MivoraRender::stopRunloop() {
    if (thread_) thread_->stop();
}

// ---- Frames ----

std::shared_ptr<PixelBuffer> MivoraRender::copyRenderedPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer) {
    if (framebuffer_ == 0) {
        WK_LOGE("Unintialized buffer");
        return nullptr;
    }
    if (!buffer) {
        WK_LOGE("NULL pixel buffer");
        return nullptr;
    }
    const uint32_t format = buffer->pixelFormat();
    const bool bgra = format == platform::media::kPixelFormatBGRA;
    if (!bgra && format != platform::media::kPixelFormatNV12Full && format != platform::media::kPixelFormatNV12Video) {
        WK_LOGE("Invalid pixel buffer format");
        return nullptr;
    }
    // The whole frame, from the camera picture's upload to the read-back, is one stretch of GL
    // work: no other context draws meanwhile (see GlWorkGuard).
    GlWorkGuard gl;
    if (!gl) return nullptr;
    if (!context_ || (!context_->isCurrent() && !context_->makeCurrent())) {
        WK_LOGE("Problem with OpenGL context");
        return nullptr;
    }
    const uint32_t w = buffer->width(), h = buffer->height();
    const uint32_t ow = pool_->width(), oh = pool_->height();

    GlTextureCache::Texture y = inputCache_->textureFromImage(*buffer, 0);
    if (!y) {
        WK_LOGE("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d", kTextureNotGlCompatible);
        return nullptr;
    }
    GlTextureCache::Texture uv;
    if (!bgra) {
        uv = inputCache_->textureFromImage(*buffer, 1);
        if (!uv) {
            WK_LOGE("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d", kTextureNotGlCompatible);
            return nullptr;
        }
    }

    std::shared_ptr<PixelBuffer> out;
    int32_t rc = pool_->createPixelBuffer(auxAttributes_.get(), &out);
    if (rc == platform::media::kPixelBufferWouldExceedAllocationThreshold) {
        outputCache_->flush();
        rc = pool_->createPixelBuffer(auxAttributes_.get(), &out);
    }
    if (rc != platform::media::kPixelBufferNoErr) {
        if (rc == platform::media::kPixelBufferWouldExceedAllocationThreshold)
            WK_LOGE("Pool is out of buffers, dropping frame");
        else
            WK_LOGE("Error at CVPixelBufferPoolCreatePixelBuffer %d", rc);
        return nullptr;
    }

    GlTextureCache::Texture target = outputCache_->renderTargetForImage(*out);
    if (!target) {
        // The buffer goes back to the pool unrendered.
        WK_LOGE("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d", kTextureNotGlCompatible);
        return nullptr;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, GLsizei(ow), GLsizei(oh));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.name(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        WK_LOGE("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d", kTextureNotGlCompatible);
        return nullptr;
    }

    // The warm-up's picture is no camera frame: the delegate's hooks do not see it.
    auto d = warmingUp_ ? nullptr : delegate().lock();
    const uint32_t a = d ? d->renderOutputTextureName(y.name(), MivoraSize{double(w), double(h)}) : 0;
    const uint32_t b = d ? d->renderOutputPixelBuffer(buffer, y.name()) : 0;
    uint32_t texture = b != y.name() ? b : a;
    if (texture == 0) texture = y.name();

    uint32_t readFramebuffer = framebuffer_;  // where the picture is read from
    std::shared_ptr<MivoraPreviewPanel> p = panel();
    if (p) {
        if (!windowSet_) {
            windowOrientation_ = cameraOrientation_.load();
            p->previewSetWindow(float(w) / float(h), 0.5f, cameraPosition_.load(), windowOrientation_);
            windowWidth_ = w;
            windowHeight_ = h;
            windowSet_ = true;
        }
        // A camera picture of the output's size, turned by 0 or 180 degrees (mirrored or not),
        // lies texel on pixel: each pixel samples a texel's centre, where linear filtering gives
        // the texel itself. Nearest filtering gives the same for a fraction of the rasteriser's
        // work (the chroma plane, of half the size, stays linear).
        const bool texelOnPixel = texture == y.name() && w == ow && h == oh && w == windowWidth_ &&
                                  h == windowHeight_ && (windowOrientation_ == 0 || windowOrientation_ == 1);
        if (texelOnPixel) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        uint32_t u = 0;
        if (!bgra) {
            u = d ? d->renderOutputUVPannelTextureName(uv.name()) : 0;
            if (u == 0) u = uv.name();
        }
        // A new panel's camera view is made during its first render step and drawn only from
        // the next one on: that first step runs twice, so the first camera picture shows. Later
        // frames are rendered for the read-back below: a picture that the display pass would
        // only copy is read from the scene, and a BGRA camera picture that the panel would only
        // copy texel on pixel (no effect of any kind drawn over or after it) is laid out on the
        // CPU instead, straight from the camera buffer. The warm-up primes the drawn road.
        PreviewInterface* native = panelDrawn_ && !warmingUp_ ? PreviewInterface::fromHandle(p->handle()) : nullptr;
        if (native) {
            const korva::render::FrameOutput frame =
                bgra ? native->renderForReadBack(texture, texelOnPixel)
                     : native->renderForReadBack(texture, u, format == platform::media::kPixelFormatNV12Video);
            if (frame.kind == korva::render::FrameOutput::Kind::kInScene) readFramebuffer = frame.framebuffer;
            if (frame.kind == korva::render::FrameOutput::Kind::kLaidOut) {
                switch (layOut(*buffer, *out, frame.layout)) {
                    case LaidOut::kOutput: return finishFrame(std::move(out));
                    case LaidOut::kDrawn: break;
                    case LaidOut::kFailed: return nullptr;
                }
            }
        } else {
            for (int step = panelDrawn_ ? 1 : 0; step < 2; ++step) {
                if (bgra)
                    p->previewRender(texture);
                else
                    p->previewRender(texture, u, format == platform::media::kPixelFormatNV12Video);
            }
        }
        panelDrawn_ = true;
    }

    // Read the picture back in GL's row order (bottom row first): BGRA straight when GL reads
    // BGRA (GL_EXT_read_format_bgra, or the implementation's own read format), else RGBA and one
    // swizzle.
    if (readFormat_ == 0) {
        GLint readFormat = 0, readType = 0;
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
        const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        const bool bgra = (ext && std::strstr(ext, "GL_EXT_read_format_bgra")) ||
                          (readFormat == GL_BGRA_EXT && readType == GL_UNSIGNED_BYTE);
        readFormat_ = bgra ? GL_BGRA_EXT : GL_RGBA;
    }
    const size_t rowBytes = size_t(ow) * 4;
    const size_t stride = out->bytesPerRow();
    if (readFramebuffer != framebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, readFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (readFormat_ == GL_BGRA_EXT && stride == rowBytes) {
        glReadPixels(0, 0, GLsizei(ow), GLsizei(oh), GL_BGRA_EXT, GL_UNSIGNED_BYTE, out->baseAddress());
    } else {
        if (readScratch_.size() < rowBytes * oh) readScratch_.resize(rowBytes * oh);
        glReadPixels(0, 0, GLsizei(ow), GLsizei(oh), readFormat_, GL_UNSIGNED_BYTE, readScratch_.data());
        if (readFormat_ == GL_BGRA_EXT)
            libyuv::CopyPlane(readScratch_.data(), int(rowBytes), out->baseAddress(), int(stride), int(rowBytes), int(oh));
        else
            libyuv::ABGRToARGB(readScratch_.data(), int(rowBytes), out->baseAddress(), int(stride), int(ow), int(oh));
    }
    if (readFramebuffer != framebuffer_) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return finishFrame(std::move(out));
}

std::shared_ptr<PixelBuffer> MivoraRender::finishFrame(std::shared_ptr<PixelBuffer> out) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
    return out;
}

MivoraRender::LaidOut MivoraRender::layOut(PixelBuffer& camera, PixelBuffer& out,
                                           const korva::render::CameraLayout& layout) {
    // The output holds the picture in GL's row order, as the panel would have drawn it: its row r
    // is the camera's row r, or h - 1 - r when the layout flips (a negative height reads the
    // camera's rows from the last).
    const int w = int(out.width()), h = int(out.height());
    const int rows = layout.flip ? -h : h;
    if (layout.mirror)
        libyuv::ARGBMirror(camera.baseAddress(), int(camera.bytesPerRow()), out.baseAddress(), int(out.bytesPerRow()),
                           w, rows);
    else
        libyuv::ARGBCopy(camera.baseAddress(), int(camera.bytesPerRow()), out.baseAddress(), int(out.bytesPerRow()), w,
                         rows);
    // The panel's texture hook sees the picture as it would have seen the drawn scene.
    GlTextureCache::Texture scene = inputCache_->textureFromImage(out, 0);
    if (!scene) {
        WK_LOGE("Error at CVOpenGLESTextureCacheCreateTextureFromImage %d", kTextureNotGlCompatible);
        return LaidOut::kFailed;
    }
    ++laidOutFrames_;
    auto* native = PreviewInterface::fromHandle(panel()->handle());
    return native->finishLaidOut(scene.name()) ? LaidOut::kDrawn : LaidOut::kOutput;
}

// ---- Settings ----

void MivoraRender::setSkinBeautyEnabled(bool enabled) {
    if (!panel()) return;
    skinBeautyEnabled_.store(enabled);
    const int32_t strength = enabled ? beautifyValue_.load() : 0;
    onRenderThread([this, strength] {
        if (auto p = panel()) p->previewToggleBeauty(uint32_t(strength));
    });
}

void MivoraRender::setBeautifyValue(int32_t value) {
    beautifyValue_.store(value);
    onRenderThread([this, value] {
        if (auto p = panel()) p->previewToggleBeauty(uint32_t(value));
    });
}

void MivoraRender::onRenderThread(platform::dispatch::Block block) {
    if (thread_ && thread_->isCurrent()) block();
    else post(std::move(block));
}

void MivoraRender::setRate(double rate) {
    rate_.store(rate);
    if (auto p = panel()) p->setRate(float(rate));
}

void MivoraRender::setCameraPosition(int64_t position) {
    cameraPosition_.store(position);
    post([this] { windowSet_ = false; });
}

// ---- Forwarders ----

void MivoraRender::startFaceTrackWithFace(const float* face, int32_t count, uint32_t vid) {
    if (auto p = panel()) p->previewSetFace(vid, face, count);
}

int32_t MivoraRender::startFilter(const char* dir) {
    auto p = panel();
    return p ? p->previewSwitchEffect(dir) : -1;
}

std::string MivoraRender::filterFault(const char* dir) {
    std::string why;
    if (dir && thread_) {
        thread_->perform(platform::gl::inGlWork([&why, dir] { why = PreviewInterface::filterPackageFault(dir); }),
                         true);
    }
    return why;
}

int32_t MivoraRender::applyAnimationFilter(const char* dir, uint32_t vid) {
    auto p = panel();
    return p ? p->previewSwitchAnimationEffect(dir, vid) : -1;
}

int32_t MivoraRender::applyMV(const char* dir) {
    auto p = panel();
    return p ? p->previewSwitchMV(dir) : -1;
}

int32_t MivoraRender::applyMV(const char* dir, bool needupdate) {
    auto p = panel();
    return p ? p->previewSwitchMV(dir, needupdate) : -1;
}

void MivoraRender::pauseMV() {
    if (auto p = panel()) p->pauseMV();
}

void MivoraRender::resumeMV() {
    if (auto p = panel()) p->resumeMV();
}

void MivoraRender::restartMV() {
    if (auto p = panel()) p->restartMV();
}

int32_t MivoraRender::addWaterMark(const char* path, uint32_t vid, MivoraRect rect) {
    if (!path) return -1;
    auto p = panel();
    if (!p) return -1;
    std::shared_ptr<const MivoraImage> image = MivoraImage::load(path);
    if (!image) return -1;  // its error line names the file and the reason
    uint8_t* bytes = dataRGBAFromImage(*image);
    if (!bytes) return -1;
    const int iw = image->pixelWidth(), ih = image->pixelHeight();
    const int32_t rc =
        p->previewAddImageView(bytes, vid, MivoraSize{double(iw), double(ih)}, uint32_t(iw) * 4, rect, 0.0f);
    std::free(bytes);
    return rc;
}

void MivoraRender::setEffectFrame(MivoraRect rect, uint32_t vid) {
    auto p = panel();
    if (!p) return;
    p->previewSetPasterSize(vid, float(rect.size.width), float(rect.size.height));
    p->previewSetPasterPosition(vid, float(rect.origin.x), float(rect.origin.y));
}

int32_t MivoraRender::addGif(const char* dir, uint32_t vid, MivoraRect rect, bool flip, float rotate) {
    auto p = panel();
    if (!dir || !p) return -1;
    const MivoraPoint centre{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
    return p->previewAddGif(vid, dir, centre, rect.size, rotate, flip);
}

void MivoraRender::deleteVid(uint32_t vid) {
    if (auto p = panel()) p->previewDeleteView(vid);
}

// ---- Panel events ----

int32_t MivoraRender::customRender(int32_t texture, MivoraSize size) {
    auto d = warmingUp_ ? nullptr : delegate().lock();
    return d ? d->customRender(texture, size) : texture;
}

void MivoraRender::mvPlayStarted(const char* path, int64_t duration, bool needupdate) {
    if (auto d = delegate().lock()) d->frontMVBeginPlay(path, float(double(duration) / 1000000.0), needupdate);
}
