/*
 * Builds each frame of a canvas from queued operations, views, animations and picture passes.
 * prepare() drains the operations through handle() and dispatch(), lets waiting views join their
 * lists and steps the animations; draw() then renders the underlay views into the scene, runs the
 * scene through the hook and the chain of passes, and puts the overlay views on top. The passes
 * are owned by their own slots, while chain_ holds plain pointers to them, so sortProcesses() must
 * follow every change of a slot before the chain is used again. ids_ holds views weakly and keeps
 * none alive.
 */
#include "render/Canvas.h"

#include <GLES2/gl2.h>

#include <array>

#include "common/Log.h"
#include "render/FramesAnimation.h"
#include "render/GlCheck.h"
#include "render/OperationRouting.h"
#include "render/ParticleAnimation.h"

namespace korva::render {

namespace {

// A copy of a record that carries only plain fields (so one operation can reach several
// layers); null when the record owns members, which cannot be copied.
RenderOperationPtr clonePlain(const RenderOperation& record) {
    // The caller must be ready for null and then use the original record.
    if (record.memberCount() != 0) return nullptr;
    RenderOperationPtr copy = RenderOperation::create(record.code(), record.time());
    std::array<uint8_t, RenderOperation::kSize> bytes{};
    std::memcpy(bytes.data(), record.bytes(), bytes.size());
    // The whole byte area is written at once, so each plain field keeps its offset.
    copy->set(0, bytes);
    return copy;
}

// addAnimation() uses the result without a null test, so every code that dispatch() sends there
// needs a case here.
std::shared_ptr<Animation> makeAnimation(uint32_t code, RenderOperation& record) {
    switch (code) {
        case OpCode::kTransAnimation: return std::make_shared<TransAnimation>(record);
        case OpCode::kScaleAnimation: return std::make_shared<ScaleAnimation>(record);
        case OpCode::kRotateAnimation: return std::make_shared<RotateAnimation>(record);
        case OpCode::kFramesAnimation: return std::make_shared<FramesAnimation>(record);
        case OpCode::kParticleAnimation: return std::make_shared<ParticleAnimation>(record);
        case OpCode::kAlphaAnimation: return std::make_shared<AlphaAnimation>(record);
        case OpCode::kDelAnimation: return std::make_shared<DelAnimation>(record);
        case OpCode::kDisplayAnimation: return std::make_shared<DisplayAnimation>(record);
        default: return nullptr;
    }
}

}  // namespace

Canvas::Canvas() : Canvas(ViewFactory::standard()) {}

Canvas::Canvas(ViewFactory factory)
    : factory_(std::move(factory)),
      defaultView_(std::make_unique<BasicView>(0, 1)),
      engine_(std::make_unique<AnimEngineSync>()) {}

Canvas::~Canvas() {
    // Passes and queued operations go first, while the engine and the view lists still exist.
    del_all();
    if (output_) output_->release();
    output_.reset();
    engine_->stop();
    // Animations hold their views weakly, so the engine can go before the lists.
    engine_.reset();
    defaultView_.reset();
    // Views created but never drawn go with the lists.
    pendingUnder_.takeAll();
    pendingOverlay_.takeAll();
    under_.clear();
    overlay_.clear();
    ids_.clear();
    hook_ = nullptr;
    // The collector (a member) deletes the scene target after this body.
}

// This is the size of the scene; onChange() sets the size of the display. draw() can skip the
// off-screen scene only when the two are equal.
void Canvas::setSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
}

void Canvas::onChange(int32_t width, int32_t height) {
    displayWidth_ = width;
    displayHeight_ = height;
    // Needs a current GL context, unlike setSize().
    glViewport(0, 0, width, height);
    checkGlError("glViewport");
}

void Canvas::startAnimations() {
    // Until this call the engine's request() does nothing, and added animations wait in its queue.
    engine_->start();
}

void Canvas::setMvStreams(uint32_t first, uint32_t second, uint32_t third) {
    // The position matters: mvIds_[k] is the stream of layer mv_[k].
    mvIds_ = {first, second, third};
}

// ---------------------------------------------------------------------------------------------
// Views and the id map

std::shared_ptr<View3D> Canvas::findView(uint32_t id) const {
    auto it = ids_.find(id);
    // Null also when the id is known but its view has been destroyed.
    return it == ids_.end() ? nullptr : it->second.lock();
}

