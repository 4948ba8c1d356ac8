#include "face/beauty/matrix/FaceLibraryMath.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace zelko_face_library {

bool Zelko_FL51PT_MatrixInverse(float* m, int rows, int cols) {
    if (m == nullptr || rows != cols || rows < 1) return false;
    const int n = rows;
    std::vector<int> rowSwap(n), colSwap(n);
    for (int k = 0; k < n; ++k) {
        // Full pivot search over rows and columns k..n-1; a later element replaces the pivot
        // only when strictly larger (NaN never does).
        float best = -1.0f;
        int pr = k, pc = k;
        for (int i = k; i < n; ++i) {
            for (int j = k; j < n; ++j) {
                const float v = std::fabs(m[i * n + j]);
                if (v > best) {
                    best = v;
                    pr = i;
                    pc = j;
                }
            }
        }
        if (!(best >= 1e-40f)) return false;
        rowSwap[k] = pr;
        colSwap[k] = pc;
        if (pr != k) {
            for (int j = 0; j < n; ++j) std::swap(m[k * n + j], m[pr * n + j]);
        }
        if (pc != k) {
            for (int i = 0; i < n; ++i) std::swap(m[i * n + k], m[i * n + pc]);
        }
        m[k * n + k] = 1.0f / m[k * n + k];
        const float pivot = m[k * n + k];
        for (int j = 0; j < n; ++j) {
            if (j != k) m[k * n + j] *= pivot;
        }
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            for (int j = 0; j < n; ++j) {
                if (j != k) m[i * n + j] -= m[i * n + k] * m[k * n + j];
            }
        }
        for (int i = 0; i < n; ++i) {
            if (i != k) m[i * n + k] = -(m[i * n + k] * pivot);
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        // A column swap during elimination is undone on rows, a row swap on columns.
        if (colSwap[k] != k) {
            for (int j = 0; j < n; ++j) std::swap(m[k * n + j], m[colSwap[k] * n + j]);
        }
        if (rowSwap[k] != k) {
            for (int i = 0; i < n; ++i) std::swap(m[i * n + k], m[i * n + rowSwap[k]]);
        }
    }
    return true;
}

bool Zelko_FL51PT_MatrixInverse(float* src, float* dst, int rows, int cols) {
    if (src == nullptr || dst == nullptr || rows != cols || rows < 1) return false;
    std::memmove(dst, src, sizeof(float) * static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return Zelko_FL51PT_MatrixInverse(dst, rows, cols);
}

bool Zelko_FL51PT_MatrixMulti(float* a, int m, int n, float* b, int /*bRows*/, int p, float* c) {
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < p; ++j) {
            float s = 0.0f;
            for (int k = 0; k < n; ++k) s += a[i * n + k] * b[k * p + j];
            c[i * p + j] = s;
        }
    }
    return true;
}

bool Zelko_FL51PT_MatrixTranspose(float* a, int rows, int cols, float* t) {
    if (t != nullptr) {
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) t[j * rows + i] = a[i * cols + j];
        return true;
    }
    std::vector<float> tmp(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    Zelko_FL51PT_MatrixTranspose(a, rows, cols, tmp.data());
    std::memcpy(a, tmp.data(), tmp.size() * sizeof(float));
    return true;
}

namespace {

bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// (a^T a)^-1 a^T b into x; false (x untouched) when the normal matrix cannot be inverted or the
// result is not finite.
bool SolveLeastSquares(float* a, float* b, int m, int n, float* x) {
    if (a == nullptr || b == nullptr || x == nullptr || m < 1 || n < 1) return false;
    std::vector<float> at(static_cast<size_t>(n) * m), ata(static_cast<size_t>(n) * n), atb(n), sol(n);
    Zelko_FL51PT_MatrixTranspose(a, m, n, at.data());
    Zelko_FL51PT_MatrixMulti(at.data(), n, m, a, m, n, ata.data());
    if (!Zelko_FL51PT_MatrixInverse(ata.data(), n, n)) return false;
    Zelko_FL51PT_MatrixMulti(at.data(), n, m, b, m, 1, atb.data());
    Zelko_FL51PT_MatrixMulti(ata.data(), n, n, atb.data(), n, 1, sol.data());
    if (!AllFinite(sol.data(), n)) return false;
    std::memcpy(x, sol.data(), sizeof(float) * n);
    return true;
}

}  // namespace

void Zelko_FL51PT_CalLeastSquareResult(float* a, float* b, int m, int n, float* x) {
    if (x == nullptr || n < 1) return;
    if (!SolveLeastSquares(a, b, m, n, x)) {
        for (int i = 0; i < n; ++i) x[i] = 0.0f;
    }
}

