/*
 * Rasterises view trees with cairo and, separately, writes one out as JSON. The picture, PNG and
 * image calls go through renderSurface(), which makes the ARGB32 surface and starts drawView();
 * that recurses through subviews, while drawFreeLayer() recurses through plain sublayers, and both
 * wrap their drawing in composite() for clip, alpha and border. The surface belongs to whoever
 * called renderSurface() and must be destroyed there once its pixels are copied out. The JSON path
 * shares no drawing code; it meets the rest only in the process-wide table of image names, which
 * has its own mutex.
 */
#include "platform/ui/Render.h"

#include <cairo.h>
#include <mivora/MivoraImage.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "platform/gl/GlLayer.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// Checked before any allocation: a square picture at this limit already takes 16384 * 16384 * 4
// bytes, which is 1 GiB.
constexpr int kMaxSide = 16384;

// NaN has to be caught first, because std::clamp compares with < and would hand it back unchanged.
double unit(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }
bool finite(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

// Keyed by address, which a later image can reuse once the first is freed. The weak_ptr beside
// each name tells the two apart without keeping an image alive.
struct ImageNames {
    std::mutex mutex;
    std::map<const void*, std::pair<std::weak_ptr<const MivoraImage>, std::string>> names;
};
// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find a live mutex and map.
ImageNames& imageNames() {
    static ImageNames* n = new ImageNames();
    return *n;
}

// The layer's own drawing in its bounds coordinates: background, contents, GL contents.
void drawLayerBody(cairo_t* cr, const Layer& layer, Rect b, const std::optional<Color>& background,
                   const std::shared_ptr<gl::GlLayer>& gl) {
    if (background) {
        roundedRectPath(cr, b, layer.cornerRadius());
        setSourceColor(cr, *background);
        cairo_fill(cr);
    }
    if (layer.contents()) drawImage(cr, *layer.contents(), b, layer.contentMode());
    if (gl) {
        const auto frame = gl->presentedFrame();
        // The byte count must match the stated size exactly, since the loop below indexes four
        // bytes per pixel with no further check. An empty or inconsistent frame draws nothing.
        if (frame.width > 0 && frame.height > 0 && frame.rgba.size() == size_t(frame.width) * size_t(frame.height) * 4) {
            std::vector<uint32_t> words(size_t(frame.width) * size_t(frame.height));
            for (size_t i = 0; i < words.size(); ++i) {
                const uint8_t* p = &frame.rgba[i * 4];
                const uint32_t a = p[3];
                // The frame is treated as straight-alpha RGBA bytes, while cairo wants
                // premultiplied words with alpha on top. Adding 127 rounds to nearest: a component
                // of 255 at alpha 128 gives (32640 + 127) / 255 = 128.
                auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
                words[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
            }
            auto image = MivoraImage::create(frame.width, frame.height, std::move(words));
            if (image) drawImage(cr, *image, b, ContentMode::kScaleToFill);
        }
    }
}

void drawBorder(cairo_t* cr, const Layer& layer, Rect b) {
    // Written as !(width > 0) so that a NaN width is turned away along with zero and negative
    // ones.
    if (!(layer.borderWidth() > 0) || !layer.borderColor()) return;
    const double w = layer.borderWidth();
    // The border lies inside the bounds.
    Rect inner{{b.origin.x + w / 2, b.origin.y + w / 2}, {std::max(0.0, b.size.width - w), std::max(0.0, b.size.height - w)}};
    roundedRectPath(cr, inner, std::max(0.0, layer.cornerRadius() - w / 2));
    setSourceColor(cr, *layer.borderColor());
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
}

// The layer's drawing at `alpha` in bounds `b`: `content` inside the clip (when the layer clips),
// then the border above everything.
void composite(cairo_t* cr, const Layer& layer, Rect b, double alpha, bool clip, const std::function<void()>& content) {
    cairo_save(cr);
    // The group makes content and border fade as one picture. Applying alpha to each shape instead
    // would let overlapping parts show through one another.
    if (alpha < 1) cairo_push_group(cr);
    // This inner save confines the clip to the content, so the border is drawn without it. Its
    // restore has to come before the group is popped, because cairo_push_group() and its pop save
    // and restore the state themselves.
    cairo_save(cr);
    if (clip) {
        roundedRectPath(cr, b, layer.cornerRadius());
        cairo_clip(cr);
    }
    content();
    cairo_restore(cr);
    drawBorder(cr, layer, b);
    if (alpha < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

// Declared ahead because drawSublayers() and drawFreeLayer() call each other.
void drawFreeLayer(cairo_t* cr, const Layer& layer);

void drawSublayers(cairo_t* cr, const Layer& layer) {
    for (const auto& sub : layer.sublayers()) drawFreeLayer(cr, *sub);
}

// A free layer in its superlayer's coordinates.
void drawFreeLayer(cairo_t* cr, const Layer& layer) {
    const double alpha = layer.presentationOpacity();
    if (layer.isHidden() || !(alpha > 0)) return;
    const Rect f = layer.frame();
    if (!finite(f)) return;
    cairo_save(cr);
    cairo_translate(cr, f.origin.x, f.origin.y);
    // The origin moves to the frame's corner, so the body is drawn from (0, 0) and the sublayers'
    // frames count from this layer's top left.
    const Rect b{{0, 0}, f.size};
    composite(cr, layer, b, alpha, layer.masksToBounds(), [&] {
        drawLayerBody(cr, layer, b, layer.presentationBackgroundColor(), layer.glContents());
        drawSublayers(cr, layer);
    });
    cairo_restore(cr);
}

// One pass of a box blur of radius `r` along rows (`horizontal`) or columns over premultiplied
// ARGB32 words; the edges repeat their last pixel.
void boxBlurPass(uint32_t* px, int w, int h, int stride, int r, bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    const ptrdiff_t step = horizontal ? 1 : stride, next = horizontal ? stride : 1;
    std::vector<uint32_t> line(static_cast<size_t>(n));
    const int64_t width = 2 * int64_t(r) + 1;
    for (int l = 0; l < lines; ++l) {
        uint32_t* p = px + next * l;
        // The line is copied first because results are written back in place, and the window still
        // needs the original values behind the current pixel.
        for (int i = 0; i < n; ++i) line[size_t(i)] = p[step * i];
        int64_t sum[4] = {0, 0, 0, 0};
        const auto at = [&](int i) { return line[size_t(std::clamp(i, 0, n - 1))]; };
        for (int i = -r; i <= r; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += at(i) >> (8 * c) & 0xFF;
        for (int i = 0; i < n; ++i) {
            uint32_t out = 0;
            // Rounds to nearest. With r = 1 and a channel of 0, 30, 60 the first sum is 0 + 0 +
            // 30, giving (30 + 1) / 3 = 10; the window then slides to 90 and 150, giving 30 and
            // 50.
            for (int c = 0; c < 4; ++c) out |= uint32_t((sum[c] + width / 2) / width) << (8 * c);
            p[step * i] = out;
            const uint32_t add = at(i + r + 1), drop = at(i - r);
            for (int c = 0; c < 4; ++c) sum[c] += int64_t(add >> (8 * c) & 0xFF) - int64_t(drop >> (8 * c) & 0xFF);
        }
    }
}

// What has been drawn beneath `b` (the view's bounds in user space) so far, blurred by `radius`
// points: an image surface in device space at (*dx, *dy), or null. The picture is read from the
// target and, inside a group (a translucent ancestor), from that group too.
cairo_surface_t* blurredBackdrop(cairo_t* cr, Rect b, double radius, double* dx, double* dy) {
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // All four corners are mapped, since under a rotation any of them can be the extreme one; the
    // result is the upright device box around the view.
    for (const Point& p : {b.origin, Point{b.origin.x + b.size.width, b.origin.y},
                           Point{b.origin.x, b.origin.y + b.size.height},
                           Point{b.origin.x + b.size.width, b.origin.y + b.size.height}}) {
        double x = p.x, y = p.y;
        cairo_user_to_device(cr, &x, &y);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The square root of the determinant is the mean scale of the matrix, so the blur has one
    // radius even when the axes scale differently. At scale 2 a radius of 6 points is 12 pixels,
    // so r = 4 and reach = 12.
    const double scale = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
    // Three box passes of radius r reach 3r: the whole radius.
    const int r = std::max(1, int(std::lround(radius * scale / 3)));
    const int reach = 3 * r;
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    // Infinite or NaN corners must not get as far as the conversions to int below.
    if (!std::isfinite(minX + minY + maxX + maxY)) return nullptr;
    // The box grows by `reach` so that pixels just outside the view bleed into it, then is cut to
    // the picture. A view wholly off the picture leaves an empty box, and null is returned.
    const int x0 = std::clamp(int(std::floor(minX)) - reach, 0, tw);
    const int y0 = std::clamp(int(std::floor(minY)) - reach, 0, th);
    const int x1 = std::clamp(int(std::ceil(maxX)) + reach, 0, tw);
    const int y1 = std::clamp(int(std::ceil(maxY)) + reach, 0, th);
    if (x1 <= x0 || y1 <= y0) return nullptr;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_t* c = cairo_create(out);
    // The negative offset puts the target's pixel (x0, y0) at the copy's (0, 0).
    cairo_set_source_surface(c, target, -x0, -y0);
    cairo_paint(c);
    // Inside a pushed group, drawing has not reached the target yet, so the group's content is
    // laid over the copy of the target.
    if (cairo_surface_t* group = cairo_get_group_target(cr); group && group != target) {
        cairo_set_source_surface(c, group, -x0, -y0);
        cairo_paint(c);
    }
    cairo_destroy(c);
    // Cairo must finish its drawing before the pixels are touched directly, and has to be told of
    // the change afterwards with cairo_surface_mark_dirty().
    cairo_surface_flush(out);
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(out));
    const int stride = cairo_image_surface_get_stride(out) / 4;
    // Repeating a box blur three times in both directions comes close to a Gaussian blur.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(px, x1 - x0, y1 - y0, stride, r, true);
        boxBlurPass(px, x1 - x0, y1 - y0, stride, r, false);
    }
    cairo_surface_mark_dirty(out);
    *dx = x0;
    *dy = y0;
    return out;
}

// A view in its own bounds coordinates (the caller has placed them).
void drawView(cairo_t* cr, View& view, double alpha) {
    const Layer& layer = *view.layer();
    const Rect b = view.presentationBounds();
    if (!finite(b)) return;
    double bx = 0, by = 0;
    // Has to be taken before composite() runs. For alpha below 1 that pushes a new, empty group,
    // which would then be read instead of the one holding what lies beneath.
    cairo_surface_t* backdrop =
        view.backdropBlurRadius() > 0 ? blurredBackdrop(cr, b, view.backdropBlurRadius(), &bx, &by) : nullptr;
    composite(cr, layer, b, alpha, view.clipsToBounds(), [&] {
        if (backdrop) {
            cairo_save(cr);
            // The blurred picture is clipped to the rounded bounds even when the view itself does
            // not clip. The clip is set while the view's matrix is in force and stays put when the
            // matrix is reset, which the device-space surface needs.
            roundedRectPath(cr, b, layer.cornerRadius());
            cairo_clip(cr);
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, backdrop, bx, by);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        drawLayerBody(cr, layer, b, layer.presentationBackgroundColor(), view.backingGlLayer());
        if (cairo_surface_t* store = view.backingStore()) {
            // Recorded with the bounds' origin at the store's (0, 0).
            cairo_save(cr);
            // Uses the model bounds, not the presentation bounds in `b`, because the store was
            // recorded against the former.
            cairo_set_source_surface(cr, store, view.bounds().origin.x, view.bounds().origin.y);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        cairo_save(cr);
        // Sublayer frames count from the top left of the bounds, so a bounds origin other than
        // zero has to be added here.
        cairo_translate(cr, b.origin.x, b.origin.y);
        drawSublayers(cr, layer);
        cairo_restore(cr);
        for (const auto& sub : view.subviews()) {
            const double a = sub->presentationAlpha();
            // Skipping here drops the whole subtree, as only drawView() descends further.
            if (sub->isHidden() || !(a > 0)) continue;
            const Point c = sub->presentationCenter();
            const Rect sb = sub->presentationBounds();
            const AffineTransform t = sub->presentationTransform();
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || !finite(sb)) continue;
            cairo_save(cr);
            // Read backwards: the midpoint of the subview's bounds moves to zero, the transform
            // acts around it, and the result lands on the centre. With no transform, bounds at (0,
            // 20) of 100 x 50 and centre (60, 40) put the top left at (60 - 50, 40 - 25) = (10,
            // 15).
            cairo_translate(cr, c.x, c.y);
            cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
            cairo_transform(cr, &m);
            cairo_translate(cr, -sb.size.width / 2 - sb.origin.x, -sb.size.height / 2 - sb.origin.y);
            drawView(cr, *sub, a);
            cairo_restore(cr);
        }
    });
    if (backdrop) cairo_surface_destroy(backdrop);
}

// The first view sizes the picture; each view is drawn over the ones before it, its bounds' origin
// at the picture's top left.
cairo_surface_t* renderSurface(const std::vector<View*>& views, double scale) {
    assertMainThread("renderPng");
    // The front entry may not be null because it gives the size; null entries after it are skipped
    // in the loop.
    if (views.empty() || !views.front() || !(scale > 0) || !std::isfinite(scale)) return nullptr;
    const Rect b = views.front()->presentationBounds();
    // The small subtraction stops rounding noise from adding a pixel: 100 * 1.1 comes out slightly
    // above 110 and would otherwise become 111. A real fraction such as 100.5 still rounds up to
    // 101.
    const double w = std::ceil(b.size.width * scale - 1e-9), h = std::ceil(b.size.height * scale - 1e-9);
    // Phrased as a negated range so that NaN sizes fail it too.
    if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    for (View* view : views) {
        if (!view) continue;
        const Rect vb = view->presentationBounds();
        const double a = view->presentationAlpha();
        // A first view that is hidden or fully transparent still sizes the picture, which then
        // stays clear unless later views draw on it.
        if (view->isHidden() || !(a > 0) || !finite(vb)) continue;
        cairo_save(cr);
        cairo_translate(cr, -vb.origin.x, -vb.origin.y);
        drawView(cr, *view, a);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Cairo may deliver the PNG in several pieces, so each call appends to the vector passed as the
// closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// ---- JSON ----

template <typename Writer>
class JsonFields : public DumpFields {
public:
    explicit JsonFields(Writer& w) : w_(w) {}
    void string(const char* key, const std::string& value) override {
        w_.Key(key);
        w_.String(value.c_str(), rapidjson::SizeType(value.size()));
    }
    void number(const char* key, double value) override {
        w_.Key(key);
        // JSON has no NaN or infinity, and rapidjson's writer rejects them by default, which would
        // leave the key without a value.
        if (std::isfinite(value)) w_.Double(value);
        else w_.Null();
    }
    void boolean(const char* key, bool value) override {
        w_.Key(key);
        w_.Bool(value);
    }
    void null(const char* key) override {
        w_.Key(key);
        w_.Null();
    }
    void color(const char* key, const std::optional<Color>& c) override {
        w_.Key(key);
        if (!c) {
            w_.Null();
            return;
        }
        w_.StartArray();
        for (double v : {c->red, c->green, c->blue, c->alpha}) w_.Double(unit(v));
        w_.EndArray();
    }
    void image(const char* key, const std::shared_ptr<const MivoraImage>& image) override {
        if (!image) return null(key);
        const std::string name = imageNameOf(image);
        string(key, name.empty() ? "(unnamed)" : name);
    }
    void rect(const char* key, const Rect& r) {
        w_.Key(key);
        w_.StartArray();
        for (double v : {r.origin.x, r.origin.y, r.size.width, r.size.height}) {
            // Tested one by one, so the array keeps its four entries even when some are null.
            if (std::isfinite(v)) w_.Double(v);
            else w_.Null();
        }
        w_.EndArray();
    }

    // Writes one complete object and calls itself for the subviews, hidden ones included, so the
    // dump is wider than what gets drawn.
    void view(const View& v) {
        w_.StartObject();
        string("class", v.className());
        string("name", v.name());
        rect("frame", v.frame());
        rect("windowFrame", v.convertRectToView(v.bounds(), nullptr));
        rect("bounds", v.bounds());
        w_.Key("center");
        w_.StartArray();
        w_.Double(v.center().x);
        w_.Double(v.center().y);
        w_.EndArray();
        rect("presentationFrame", v.presentationFrame());
        number("alpha", v.alpha());
        number("presentationAlpha", v.presentationAlpha());
        boolean("hidden", v.isHidden());
        boolean("userInteraction", v.isUserInteractionEnabled());
        boolean("clips", v.clipsToBounds());
        color("backgroundColor", v.backgroundColor());
        const Layer& l = *v.layer();
        number("cornerRadius", l.cornerRadius());
        number("borderWidth", l.borderWidth());
        color("borderColor", l.borderColor());
        if (l.contents()) image("contents", l.contents());
        w_.Key("animations");
        w_.StartArray();
        for (const auto& k : l.animationKeys()) w_.String(k.c_str());
        w_.EndArray();
        number("displayCount", double(v.displayCount()));
        // The object is still open here, so the class's own fields land beside the common ones.
        // Reusing a common key would produce a duplicate, which the writer does not prevent.
        v.dumpFields(*this);
        w_.Key("subviews");
        w_.StartArray();
        for (const auto& s : v.subviews()) view(*s);
        w_.EndArray();
        w_.EndObject();
    }

private:
    Writer& w_;
};

}  // namespace

void setSourceColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
}

void roundedRectPath(cairo_t* cr, Rect r, double radius) {
    cairo_new_path(cr);
    // Limiting the radius to half the shorter side keeps the arcs from overlapping: 40 on a 100 x
    // 50 box becomes 25, giving semicircular ends.
    radius = std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2) : 0;
    if (radius <= 0) {
        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        return;
    }
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // With y growing downwards the arcs run clockwise from the top right corner, and cairo_arc()
    // adds the straight side from the end of the previous one.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void drawImage(cairo_t* cr, const MivoraImage& image, Rect rect, ContentMode mode) {
    const int pw = image.pixelWidth(), ph = image.pixelHeight();
    if (pw < 1 || ph < 1 || !finite(rect) || rect.size.width <= 0 || rect.size.height <= 0) return;
    // Wraps the image's pixels without copying, so the image must outlive this call's drawing. The
    // const_cast only satisfies cairo's signature, as the surface is used purely as a source.
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels().data())), CAIRO_FORMAT_ARGB32, pw, ph, pw * 4);
    // Size in points: 200 pixels at an image scale of 2 measure 100.
    const Size natural = {pw / image.scale(), ph / image.scale()};
    Rect dest = rect;
    switch (mode) {
        case ContentMode::kScaleToFill: break;
        case ContentMode::kScaleAspectFit:
        case ContentMode::kScaleAspectFill: {
            const double sx = rect.size.width / natural.width, sy = rect.size.height / natural.height;
            // A 200 x 100 point image in a 100 x 100 box has sx = 0.5 and sy = 1. Fit takes 0.5
            // and gives 100 x 50, placed 25 down; fill takes 1 and gives 200 x 100, starting 50 to
            // the left.
            const double s = mode == ContentMode::kScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            dest.size = {natural.width * s, natural.height * s};
            dest.origin = {rect.origin.x + (rect.size.width - dest.size.width) / 2,
                           rect.origin.y + (rect.size.height - dest.size.height) / 2};
            break;
        }
        case ContentMode::kCenter:
            dest.size = natural;
            dest.origin = {rect.origin.x + (rect.size.width - natural.width) / 2, rect.origin.y + (rect.size.height - natural.height) / 2};
            break;
    }
    cairo_save(cr);
    // Aspect fill and centring can reach past `rect`, so the overflow is cut off here.
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_translate(cr, dest.origin.x, dest.origin.y);
    cairo_scale(cr, dest.size.width / pw, dest.size.height / ph);
    cairo_set_source_surface(cr, src, 0, 0);
    // Repeats the edge pixels, so that scaling does not blend the border with transparency. It
    // applies to the source pattern just set, so it has to follow that call.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, pw, ph);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(src);
}

