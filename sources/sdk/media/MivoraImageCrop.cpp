#include <mivora/MivoraCrop.h>
#include <mivora/MivoraImageCrop.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kMaxSide = 16384;

// Pixels of a side given in points; 0 when it is not a usable size.
uint32_t pixelsOf(double points, double scale) {
    const double v = points * scale;
    if (!std::isfinite(v) || v < 1 || v > kMaxSide) return 0;
    return static_cast<uint32_t>(v);
}

// A point of the displayed picture (pixels; display size = stored size, sides swapped for a
// quarter turn) at the place it is stored, for a picture of W x H stored pixels. Each orientation
// says how the stored pixels are turned for display: right turns them a quarter clockwise, left
// a quarter anticlockwise, down a half; the mirrored ones flip them horizontally first.
void storedPoint(MivoraImageOrientation o, double W, double H, double dx, double dy, double& sx, double& sy) {
    switch (o) {
        case MivoraImageOrientation::kUp: sx = dx, sy = dy; break;
        case MivoraImageOrientation::kUpMirrored: sx = W - dx, sy = dy; break;
        case MivoraImageOrientation::kDown: sx = W - dx, sy = H - dy; break;
        case MivoraImageOrientation::kDownMirrored: sx = dx, sy = H - dy; break;
        case MivoraImageOrientation::kLeftMirrored: sx = dy, sy = dx; break;
        case MivoraImageOrientation::kRight: sx = dy, sy = H - dx; break;
        case MivoraImageOrientation::kRightMirrored: sx = W - dy, sy = H - dx; break;
        case MivoraImageOrientation::kLeft: sx = W - dy, sy = dx; break;
    }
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
// otherwise with the alpha byte skipped: a bitmap context, and a Cairo surface drawing into its
// memory (Cairo's ARGB32 and RGB24 are that layout).
struct Canvas {
    std::shared_ptr<MivoraBitmapContext> context;
    Surface surface;

    Canvas(uint32_t width, uint32_t height, bool alpha)
        : context(createARGBBitmapContext(width, height, size_t(width) * 4, alpha)) {
        if (!context) return;
        surface.s = cairo_image_surface_create_for_data(context->data(), alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                        int(width), int(height), int(context->bytesPerRow()));
        if (cairo_surface_status(surface.s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface.s);
            surface.s = nullptr;
        }
    }
    explicit operator bool() const { return surface.s != nullptr; }
    std::shared_ptr<const MivoraImage> image(const MivoraImage& like) {
        cairo_surface_flush(surface.s);
        return context->makeImage(like.scale(), like.orientation());
    }
};

}  // namespace

bool imageHasAlpha(const MivoraImage& image) { return image.hasAlpha(); }

