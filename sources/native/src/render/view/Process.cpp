/*
 * Draws passes that turn an input texture into a picture by running their views over it. render()
 * draws into whatever framebuffer is bound, and chainInto() wraps the same call in bind and unbind
 * of the pass's own target, so one drawing routine serves both uses. The handlers fill the view
 * lists that render() walks. They leave a record with another code untouched and move a matching
 * one out of the caller's pointer, so the caller's pointer is null afterwards.
 */
#include "render/view/Process.h"

#include <GLES2/gl2.h>

#include "common/Log.h"

namespace korva::render {

Process::Process() = default;

Process::~Process() = default;

// The framebuffer name decides whether the target is ready, so a target whose init failed is
// initialised again on the next call. Once it exists, width and height are ignored and the target
// keeps its first size.
RenderTarget& Process::ensureTarget(int32_t width, int32_t height) {
    if (!target_) target_ = std::make_unique<RenderTarget>();
    if (target_->framebuffer() == 0) {
        // A negative size becomes 0 before the unsigned conversion; otherwise -1 would ask for
        // 4294967295 pixels.
        target_->init(width > 0 ? uint32_t(width) : 0u, height > 0 ? uint32_t(height) : 0u);
    }
    return *target_;
}

// render() is virtual, so each pass's own drawing lands in the target between bind and unbind. The
// texture is reported even when render() returns an error, so callers must look at the result as
// well.
int32_t Process::chainInto(bool clear, uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture,
                           int64_t now) {
    RenderTarget& t = ensureTarget(width, height);
    t.bind(clear);
    const int32_t result = render(texture, width, height, now);
    t.unbind();
    outTexture = t.texture();
    return result;
}

// The pass's result is dropped here; only renderChain() passes it on.
uint32_t Process::renderToTexture(uint32_t texture, int32_t width, int32_t height, int64_t now) {
    uint32_t out = 0;
    chainInto(true, texture, width, height, out, now);
    return out;
}

int32_t Process::renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now) {
    return chainInto(true, texture, width, height, outTexture, now);
}

// ---------------------------------------------------------------------------------------------
// BmpProcess

BmpProcess::BmpProcess(int32_t width, int32_t height) : width_(width), height_(height), defaultView_(0, 1) {}

// The default view runs first so that the image views land on top of the input. The image views
// use width_ and height_ from the constructor, not the size of this call.
int32_t BmpProcess::render(uint32_t texture, int32_t width, int32_t height, int64_t now) {
    defaultView_.setInputTexture(texture);
    defaultView_.render(width, height, now);
    for (auto it = views_.begin(); it != views_.end();) {
        if ((*it)->isDiscarded()) {
            // The id is read before erase(), which may destroy the view; erase() then returns the
            // next element, so the loop does not advance again.
            const uint32_t id = (*it)->id();
            it = views_.erase(it);
            WK_LOG("image process erase view   %d size %ld\n", int(id), long(views_.size()));
            continue;
        }
        (*it)->render(width_, height_, now);
        ++it;
    }
    return 0;
}

int32_t BmpProcess::handle(RenderOperationPtr& record) {
    if (!record || record->code() != OpCode::kImageGif) return OpResult::kNotHandled;
    RenderOperationPtr taken = std::move(record);
    auto view = taken->take<std::shared_ptr<View3D>>(OpField::kViewSlot);
    // A record without an object id or a view is still consumed and answered as applied, but adds
    // nothing.
    if (taken->objectId() != 0 && view) views_.push_back(std::move(view));
    return OpResult::kApplied;
}

int32_t BmpProcess::renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now) {
    chainInto(true, texture, width, height, outTexture, now);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Animated-effect pass

PProcess<View3D, false>::PProcess() : defaultView_(0, 1) {}

int32_t PProcess<View3D, false>::render(uint32_t texture, int32_t width, int32_t height, int64_t now) {
    if (views_.empty()) {
        defaultView_.setInputTexture(texture);
        return defaultView_.render(width, height, now);
    }
    glClearColor(0.18f, 0.16f, 0.17f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int32_t result = 0;
    bool drawn = false;
    for (const auto& view : views_) {
        // Views outside their window stay in the list for later frames. Discarded ones are only
        // skipped here, so they still count for alive() until a record with object id 0 clears the
        // list.
        if (view->isDiscarded() || !view->inWindow(now)) continue;
        view->setInputTexture(texture);
        result = view->render(width, height, now);
        drawn = true;
    }
    if (!drawn) {
        defaultView_.setInputTexture(texture);
        result = defaultView_.render(width, height, now);
    }
    return result;
}

int32_t PProcess<View3D, false>::handle(RenderOperationPtr& record) {
    if (!record || record->code() != OpCode::kEffectPass) return OpResult::kNotHandled;
    RenderOperationPtr taken = std::move(record);
    // Object id 0 means remove all effects; it is tested before the view slot is read.
    if (taken->objectId() == 0) {
        views_.clear();
        return OpResult::kApplied;  // the record ends here with what it carries
    }
    auto view = taken->take<std::shared_ptr<View3D>>(OpField::kEffectViewSlot);
    if (!view) return OpResult::kNotHandled;  // an effect kind without a view
    // Start and duration are read before handleOwn(), which receives the pointer by reference and
    // may keep the record, leaving nothing to read afterwards.
    const int64_t start = taken->get<int64_t>(OpField::kEffectStart);
    const int64_t duration = taken->get<int64_t>(OpField::kEffectDuration);
    view->handleOwn(taken);
    view->setStartTime(start);
    view->setDuration(duration);
    views_.push_back(std::move(view));
    return OpResult::kApplied;
}

// ---------------------------------------------------------------------------------------------
// Image pass

int32_t PProcess<ImageView, false>::render(uint32_t texture, int32_t width, int32_t height, int64_t now) {
    glClearColor(0.18f, 0.16f, 0.17f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int32_t result = 0;
    for (auto it = views_.begin(); it != views_.end();) {
        if ((*it)->isDiscarded()) {
            it = views_.erase(it);
            continue;
        }
        (*it)->setInputTexture(texture);
        result = (*it)->render(width, height, now);
        ++it;
    }
    return result;
}

int32_t PProcess<ImageView, false>::handle(RenderOperationPtr& record) {
    if (!record || record->code() != OpCode::kImagePass) return OpResult::kNotHandled;
    RenderOperationPtr taken = std::move(record);
    // The view is taken out before the id test, so with id 0 a view that came along is released
    // when this function returns.
    auto view = taken->take<std::shared_ptr<View3D>>(OpField::kViewSlot);
    if (taken->objectId() == 0) {
        views_.clear();
    } else if (view) {
        views_.push_back(std::move(view));
    }
    return OpResult::kApplied;
}

}  // namespace korva::render