void recordImageName(const std::shared_ptr<const MivoraImage>& image, const std::string& name) {
    if (!image) return;
    std::lock_guard lock(imageNames().mutex);
    auto& n = imageNames().names;
    // Drop the names of images that have gone, so the map stays as small as the live images.
    for (auto it = n.begin(); it != n.end();) it = it->second.first.expired() ? n.erase(it) : std::next(it);
    // Recording an image again replaces its name, so the last one wins.
    n[image.get()] = {image, name};
}

std::string imageNameOf(const std::shared_ptr<const MivoraImage>& image) {
    if (!image) return "";
    std::lock_guard lock(imageNames().mutex);
    auto& n = imageNames().names;
    const auto it = n.find(image.get());
    // A matching address is not enough: if the entry's image is gone and a new one sits in its
    // place, lock() yields null and the old name is not given out.
    if (it == n.end() || it->second.first.lock() != image) return "";
    return it->second.second;
}

RenderedPicture renderPicture(const std::vector<View*>& views, double scale) {
    RenderedPicture out;
    cairo_surface_t* s = renderSurface(views, scale);
    if (!s) return out;
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    // Copied row by row because cairo's stride may be larger than width * 4, while the result is
    // tightly packed.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.pixels[size_t(y) * size_t(out.width)], data + size_t(y) * size_t(stride), size_t(out.width) * 4);
    cairo_surface_destroy(s);
    return out;
}

