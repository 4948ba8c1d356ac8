// Small float linear algebra of the face library: matrix inverse, product, transpose, least
// squares, the four-parameter similarity fit by which effect stages align point templates with
// landmarks, its inverse, and similarity warping of a gray image.
//
// Matrices are row-major float arrays. Each call allocates its temporaries and frees them before
// returning; no state survives a call.
//
// Threading: pure functions, callable from any thread.
#pragma once

namespace zelko_face_library {

/// Inverts the square `rows` x `cols` matrix `m` in place (Gauss-Jordan, full pivoting). False,
/// with `m` untouched, when rows != cols or a size is below 1; false with a partial result in `m`
/// when the matrix is singular (a pivot below 1e-40).
bool Zelko_FL51PT_MatrixInverse(float* m, int rows, int cols);
/// Copies `src` into `dst` and inverts `dst` in place; results as above.
bool Zelko_FL51PT_MatrixInverse(float* src, float* dst, int rows, int cols);

/// c (m x p) = a (m x n) x b (n x p). `bRows` is not used. True.
bool Zelko_FL51PT_MatrixMulti(float* a, int m, int n, float* b, int bRows, int p, float* c);

/// t (cols x rows) = transpose of a; with t null, a is replaced by its transpose. True.
bool Zelko_FL51PT_MatrixTranspose(float* a, int rows, int cols, float* t);

/// x (n) = (a^T a)^-1 a^T b for a (m x n) and b (m). When a^T a cannot be inverted, x is all
/// zeros (never the partial result of a failed inversion).
void Zelko_FL51PT_CalLeastSquareResult(float* a, float* b, int m, int n, float* x);

/// Least-squares similarity mapping (x, y) onto (X, Y): X = a*x - b*y + tx, Y = b*x + a*y + ty.
/// Degenerate input (fewer than two distinct points, non-finite values) gives the translation
/// of the point means with a = 1, b = 0 (tx = ty = 0 when even that is not finite): always
/// finite values.
void Zelko_FL51PT_CalAffineTransformData_float(float* X, float* Y, float* x, float* y, int count, float& a,
                                               float& b, float& tx, float& ty);

/// The similarity that maps (X, Y) back to (x, y). A zero or non-finite scale gives the
/// identity (1, 0, 0, 0).
void Zelko_FL51PT_CalAffineTransInv(float a, float b, float tx, float ty, float& ia, float& ib, float& itx,
                                    float& ity);

/// dst(i, j) = bilinear src at (a*i - b*j + tx, b*i + a*j + ty). When the four mapped corners lie
/// inside the source the samples are not clamped; otherwise each is clamped to the source. Every
/// read stays inside the source either way (sources below 2 x 2 leave dst untouched).
void Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(float a, float b, float tx, float ty, unsigned char* dst,
                                                    int dstHeight, int dstWidth, unsigned char* src,
                                                    int srcHeight, int srcWidth);

}  // namespace zelko_face_library
