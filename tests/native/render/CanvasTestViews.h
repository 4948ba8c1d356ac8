// Views and passes for canvas tests: solid-colour views that record their draws and operations,
// and a pass that copies its input and adds a coloured mark, so that a read-back shows which
// views and passes took part in a frame and in which order.
#pragma once

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/RenderOperation.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/TextureUpload.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace canvas_test {

namespace OpResult = korva::render::OpResult;
using korva::render::RenderOperationPtr;
using korva::render::View3D;

using Rgba = std::array<uint8_t, 4>;

/// A 1 x 1 texture of one colour, deleted with the object.
class SolidTexture {
public:
    explicit SolidTexture(Rgba c) { name_ = korva::render::createTexture(1, 1, c.data()); }
    ~SolidTexture() { glDeleteTextures(1, &name_); }
    SolidTexture(const SolidTexture&) = delete;
    SolidTexture& operator=(const SolidTexture&) = delete;
    GLuint name() const { return name_; }

private:
    GLuint name_ = 0;
};

/// Draws `texture` through the view's matrices and mesh with "pPreview".
inline void drawTextured(View3D& v, GLuint texture, const korva::render::Matrix4& projection) {
    korva::render::ShaderProgram* p = korva::render::ShaderCache::instance().get("pPreview");
    p->use();
    p->setAttrib("aPos", v.mesh().texCoords().data(), 2);
    p->setAttrib("aVtx", v.mesh().positions().data(), 3);
    p->setUniformMatrix4fv("uProjMat", projection.data(), false, 1);
    p->setUniformMatrix4fv("uTxtMat", v.textureMatrix().data(), false, 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    p->setUniform1i("uSrc", 0);
    v.mesh().draw();
    p->setAttrib("aPos", nullptr, 2);
    p->setAttrib("aVtx", nullptr, 3);
    p->unuse();
}

/// What a ColourView saw.
struct ViewLog {
    std::vector<int64_t> draws;                           ///< frame time of every draw
    std::vector<std::pair<uint32_t, int64_t>> handled;   ///< (code, frame time) of own operations
};

/// A solid-colour view; under view by default. Its own handler records every code of the
/// 0x000100xx family below 0x59 (the camera and image codes) as applied and hands the rest on.
class ColourView : public View3D {
public:
    ColourView(uint32_t id, Rgba colour, bool underlay, std::shared_ptr<ViewLog> log, const int64_t* clock)
        : View3D(id), colour_(colour), underlay_(underlay), log_(std::move(log)), clock_(clock) {}

    int32_t draw(int64_t now) override {
        if (!texture_) texture_ = std::make_unique<SolidTexture>(colour_);
        if (log_) log_->draws.push_back(now);
        drawTextured(*this, texture_->name(), projectionMatrix());
        return 0;
    }
    int32_t handleOwn(RenderOperationPtr& record) override {
        const uint32_t code = record->code();
        if ((code & 0xFFFF0000u) == 0x00010000u && (code & 0xFFFFu) < 0x59u && code != 0x00010037u) {
            if (log_) log_->handled.emplace_back(code, clock_ ? *clock_ : -1);
            return OpResult::kApplied;
        }
        return OpResult::kNotHandled;
    }
    bool isUnderlay() const override { return underlay_; }

private:
    Rgba colour_;
    bool underlay_;
    std::shared_ptr<ViewLog> log_;
    const int64_t* clock_;
    std::unique_ptr<SolidTexture> texture_;
};

/// A pass that shows its input and draws a small square of its colour at its own place, so a
/// read-back shows every pass that the picture went through.
class MarkPass : public korva::render::Process {
public:
    /// `slot` (0..7) picks the square's column along the bottom edge.
    MarkPass(Rgba colour, int slot) : copy_(0, 1), mark_(0, colour, true, nullptr, nullptr) {
        mark_.setSize(0.1f, 0.1f, 1.0f);
        mark_.setPosition(-0.85f + 0.2f * float(slot), -0.85f, 0.0f);
    }
    int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) override {
        ++renders;
        copy_.setInputTexture(texture);
        copy_.render(width, height, now);
        mark_.render(width, height, now);
        return 0;
    }
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& out, int64_t now) override {
        ++chains;
        return korva::render::Process::renderChain(texture, width, height, out, now);
    }
    int32_t handle(RenderOperationPtr& record) override {
        ++handled;
        if (!accept) return OpResult::kNotHandled;
        record.reset();
        return OpResult::kApplied;
    }
    bool alive() const override { return living; }

    int renders = 0, chains = 0, handled = 0;
    bool living = true;
    bool accept = true;

private:
    korva::render::BasicView copy_;
    ColourView mark_;
};

}  // namespace canvas_test