RenderedPicture renderPicture(View& view, double scale) { return renderPicture(std::vector<View*>{&view}, scale); }

std::shared_ptr<const MivoraImage> renderImage(View& view, double scale) {
    RenderedPicture p = renderPicture(view, scale);
    if (p.pixels.empty()) return nullptr;
    // Passing `scale` on keeps the snapshot's size in points: 200 pixels rendered at 2 draw as 100
    // points again.
    return MivoraImage::create(p.width, p.height, std::move(p.pixels), scale);
}

std::vector<uint8_t> renderPng(const std::vector<View*>& views, double scale) {
    std::vector<uint8_t> bytes;
    cairo_surface_t* s = renderSurface(views, scale);
    if (!s) return bytes;
    // Partial output is thrown away, so an empty result means failure to every caller.
    if (cairo_surface_write_to_png_stream(s, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) bytes.clear();
    cairo_surface_destroy(s);
    return bytes;
}

std::vector<uint8_t> renderPng(View& view, double scale) { return renderPng(std::vector<View*>{&view}, scale); }

bool writePng(const std::vector<View*>& views, double scale, const std::string& path) {
    const auto bytes = renderPng(views, scale);
    // Returns before the file is opened, so a failed render leaves an existing file as it was.
    if (bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Buffered bytes may meet a write error only when flushed; the stream's state also carries an
    // earlier failure to open or write.
    return bool(out.flush());
}

std::string dumpJson(const View& view, bool pretty) {
    assertMainThread("dumpJson");
    rapidjson::StringBuffer buffer;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
        JsonFields<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(w).view(view);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        JsonFields<rapidjson::Writer<rapidjson::StringBuffer>>(w).view(view);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool writePng(View& view, double scale, const std::string& path) { return writePng(std::vector<View*>{&view}, scale, path); }

}  // namespace platform::ui
