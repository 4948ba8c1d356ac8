// The eyelash stage's softening routines (not used by its drawing path).
#include "face/makeup/LashBeauty.h"

#include <algorithm>
#include <cmath>
#include <vector>

using Pt = Zelko_FL51PT_KEY_POINT_2D;

namespace {

// Odd sizes have a centre tap, so size / 2 taps lie on each side of the pixel. Sizes above 63 are
// refused as well, and the filters that ask this then leave their data as it is.
bool ValidKernel(int size) { return size >= 1 && (size & 1) == 1 && size <= 63; }

// Convolves one channel of an interleaved plane (`stride` bytes a pixel, `pitch` bytes a row)
// from `src` into `dst` where `keep` allows, leaving the border of the kernel radius alone.
template <typename Keep>
void Convolve(const unsigned char* src, unsigned char* dst, int width, int height, int pitch, int stride,
              const float* kernel, int size, Keep keep) {
    // The loops start and end r pixels inside, so no tap leaves the plane and no edge rule is
    // needed. A plane narrower or lower than the kernel is left unchanged: size 9 gives r = 4, and
    // a width of 8 leaves no x with 4 <= x < 4.
    const int r = size / 2;
    for (int y = r; y < height - r; ++y)
        for (int x = r; x < width - r; ++x) {
            // This gates the written pixel alone; its neighbours enter the sum whether or not they
            // are kept, so colour from outside a mask does bleed into its edge.
            if (!keep(x, y)) continue;
            float sum = 0.0f;
            for (int j = 0; j < size; ++j) {
                const unsigned char* row = src + static_cast<size_t>(y + j - r) * pitch;
                for (int i = 0; i < size; ++i) sum += kernel[j * size + i] * row[(x + i - r) * stride];
            }
            // Rounding in the normalised weights can push the sum slightly past 255, and
            // converting an out-of-range float to a byte is undefined, hence the clamp before the
            // cast. The cast truncates, so 199.9 becomes 199.
            dst[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * stride] =
                static_cast<unsigned char>(std::clamp(sum, 0.0f, 255.0f));
        }
}

template <typename Keep>
void FilterBgr(unsigned char* bgr, int width, int height, int size, float sigma, Keep keep) {
    if (bgr == nullptr || width < 1 || height < 1 || !ValidKernel(size)) return;
    std::vector<float> k(static_cast<size_t>(size) * size);
    LashBeautyCls::GenFilterKernel(k.data(), size, sigma);
    // The taps must read unfiltered neighbours. Convolving in place would feed pixels already
    // written back into the sums to their right and below.
    const std::vector<unsigned char> copy(bgr, bgr + static_cast<size_t>(width) * height * 3);
    for (int c = 0; c < 3; ++c) Convolve(copy.data() + c, bgr + c, width, height, width * 3, 3, k.data(), size, keep);
}

// Luma and chroma share one kernel of the same size, so on the half-size chroma grid it reaches
// twice as far in frame pixels, and the untouched border is 2r frame pixels wide instead of r.
template <typename Keep>
void FilterYuv(unsigned char* frame, int width, int height, int size, float sigma, Keep keep) {
    if (frame == nullptr || width < 1 || height < 1 || !ValidKernel(size)) return;
    std::vector<float> k(static_cast<size_t>(size) * size);
    LashBeautyCls::GenFilterKernel(k.data(), size, sigma);
    const size_t luma = static_cast<size_t>(width) * height;
    const std::vector<unsigned char> copy(frame, frame + luma + static_cast<size_t>(height / 2) * width);
    Convolve(copy.data(), frame, width, height, width, 1, k.data(), size, keep);
    // The two bytes of a pair are filtered as separate channels: stride 2 steps from pair to pair
    // while the pitch stays a full frame row. The keep test is asked in luma coordinates, so pair
    // (3, 5) follows mask pixel (6, 10).
    for (int c = 0; c < 2; ++c)
        Convolve(copy.data() + luma + c, frame + luma + c, width / 2, height / 2, width, 2, k.data(), size,
                 [&](int x, int y) { return keep(2 * x, 2 * y); });
}

}  // namespace

