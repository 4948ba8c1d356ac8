// Draws a view tree to a PNG and describes it as JSON: how tests (and a host without a screen)
// see what the views show.
//
// renderPng(view, scale): the view and its subtree at `scale` pixels per point over a
// transparent background, the view's bounds filling the picture (its own position and transform
// are not applied). Every value drawn is the presentation value at the clock's now: alpha, centre,
// bounds, transform and background colour, each layer's corner radius, border, contents image and
// sublayers, and each view's backing store from the last display pass (drawRect() is never called
// here). A view on a GL layer shows that layer's presented frame over its bounds. A view with a
// backdrop blur (View::setBackdropBlurRadius) first draws, inside its bounds and corner radius,
// what was drawn beneath it so far, blurred (three box passes reaching the radius; pixels
// outside the picture repeat its edge). Hidden views and views of alpha 0 draw nothing.
//
// dumpJson(view): one object per view: "class", "name", "frame", "windowFrame" (the bounds in the
// root's coordinates), "bounds", "center",
// "presentationFrame", "alpha", "presentationAlpha", "hidden", "userInteraction", "clips",
// "backgroundColor", "cornerRadius", "borderWidth", "borderColor", "contents", "animations" (keys),
// "displayCount", the class's own fields (dumpFields: texts, image names, control state...) and
// "subviews". A colour is [r, g, b, a] or null; an image is its name, "(unnamed)", or null when
// missing.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

class MivoraImage;

namespace platform::ui {

class View;

/// A rendered picture: premultiplied ARGB32 words, row-major.
struct RenderedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

/// The PNG bytes (empty when the size is zero, not finite or above 16384 pixels a side).
std::vector<uint8_t> renderPng(View& view, double scale);
/// The same picture, undecoded.
RenderedPicture renderPicture(View& view, double scale);
/// The same picture as an image of `scale` (a snapshot of a view); null when nothing was drawn.
std::shared_ptr<const MivoraImage> renderImage(View& view, double scale);
/// renderPng() written to `path`; false when nothing was drawn or the file could not be written.
bool writePng(View& view, double scale, const std::string& path);
/// The same for windows stacked on a screen (an application's window, then the alerts' windows
/// over it): the first sizes the picture, and each is drawn over those before it with its bounds'
/// origin at the picture's top left. Null entries are skipped.
RenderedPicture renderPicture(const std::vector<View*>& windows, double scale);
std::vector<uint8_t> renderPng(const std::vector<View*>& windows, double scale);
bool writePng(const std::vector<View*>& windows, double scale, const std::string& path);
/// The tree as JSON text (pretty when `pretty`).
std::string dumpJson(const View& view, bool pretty = false);

/// What a class adds to its dump entry.
class DumpFields {
public:
    virtual ~DumpFields() = default;
    virtual void string(const char* key, const std::string& value) = 0;
    virtual void number(const char* key, double value) = 0;
    virtual void boolean(const char* key, bool value) = 0;
    virtual void null(const char* key) = 0;
    virtual void color(const char* key, const std::optional<Color>& color) = 0;
    /// The image's name (imageNameOf()), "(unnamed)" for an image of no known name, null for none.
    virtual void image(const char* key, const std::shared_ptr<const MivoraImage>& image) = 0;
};

/// Names images by where they came from (MivoraImage::imageNamed records them), so dumps can say
/// which image a view shows. These two may be called from any thread.
void recordImageName(const std::shared_ptr<const MivoraImage>& image, const std::string& name);
/// "" for null or an image of no recorded name.
std::string imageNameOf(const std::shared_ptr<const MivoraImage>& image);

/// Draws `image` into `cr` over `rect` by `mode` (shared by the layers and the views that draw
/// images themselves). Nothing for null.
void drawImage(cairo_t* cr, const MivoraImage& image, Rect rect, ContentMode mode);
/// `path` for a rectangle with round corners of `radius` (clamped to half the shorter side).
void roundedRectPath(cairo_t* cr, Rect rect, double radius);
/// Sets the source colour (components clamped into 0..1, NaN as 0).
void setSourceColor(cairo_t* cr, const Color& c);

}  // namespace platform::ui
