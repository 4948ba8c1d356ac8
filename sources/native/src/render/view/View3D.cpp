/*
 * Places a textured mesh on the canvas and applies the records that move, turn, resize, flip or
 * discard it. handle() only changes state, and render() picks it up on the next frame in a fixed
 * order: layout, texture matrix, projection, then the view's own draw(). The order matters because
 * the texture matrix and the rotation both depend on the laid-out size. BasicView is the plain
 * case that shows its input texture.
 */
#include "render/view/View3D.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <limits>

#include "common/Log.h"
#include "render/shader/ShaderCache.h"

namespace korva::render {

namespace {

// (int)(value), truncated, for values that fit; NaN and out-of-range products give 0 or the
// nearest int32 limit instead of an undefined conversion.
int32_t truncToInt(float value) {
    if (std::isnan(value)) return 0;
    // As a float this constant is 2147483648, the first value that no longer fits, so the
    // comparison must include equality.
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

View3D::View3D(uint32_t id) : id_(id) {
    mesh_.build();
}

View3D::~View3D() = default;

// Both ends count: start 1000 with duration 500 holds 1000 through 1500. If the sum overflows, the
// end is clamped, so a huge duration means the window never closes.
bool View3D::inWindow(int64_t now) const {
    if (startTime_ > now) return false;
    int64_t end = 0;
    if (__builtin_add_overflow(startTime_, duration_, &end)) {
        end = duration_ > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return end >= now;
}

int32_t View3D::render(int32_t width, int32_t height, int64_t now) {
    // The laid-out size is stored before onLayout() runs, so overrides can read it. Later calls
    // with another width or height change nothing until a layout is requested.
    if (layoutState_ == kNeedsLayout) {
        laidOutWidth_ = truncToInt(float(width) * size_[0]);
        laidOutHeight_ = truncToInt(float(height) * size_[1]);
        onLayout();
        layoutState_ = kLaidOut;
    }
    if (drawMode_ != kDrawAll) return 0;
    // The flag stays set until updateTextureMatrix() succeeds, so a view without a picture size
    // yet tries again each frame.
    if (textureMatrixPending_) textureMatrixPending_ = !updateTextureMatrix();
    updateMatrix();
    glDisable(GL_BLEND);
    const int32_t result = draw(now);
    // draw() may turn blending on; switching it off here keeps that from reaching the next view.
    glDisable(GL_BLEND);
    return result;
}

void View3D::updateMatrix() {
    const float depth = mesh_.depth;
    projection_.perspective(1.0f, -depth, 0.1f, 100.0f);
    projection_.translate(position_[0] + offset_[0], position_[1] + offset_[1], position_[2] + offset_[2]);
    if (rotationAxis_ && angle_ != 0.0f) {
        // A pending reset drops angle and axis, and this frame is drawn without rotation.
        if (rotationReset_) {
            rotationReset_ = false;
            angle_ = 0.0f;
            rotationAxis_.reset();
        } else {
            // The view's aspect, so that the rotation turns the picture, not the stretched quad.
            const float num = float(laidOutHeight_) * size_[0];
            const float den = float(laidOutWidth_) * size_[1];
            // size_ cancels out: at 1920 x 1080 with size 0.5 x 0.5 the layout is 960 x 540, so r
            // = 270 / 480 = 0.5625, which is 1080 / 1920. A zero on either side falls back to 1,
            // which also keeps 1 / r below finite.
            const float r = (den != 0.0f && num != 0.0f) ? num / den : 1.0f;
            const auto& axis = *rotationAxis_;
            projection_.scale(r, 1.0f, 1.0f);
            projection_.translate(pivot_[0], pivot_[1], depth + pivot_[2]);
            projection_.rotate(angle_, axis[0], axis[1], axis[2]);
            projection_.translate(-pivot_[0], -pivot_[1], -depth - pivot_[2]);
            projection_.scale(1.0f / r, 1.0f, 1.0f);
        }
    }
    projection_.scale(size_[0] * scale_[0], size_[1] * scale_[1], size_[2] * scale_[2]);
}

// The view's own handler goes first, and any answer but kNotHandled is final. Position, rotation
// and size records are consumed here; flip and discard records stay with the caller.
int32_t View3D::handle(RenderOperationPtr& record) {
    if (!record) return OpResult::kUnknownCode;
    const int32_t own = handleOwn(record);
    if (own != OpResult::kNotHandled) return own;
    // A record the view's own handler kept is not applied a second time.
    if (!record) return own;

    switch (record->code()) {
        case OpCode::kSetPosition: {
            const float x = record->get<float>(OpField::Arg(0));
            const float y = record->get<float>(OpField::Arg(1));
            // Maps 0..1 with the origin at the top left to -1..1 with y upwards: (0.25, 0.75)
            // becomes (-0.5, -0.5). The depth position is left alone.
            position_[0] = 2.0f * x - 1.0f;
            position_[1] = 1.0f - 2.0f * y;
            record.reset();
            return OpResult::kApplied;
        }
        case OpCode::kSetRotation:
            angle_ = record->get<float>(OpField::Arg(0));
            rotationAxis_ = std::array<float, 3>{record->get<float>(OpField::Arg(1)), record->get<float>(OpField::Arg(2)), record->get<float>(OpField::Arg(3))};
            record.reset();
            return OpResult::kApplied;
        case OpCode::kSetSize:
            size_ = {record->get<float>(OpField::Arg(0)), record->get<float>(OpField::Arg(1)), record->get<float>(OpField::Arg(2))};
            // The laid-out size derives from size_, so it must be computed again.
            requestLayout();
            record.reset();
            return OpResult::kApplied;
        case OpCode::kFlip:
            scale_[0] = -scale_[0];
            return OpResult::kApplied;
        case OpCode::kDiscardWill:
            layoutState_ = kDiscarded;
            WK_LOG("discard view will  %d \n", int(id_));
            return OpResult::kApplied;
        case OpCode::kDiscard:
            layoutState_ = kDiscarded;
            WK_LOG("discard view %d \n", int(id_));
            return OpResult::kApplied;
        default:
            return OpResult::kUnknownCode;
    }
}

void View3D::setTextureBitmap(std::shared_ptr<DrawBitmap> bitmap) {
    bitmap_ = std::move(bitmap);
    if (!bitmap_) {
        WK_LOG("view setTxt Bitmap null\n");
        return;
    }
    if (!bitmap_->pixels()) WK_LOG("view bitmap ptr null\n");
    // The product is taken in 64 bits, so 65536 x 65536 does not wrap to 0 and pass for an unset
    // size. The first bitmap fixes the size; a later one of another size is kept but only logged.
    if (uint64_t(bitmapWidth_) * bitmapHeight_ == 0) {
        bitmapWidth_ = bitmap_->width();
        bitmapHeight_ = bitmap_->height();
        textureMatrixPending_ = true;
    }
    if (bitmapWidth_ == bitmap_->width() && bitmapHeight_ == bitmap_->height()) return;
    WK_LOG("unmatched data when set Texture Bitmap\n");
}

BasicView::BasicView(uint32_t id, int32_t grid) : View3D(id) {
    mesh_.grid = grid;
    // The base constructor has already built the mesh with its default grid, so it is built again
    // for this one.
    mesh_.build();
}

int32_t BasicView::draw(int64_t) {
    if (!program_) program_ = ShaderCache::instance().get("pBasic");
    if (inputTexture_ == kNoTexture) return 8;
    if (!program_) return -1;
    program_->use();
    // Only the texture coordinates are passed, as aPos; projection_ and the mesh positions are not
    // handed to the program.
    program_->setAttrib("aPos", mesh_.texCoords().data(), 2);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    program_->setUniform1i("uSrc", 0);
    mesh_.draw();
    program_->setAttrib("aPos", nullptr, 2);
    program_->unuse();
    return 0;
}

int32_t BasicView::handleOwn(RenderOperationPtr&) {
    return OpResult::kUnknownCode;
}

}  // namespace korva::render