void LashBeautyCls::GenFilterKernel(float* kernel, int size, float sigma) {
    if (kernel == nullptr || size < 1) return;
    const float c = (size - 1) / 2.0f;
    // Sigma enters squared, so its sign has no effect. When s2 is not above 0, the weight is 1 at
    // the exact centre and 0 elsewhere, which makes an odd kernel the identity instead of dividing
    // by zero.
    const double s2 = 2.0 * static_cast<double>(sigma) * sigma;
    double sum = 0.0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const double r2 = (i - c) * (i - c) + (j - c) * (j - c);
            const double v = s2 > 0.0 ? std::exp(-r2 / s2) : (r2 == 0.0 ? 1.0 : 0.0);
            kernel[j * size + i] = static_cast<float>(v);
            sum += v;
        }
    // Dividing by the sum keeps flat areas at their brightness. For size 3 and sigma 1 the raw
    // weights are 1, four of 0.607 and four of 0.368, summing to about 4.898, so the centre ends
    // near 0.204.
    for (int i = 0; i < size * size; ++i) kernel[i] = static_cast<float>(kernel[i] / sum);
}

void LashBeautyCls::GaussFilter(unsigned char* bgr, int width, int height, int size, float sigma) {
    FilterBgr(bgr, width, height, size, sigma, [](int, int) { return true; });
}

void LashBeautyCls::GaussFilterMask(unsigned char* bgr, const unsigned char* mask, int width, int height, int size,
                                    float sigma) {
    if (mask == nullptr) return;
    FilterBgr(bgr, width, height, size, sigma,
              [&](int x, int y) { return mask[static_cast<size_t>(y) * width + x] != 0; });
}

void LashBeautyCls::GaussFilterYUV(unsigned char* frame, int width, int height, int size, float sigma) {
    FilterYuv(frame, width, height, size, sigma, [](int, int) { return true; });
}

void LashBeautyCls::GaussFilterMaskYUV(unsigned char* frame, const unsigned char* mask, int width, int height,
                                       int size, float sigma) {
    if (mask == nullptr) return;
    FilterYuv(frame, width, height, size, sigma,
              [&](int x, int y) { return mask[static_cast<size_t>(y) * width + x] != 0; });
}

void LashBeautyCls::GaussFilterWeight(float* weight, const unsigned char* mask, int width, int height, int size,
                                      float sigma) {
    if (weight == nullptr || mask == nullptr || width < 1 || height < 1 || !ValidKernel(size)) return;
    std::vector<float> k(static_cast<size_t>(size) * size);
    GenFilterKernel(k.data(), size, sigma);
    const std::vector<float> copy(weight, weight + static_cast<size_t>(width) * height);
    const int r = size / 2;
    for (int y = r; y < height - r; ++y)
        for (int x = r; x < width - r; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            // Only a mask byte of 255 passes, unlike the image filters, which accept any non-zero
            // byte.
            if (mask[at] <= 254) continue;
            float sum = 0.0f;
            for (int j = 0; j < size; ++j)
                for (int i = 0; i < size; ++i)
                    sum += k[j * size + i] * copy[static_cast<size_t>(y + j - r) * width + (x + i - r)];
            // Multiplying by the old weight keeps zeros at zero, so softening works inwards and
            // does not spread past the shape.
            weight[at] = sum * copy[at];
        }
}

