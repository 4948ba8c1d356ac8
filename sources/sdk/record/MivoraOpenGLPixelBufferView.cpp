#include "MivoraOpenGLPixelBufferView.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <utility>

#include "ShaderUtilities.h"
#include "common/Log.h"
#include "platform/gl/GlContext.h"
#include "platform/gl/GlLayer.h"
#include "platform/gl/GlTextureCache.h"
#include "platform/media/PixelBuffer.h"

using platform::gl::GlContext;
using platform::gl::GlLayer;
using platform::gl::GlTextureCache;
using platform::gl::GlWorkGuard;
using platform::gl::kTextureNotGlCompatible;
using platform::media::PixelBuffer;

namespace {

constexpr const char kViewThreadLabel[] = "com.mivora.pixbufferview.render";
constexpr int32_t kTextureCacheCreateFailed = -6660;

constexpr const char kVertexShader[] =
    "attribute vec4 position; attribute mediump vec4 texturecoordinate; varying mediump vec2 coordinate; void "
    "main() { gl_Position = position; coordinate = texturecoordinate.xy; }";
constexpr const char kFragmentShader[] =
    "varying highp vec2 coordinate; uniform sampler2D videoframe; void main() { gl_FragColor = "
    "texture2D(videoframe, coordinate); }";

enum { kAttribVertex = 0, kAttribTexCoord = 1 };

}  // namespace

std::shared_ptr<MivoraOpenGLPixelBufferView> MivoraOpenGLPixelBufferView::create(platform::ui::Rect frame) {
    std::shared_ptr<MivoraOpenGLPixelBufferView> view(new MivoraOpenGLPixelBufferView(frame));
    view->storeLayout();
    view->thread_ = std::make_unique<platform::dispatch::RunLoopThread>(kViewThreadLabel);
    MivoraOpenGLPixelBufferView* self = view.get();
    view->thread_->perform(platform::gl::inGlWork([self] { self->setupContext(); }), false);
    return view;
}

MivoraOpenGLPixelBufferView::MivoraOpenGLPixelBufferView(platform::ui::Rect frame) : View(frame) {}

MivoraOpenGLPixelBufferView::~MivoraOpenGLPixelBufferView() {
    destroy();
    if (threadLeft_) (void)thread_.release();  // the thread and its loop stay until the process ends
    WK_LOG("~~~~%s", __func__);
}

void MivoraOpenGLPixelBufferView::layoutSubviews() { storeLayout(); }

void MivoraOpenGLPixelBufferView::storeLayout() {
    const platform::ui::Rect b = bounds();
    const double scale = contentScaleFactor();
    const double w = std::round(b.size.width * scale);
    const double h = std::round(b.size.height * scale);
    std::lock_guard<std::mutex> lock(layoutMutex_);
    viewBounds_ = b;
    if (layer_ && layer_->width() == w && layer_->height() == h) return;
    // GlLayer::create refuses sizes outside 1..16384 (a zero-size view has no layer).
    const bool usable = std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w <= 16384 && h <= 16384;
    layer_ = usable ? GlLayer::create(int(w), int(h)) : nullptr;
}

std::shared_ptr<GlLayer> MivoraOpenGLPixelBufferView::layer() const {
    std::lock_guard<std::mutex> lock(layoutMutex_);
    return layer_;
}

void MivoraOpenGLPixelBufferView::setInitializeSeamForTesting(std::function<void()> seam) {
    std::lock_guard<std::mutex> lock(layoutMutex_);
    initializeSeam_ = std::move(seam);
}

void MivoraOpenGLPixelBufferView::waitForQueuedWorkForTesting() {
    if (destroyed_ || !thread_) return;
    thread_->perform([] {}, true);
}

void MivoraOpenGLPixelBufferView::setupContext() {
    context_ = GlContext::create();
    GlContext::clearCurrent();
    if (!context_ || !context_->makeCurrent()) WK_LOGE("Problem with OpenGL context");
}

