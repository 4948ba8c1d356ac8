// korva::render::FrameTexture: video frames handed over one by one by their owner (the video
// view of the transcode filter) and put on one to three GL textures.
//
// configure() fixes format, size, rotation and row alignment (or takes a whole descriptor, whose
// strides and plane sizes then bound what GL reads); update() uploads one frame, creating the
// textures the first time and replacing their content afterwards. The plane layout and sampler
// names are those of VideoPlanes.h.
//
// Threading: every call on the thread that owns the GL context (the video filter's own thread);
// the object is not synchronised.
#pragma once

#include <array>
#include <cstdint>

#include "common/PktQue.h"
#include "render/Matrix4.h"
#include "render/texture/VideoPlanes.h"

namespace korva::render {

class ShaderProgram;

class FrameTexture {
public:
    /// Format 5, no size, no textures, row alignment 1.
    explicit FrameTexture(int videoIndex);
    FrameTexture(const FrameTexture&) = delete;
    FrameTexture& operator=(const FrameTexture&) = delete;

    /// Stores the geometry, sets the rotation's texture matrix and the plane description. Frames
    /// are then expected with packed rows aligned to `align`.
    void configure(int32_t format, uint32_t width, uint32_t height, uint32_t rotation, uint32_t align);
    /// As above from a descriptor, whose strides and plane sizes describe the frames to come.
    void configure(const Wk::common::ImageBufferDescriptor& descriptor);

    /// Uploads the frame's planes (plane pointers 0 to 2). 1 when uploaded; -1, nothing read,
    /// when the configured layout was refused or a plane pointer is null.
    int update(const Wk::common::ImageElement& frame);
    /// As VideoTexture::bind.
    int bind(ShaderProgram* program, int firstUnit);

    int32_t format() const { return planes_.format(); }
    uint32_t width() const { return planes_.width(); }
    uint32_t height() const { return planes_.height(); }
    uint32_t rotation() const { return rotation_; }
    uint32_t alignment() const { return align_; }
    float aspect() const { return planes_.height() != 0 ? float(planes_.width()) / float(planes_.height()) : 0.0f; }
    const Matrix4& textureMatrix() const { return textureMatrix_; }
    const VideoPlanes& planes() const { return planes_; }

    bool fitCrop(float viewAspect, float offset, Matrix4& outTextureMatrix, std::array<float, 3>& vertexScale) const;
    bool fitInside(float viewAspect, Matrix4& outTextureMatrix, std::array<float, 3>& vertexScale) const;

private:
    VideoPlanes planes_;
    int videoIndex_;
    uint32_t rotation_ = 0;
    uint32_t align_ = 1;
    Matrix4 textureMatrix_;
};

}  // namespace korva::render
