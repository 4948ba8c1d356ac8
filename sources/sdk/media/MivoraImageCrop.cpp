#include <mivora/MivoraCrop.h>
#include <mivora/MivoraImageCrop.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/photos/Photos.h"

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
    std::shared_ptr<const MivoraImage> image(double scale, MivoraImageOrientation orientation) {
        cairo_surface_flush(surface.s);
        return context->makeImage(scale, orientation);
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

namespace {

// What a crop draws: the pixels, how many of them make a point of the source (per axis), and how
// many pixels make a point of the output (its scale). For an image the application made these are
// its own pixels and scale; a preview of a library picture stands for its file, whose picture is
// read at the size the output needs, at the file's own scale (a pixel per point).
struct Drawn {
    std::shared_ptr<const MivoraImage> image;
    double sx = 1, sy = 1;
    double outScale = 1;
};

Drawn ownPixels(const std::shared_ptr<const MivoraImage>& image) {
    return {image, image->scale(), image->scale(), image->scale()};
}

// The file behind `preview` decoded upright to cover `coverW` x `coverH` of its pixels; its own
// pixels when it is no preview or the file cannot be read now.
Drawn fromFile(const std::shared_ptr<const MivoraImage>& preview, double coverW, double coverH) {
    const auto asset = platform::photos::previewSourceOf(preview);
    if (!asset) return ownPixels(preview);
    const auto pixelsOf = [](double v) { return int(std::clamp(std::ceil(v - 1e-9), 1.0, kMaxSide)); };
    auto picture = platform::photos::requestPreviewImage(*asset, pixelsOf(coverW), pixelsOf(coverH));
    if (!picture) {
        Drawn d = ownPixels(preview);
        d.outScale = 1;
        return d;
    }
    return {picture, double(picture->pixelWidth()) / asset->pixelWidth,
            double(picture->pixelHeight()) / asset->pixelHeight, 1};
}

// The canvas of a fill: W x H output pixels laid out as `like` is stored, and where the picture of
// aspect `aspect` (stored sides) goes in it.
struct FillLayout {
    uint32_t CW = 0, CH = 0;
    double rx = 0, ry = 0, rw = 0, rh = 0;
};

FillLayout fillLayout(const MivoraImage& like, uint32_t W, uint32_t H) {
    FillLayout l;
    // The canvas is laid out as the source is stored (the result keeps its orientation), so the
    // picture is fitted by its stored sides.
    l.CW = like.quarterTurn() ? H : W, l.CH = like.quarterTurn() ? W : H;
    const double aspect = double(like.pixelWidth()) / double(like.pixelHeight());
    if (aspect >= double(l.CW) / double(l.CH)) {
        l.rx = 0, l.rw = l.CW, l.rh = l.CW / aspect, l.ry = (l.CH - l.rh) / 2;
    } else {
        l.ry = 0, l.rh = l.CH, l.rw = l.CH * aspect, l.rx = (l.CW - l.rw) / 2;
    }
    return l;
}

}  // namespace

std::shared_ptr<const MivoraImage> MivoraImageCrop::fill() const {
    if (!originImage_) return nullptr;
    const bool preview = platform::photos::previewSourceOf(originImage_).has_value();
    const double outScale = preview ? 1.0 : originImage_->scale();
    const uint32_t W = pixelsOf(outputSize_.width, outScale), H = pixelsOf(outputSize_.height, outScale);
    if (!W || !H) return nullptr;
    const FillLayout l = fillLayout(*originImage_, W, H);
    // The picture is needed at the size it is drawn at.
    const Drawn drawn = preview ? fromFile(originImage_, l.rw, l.rh) : ownPixels(originImage_);
    const MivoraImage& src = *drawn.image;
    Canvas out(l.CW, l.CH, src.hasAlpha());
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
    cairo_rectangle(cr, l.rx, l.ry, l.rw, l.rh);
    cairo_clip(cr);
    cairo_translate(cr, l.rx, l.ry);
    cairo_scale(cr, l.rw / src.pixelWidth(), l.rh / src.pixelHeight());
    cairo_set_source_surface(cr, in.s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    return out.image(drawn.outScale, originImage_->orientation());
}

std::shared_ptr<const MivoraImage> MivoraImageCrop::crop() const {
    if (!originImage_) return nullptr;
    const bool preview = platform::photos::previewSourceOf(originImage_).has_value();
    const double outScale = preview ? 1.0 : originImage_->scale();
    const uint32_t W = pixelsOf(outputSize_.width, outScale), H = pixelsOf(outputSize_.height, outScale);
    if (!W || !H) return nullptr;
    const MivoraRect rect = cropRect_;
    const uint32_t CW = originImage_->quarterTurn() ? H : W, CH = originImage_->quarterTurn() ? W : H;
    Drawn drawn = ownPixels(originImage_);
    if (preview) {
        // The file at the size that gives the rectangle the output's pixels (a preview is up, and
        // its points are the file's pixels).
        const double k = std::max(CW / std::max(1e-9, rect.size.width), CH / std::max(1e-9, rect.size.height));
        if (std::isfinite(k) && k > 0)
            drawn = fromFile(originImage_, originImage_->size().width * k, originImage_->size().height * k);
    }
    const MivoraImage& src = *drawn.image;
    // The rectangle is in the displayed picture: its corners are taken to where they are stored.
    const double dx0 = rect.origin.x * drawn.sx, dy0 = rect.origin.y * drawn.sy;
    const double dx1 = dx0 + rect.size.width * drawn.sx, dy1 = dy0 + rect.size.height * drawn.sy;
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
    return out.image(drawn.outScale, originImage_->orientation());
}