void MivoraOpenGLPixelBufferView::displayPixelBuffer(std::shared_ptr<PixelBuffer> buffer) {
    if (destroyed_) return;
    if (!buffer) {
        thread_->perform([] { WK_LOGE("NULL pixel buffer"); }, false);
        return;
    }
    // Only the newest picture waits: one that is superseded before its drawing goes back to its
    // pool at once (outside the lock), so a display that falls behind never holds the renderer's
    // buffers, and one drawing is queued for whatever is pending when it runs.
    std::shared_ptr<PixelBuffer> superseded;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        superseded = std::exchange(pendingBuffer_, std::move(buffer));
        if (drawQueued_) return;
        drawQueued_ = true;
    }
    thread_->perform(platform::gl::inGlWork([this] { drawPending(); }), false);
}

void MivoraOpenGLPixelBufferView::drawPending() {
    std::shared_ptr<PixelBuffer> buffer;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        buffer = std::move(pendingBuffer_);
        pendingBuffer_.reset();
        drawQueued_ = false;
    }
    if (buffer) draw(*buffer);
}

void MivoraOpenGLPixelBufferView::flushPixelBufferCache() {
    if (destroyed_) return;
    thread_->perform(platform::gl::inGlWork([this] {
                         if (textureCache_) {
                             GlWorkGuard gl;
                             textureCache_->flush();
                         }
                         ++flushes_;
                     }),
                     false);
}

void MivoraOpenGLPixelBufferView::waitForQueuedWork() {
    if (destroyed_) return;
    thread_->perform([] {}, true);
}

void MivoraOpenGLPixelBufferView::reset() {
    if (destroyed_) return;
    thread_->perform(platform::gl::inGlWork([this] { releaseBuffers(); }), false);
}

void MivoraOpenGLPixelBufferView::destroy() {
    {
        std::lock_guard<std::mutex> lock(destroyMutex_);
        if (destroyed_) return;
        destroyed_ = true;
    }
    if (!thread_) return;
    // The view's thread ends inside the GL exit gate (see GlThreadJoin). Once the process is
    // exiting, a thread other than the exiting one leaves it in its loop until the process ends,
    // once the block under way is over (the rest is GL work, skipped); the GL objects and the
    // context go with the process.
    platform::gl::GlThreadJoin ending;
    if (!ending.mayJoin()) {
        threadLeft_ = true;
        thread_->perform([] {}, true);
        return;
    }
    thread_->perform(platform::gl::inGlWork([this] {
                         {
                             std::lock_guard<std::mutex> lock(pendingMutex_);
                             pendingBuffer_.reset();
                         }
                         releaseBuffers();
                         GlContext::clearCurrent();
                         context_.reset();
                     }),
                     false);
    thread_->stop();
}

bool MivoraOpenGLPixelBufferView::initializeBuffers() {
    std::shared_ptr<GlLayer> layer;
    {
        std::lock_guard<std::mutex> lock(layoutMutex_);
        layer = layer_;
    }
    if (!layer) return false;  // a zero-size view

    bool ok = false;
    do {
        glDisable(GL_DEPTH_TEST);
        glGenFramebuffers(1, &frameBuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
        glGenRenderbuffers(1, &colorBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
        if (!layer->allocateStorage()) break;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &renderbufferWidth_);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &renderbufferHeight_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            WK_LOGE("Failure with framebuffer generation");
            break;
        }
        textureCache_ = GlTextureCache::create();
        if (!textureCache_) {
            WK_LOGE("Error at CVOpenGLESTextureCacheCreate %d", int(kTextureCacheCreateFailed));
            break;
        }
        const GLchar* attribNames[] = {"position", "texturecoordinate"};
        const GLint attribLocations[] = {kAttribVertex, kAttribTexCoord};
        GLuint program = 0;
        if (!glueCreateProgram(kVertexShader, kFragmentShader, 2, attribNames, attribLocations, 0, nullptr, nullptr,
                               &program)) {
            WK_LOGE("Error creating the program");
            break;
        }
        program_ = program;
        glUseProgram(program_);
        frameUniform_ = glueGetUniformLocation(program_, "videoframe");
        drawnLayer_ = layer;
        ok = true;
    } while (false);
    if (!ok) releaseBuffers();  // nothing half-made stays behind
    return ok;
}

