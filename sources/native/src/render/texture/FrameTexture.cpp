/*
 * Holds one video stream's frame geometry and passes the pixel work to the plane set.
 * Configuration stores rotation, alignment and texture matrix and describes the planes; later
 * updates upload frames, and bind and the fit methods use the results.
 */
#include "render/texture/FrameTexture.h"

namespace korva::render {

FrameTexture::FrameTexture(int videoIndex) : videoIndex_(videoIndex) {
    planes_.describe(Wk::common::kImageFormatI420, 0, 0, videoIndex_);
}

void FrameTexture::configure(int32_t format, uint32_t width, uint32_t height, uint32_t rotation, uint32_t align) {
    rotation_ = rotation;
    align_ = align;
    textureMatrix_ = videoRotationMatrix(rotation);
    planes_.describe(format, width, height, videoIndex_, align);
}

void FrameTexture::configure(const Wk::common::ImageBufferDescriptor& d) {
    // The geometry goes in first, then the descriptor's own layout is applied on top of that plane
    // description.
    configure(int32_t(d.format), d.width, d.height, d.rotation, d.align);
    planes_.setSourceLayout(d);
}

int FrameTexture::update(const Wk::common::ImageElement& frame) {
    return planes_.upload(frame.data) ? 1 : -1;
}

int FrameTexture::bind(ShaderProgram* program, int firstUnit) {
    if (!planes_.uploaded()) return -1;
    // With no planes nothing is bound, so the caller's next free unit stays firstUnit.
    if (planes_.planeCount() == 0) return firstUnit;
    return planes_.bind(program, firstUnit);
}

bool FrameTexture::fitCrop(float viewAspect, float offset, Matrix4& out, std::array<float, 3>& vertexScale) const {
    return videoFitCrop(textureMatrix_, aspect(), viewAspect, offset, out, vertexScale);
}

bool FrameTexture::fitInside(float viewAspect, Matrix4& out, std::array<float, 3>& vertexScale) const {
    return videoFitInside(textureMatrix_, aspect(), viewAspect, out, vertexScale);
}

}  // namespace korva::render
