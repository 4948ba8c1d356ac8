// korva::render::View3D: the base of every drawable of the canvas. A view is a textured grid
// placed, scaled and rotated in a fixed perspective (the plane z = -10 maps one to one onto the
// target), laid out from the size of the target it is drawn into, with a time window, blend
// factors and the common handler of the view-level render operations.
//
// View3DExt is the same base for views that belong to the canvas's overlay list; BasicView is the
// plain textured quad that shows a texture with the program "pBasic".
//
// Virtual operations in slot order: updateTextureMatrix (layout fit), destructors, onLayout,
// draw, two reserved slots, handleOwn, isUnderlay.
//
// Threading: views are created, drawn, handled and destroyed on the render thread only; they hold
// GL objects of that thread's context. Animations write the animated fields on the same thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "render/Matrix4.h"
#include "render/Mesh.h"
#include "render/RenderOperation.h"
#include "render/texture/DrawBitmap.h"

namespace korva::render {

class ShaderProgram;

class View3D {
public:
    /// Input texture value meaning "none".
    static constexpr uint32_t kNoTexture = 0xFFFFFFFFu;
    /// Layout states.
    static constexpr uint32_t kNeedsLayout = 0;
    static constexpr uint32_t kLaidOut = 1;
    static constexpr uint32_t kDiscarded = 2;
    /// Draw-mode flags; the view is drawn only while both are set.
    static constexpr uint32_t kDrawEnabled = 1;
    static constexpr uint32_t kDrawShown = 2;  ///< set and cleared by display animations
    static constexpr uint32_t kDrawAll = 3;

    explicit View3D(uint32_t id);
    virtual ~View3D();
    View3D(const View3D&) = delete;
    View3D& operator=(const View3D&) = delete;

    // --- Virtual operations -------------------------------------------------------------------
    /// Layout fit: recomputes the texture matrix; false = could not yet (asked again next draw).
    virtual bool updateTextureMatrix() { return true; }
    /// Called once after each layout.
    virtual void onLayout() {}
    /// Draws the view with its program into the bound framebuffer.
    virtual int32_t draw(int64_t now) = 0;
    virtual void reserved5() {}
    virtual void reserved6() {}
    /// The view's own operations; 2 hands the record on to the common codes. The handler may move
    /// the record out to keep it.
    virtual int32_t handleOwn(RenderOperationPtr& record) = 0;
    /// True: the view joins the canvas's under list; false: the overlay list.
    virtual bool isUnderlay() const { return true; }

    // --- Entry points -------------------------------------------------------------------------
    /// Lays the view out when needed (laid-out size = target size x view size, truncated), then,
    /// when the draw mode is 3, refreshes the texture matrix if pending, rebuilds the projection
    /// matrix and draws with blending off before and after. Returns the draw's result, or 0 when
    /// the view is hidden.
    int32_t render(int32_t width, int32_t height, int64_t now);
    /// The view's operation entry: its own handler first, then the common codes (position,
    /// rotation, size, flip, discard). 0 applied, 3 unknown code, or the own handler's result.
    int32_t handle(RenderOperationPtr& record);
    /// Rebuilds the projection matrix from position, offset, rotation, size and scale.
    void updateMatrix();
    /// Gives the view a new picture (see the implementation for the logged mismatches).
    void setTextureBitmap(std::shared_ptr<DrawBitmap> bitmap);

    // --- State --------------------------------------------------------------------------------
    uint32_t id() const { return id_; }

    uint32_t drawMode() const { return drawMode_; }
    void setDrawMode(uint32_t mode) { drawMode_ = mode; }
    void setDrawFlag(uint32_t flag, bool on) { drawMode_ = on ? (drawMode_ | flag) : (drawMode_ & ~flag); }

    uint32_t layoutState() const { return layoutState_; }
    bool isDiscarded() const { return layoutState_ == kDiscarded; }
    void discard() { layoutState_ = kDiscarded; }
    /// Asks for a new layout at the next draw, unless the view is discarded.
    void requestLayout() {
        if (layoutState_ != kDiscarded) layoutState_ = kNeedsLayout;
    }

    std::array<float, 3> position() const { return position_; }
    void setPosition(float x, float y, float z) { position_ = {x, y, z}; }
    std::array<float, 3> size() const { return size_; }
    void setSize(float x, float y, float z) { size_ = {x, y, z}; }
    std::array<float, 3> offset() const { return offset_; }
    void setOffset(float x, float y, float z) { offset_ = {x, y, z}; }
    std::array<float, 3> scale() const { return scale_; }
    void setScale(float x, float y, float z) { scale_ = {x, y, z}; }

