// Stands in for the platform's image view: a view showing an image (the layer's contents) by its
// content mode, scaled to fill by default. A missing (null) image shows nothing.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class ImageView : public View {
public:
    /// A view of `frame` showing `image`.
    static std::shared_ptr<ImageView> create(Rect frame, std::shared_ptr<const MivoraImage> image = nullptr);
    /// A view as large as the image (at the origin), or of zero size for none.
    static std::shared_ptr<ImageView> withImage(std::shared_ptr<const MivoraImage> image);
    explicit ImageView(Rect frame = {}, std::shared_ptr<const MivoraImage> image = nullptr);

    const std::shared_ptr<const MivoraImage>& image() const { return image_; }
    void setImage(std::shared_ptr<const MivoraImage> image);
    /// Shown instead while highlighted (when set).
    void setHighlightedImage(std::shared_ptr<const MivoraImage> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    ContentMode contentMode() const { return layer()->contentMode(); }
    void setContentMode(ContentMode mode) { layer()->setContentMode(mode); }
    /// The image's size in points; {0, 0} without one.
    Size intrinsicSize() const;
    /// Takes the image's size (keeping the origin).
    void sizeToFit();

    void dumpFields(DumpFields& out) const override;

private:
    void show();
    std::shared_ptr<const MivoraImage> image_;
    std::shared_ptr<const MivoraImage> highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace platform::ui
