/*
 * Draws animated stickers that follow a face over a camera picture. The public calls turn their
 * arguments into render operations, stamped with the state's clock, and post them to the renderer
 * the state owns; render() then draws into a texture. setFace depends on two earlier calls:
 * addGif, whose stored package shapes the placement, and setTransforamMatrix, whose matrix maps
 * the face points to the display. Until an invertible matrix has been given, setFace hides the
 * sticker instead of placing it.
 */
#include "panel/FaceMapInterface.h"

#include <unistd.h>

#include "common/Log.h"
#include "panel/StickerRecords.h"
#include "render/view/RecordFields.h"

namespace OpCode = korva::render::OpCode;
using korva::render::RenderOperation;
using korva::render::RenderOperationPtr;

namespace {

// The callers write their payload from byte 28 on, four bytes per value, so a second float goes to
// 32 and a third to 36.
RenderOperationPtr viewRecord(uint32_t code, int64_t time, uint32_t target) {
    RenderOperationPtr r = RenderOperation::create(code, time);
    r->setTargetId(target);
    return r;
}

}  // namespace

// Negative sizes become 0 for the renderer, but the aspect comes from the raw arguments: 720 by
// 1280 gives 0.5625, and height 0 gives 1.0 to avoid the division.
FaceMapInterface::FaceMapInterface(int width, int height) : state_(std::make_unique<State>()) {
    const uint32_t w = width > 0 ? uint32_t(width) : 0, h = height > 0 ? uint32_t(height) : 0;
    state_->render = std::make_unique<KorvaRenderer>(w, h);
    state_->render->start();
    state_->render->onChange(w, h);
    state_->aspect = height != 0 ? float(width) / float(height) : 1.0f;
    RenderOperationPtr create = RenderOperation::create(OpCode::kCreateCamView, state_->clock.now());
    // Sticker ids are used unchanged as object ids beside this one, so a sticker needs a number
    // other than kViewId (98).
    create->setObjectId(State::kViewId);
    state_->render->postOperation(create);
}

// The renderer goes first, while the packages from which its frames records were built still
// exist.
FaceMapInterface::~FaceMapInterface() {
    state_->render.reset();
    state_->stickers.clear();
    state_->clock.stop();
}

// Returns -1 before any state changes, so a failed call leaves a sticker already held under this
// id as it was.
int FaceMapInterface::addGif(int id, const char* dir, long long duration) {
    if (!dir || access(dir, F_OK) != 0) {
        WK_LOG("addgif c_path %s not exist\n", dir ? dir : "null");
        return -1;
    }
    std::unique_ptr<Dongtu> package = readPasterPackageConfig(dir);
    if (!package) return -1;
    // The reference stays valid after the move below, since moving a unique_ptr does not move the
    // object it owns.
    const Dongtu& d = *package;
    state_->stickers[id] = std::move(package);

    KorvaRenderer& render = *state_->render;
    GifStickerViews::Animations previous;
    bool createView = true;
    // For an id added again, the animation ids handed back in previous are cancelled before new
    // ones are posted; 0 means there is none to cancel. The view is created only if gifViews asks
    // for it, and ahead of the records that target it.
    const GifStickerViews::Animations ids = state_->gifViews.add(uint32_t(id), previous, createView);
    if (previous.display) render.postOperation(makeCancelRecord(previous.display, state_->clock.now()));
    if (previous.frames) render.postOperation(makeCancelRecord(previous.frames, state_->clock.now()));
    if (createView) {
        RenderOperationPtr create = RenderOperation::create(OpCode::kImageGif, state_->clock.now());
        create->setObjectId(uint32_t(id));
        render.postOperation(create);
    }
    render.postOperation(
        makeDisplayRecord(uint32_t(id), 0, stickerDisplayEnd(state_->clock.now(), duration), ids.display));
    render.postOperation(
        makeFramesRecord(d, uint32_t(id), state_->clock.now(), 0, 0, 0, 0, 0, false, ids.frames));
    return 0;
}

// Both sides must learn of the deletion: gifViews, which decides whether a later addGif creates a
// view, and the renderer, which holds it.
void FaceMapInterface::deleteGif(int id) {
    state_->gifViews.viewDeleted(uint32_t(id));
    state_->render->postOperation(viewRecord(OpCode::kDiscard, state_->clock.now(), uint32_t(id)));
}