void Zelko_FL51PT_CalAffineTransformData_float(float* X, float* Y, float* x, float* y, int count, float& a,
                                               float& b, float& tx, float& ty) {
    a = 1.0f;
    b = 0.0f;
    tx = 0.0f;
    ty = 0.0f;
    if (X == nullptr || Y == nullptr || x == nullptr || y == nullptr || count < 1) return;
    const int rows = 2 * count;
    std::vector<float> M(static_cast<size_t>(rows) * 4), v(rows);
    for (int i = 0; i < count; ++i) {
        float* r0 = &M[static_cast<size_t>(2 * i) * 4];
        float* r1 = r0 + 4;
        r0[0] = x[i], r0[1] = -y[i], r0[2] = 1.0f, r0[3] = 0.0f;
        r1[0] = y[i], r1[1] = x[i], r1[2] = 0.0f, r1[3] = 1.0f;
        v[2 * i] = X[i];
        v[2 * i + 1] = Y[i];
    }
    // Points that all coincide leave rotation and scale undetermined; rounding would still let
    // the normal matrix invert into meaningless values, so they take the fallback below.
    double mx0 = 0, my0 = 0;
    for (int i = 0; i < count; ++i) mx0 += x[i], my0 += y[i];
    mx0 /= count, my0 /= count;
    double spread = 0;
    for (int i = 0; i < count; ++i) spread += (x[i] - mx0) * (x[i] - mx0) + (y[i] - my0) * (y[i] - my0);
    float p[4];
    if (spread > 1e-9 && SolveLeastSquares(M.data(), v.data(), rows, 4, p)) {
        a = p[0], b = p[1], tx = p[2], ty = p[3];
        return;
    }
    // Degenerate: no rotation or scale can be told, so map the mean onto the mean.
    double sx = 0, sy = 0, sX = 0, sY = 0;
    for (int i = 0; i < count; ++i) sx += x[i], sy += y[i], sX += X[i], sY += Y[i];
    const float mx = static_cast<float>((sX - sx) / count), my = static_cast<float>((sY - sy) / count);
    if (std::isfinite(mx) && std::isfinite(my)) tx = mx, ty = my;
}

void Zelko_FL51PT_CalAffineTransInv(float a, float b, float tx, float ty, float& ia, float& ib, float& itx,
                                    float& ity) {
    const float k = 1.0f / (a * a + b * b);
    ia = k * a;
    ib = -k * b;
    itx = 1.0f - (ia * (tx + a) + k * b * (ty + b));
    ity = -((tx + a) * ib + (ty + b) * ia);
    if (!std::isfinite(k) || !std::isfinite(ia) || !std::isfinite(ib) || !std::isfinite(itx) ||
        !std::isfinite(ity)) {
        ia = 1.0f, ib = 0.0f, itx = 0.0f, ity = 0.0f;
    }
}

void Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(float a, float b, float tx, float ty, unsigned char* dst,
                                                    int dstHeight, int dstWidth, unsigned char* src,
                                                    int srcHeight, int srcWidth) {
    if (dst == nullptr || src == nullptr || dstWidth < 1 || dstHeight < 1 || srcWidth < 2 || srcHeight < 2) return;
    const float maxX = static_cast<float>(srcWidth - 1), maxY = static_cast<float>(srcHeight - 1);
    // A sample inside [0, width - 1) x [0, height - 1) is read as it is; one outside is clamped to
    // the last full cell. When the four mapped corners lie inside, no sample should need the
    // clamp, but the incremental stepping below can drift past an edge by rounding, so every
    // sample is checked: the result is the same and no read leaves the source.
    float rowX = tx, rowY = ty;
    for (int j = 0; j < dstHeight; ++j) {
        float sx = rowX, sy = rowY;
        unsigned char* out = dst + static_cast<size_t>(j) * dstWidth;
        for (int i = 0; i < dstWidth; ++i) {
            float px = sx, py = sy;
            if (!(px >= 0.0f)) px = 0.0f;
            if (px >= maxX) px = static_cast<float>(srcWidth - 2);
            if (!(py >= 0.0f)) py = 0.0f;
            if (py >= maxY) py = static_cast<float>(srcHeight - 2);
            const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
            const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
            const unsigned char* r0 = src + static_cast<size_t>(y0) * srcWidth + x0;
            const unsigned char* r1 = r0 + srcWidth;
            const float top = r0[1] * fx + r0[0] * (1.0f - fx);
            const float bottom = r1[1] * fx + r1[0] * (1.0f - fx);
            out[i] = static_cast<unsigned char>(static_cast<int>(bottom * fy + (1.0f - fy) * top));
            sx += a;
            sy += b;
        }
        rowX -= b;
        rowY += a;
    }
}

}  // namespace zelko_face_library