std::shared_ptr<MivoraBitmapContext> createARGBBitmapContext(size_t width, size_t height, size_t bytesPerRow,
                                                             bool hasAlpha) {
    constexpr size_t kMaxBytes = size_t(1) << 30;
    if (width == 0 || height == 0 || width > size_t(kMaxSide) || height > size_t(kMaxSide)) return nullptr;
    if (bytesPerRow == 0) bytesPerRow = width * 4;
    if (bytesPerRow < width * 4 || bytesPerRow % 4 != 0 || bytesPerRow > kMaxBytes / height) return nullptr;
    std::shared_ptr<MivoraBitmapContext> context(new (std::nothrow) MivoraBitmapContext());
    if (!context) return nullptr;
    try {
        context->bytes_.assign(bytesPerRow * height, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    context->width_ = width;
    context->height_ = height;
    context->bytesPerRow_ = bytesPerRow;
    context->hasAlpha_ = hasAlpha;
    return context;
}

std::shared_ptr<const MivoraImage> MivoraBitmapContext::makeImage(double scale, MivoraImageOrientation orientation) const {
    std::vector<uint32_t> pixels(width_ * height_);
    for (size_t y = 0; y < height_; ++y) {
        uint32_t* row = &pixels[y * width_];
        std::memcpy(row, bytes_.data() + y * bytesPerRow_, width_ * 4);
        if (!hasAlpha_)
            for (size_t x = 0; x < width_; ++x) row[x] |= 0xFF000000u;
    }
    return MivoraImage::create(int(width_), int(height_), std::move(pixels), scale, orientation);
}

std::shared_ptr<const MivoraImage> MivoraImageCrop::generateImage() const { return cropMode_ != 0 ? crop() : fill(); }

std::shared_ptr<const MivoraImage> MivoraImageCrop::fill() const {
    if (!originImage_) return nullptr;
    const MivoraImage& src = *originImage_;
    const uint32_t W = pixelsOf(outputSize_.width, src.scale()), H = pixelsOf(outputSize_.height, src.scale());
    if (!W || !H) return nullptr;
    // The canvas is laid out as the source is stored (the result keeps its orientation), so the
    // picture is fitted by its stored sides.
    const uint32_t CW = src.quarterTurn() ? H : W, CH = src.quarterTurn() ? W : H;
    const double aspect = double(src.pixelWidth()) / double(src.pixelHeight());
    double rx, ry, rw, rh;
    if (aspect >= double(CW) / double(CH)) {
        rx = 0, rw = CW, rh = CW / aspect, ry = (CH - rh) / 2;
    } else {
        ry = 0, rh = CH, rw = CH * aspect, rx = (CW - rw) / 2;
    }
    Canvas out(CW, CH, src.hasAlpha());
    Surface in{sourceSurface(src)};
    if (!out || cairo_surface_status(in.s) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(out.surface.s);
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
    return out.image(src);
}

std::shared_ptr<const MivoraImage> MivoraImageCrop::crop() const {
    if (!originImage_) return nullptr;
    const MivoraImage& src = *originImage_;
    const double s = src.scale();
    const uint32_t W = pixelsOf(outputSize_.width, s), H = pixelsOf(outputSize_.height, s);
    if (!W || !H) return nullptr;
    // The rectangle is in the displayed picture: its corners are taken to where they are stored.
    const MivoraRect rect = cropRect_;
    const double dx0 = rect.origin.x * s, dy0 = rect.origin.y * s;
    const double dx1 = dx0 + rect.size.width * s, dy1 = dy0 + rect.size.height * s;
    if (!std::isfinite(dx0) || !std::isfinite(dy0) || !std::isfinite(dx1) || !std::isfinite(dy1)) return nullptr;
    double x0, y0, x1, y1;
    storedPoint(src.orientation(), src.pixelWidth(), src.pixelHeight(), dx0, dy0, x0, y0);
    storedPoint(src.orientation(), src.pixelWidth(), src.pixelHeight(), dx1, dy1, x1, y1);
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // The cut is the rectangle's whole pixels that lie inside the image.
    const int cx0 = int(std::max(0.0, std::floor(x0))), cy0 = int(std::max(0.0, std::floor(y0)));
    const int cx1 = int(std::min<double>(src.pixelWidth(), std::ceil(x1)));
    const int cy1 = int(std::min<double>(src.pixelHeight(), std::ceil(y1)));
    if (cx1 <= cx0 || cy1 <= cy0) return nullptr;
    const uint32_t CW = src.quarterTurn() ? H : W, CH = src.quarterTurn() ? W : H;
    Canvas out(CW, CH, src.hasAlpha());
    Surface in{sourceSurface(src)};
    if (!out || cairo_surface_status(in.s) != CAIRO_STATUS_SUCCESS) return nullptr;
    Surface cut{cairo_surface_create_for_rectangle(in.s, cx0, cy0, cx1 - cx0, cy1 - cy0)};
    cairo_t* cr = cairo_create(out.surface.s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, double(CW) / (cx1 - cx0), double(CH) / (cy1 - cy0));
    cairo_set_source_surface(cr, cut.s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    return out.image(src);
}
