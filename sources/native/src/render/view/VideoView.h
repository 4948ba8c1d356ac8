// korva::render::VideoView: frames its owner uploads by hand, drawn with the program of their
// pixel format, outside any canvas: its owner configures the view once from its stream's queue
// descriptor (0x00010041), sets the fit mode, and for each frame calls updateFrame() and
// View3D::render().
//
// Fit mode 0 shows the whole frame inside the view; any other value fills the view with the frame
// centred (crop offset 0.5).
//
// Codes: 0x00010041 (bytes 32-47 std::shared_ptr<Wk::common::ImageQue>, read only for its
// descriptor) configures the frame texture; 0x00010061 flips horizontally. Every code answers 0,
// so the common view codes never reach a video view.
//
// Threading: the owner's thread only, with that thread's GL context and shader cache.
#pragma once

#include <cstdint>

#include "common/PktQue.h"
#include "render/texture/FrameTexture.h"
#include "render/view/VideoProgramSet.h"
#include "render/view/View3D.h"

namespace korva::render {

class VideoView : public View3D {
public:
    explicit VideoView(uint32_t id);
    ~VideoView() override;

    /// Fit mode 0: fit inside; otherwise crop to fill at 0.5. False without a size or a picture
    /// size.
    bool updateTextureMatrix() override;
    /// -1 for format -1 ("video view KORVA_RENDER_DATA_MISSED") or a format no program draws;
    /// 0 otherwise (the mesh is drawn once a frame was uploaded).
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    /// Uploads one frame (FrameTexture::update).
    int updateFrame(const Wk::common::ImageElement& frame);

    int32_t fitMode() const { return fitMode_; }
    void setFitMode(int32_t mode) {
        fitMode_ = mode;
        textureMatrixPending_ = true;
    }
    ShaderProgram* program() const { return program_; }
    FrameTexture& frameTexture() { return texture_; }
    const FrameTexture& frameTexture() const { return texture_; }

private:
    int32_t fitMode_ = 0;
    FrameTexture texture_;
    VideoProgramSet programs_;
    int32_t programFormat_ = -1;
};

}  // namespace korva::render
