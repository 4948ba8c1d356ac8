/*
 * Shows one of two images as the layer's contents. The setters for the images and the highlight
 * flag store their value and then call show(), the one place that picks what the layer gets. Sizes
 * come from the normal image alone, and setting an image does not resize the view; sizeToFit()
 * does.
 */
#include "platform/ui/ImageView.h"

#include <mivora/MivoraImage.h>

#include "platform/ui/Render.h"

namespace platform::ui {

std::shared_ptr<ImageView> ImageView::create(Rect frame, std::shared_ptr<const MivoraImage> image) {
    return std::make_shared<ImageView>(frame, std::move(image));
}

std::shared_ptr<ImageView> ImageView::withImage(std::shared_ptr<const MivoraImage> image) {
    // Read before the next statement moves `image` away.
    const Size s = image ? image->size() : Size{};
    return create({{0, 0}, s}, std::move(image));
}

ImageView::ImageView(Rect frame, std::shared_ptr<const MivoraImage> image) : View(frame), image_(std::move(image)) {
    setUserInteractionEnabled(false);
    show();
}

void ImageView::setImage(std::shared_ptr<const MivoraImage> image) {
    image_ = std::move(image);
    show();
}

void ImageView::setHighlightedImage(std::shared_ptr<const MivoraImage> image) {
    highlightedImage_ = std::move(image);
    show();
}

void ImageView::setHighlighted(bool on) {
    highlighted_ = on;
    show();
}

// Highlighting with no highlighted image set keeps the normal one.
void ImageView::show() { layer()->setContents(highlighted_ && highlightedImage_ ? highlightedImage_ : image_); }

Size ImageView::intrinsicSize() const { return image_ ? image_->size() : Size{}; }

void ImageView::sizeToFit() {
    const Rect f = frame();
    setFrame({f.origin, intrinsicSize()});
}

void ImageView::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.image("image", image_);
    if (highlightedImage_) out.image("highlightedImage", highlightedImage_);
    out.boolean("highlighted", highlighted_);
}

}  // namespace platform::ui