    const std::optional<std::array<float, 3>>& rotationAxis() const { return rotationAxis_; }
    void setRotationAxis(float x, float y, float z) { rotationAxis_ = std::array<float, 3>{x, y, z}; }
    void clearRotationAxis() { rotationAxis_.reset(); }
    std::array<float, 3> pivot() const { return pivot_; }
    void setPivot(float x, float y, float z) { pivot_ = {x, y, z}; }
    float angle() const { return angle_; }
    void setAngle(float radians) { angle_ = radians; }
    bool rotationReset() const { return rotationReset_; }
    void setRotationReset(bool on) { rotationReset_ = on; }

    float alpha() const { return alpha_; }
    void setAlpha(float a) { alpha_ = a; }
    float extraFactor() const { return extra_; }
    void setExtraFactor(float f) { extra_ = f; }

    int32_t laidOutWidth() const { return laidOutWidth_; }
    int32_t laidOutHeight() const { return laidOutHeight_; }

    const std::shared_ptr<DrawBitmap>& bitmap() const { return bitmap_; }
    uint32_t bitmapWidth() const { return bitmapWidth_; }
    uint32_t bitmapHeight() const { return bitmapHeight_; }
    bool textureMatrixPending() const { return textureMatrixPending_; }
    void setTextureMatrixPending(bool on) { textureMatrixPending_ = on; }

    uint32_t blendSource() const { return blendSource_; }
    uint32_t blendDestination() const { return blendDestination_; }
    void setBlend(uint32_t source, uint32_t destination) {
        blendSource_ = source;
        blendDestination_ = destination;
    }

    int64_t startTime() const { return startTime_; }
    void setStartTime(int64_t t) { startTime_ = t; }
    int64_t duration() const { return duration_; }
    void setDuration(int64_t d) { duration_ = d; }
    /// True when `now` lies in [start, start + duration] (saturating at the ends of int64).
    bool inWindow(int64_t now) const;

    uint32_t inputTexture() const { return inputTexture_; }
    void setInputTexture(uint32_t texture) { inputTexture_ = texture; }

    const Matrix4& projectionMatrix() const { return projection_; }
    Matrix4& textureMatrix() { return textureMatrix_; }
    const Matrix4& textureMatrix() const { return textureMatrix_; }
    Mesh& mesh() { return mesh_; }
    const Mesh& mesh() const { return mesh_; }

protected:
    uint32_t drawMode_ = kDrawAll;
    uint32_t layoutState_ = kNeedsLayout;
    std::array<float, 3> offset_{0, 0, 0};
    std::array<float, 3> scale_{1, 1, 1};
    std::optional<std::array<float, 3>> rotationAxis_;
    std::array<float, 3> pivot_{0, 0, 0};
    Matrix4 projection_;
    Matrix4 textureMatrix_;
    std::array<float, 3> position_{0, 0, 0};
    std::array<float, 3> size_{1, 1, 1};
    float angle_ = 0.0f;
    float alpha_ = 1.0f;
    float extra_ = 1.0f;
    int32_t laidOutWidth_ = 0;
    int32_t laidOutHeight_ = 0;
    std::shared_ptr<DrawBitmap> bitmap_;
    uint32_t bitmapWidth_ = 0;
    uint32_t bitmapHeight_ = 0;
    uint32_t blendSource_ = 770;       // GL_SRC_ALPHA
    uint32_t blendDestination_ = 771;  // GL_ONE_MINUS_SRC_ALPHA
    int64_t startTime_ = 0;
    int64_t duration_ = 0x7FFFFFFF;
    uint32_t inputTexture_ = kNoTexture;
    bool textureMatrixPending_ = false;
    bool rotationReset_ = false;
    Mesh mesh_;
    ShaderProgram* program_ = nullptr;  ///< from the thread's shader cache, kept once fetched
    const uint32_t id_;
};

/// A view of the overlay list.
class View3DExt : public View3D {
public:
    using View3D::View3D;
    bool isUnderlay() const override { return false; }
};

/// The plain textured quad: shows the input texture over the whole target with "pBasic".
class BasicView : public View3D {
public:
    BasicView(uint32_t id, int32_t grid);
    /// 8 without an input texture, -1 without the program, else 0.
    int32_t draw(int64_t now) override;
    /// Answers 3 to every code.
    int32_t handleOwn(RenderOperationPtr& record) override;
};

}  // namespace korva::render