bool Canvas::registerView(uint32_t id, const std::shared_ptr<View3D>& view) {
    // Id 0 is anonymous. A refused view can still be drawn by its holder; it just cannot be found
    // by id.
    if (id == 0 || !view) return false;
    auto [it, inserted] = ids_.try_emplace(id, view);
    if (!inserted) {
        // A living view keeps its id against a later one; an expired entry is taken over.
        if (!it->second.expired()) return false;
        it->second = view;
    }
    // Views held by passes leave expired entries behind; sweep them now and then, so the map
    // stays as large as the living views (amortised: a sweep at most every time the map doubles).
    if (ids_.size() >= 64 && ids_.size() >= 2 * idsSwept_) {
        std::erase_if(ids_, [](const auto& entry) { return entry.second.expired(); });
        // With 64 entries of which 40 are alive, the next sweep comes at 80 entries.
        idsSwept_ = ids_.size();
    }
    return true;
}

void Canvas::unregisterView(const View3D& view) {
    auto it = ids_.find(view.id());
    if (it == ids_.end()) return;
    std::shared_ptr<View3D> registered = it->second.lock();
    // A view whose id was refused at registration must not remove the entry of the living view
    // that holds it, so the pointer is compared too.
    if (!registered || registered.get() == &view) ids_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Routing and dispatch

int32_t Canvas::handle(RenderOperationPtr& record) {
    // The record goes on by reference: whoever consumes it moves it out and leaves null here.
    return routeOperation(
        record, [this](uint32_t id) { return findView(id); },
        [this](RenderOperationPtr& r) { return dispatch(r); });
}

// The result is not a plain success flag: createView() and a successful addAnimation() both answer
// kNotHandled after doing their work.
int32_t Canvas::dispatch(RenderOperationPtr& record) {
    if (!record) return OpResult::kUnknownCode;
    switch (record->code()) {
        case OpCode::kCreateCamView:
        case OpCode::kCreatePlayerView:
        case OpCode::kCreateParticleView:
            return createView(record);
        case OpCode::kImageGif:
            return addImageGif(record);
        case OpCode::kTransAnimation:
        case OpCode::kScaleAnimation:
        case OpCode::kRotateAnimation:
        case OpCode::kFramesAnimation:
        case OpCode::kParticleAnimation:
        case OpCode::kAlphaAnimation:
        case OpCode::kDelAnimation:
        case OpCode::kDisplayAnimation:
            return addAnimation(record);
        case OpCode::kCancelAnimation:
            // For this code the target field carries an animation id, not a view id.
            engine_->cancel(record->targetId());
            return OpResult::kNotHandled;
        case OpCode::kMvLayer:
            return addMvLayer(record);
        case OpCode::kImagePass:
            return addImagePass(record);
        case OpCode::kFilterPass:
        case OpCode::kFilter:
            return setFilter(record);
        case OpCode::kEffectPass:
            return addEffect(record);
        case OpCode::kDeleteAll: {
            // The record is moved out first, so the caller finds null, and the completion function
            // runs only once everything has been cleared. An empty function is skipped.
            RenderOperationPtr taken = std::move(record);
            del_all();
            if (auto done = taken->take<std::function<void()>>(OpField::kCompletion)) done();
            return OpResult::kApplied;
        }
        case OpCode::kClearMv: {
            RenderOperationPtr taken = std::move(record);
            clearMv();
            if (auto done = taken->take<std::function<void()>>(OpField::kCompletion)) done();
            WK_LOG("canvas clear mv completed\n");
            return OpResult::kApplied;
        }
        case OpCode::kRemoveImagePass:
            // Without an image pass the pointer is null, and only the chain is rebuilt.
            removeProcess(imagePass_.get());
            return OpResult::kNotHandled;
        case OpCode::kMvStream:
            return toMvStream(record);
        default:
            return OpResult::kUnknownCode;
    }
}

int32_t Canvas::createView(RenderOperationPtr& record) {
    const uint32_t code = record->code();
    const uint32_t id = record->objectId();
    WK_LOG("add view animation %d\n", int(id));
    // dispatch() sends three codes here, so the last branch stands for the particle view. The
    // reference avoids copying the factory function, which may be empty.
    const ViewFactory::MakeView& make = code == OpCode::kCreateCamView      ? factory_.camView
                                        : code == OpCode::kCreatePlayerView ? factory_.playerView
                                                                            : factory_.particleView;
    std::shared_ptr<View3D> view = make ? make(id) : nullptr;
    if (!view) {
        WK_LOG("no view made for code 0x%x id %d\n", code, int(id));
        return OpResult::kNotHandled;
    }
    // Registered at once, so later operations of the same frame find the view by id, although it
    // joins its draw list only in the next prepare().
    registerView(id, view);
    if (view->isUnderlay()) {
        pendingUnder_.push(std::move(view));
    } else {
        pendingOverlay_.push(std::move(view));
    }
    return OpResult::kNotHandled;
}

int32_t Canvas::addImageGif(RenderOperationPtr& record) {
    WK_LOG("add image gif config\n");
    if (!imageGif_) {
        WK_LOG("add image gif create bmp process %d * %d\n", width_, height_);
        imageGif_ = std::make_unique<BmpProcess>(displayWidth_, displayHeight_);
    }
    const uint32_t id = record->objectId();
    // Id 0 creates no view; the record then goes to the pass as it came.
    if (id != 0) {
        if (std::shared_ptr<View3D> view = factory_.imageView ? factory_.imageView(id) : nullptr) {
            registerView(id, view);
            // The record now holds the strong reference and carries it to the pass; the id map
            // keeps a weak one.
            record->emplace<std::shared_ptr<View3D>>(OpField::kViewSlot, std::move(view));
            WK_LOG("add image gif create view\n");
        }
    }
    imageGif_->handle(record);
    if (imageGif_->alive()) {
        sortProcesses();
        WK_LOG("add image gif sort process %d \n", int(chainCount_));
    } else {
        // The pass is freed before the chain is rebuilt, so that chain_ does not keep a pointer to
        // it.
        imageGif_.reset();
        WK_LOG("add image gif delete process\n");
        sortProcesses();
        WK_LOG("add image gif sort process %d \n", int(chainCount_));
    }
    return OpResult::kApplied;
}

int32_t Canvas::addAnimation(RenderOperationPtr& record) {
    // Taken in every case, so the record is used up even when the target view is unknown.
    RenderOperationPtr taken = std::move(record);
    const uint32_t code = taken->code();
    const uint32_t target = taken->targetId();
    WK_LOG("gif find v name %d\n", int(target));
    std::shared_ptr<View3D> view = findView(target);
    int32_t result = OpResult::kNoView;
    if (view) {
        std::shared_ptr<Animation> animation = makeAnimation(code, *taken);
        // Read before the pointer is moved into the engine below.
        const uint32_t id = animation->id();
        // When a living animation holds the id, this one still runs, but cancel() cannot reach it.
        if (id != 0) engine_->registerId(id, animation);
        // The view must be set before add(): onAttach() is called there, and a step without a view
        // ends the animation.
        animation->setView(view);
        engine_->add(std::move(animation));
        WK_LOG("gif attach to engine %d\n", int(id));
        result = OpResult::kNotHandled;
    }
    if (code == OpCode::kFramesAnimation) WK_LOG("add gif animation %d\n", result);
    return result;
}

int32_t Canvas::addMvLayer(RenderOperationPtr& record) {
    const uint32_t stream = record->get<uint32_t>(OpField::kArgs);
    int32_t result = OpResult::kNotHandled;
    // Goes through the slots in order and makes each missing layer it reaches, whether or not its
    // stream matches; only a matching layer gets the record. The loop stops when the record has
    // been consumed, a layer answers kApplied or no layer can be made.
    for (size_t k = 0; k < kMvLayers && record; ++k) {
        if (!mv_[k]) {
            if (!factory_.mvLayer || !(mv_[k] = factory_.mvLayer())) {
                WK_LOG("no MV layer made for stream %u\n", stream);
                break;
            }
            sortProcesses();
        }
        if (stream == mvIds_[k]) result = mv_[k]->handle(record);
        if (!mv_[k]->alive()) {
            // The layer may have ended while handling the record; its slot is emptied and can be
            // filled again by a later operation.
            mv_[k].reset();
            sortProcesses();
        }
        if (result == OpResult::kApplied) break;
    }
    return result;
}

int32_t Canvas::addImagePass(RenderOperationPtr& record) {
    if (!imagePass_) {
        imagePass_ = std::make_unique<PProcess<ImageView, false>>();
        // A new pass enters the chain before it handles its first record.
        sortProcesses();
    }
    const uint32_t id = record->objectId();
    if (id != 0) {
        if (std::shared_ptr<View3D> view = factory_.imageView ? factory_.imageView(id) : nullptr) {
            registerView(id, view);
            record->emplace<std::shared_ptr<View3D>>(OpField::kViewSlot, std::move(view));
        } else {
            WK_LOG("no image view made for id %d\n", int(id));
        }
    }
    // The record reaches the pass even when no view was made for its id.
    imagePass_->handle(record);
    if (!imagePass_->alive()) {
        imagePass_.reset();
        sortProcesses();
    }
    return OpResult::kApplied;
}

int32_t Canvas::setFilter(RenderOperationPtr& record) {
    if (!filter_) {
        if (factory_.filterPass) filter_ = factory_.filterPass();
        if (!filter_) {
            WK_LOG("no filter pass made\n");
            // The record is left untouched with the caller here.
            return OpResult::kNotHandled;
        }
    }
    const uint32_t id = record->objectId();
    if (id != 0) {
        if (std::shared_ptr<View3D> view = factory_.effectView ? factory_.effectView(id) : nullptr) {
            registerView(id, view);
            record->emplace<std::shared_ptr<View3D>>(OpField::kFilterViewSlot, std::move(view));
        }
    }
    filter_->handle(record);
    if (!filter_->alive()) filter_.reset();
    // One rebuild after handling covers both outcomes: a new filter enters the chain, an ended one
    // leaves it.
    sortProcesses();
    return OpResult::kApplied;
}

int32_t Canvas::addEffect(RenderOperationPtr& record) {
    if (!effect_) effect_ = std::make_unique<PProcess<View3D, false>>();
    const uint32_t id = record->objectId();
    if (id != 0) {
        // The kind selects which effect the factory builds; the id only names the resulting view.
        const uint32_t kind = record->get<uint32_t>(OpField::kEffectKind);
        if (std::shared_ptr<View3D> view = factory_.animatedEffect ? factory_.animatedEffect(kind, id) : nullptr) {
            registerView(id, view);
            record->emplace<std::shared_ptr<View3D>>(OpField::kEffectViewSlot, std::move(view));
        } else {
            WK_LOG("no effect view made for kind %u id %d\n", kind, int(id));
        }
    }
    effect_->handle(record);
    if (!effect_->alive()) effect_.reset();
    sortProcesses();
    return OpResult::kApplied;
}

int32_t Canvas::toMvStream(RenderOperationPtr& record) {
    const uint32_t stream = record->get<uint32_t>(OpField::kArgs);
    // The matches are collected first, because the loop below must know which one is last and may
    // empty slots on its way.
    std::array<size_t, kMvLayers> matches{};
    size_t count = 0;
    for (size_t k = 0; k < kMvLayers; ++k) {
        // Unlike addMvLayer(), this makes no layer: a stream without one is passed over.
        if (mv_[k] && mvIds_[k] == stream) matches[count++] = k;
    }
    for (size_t i = 0; i < count; ++i) {
        Process* layer = mv_[matches[i]].get();
        // Every matching layer gets the operation: copies for all but the last.
        RenderOperationPtr copy = i + 1 < count && record ? clonePlain(*record) : nullptr;
        // With two matches the first gets a copy and the second the original. A record that owns
        // members has no copy, so the original is offered to each match in turn for as long as
        // nobody has taken it.
        RenderOperationPtr& given = copy ? copy : record;
        if (given) layer->handle(given);
        if (!layer->alive()) {
            mv_[matches[i]].reset();
            sortProcesses();
        }
    }
    return OpResult::kNotHandled;
}

// ---------------------------------------------------------------------------------------------
// Passes

void Canvas::sortProcesses() {
    // Rebuilt from nothing each time. The list below fixes the order in which the picture passes
    // through: effect, filter, image/gif, image, then the MV layers.
    chainCount_ = 0;
    for (Process* p : {effect_.get(), filter_.get(), imageGif_.get(), imagePass_.get(), mv_[0].get(), mv_[1].get(),
                       mv_[2].get()}) {
        if (p) chain_[chainCount_++] = p;
    }
}

void Canvas::removeProcess(Process* process) {
    if (process) {
        for (std::unique_ptr<Process>* slot : {&effect_, &filter_, &imageGif_, &imagePass_, &mv_[0], &mv_[1], &mv_[2]}) {
            // After this the caller's pointer is dead and must not be used again.
            if (slot->get() == process) slot->reset();
        }
    }
    sortProcesses();
}

void Canvas::del_all() {
    effect_.reset();
    filter_.reset();
    imageGif_.reset();
    imagePass_.reset();
    for (auto& layer : mv_) layer.reset();
    ops_.discard();
    sortProcesses();
    // Overlay views are only marked; the next drawList() removes them and their ids. The underlay
    // views stay.
    for (const auto& view : overlay_) view->discard();
}

// Narrower than del_all(): the image/gif pass and all views stay.
void Canvas::clearMv() {
    filter_.reset();
    imagePass_.reset();
    effect_.reset();
    for (auto& layer : mv_) layer.reset();
    ops_.discard();
    sortProcesses();
}

// ---------------------------------------------------------------------------------------------
// Frames

void Canvas::drawList(std::list<std::shared_ptr<View3D>>& list, int32_t width, int32_t height, int64_t now) {
    for (auto it = list.begin(); it != list.end();) {
        View3D& view = **it;
        // The flag is tested before and after drawing, since a view can discard itself while it
        // renders; it then leaves in the same frame.
        if (!view.isDiscarded()) view.render(width, height, now);
        if (view.isDiscarded()) {
            // Must come before the erase, which may destroy the view behind this reference.
            unregisterView(view);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void Canvas::runChain(uint32_t texture, int64_t now) {
    // With no pass, the default view draws the texture as it is.
    if (chainCount_ == 0) {
        defaultView_->setInputTexture(texture);
        defaultView_->render(displayWidth_, displayHeight_, now);
        return;
    }
    size_t i = 0;
    while (i < chainCount_) {
        // Every pass but the last renders to a texture that feeds the next. With effect and
        // filter, the effect turns the scene into a new texture and the filter draws that one for
        // display.
        Process* p = chain_[i];
        // Worked out before a dead pass is removed, because the removal changes chainCount_.
        const bool last = i + 1 == chainCount_;
        if (!p->alive()) {
            // The rebuilt chain holds the next pass at this position.
            removeProcess(p);
            if (last) return;  // nothing from the chain is shown in this frame
            continue;
        }
        if (last) {
            p->render(texture, width_, height_, now);
            return;
        }
        // Starts as the input, so a pass that leaves it alone hands its input on.
        uint32_t out = texture;
        p->renderChain(texture, width_, height_, out, now);
        texture = out;
        ++i;
    }
}

void Canvas::prepare(int64_t now) {
    // Views created by earlier frames join their lists in this one (after this frame's
    // operations); the views this frame's operations create wait for the next frame.
    std::vector<std::shared_ptr<View3D>> joiningUnder;
    // Both pending lists are emptied before the operations run; taking them afterwards would let
    // in views created in this frame.
    std::vector<std::shared_ptr<View3D>> joiningOverlay;
    if (!pendingUnder_.empty()) joiningUnder = pendingUnder_.takeAll();
    if (!pendingOverlay_.empty()) joiningOverlay = pendingOverlay_.takeAll();

    ops_.drain(now, [this](RenderOperationPtr& record) { handle(record); });

    // A new underlay view goes in front and is drawn first, beneath the others; a new overlay view
    // goes to the back and is drawn last, on top. With the depth test off, the list order alone
    // decides what covers what.
    for (auto& view : joiningUnder) under_.push_front(std::move(view));
    for (auto& view : joiningOverlay) overlay_.push_back(std::move(view));

    // Comes after the operations, so an animation added in this frame gets its first step before
    // the drawing, provided the engine is running.
    engine_->request(now);
}

int32_t Canvas::render(int64_t now) {
    prepare(now);
    return draw(now);
}

FrameOutput Canvas::begin(int64_t now, bool mayLayOut) {
    prepare(now);
    FrameOutput out;
    // Asked only after prepare(), since this frame's operations can add or remove passes and
    // views. With a layout, nothing is drawn here.
    if (const std::optional<CameraLayout> layout = mayLayOut ? plainCamera() : std::nullopt) {
        out.kind = FrameOutput::Kind::kLaidOut;
        out.layout = *layout;
        return out;
    }
    // draw() changes the kind only when the picture stays in the scene target.
    draw(now, &out);
    return out;
}

bool Canvas::passesCopyOnly() const {
    // The image/gif pass stays once made: without views it only shows its input.
    const auto* images = dynamic_cast<const BmpProcess*>(chainAt(0));
    return chainCount_ == 0 || (chainCount_ == 1 && images && images->views().empty());
}

std::optional<CameraLayout> Canvas::plainCamera() {
    // A single underlay view, nothing over it, no working pass and no scaling: only then does the
    // camera's layout describe the whole frame.
    if (!passesCopyOnly() || !overlay_.empty() || under_.size() != 1 || width_ != displayWidth_ ||
        height_ != displayHeight_) {
        return std::nullopt;
    }
    auto* camera = dynamic_cast<CamView*>(under_.front().get());
    // The camera can still decline, and another kind of view gives no layout.
    return camera ? camera->plainLayout(width_, height_) : std::nullopt;
}

bool Canvas::endWithScene(uint32_t scene, int64_t now) {
    const uint32_t texture = hook_ ? hook_(scene, displayWidth_, displayHeight_) : scene;
    // The hook returned its input, or there is none: nothing is drawn, and false leaves the scene
    // to the caller.
    if (texture == scene) return false;
    // Set again because the hook may have run GL code that changed the state.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, displayWidth_, displayHeight_);
    runChain(texture, now);
    drawList(overlay_, displayWidth_, displayHeight_, now);
    glFinish();
    checkGlError("after draw call");
    return true;
}

int32_t Canvas::draw(int64_t now, FrameOutput* out) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    checkGlError("before draw call");

    // Fetched even when the direct path below is taken, which needs its clear colour.
    RenderTarget& scene = collector_.canvasTarget(width_, height_);
    if (chainCount_ == 0 && !hook_ && width_ == displayWidth_ && height_ == displayHeight_) {
        // No pass between the scene and the display: the scene is drawn straight into the bound
        // framebuffer, as the off-screen target would have been (cleared alike), saving a
        // full-size copy per frame.
        glViewport(0, 0, width_, height_);
        // The colour is packed as 0xRRGGBB: 0xFF8000 gives red 1.0, green about 0.5 and blue 0,
        // with alpha fixed at 1.
        const uint32_t c = scene.clearColor();
        glClearColor(float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawList(under_, width_, height_, now);
    } else {
        scene.bind(true);
        drawList(under_, width_, height_, now);
        scene.unbind();
        uint32_t texture = scene.texture();
        // The hook may answer with a texture of its own, which then replaces the scene for the
        // passes.
        if (hook_) texture = hook_(texture, displayWidth_, displayHeight_);
        // Unbound once more, as the hook is free to bind framebuffers during its work.
        scene.unbind();
        if (out && texture == scene.texture() && passesCopyOnly() && overlay_.empty() && width_ == displayWidth_ &&
            height_ == displayHeight_) {
            // The display would get a copy of the scene: the caller reads the scene instead.
            out->kind = FrameOutput::Kind::kInScene;
            out->framebuffer = scene.framebuffer();
            glFinish();
            checkGlError("after draw call");
            return int32_t(under_.size());
        }
        runChain(texture, now);
    }
    // Drawn after the chain, so no pass changes the overlay views.
    drawList(overlay_, displayWidth_, displayHeight_, now);

    // Waits until the GPU is done, so the caller can read the finished picture straight away.
    glFinish();
    checkGlError("after draw call");
    // Counted after drawing, so views discarded in this frame are no longer included.
    return int32_t(under_.size());
}

uint32_t Canvas::renderToTexture(int64_t now) {
    if (!output_) {
        output_ = std::make_unique<RenderTarget>();
        // A negative size becomes 0 first; converted directly, -1 would turn into 4294967295.
        output_->init(width_ > 0 ? uint32_t(width_) : 0u, height_ > 0 ? uint32_t(height_) : 0u);
    }
    glViewport(0, 0, displayWidth_, displayHeight_);
    output_->bind(true);
    render(now);
    output_->unbind();
    return output_->texture();
}

}  // namespace korva::render
