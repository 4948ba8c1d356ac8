#include <mivora/MivoraPasterBaseView.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>


std::shared_ptr<MivoraPasterBaseView> MivoraPasterBaseView::create(MivoraRect frame) {
    return std::shared_ptr<MivoraPasterBaseView>(new MivoraPasterBaseView(frame));
}

MivoraPasterBaseView::~MivoraPasterBaseView() = default;

void MivoraPasterBaseView::drawRect(cairo_t*, MivoraRect) {}

int MivoraPasterBaseView::twoPower(int n) {
    if (n > (1 << 30)) return 0;  // 2^31 does not fit an int
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

std::shared_ptr<const MivoraImage> MivoraPasterBaseView::captureImage() {
    // A hidden view draws nothing, so it is shown for this snapshot only. The note is kept per
    // capture: snapshots of different views on different threads do not share it.
    const bool unhidden = hidden_;
    hidden_ = false;
    struct Rehide {
        MivoraPasterBaseView* view;
        bool unhidden;
        ~Rehide() {
            if (unhidden) view->hidden_ = true;
        }
    } rehide{this, unhidden};

    const MivoraSize size = bounds().size;
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return nullptr;
    if (!(size.width >= 1 && size.height >= 1)) return nullptr;
    if (size.width >= kMaxBitmapSide + 1.0 || size.height >= kMaxBitmapSide + 1.0) return nullptr;
    const int w = int(size.width);   // truncated, as the bitmap's integer size
    const int h = int(size.height);
    if (size_t(w) * size_t(h) * 4 > kMaxBitmapBytes) return nullptr;

    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, w, h, w * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo's image space already runs top-down with the origin at the top-left corner, which
    // is the view's own orientation: no flip is needed before the view draws.
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    if (!hidden_) drawRect(cr, bounds());
    needsDisplay_ = false;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return MivoraImage::create(w, h, std::move(pixels));
}

std::shared_ptr<const MivoraImage> MivoraPasterBaseView::twoPowImage(const std::shared_ptr<const MivoraImage>& image) {
    if (!image) return nullptr;
    const int w = image->pixelWidth();
    const int h = image->pixelHeight();
    const int pw = twoPower(w);
    const int ph = twoPower(h);
    if (pw == 0 || ph == 0 || pw > kMaxBitmapSide || ph > kMaxBitmapSide) return nullptr;
    const int x0 = (pw - w) / 2;
    const int y0 = (ph - h) / 2;
    // Same pixel format on both sides: the picture is copied row by row into place.
    std::vector<uint32_t> pixels(size_t(pw) * size_t(ph), 0);
    for (int y = 0; y < h; ++y) {
        std::memcpy(&pixels[size_t(y0 + y) * size_t(pw) + size_t(x0)], &image->pixels()[size_t(y) * size_t(w)],
                    size_t(w) * 4);
    }
    return MivoraImage::create(pw, ph, std::move(pixels), image->scale(), image->orientation());
}
