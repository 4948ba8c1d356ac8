#include <mivora/MivoraCrop.h>
#include <mivora/MivoraImageCrop.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMaxSide = 16384;

// Pixels of a side given in points; 0 when it is not a usable size.
uint32_t pixelsOf(double points, double scale) {
    const double v = points * scale;
    if (!std::isfinite(v) || v < 1 || v > kMaxSide) return 0;
    return static_cast<uint32_t>(v);
}

struct Surface {
    cairo_surface_t* s = nullptr;
    ~Surface() {
        if (s) cairo_surface_destroy(s);
    }
};

// The source's pixels as a Cairo surface over its own (read-only) words.
cairo_surface_t* sourceSurface(const MivoraImage& image) {
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels().data())), CAIRO_FORMAT_ARGB32,
        image.pixelWidth(), image.pixelHeight(), image.pixelWidth() * 4);
}

// A canvas of width x height with alpha first (premultiplied) when the source has alpha,
// otherwise with the alpha byte skipped.
cairo_surface_t* canvas(uint32_t width, uint32_t height, bool alpha) {
    cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(width), int(height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

std::shared_ptr<const MivoraImage> imageFrom(cairo_surface_t* s, const MivoraImage& like, bool alpha) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        std::memcpy(&pixels[size_t(y) * size_t(w)], data + size_t(y) * size_t(stride), size_t(w) * 4);
        if (!alpha)
            for (int x = 0; x < w; ++x) pixels[size_t(y) * size_t(w) + size_t(x)] |= 0xFF000000u;
    }
    return MivoraImage::create(w, h, std::move(pixels), like.scale(), like.orientation());
}

}  // namespace

bool imageHasAlpha(const MivoraImage& image) { return image.hasAlpha(); }

std::shared_ptr<const MivoraImage> MivoraImageCrop::generateImage() const { return cropMode_ != 0 ? crop() : fill(); }

std::shared_ptr<const MivoraImage> MivoraImageCrop::fill() const {
    if (!originImage_) return nullptr;
    const MivoraImage& src = *originImage_;
    const uint32_t W = pixelsOf(outputSize_.width, src.scale()), H = pixelsOf(outputSize_.height, src.scale());
    if (!W || !H) return nullptr;
    const uint32_t CW = src.quarterTurn() ? H : W, CH = src.quarterTurn() ? W : H;
    const MivoraSize display = src.size();
    const double aspect = display.width / display.height;
    double rx, ry, rw, rh;
    if (aspect >= double(CW) / double(CH)) {
        rx = 0, rw = CW, rh = CW / aspect, ry = (CH - rh) / 2;
    } else {
        ry = 0, rh = CH, rw = CH * aspect, rx = (CW - rw) / 2;
    }
    const bool alpha = src.hasAlpha();
    Surface out{canvas(CW, CH, alpha)};
    Surface in{sourceSurface(src)};
    if (!out.s || cairo_surface_status(in.s) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(out.s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    double r = 0, g = 0, b = 0;
    if (fillBackgroundColor_) {
        // Through a byte per component, as a 1 x 1 bitmap would hold it.
        const int32_t rgb = MivoraCrop::colorRGB(*fillBackgroundColor_);
        r = ((rgb >> 16) & 255) / 255.0, g = ((rgb >> 8) & 255) / 255.0, b = (rgb & 255) / 255.0;
    }
    cairo_set_source_rgba(cr, r, g, b, 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_save(cr);
    cairo_rectangle(cr, rx, ry, rw, rh);
    cairo_clip(cr);
    cairo_translate(cr, rx, ry);
    cairo_scale(cr, rw / src.pixelWidth(), rh / src.pixelHeight());
    cairo_set_source_surface(cr, in.s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    return imageFrom(out.s, src, alpha);
}

std::shared_ptr<const MivoraImage> MivoraImageCrop::crop() const {
    if (!originImage_) return nullptr;
    const MivoraImage& src = *originImage_;
    const double s = src.scale();
    const uint32_t W = pixelsOf(outputSize_.width, s), H = pixelsOf(outputSize_.height, s);
    if (!W || !H) return nullptr;
    MivoraRect rect = cropRect_;
    if (src.quarterTurn()) rect = {{rect.origin.y, rect.origin.x}, {rect.size.height, rect.size.width}};
    double x0 = rect.origin.x * s, y0 = rect.origin.y * s, x1 = x0 + rect.size.width * s, y1 = y0 + rect.size.height * s;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return nullptr;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // The cut is the rectangle's whole pixels that lie inside the image.
    const int cx0 = int(std::max(0.0, std::floor(x0))), cy0 = int(std::max(0.0, std::floor(y0)));
    const int cx1 = int(std::min<double>(src.pixelWidth(), std::ceil(x1)));
    const int cy1 = int(std::min<double>(src.pixelHeight(), std::ceil(y1)));
    if (cx1 <= cx0 || cy1 <= cy0) return nullptr;
    const uint32_t CW = src.quarterTurn() ? H : W, CH = src.quarterTurn() ? W : H;
    const bool alpha = src.hasAlpha();
    Surface out{canvas(CW, CH, alpha)};
    Surface in{sourceSurface(src)};
    if (!out.s || cairo_surface_status(in.s) != CAIRO_STATUS_SUCCESS) return nullptr;
    Surface cut{cairo_surface_create_for_rectangle(in.s, cx0, cy0, cx1 - cx0, cy1 - cy0)};
    cairo_t* cr = cairo_create(out.s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, double(CW) / (cx1 - cx0), double(CH) / (cy1 - cy0));
    cairo_set_source_surface(cr, cut.s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    return imageFrom(out.s, src, alpha);
}
