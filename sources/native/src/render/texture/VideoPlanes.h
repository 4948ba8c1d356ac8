// korva::render::VideoPlanes: the one to three GL textures that hold the planes of one video
// frame, as VideoTexture and FrameTexture upload and bind them; and the aspect fitting both offer
// their views.
//
// Plane layout by image-format code (w, h = frame size, halves are integer halves):
//   0, 1  one RGB plane w x h, sampler "uSrc"            (0 is BGR order: the views swap it back)
//   3, 4  one RGBA plane w x h, sampler "uSrc"           (3 is BGRA order: the views swap it back)
//   5, 8  three luminance planes w x h, w/2 x h/2, w/2 x h/2: "uTxtY", "uTxtU", "uTxtV"
//   6, 7, 9  luminance w x h and luminance-alpha w/2 x h/2: "uTxtY", "uTxtUV"
//   12, 13  three luminance planes w x h: "uTxtY", "uTxtU", "uTxtV"
//   others  no plane
// The multi-plane sampler names carry the video index 1 to 3 as a suffix ("uTxtY1", "uTxtUV3");
// "uSrc" never does.
//
// Source memory is checked before GL reads it: setSourceLayout() takes the producer's descriptor
// (strides and plane sizes) and refuses a layout whose planes cannot hold the rows GL reads; a
// refused layout uploads nothing, so a frame smaller than its description, or a format whose
// queue slots carry no planes, never makes GL read past a buffer. Rows whose stride no GL unpack
// alignment can express are uploaded one row at a time (no copy).
//
// Threading: every member that makes GL calls runs on the thread whose current context owns the
// textures; the object is not synchronised.
#pragma once

#include <array>
#include <cstdint>

#include "common/BufferDescriptor.h"
#include "render/Matrix4.h"

namespace korva::render {

class ShaderProgram;

class VideoPlanes {
public:
    static constexpr int kMaxPlanes = 3;

    VideoPlanes() = default;
    /// Deletes the textures (the GL error check runs with "glDeleteTextures").
    ~VideoPlanes();
    VideoPlanes(const VideoPlanes&) = delete;
    VideoPlanes& operator=(const VideoPlanes&) = delete;

    /// Sets the plane description of `format` for a width x height picture and the video index
    /// (0 to 3; other values count as 0). Existing textures of another geometry are deleted, and
    /// the source layout is reset to packed rows with `align` (see setSourceLayout).
    void describe(int32_t format, uint32_t width, uint32_t height, int videoIndex, uint32_t align = 1);

    /// Takes the producer's layout: plane i of the source holds `planeSize[i]` bytes, rows
    /// `stride[i]` apart (0 = packed rows aligned to `align`). False, logged, when a plane cannot
    /// hold the rows of its texture, the picture is empty or a side exceeds what GL accepts:
    /// uploads are then refused.
    bool setSourceLayout(const Wk::common::ImageBufferDescriptor& descriptor);

    /// True when uploads are allowed (the last source layout was accepted).
    bool layoutValid() const { return layoutValid_; }

    /// Uploads the planes `data[0 .. planeCount)`; the first upload creates the textures, later
    /// ones replace their content. False, with no GL call, when the layout was refused or a plane
    /// pointer is null. With no planes nothing is uploaded, the frame still counts as uploaded.
    bool upload(uint8_t* const* data);

    /// Binds plane i to unit first + i and sets its sampler to that unit; returns first +
    /// planeCount. -1 when nothing was uploaded, or with no program.
    int bind(ShaderProgram* program, int firstUnit);

    /// Deletes the textures; the next upload creates them again.
    void releaseTextures();

    int32_t format() const { return format_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int planeCount() const { return planeCount_; }
    int videoIndex() const { return videoIndex_; }
    bool hasTextures() const { return created_; }
    bool uploaded() const { return uploaded_; }
    uint32_t textureName(int plane) const { return inRange(plane) ? textures_[plane] : 0; }
    uint32_t planeWidth(int plane) const { return inRange(plane) ? planeWidth_[plane] : 0; }
    uint32_t planeHeight(int plane) const { return inRange(plane) ? planeHeight_[plane] : 0; }
    uint32_t glFormat(int plane) const { return inRange(plane) ? glFormat_[plane] : 0; }
    const char* samplerName(int plane) const { return inRange(plane) ? sampler_[plane].data() : ""; }
    /// Unpack alignment used for plane i (0 = row by row).
    int unpackAlignment(int plane) const { return inRange(plane) ? alignment_[plane] : 0; }

private:
    bool inRange(int plane) const { return plane >= 0 && plane < planeCount_; }
    void uploadPlane(int plane, const uint8_t* data, bool create);

    int32_t format_ = Wk::common::kImageFormatI420;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int videoIndex_ = 0;
    int planeCount_ = 0;
    uint32_t textures_[kMaxPlanes] = {0, 0, 0};
    uint32_t planeWidth_[kMaxPlanes] = {0, 0, 0};
    uint32_t planeHeight_[kMaxPlanes] = {0, 0, 0};
    uint32_t glFormat_[kMaxPlanes] = {0, 0, 0};
    uint64_t stride_[kMaxPlanes] = {0, 0, 0};
    int alignment_[kMaxPlanes] = {1, 1, 1};
    std::array<std::array<char, 8>, kMaxPlanes> sampler_{};
    bool created_ = false;
    bool uploaded_ = false;
    bool layoutValid_ = false;
};

/// The texture matrix of a picture stored with `rotation` degrees: identity for 0, otherwise
/// translate (0.5, 0.5, 0), rotate by -rotation degrees about z, translate (-0.5, -0.5, 0).
Matrix4 videoRotationMatrix(uint32_t rotation);

/// Fills the view with the picture (cropped). r = |x / y| of (aspect, 1, 0) projected through
/// `textureMatrix`; a = `viewAspect`. r > a: scales (a / r, 1), shift ((1 - a / r) offset, 0);
/// otherwise (1, r / a), shift (0, (1 - r / a) offset). `out` = textureMatrix, translate by the
/// shift, scale, then the vertical flip (unless `flip` is false: camera textures come upright);
/// `vertexScale` = (1, 1, 1). False, nothing changed, when the aspect is not above 0 or the
/// projection gives no finite ratio.
bool videoFitCrop(const Matrix4& textureMatrix, float aspect, float viewAspect, float offset, Matrix4& out,
                  std::array<float, 3>& vertexScale, bool flip = true);

/// Shows the whole picture inside the view: r > a multiplies the vertex scale's y by a / r,
/// otherwise its x by r / a; `out` = textureMatrix then the vertical flip. False as above.
bool videoFitInside(const Matrix4& textureMatrix, float aspect, float viewAspect, Matrix4& out,
                    std::array<float, 3>& vertexScale);

}  // namespace korva::render