void LashBeautyCls::PolygonFill_Lash(const Pt* points, int n, unsigned char* mask, int width, int height,
                                     unsigned char value) {
    if (points == nullptr || mask == nullptr || n < 3 || width < 1 || height < 1) return;
    std::vector<double> vx(n), vy(n);
    for (int i = 0; i < n; ++i) {
        // One non-finite vertex abandons the fill before anything is written, so the mask keeps
        // its previous content.
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
        // The clamp keeps the later conversions to int in range for far-off vertices. Halves round
        // upwards: 2.5 gives 3 and -2.5 gives -2.
        vx[i] = std::floor(std::clamp(static_cast<double>(points[i].x), -1e7, 1e7) + 0.5);
        vy[i] = std::floor(std::clamp(static_cast<double>(points[i].y), -1e7, 1e7) + 0.5);
    }
    // A polygon wholly outside the mask gives top > bottom or left > right, and the loops below
    // then write nothing.
    const int top = static_cast<int>(std::max(0.0, *std::min_element(vy.begin(), vy.end())));
    const int bottom = static_cast<int>(std::min<double>(height - 1, *std::max_element(vy.begin(), vy.end())));
    const int left = static_cast<int>(std::max(0.0, *std::min_element(vx.begin(), vx.end())));
    const int right = static_cast<int>(std::min<double>(width - 1, *std::max_element(vx.begin(), vx.end())));
    std::vector<double> xs;
    for (int y = top; y <= bottom; ++y) {
        xs.clear();
        // Half-open edges (lower end inclusive): each crossing counts once, a vertex between
        // two edges once, a turning vertex twice or not at all.
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const double y0 = vy[i], y1 = vy[j];
            // Horizontal edges fail both tests, so the division never meets y1 == y0. The
            // half-open rule also leaves the polygon's largest y without crossings: a rectangle
            // from (2, 2) to (6, 5) fills rows 2 to 4, columns 2 to 6.
            if ((y0 <= y && y < y1) || (y1 <= y && y < y0))
                xs.push_back(vx[i] + (y - y0) * (vx[j] - vx[i]) / (y1 - y0));
        }
        std::sort(xs.begin(), xs.end());
        // After sorting, the spans between crossings 0 and 1, 2 and 3 and so on are inside, and
        // the gaps between those pairs are outside. Ceil and floor keep to whole pixels within a
        // span: crossings 2.3 and 6.8 fill 3 to 6.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            const int a = std::max(left, static_cast<int>(std::ceil(xs[k])));
            const int b = std::min(right, static_cast<int>(std::floor(xs[k + 1])));
            for (int x = a; x <= b; ++x) mask[static_cast<size_t>(y) * width + x] = value;
        }
    }
}

void LashBeautyCls::LidRing(const Pt* lid, Pt* ring) {
    Pt c{0.0f, 0.0f};
    for (int i = 0; i < 9; ++i) c.x += lid[i].x / 9.0f, c.y += lid[i].y / 9.0f;
    for (int i = 0; i < 9; ++i) {
        ring[i] = lid[i];
        // The enlarged points run backwards, so ring[9] belongs to lid[8] and ring[17] to lid[0].
        // The outline thus goes along the lid and returns outside it; in forward order the closing
        // edges would cut across the shape. With the centroid at x = 100, a lid x of 80 moves to
        // 74.
        ring[17 - i] = Pt{(lid[i].x - c.x) * 1.3f + c.x, (lid[i].y - c.y) * 1.3f + c.y};
    }
}

void LashBeautyCls::GenMattingWeight(float* weight, int width, int height, const Pt* lid) {
    if (weight == nullptr || lid == nullptr || width < 1 || height < 1) return;
    Pt ring[18];
    LidRing(lid, ring);
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 0);
    // The fill value must be 255 here, because GaussFilterWeight skips anything lower. A lid with
    // a non-finite point leaves the mask empty, and every weight then becomes 0.
    PolygonFill_Lash(ring, 18, mask.data(), width, height, 255);
    for (size_t i = 0; i < mask.size(); ++i) weight[i] = mask[i] ? 1.0f : 0.0f;
    // Deep inside the ring the weight stays about 1. Just inside a straight upright edge about
    // three quarters of the kernel lies on ones, so the weight drops to roughly 0.75. Ring pixels
    // within 2 of the image edge are not softened and stay 1.
    GaussFilterWeight(weight, mask.data(), width, height, 5, 0.8f);
}

void LashBeautyCls::EdgeGaussFilter(unsigned char* bgr, int width, int height, const Pt* lid) {
    if (bgr == nullptr || lid == nullptr || width < 1 || height < 1) return;
    Pt ring[18];
    LidRing(lid, ring);
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 0);
    PolygonFill_Lash(ring, 18, mask.data(), width, height, 255);
    // An empty mask, as a non-finite lid point gives, leaves the image unchanged. Kernel 9 also
    // leaves a border of 4 pixels untouched even where the ring covers it.
    GaussFilterMask(bgr, mask.data(), width, height, 9, 1.0f);
}

void LashBeautyCls::EdgeGaussFilterYUV(unsigned char* frame, int width, int height, const Pt* lid) {
    if (frame == nullptr || lid == nullptr || width < 1 || height < 1) return;
    Pt ring[18];
    LidRing(lid, ring);
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 0);
    PolygonFill_Lash(ring, 18, mask.data(), width, height, 255);
    // The full-size mask serves both planes. The untouched border is 4 pixels in luma but 4 chroma
    // pairs, or 8 frame pixels, in chroma.
    GaussFilterMaskYUV(frame, mask.data(), width, height, 9, 1.0f);
}