void FaceMapInterface::setPosition(int id, float x, float y) {
    RenderOperationPtr r = viewRecord(OpCode::kSetPosition, state_->clock.now(), uint32_t(id));
    r->set<float>(28, x);
    r->set<float>(32, y);
    r->set<float>(36, 0.0f);
    state_->render->postOperation(r);
}

void FaceMapInterface::setRotate(int id, float angle) {
    RenderOperationPtr r = viewRecord(OpCode::kSetRotation, state_->clock.now(), uint32_t(id));
    r->set<float>(28, angle);
    r->set<float>(32, 0.0f);
    r->set<float>(36, 0.0f);
    r->set<float>(40, 1.0f);
    state_->render->postOperation(r);
}

void FaceMapInterface::setSize(int id, float w, float h) {
    RenderOperationPtr r = viewRecord(OpCode::kSetSize, state_->clock.now(), uint32_t(id));
    r->set<float>(28, w);
    r->set<float>(32, h);
    r->set<float>(36, 1.0f);
    state_->render->postOperation(r);
}

void FaceMapInterface::setTransforamMatrix(float textureAspect, float* matrix) {
    if (!matrix) {
        WK_LOG("face map: null transform refused\n");
        return;
    }
    // Inverted only to learn whether an inverse exists; the result is discarded, and the caller's
    // matrix is posted unchanged below.
    GeomMatrix m;
    for (size_t i = 0; i < 16; ++i) m[i] = matrix[i];
    // A camera transform without an inverse maps the face points nowhere sensible.
    state_->transformUsable = geomInvert(m);
    state_->transform = buildGeomMatrix(matrix, textureAspect, state_->aspect, 0.5f);

    RenderOperationPtr offset = viewRecord(korva::render::ViewOp::kWindowOffset, state_->clock.now(), State::kViewId);
    offset->set<float>(28, textureAspect);
    offset->set<float>(32, 0.5f);
    state_->render->postOperation(offset);
    RenderOperationPtr window = viewRecord(korva::render::ViewOp::kWindowMatrix, state_->clock.now(), State::kViewId);
    // Sixteen floats fill bytes 28 to 91, the last one starting at 88.
    for (size_t i = 0; i < 16; ++i) window->set<float>(28 + 4 * i, matrix[i]);
    state_->render->postOperation(window);
}

void FaceMapInterface::setFace(int id, float* points, int count) {
    if (!points || count < 2 || count % 2 != 0) {
        WK_LOG("face map: face points refused (count %d)\n", count);
        return;
    }
    // At most three points are kept, matching the six floats of facePoints; further ones are
    // ignored. This happens before the lookup, so the points are updated even for an id without a
    // sticker.
    geomMapPoints(state_->transform.data(), points, count, state_->facePoints.data(), 3);
    auto it = state_->stickers.find(id);
    if (it == state_->stickers.end()) return;
    if (!it->second) {
        WK_LOG("FaceMapInterface dongtu null\n");
        return;
    }
    const StickerPlacement s = placeSticker(state_->facePoints, *it->second, state_->aspect);
    if (state_->transformUsable && s.visible()) {
        setPosition(id, s.cx, s.cy);
        setSize(id, s.w, s.h);
        setRotate(id, -s.r);
    } else {
        // Hiding shrinks the view to zero size rather than deleting it, so the next visible
        // placement brings it back without another create operation.
        setPosition(id, 0, 0);
        setSize(id, 0, 0);
        WK_LOG("ll dong tu is out of display region\n");
    }
}

int FaceMapInterface::render(int texture) {
    WK_LOG("face --------------------------------------------------render in %d\n", texture);
    RenderOperationPtr r = viewRecord(korva::render::ViewOp::kCameraTexture, state_->clock.now(), State::kViewId);
    r->set<uint32_t>(28, uint32_t(texture));
    // The texture must be posted before renderToTexture, so that this frame uses it.
    state_->render->postOperation(r);
    const int out = int(state_->render->renderToTexture(state_->clock.now()));
    WK_LOG("face ----------------------------------------------------render out %d\n", out);
    return out;
}

void FaceMapInterface::textureProceed(int texture) {
    RenderOperationPtr r = viewRecord(korva::render::ViewOp::kPreviewFlag, state_->clock.now(), State::kViewId);
    r->set<uint32_t>(28, uint32_t(texture));
    state_->render->postOperation(r);
}
