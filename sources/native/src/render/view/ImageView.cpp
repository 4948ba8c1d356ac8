/*
 * Turns a picture into a texture lazily and draws it as one blended quad. Records only store
 * state: a path or a pending bitmap, the placement and the blend settings. The next draw uploads
 * what is pending, because that is where the texture is created or replaced. inputTexture_ decides
 * whose picture is shown: when it equals owned_ the view may refresh it, while a texture handed in
 * from outside is drawn as it is.
 */
#include "render/view/ImageView.h"

#include <GLES2/gl2.h>

#include "common/Log.h"
#include "render/GlCheck.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/PngReader.h"
#include "render/texture/TextureUpload.h"
#include "render/view/RecordFields.h"

namespace korva::render {

// On entry width and height must describe the existing texture, since they decide between
// overwriting it in place and recreating it. A bitmap of the same size without pixels leaves the
// texture as it was. After a failed creation both sizes become 0 along with the name, so the three
// values stay consistent.
uint32_t putBitmapOnTexture(uint32_t texture, uint32_t& width, uint32_t& height, const DrawBitmap& bitmap) {
    if (texture != 0 && width == bitmap.width() && height == bitmap.height()) {
        if (bitmap.pixels()) uploadTexture(texture, width, height, bitmap.pixels());
        return texture;
    }
    if (texture != 0) {
        glDeleteTextures(1, &texture);
        checkGlError("glDeleteTextures");
    }
    texture = createTexture(bitmap.width(), bitmap.height(), bitmap.pixels());
    width = texture != 0 ? bitmap.width() : 0;
    height = texture != 0 ? bitmap.height() : 0;
    return texture;
}

ImageView::ImageView(uint32_t id) : View3DExt(id) {}

ImageView::~ImageView() {
    if (owned_ != 0) {
        glDeleteTextures(1, &owned_);
        checkGlError("glDeleteTextures");
    }
}

// The arguments are byte positions of consecutive floats: three for position, three for size, then
// the angle followed by its axis. x and y go from 0..1 with y downwards to -1..1 with y upwards,
// so (0.25, 0.25) becomes (-0.5, 0.5); z is copied unchanged.
void ImageView::placeFrom(const RenderOperation& r, size_t position, size_t size, size_t rotation) {
    position_ = {2.0f * r.get<float>(position) - 1.0f, 1.0f - 2.0f * r.get<float>(position + 4), r.get<float>(position + 8)};
    size_ = {r.get<float>(size), r.get<float>(size + 4), r.get<float>(size + 8)};
    angle_ = r.get<float>(rotation);
    rotationAxis_ = std::array<float, 3>{r.get<float>(rotation + 4), r.get<float>(rotation + 8), r.get<float>(rotation + 12)};
    requestLayout();
}

int32_t ImageView::handleOwn(RenderOperationPtr& record) {
    RenderOperation& r = *record;
    switch (r.code()) {
        case ViewOp::kImagePath:
            path_ = takeText(r, 32);
            break;
        case ViewOp::kImageFile:
            path_ = takeText(r, 32);
            placeFrom(r, 56, 68, 80);
            break;
        case ViewOp::kWindowOffset:
            imageAspect_ = r.get<float>(OpField::Arg(0));
            cropOffset_ = r.get<float>(OpField::Arg(1));
            textureMatrixPending_ = true;
            break;
        case ViewOp::kAlpha:
            alpha_ = r.get<float>(OpField::Arg(0));
            break;
        case ViewOp::kImagePixels: {
            const int32_t w = r.get<int32_t>(OpField::Arg(0));
            const int32_t h = r.get<int32_t>(OpField::Arg(1));
            Pixels pixels = r.take<Pixels>(40);
            // Widening before multiplying keeps the product exact: 40000 x 40000 x 4 is
            // 6400000000, which would wrap in 32 bits and let a short buffer pass. A zero or
            // negative side gives 0, which the next test rejects.
            const uint64_t needed = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
            if (needed == 0 || !pixels || pixels->size() < needed) {
                WK_LOG("image pixels %d x %d do not fit their buffer of %zu bytes\n", int(w), int(h),
                       pixels ? pixels->size() : size_t(0));
            } else {
                // Surplus bytes are cut off so the buffer matches the size exactly: a 2 x 2
                // picture with 20 bytes keeps 16.
                pixels->resize(size_t(needed));
                setTextureBitmap(DrawBitmap::create(uint32_t(w), uint32_t(h), std::move(*pixels)));
            }
            // Placement applies even when the pixels were refused, so the view can move while
            // keeping its earlier picture.
            placeFrom(r, 48, 60, 72);
            break;
        }
        case ViewOp::kBlendSource:
            blendSource_ = r.get<uint32_t>(OpField::Arg(0));
            break;
        case ViewOp::kFlagWord:
            drawMode_ = r.get<uint32_t>(OpField::Arg(0)) != 0 ? (drawMode_ | kDrawEnabled) : (drawMode_ & kDrawShown);
            break;
        default:
            return OpResult::kNotHandled;
    }
    // Reached only for handled codes; the default case returns earlier and leaves the record with
    // the caller.
    record.reset();
    return OpResult::kApplied;
}

bool ImageView::updateTextureMatrix() {
    // A known bitmap size overrides the aspect stored by kWindowOffset, which therefore counts
    // only while either bitmap dimension is 0.
    if (uint64_t(bitmapWidth_) * bitmapHeight_ != 0) imageAspect_ = float(bitmapWidth_) / float(bitmapHeight_);
    const float ia = imageAspect_;
    // Written as a negated comparison so that a NaN aspect is refused as well as zero and negative
    // ones.
    if (!(ia > 0.0f) || laidOutWidth_ <= 0 || laidOutHeight_ <= 0) return false;
    const float v = float(laidOutWidth_) / float(laidOutHeight_);
    textureMatrix_.identity();
    // The picture is wider than the view, so only part of its width is sampled: aspect 2 in a view
    // of aspect 1 gives a horizontal scale of 0.5. In the other branch the height is cut instead,
    // by ia / v. The negative vertical scale does the flip in both.
    if (ia > v) {
        textureMatrix_.translate(cropOffset_, 1.0f, 0.0f);
        textureMatrix_.scale(v / ia, -1.0f, 1.0f);
    } else {
        textureMatrix_.translate(0.0f, cropOffset_ + 1.0f, 0.0f);
        textureMatrix_.scale(1.0f, -(ia / v), 1.0f);
    }
    return true;
}

void ImageView::onLayout() {
    if (!program_) program_ = ShaderCache::instance().get("pSpirit");
}

bool ImageView::uploadPending() {
    // Callers must have checked bitmap_, which is dereferenced here. It is released whether or not
    // the upload worked, so after a failure the picture has to be supplied again.
    owned_ = putBitmapOnTexture(owned_, ownedWidth_, ownedHeight_, *bitmap_);
    bitmap_.reset();
    return owned_ != 0;
}

int32_t ImageView::draw(int64_t) {
    if (inputTexture_ == kNoTexture) {
        if (!path_.empty()) {
            if (std::shared_ptr<DrawBitmap> picture = PngReader::read(path_.c_str())) {
                setTextureBitmap(std::move(picture));
                // The bitmap size has just become known, so the fit is computed at once for this
                // frame; if it cannot be, it stays pending.
                textureMatrixPending_ = !updateTextureMatrix();
            }
        }
        if (!bitmap_) return 8;
        if (!uploadPending()) return 8;
        inputTexture_ = owned_;
    } else if (bitmap_ && owned_ != 0 && inputTexture_ == owned_) {
        // A bitmap of another size makes the upload delete the old texture and create a new one,
        // so inputTexture_ has to be set again or it would keep a deleted name.
        uploadPending();
        inputTexture_ = owned_;
    }
    if (!program_) program_ = ShaderCache::instance().get("pSpirit");
    if (!program_) return -1;
    ShaderProgram& p = *program_;
    p.use();
    glEnable(GL_BLEND);
    glBlendFunc(blendSource_, blendDestination_);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    // The attribute names mislead: aPos receives the texture coordinates and aVtx the vertex
    // positions.
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    p.setUniform1i("uSrc", 0);
    p.setUniform1f("uAlpha", alpha_);
    mesh_.draw();
    glDisable(GL_BLEND);
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    p.unuse();
    return 0;
}

}  // namespace korva::render
