// korva::render::ImageView: a still picture (a PNG file or raw RGBA pixels) shown as a sprite with
// alpha, placed, sized and rotated like every view. It is the view of the image/gif pass (its own
// picture) and of the image pass, which hands it the canvas picture as its input texture each
// frame (MV keyframe tracks move and fade that picture).
//
// The picture is read at the first draw that has one: the PNG at the stored path (read again at
// every draw until it succeeds), or the pending pixels. It becomes a texture the view owns; later
// pending pictures (frame animations) replace that texture's content. The fit crops the picture to
// the view's aspect at the crop offset and turns it upright.
//
// Codes (byte positions; texts are RecordText members, RecordFields.h):
//   0x0001003F path (32-55)
//   0x00010043 path (32-55), position x, y, z (56-67; x, y in normalised image coordinates),
//              size (68-79), rotation angle and axis (80-95)
//   0x0001004D image aspect (28-31, 0 = from the picture) and crop offset (32-35)
//   0x0001004F alpha (28-31)
//   0x00010051 width (28-31), height (32-35), pixels (40-47, ImageView::Pixels: at least
//              width x height x 4 bytes of RGBA, rows packed), position (48-59), size (60-71),
//              rotation (72-87)
//   0x0001005D blend source factor (28-31)
//   0x00010063 flag (28-31): non-zero sets draw flag 1, zero keeps only draw flag 2
// Other codes answer 2.
//
// Threading: render thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/view/View3D.h"

namespace korva::render {

class ImageView : public View3DExt {
public:
    /// The owned pixel buffer of 0x00010051.
    using Pixels = std::unique_ptr<std::vector<uint8_t>>;

    explicit ImageView(uint32_t id);
    /// Deletes the texture when the view owns it.
    ~ImageView() override;

    /// The layout fit (see the file note); false while neither the picture's nor a stored aspect
    /// is known, or the view has no size.
    bool updateTextureMatrix() override;
    /// Fetches "pSpirit".
    void onLayout() override;
    /// 8 while there is no picture; 0 when drawn.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    const std::string& path() const { return path_; }
    float imageAspect() const { return imageAspect_; }
    float cropOffset() const { return cropOffset_; }
    bool ownsTexture() const { return owned_ != 0; }
    uint32_t ownedTexture() const { return owned_; }

private:
    // Puts the pending picture on the owned texture (creating or resizing it). False when GL
    // refused it.
    bool uploadPending();
    void placeFrom(const RenderOperation& r, size_t position, size_t size, size_t rotation);

    std::string path_;
    float imageAspect_ = 0.0f;
    float cropOffset_ = 0.0f;
    uint32_t owned_ = 0;
    uint32_t ownedWidth_ = 0;
    uint32_t ownedHeight_ = 0;
};

/// Gives `texture` (an RGBA texture of width x height, or 0 for a new one) the content of
/// `bitmap`, redefining it when the sizes differ. Returns the texture (0 on failure), and its new
/// size in width and height.
uint32_t putBitmapOnTexture(uint32_t texture, uint32_t& width, uint32_t& height, const DrawBitmap& bitmap);

}  // namespace korva::render
