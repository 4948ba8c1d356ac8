/*
 * Passes the calls of a panel on to one canvas, with a fixed answer when canvas_ is empty, and
 * ties the canvas's life to the thread's shader cache through a count of facades. Unsigned sizes
 * are clamped on their way to the canvas. The output calls leave the canvas alone: they work on
 * output_ and the process-wide real-time flag, under the mutex.
 */
#include "render/render.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <limits>

#include "common/Log.h"
#include "render/RenderFlags.h"
#include "render/shader/ShaderCache.h"

using korva::render::Canvas;
using korva::render::RenderOperationPtr;

namespace {

// Facades alive on this thread. Their views keep the programs of the thread's shader cache, so
// the cache is emptied only when the last of them goes.
thread_local int tFacadesOnThread = 0;

// Clamps instead of wrapping to a negative size: 1080 stays 1080, 3000000000 becomes 2147483647.
int32_t toSize(uint32_t v) {
    return int32_t(std::min<uint32_t>(v, uint32_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

KorvaRenderer::KorvaRenderer(uint32_t width, uint32_t height)
    : KorvaRenderer(width, height, korva::render::ViewFactory::standard()) {}

KorvaRenderer::KorvaRenderer(uint32_t width, uint32_t height, korva::render::ViewFactory factory) {
    // Comes before the canvas, because a thread's shader cache picks its "pPreviewBty" variant
    // from the quirk flag once, when the cache is built.
    korva::render::noteRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    canvas_ = std::make_unique<Canvas>(std::move(factory));
    canvas_->setSize(toSize(width), toSize(height));
    ++tFacadesOnThread;
    WK_LOG("render init w %d h %d\n", int(width), int(height));
}

KorvaRenderer::~KorvaRenderer() {
    // The canvas goes while the programs still exist; ShaderCache::get() hands out raw pointers,
    // which clear() leaves dangling.
    canvas_.reset();
    if (--tFacadesOnThread > 0) return;
    // Also brings a count below 0 back to 0, so that later facades on this thread count from a
    // true start.
    tFacadesOnThread = 0;
    korva::render::ShaderCache::instance().clear();
}

int32_t KorvaRenderer::postOperation(RenderOperationPtr& record) {
    if (canvas_) canvas_->post(record);
    return 0;
}

void KorvaRenderer::start() {
    if (canvas_) canvas_->startAnimations();
}

void KorvaRenderer::onChange(uint32_t width, uint32_t height) {
    if (canvas_) canvas_->onChange(toSize(width), toSize(height));
    WK_LOG("render onChange w %d h %d\n", int(width), int(height));
}

int32_t KorvaRenderer::render(int64_t now) {
    return canvas_ ? canvas_->render(now) : -1;
}

uint32_t KorvaRenderer::renderToTexture(int64_t now) {
    return canvas_ ? canvas_->renderToTexture(now) : 0;
}

korva::render::FrameOutput KorvaRenderer::beginFrame(int64_t now, bool mayLayOut) {
    return canvas_ ? canvas_->begin(now, mayLayOut) : korva::render::FrameOutput{};
}

bool KorvaRenderer::endFrameWithScene(uint32_t scene, int64_t now) {
    return canvas_ && canvas_->endWithScene(scene, now);
}

void KorvaRenderer::setTextureCallback(const Canvas::TextureHook& hook) {
    if (canvas_) canvas_->setTextureHook(hook);
}

void KorvaRenderer::setMvStream(uint32_t first, uint32_t second, uint32_t third) {
    if (canvas_) canvas_->setMvStreams(first, second, third);
}

void KorvaRenderer::attachOutput(void* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = target;
    korva::render::setRealTimeOutput(false);
}

void KorvaRenderer::suspendOutput() {
    // output_ is kept here, so attachedOutput() still answers the target after a suspend.
    std::lock_guard<std::mutex> lock(mutex_);
    korva::render::setRealTimeOutput(true);
}

void KorvaRenderer::detachOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = nullptr;
    korva::render::setRealTimeOutput(true);
}

void* KorvaRenderer::attachedOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}