void MivoraOpenGLPixelBufferView::releaseBuffers() {
    GlWorkGuard gl;
    if (!gl) return;
    if (!context_ || (!context_->isCurrent() && !context_->makeCurrent())) {
        WK_LOGE("Problem with OpenGL context");
        return;
    }
    if (frameBuffer_) {
        glDeleteFramebuffers(1, &frameBuffer_);
        frameBuffer_ = 0;
    }
    if (colorBuffer_) {
        glDeleteRenderbuffers(1, &colorBuffer_);
        colorBuffer_ = 0;
    }
    if (program_) {
        glDeleteProgram(program_);
        program_ = 0;
    }
    textureCache_.reset();
    drawnLayer_.reset();
    renderbufferWidth_ = 0;
    renderbufferHeight_ = 0;
}

void MivoraOpenGLPixelBufferView::draw(const PixelBuffer& buffer) {
    if (!context_ || (!context_->isCurrent() && !context_->makeCurrent())) {
        WK_LOGE("Problem with OpenGL context");
        return;
    }
    platform::ui::Rect bounds;
    std::shared_ptr<GlLayer> layer;
    std::function<void()> seam;
    {
        std::lock_guard<std::mutex> lock(layoutMutex_);
        bounds = viewBounds_;
        layer = layer_;
        seam = initializeSeam_;
    }
    // The seam runs before the GL work: a view held there holds up no other thread's GL work.
    if (seam && (frameBuffer_ == 0 || drawnLayer_ != layer)) seam();
    // One stretch of GL work, from the upload to the read-back of the layer (see GlWorkGuard):
    // the recorder's render thread draws in another context meanwhile.
    GlWorkGuard gl;
    if (!gl) return;
    // A new pixel size since the objects were made: make them again for the new layer.
    if (frameBuffer_ != 0 && drawnLayer_ != layer) releaseBuffers();
    if (frameBuffer_ == 0 && !initializeBuffers()) {
        WK_LOGE("Problem initializing OpenGL buffers.");
        return;
    }

    GlTextureCache::Texture texture;
    if (buffer.pixelFormat() == platform::media::kPixelFormatBGRA) texture = textureCache_->textureFromImage(buffer, 0);
    if (!texture) {
        WK_LOGE("CVOpenGLESTextureCacheCreateTextureFromImage failed (error: %d)", int(kTextureNotGlCompatible));
        return;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer_);
    glViewport(0, 0, renderbufferWidth_, renderbufferHeight_);
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(texture.target(), texture.name());
    glUniform1i(frameUniform_, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    static const GLfloat squareVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    glVertexAttribPointer(kAttribVertex, 2, GL_FLOAT, GL_FALSE, 0, squareVertices);
    glEnableVertexAttribArray(kAttribVertex);

    // Aspect fill: the picture covers the view and the excess on one axis is cropped.
    const float viewWidth = float(bounds.size.width);
    const float viewHeight = float(bounds.size.height);
    const float sx = viewWidth / float(buffer.width());
    const float sy = viewHeight / float(buffer.height());
    float sw = 1.0f;
    float sh = 1.0f;
    if (sy > sx)
        sw = viewWidth / (float(buffer.width()) * sy);
    else
        sh = viewHeight / (float(buffer.height()) * sx);
    const GLfloat textureVertices[] = {
        (1.0f - sw) / 2.0f, (1.0f - sh) / 2.0f, (1.0f + sw) / 2.0f, (1.0f - sh) / 2.0f,
        (1.0f - sw) / 2.0f, (1.0f + sh) / 2.0f, (1.0f + sw) / 2.0f, (1.0f + sh) / 2.0f,
    };
    glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 0, textureVertices);
    glEnableVertexAttribArray(kAttribTexCoord);

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The texture coordinates live on this stack frame: no array stays enabled pointing at them.
    glDisableVertexAttribArray(kAttribVertex);
    glDisableVertexAttribArray(kAttribTexCoord);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    drawnLayer_->present();
    glBindTexture(texture.target(), 0);
}
