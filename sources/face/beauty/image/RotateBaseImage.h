// Turning an 8-bit gray image by an arbitrary angle and scaling it in the same pass so that its
// longer side has a chosen length, with the mapping of points back into the source. The engine
// uses it to search a still photo for faces at a tilted angle.
//
// The sampler works in 8.8 fixed point: the steps a and b are truncated to 1/256 once and then
// accumulated, and the translation enters with its integer part only.
//
// Ownership: GrayImageRotateAndResize allocates the output image, which the caller frees with
// ReleaseImageBuff. Threading: one object per thread (it keeps the last mapping).
#pragma once

class CRotateBaseImageCls {
public:
    struct POINT_2D_FLOAT {
        float x;
        float y;
    };
    /// The line A x + B y + C = 0 through p1 and p2.
    struct LINE {
        POINT_2D_FLOAT p1;
        POINT_2D_FLOAT p2;
        float A;
        float B;
        float C;
    };

    /// Turns `src` by `angle` radians into a new zero-filled image whose longer side is about
    /// `maxSide`, stores the mapping and returns true. False (nothing allocated, outImage null)
    /// for a null source, sizes below 1 or a maxSide below 1.
    bool GrayImageRotateAndResize(const unsigned char* src, int width, int height, float angle, int& outWidth,
                                  int& outHeight, unsigned char*& outImage, int maxSide);
    bool ReleaseImageBuff(unsigned char** image);
    /// A point of the turned image in source pixels: (a x - b y + tx, b x + a y + ty).
    bool GetOriginalPosFromRotatedImage(float x, float y, float& ox, float& oy) const;
    /// The 8.8 sampler; destination pixels that map outside the source keep their value.
    static void AffineTransformImage_Sam_Bilinear_gray(float a, float b, float tx, float ty, unsigned char* dst,
                                                       int dstHeight, int dstWidth, const unsigned char* src,
                                                       int srcHeight, int srcWidth);
    /// Inverse of the stored mapping (the identity when its scale is zero).
    void CalAffineTransInv(float& ia, float& ib, float& itx, float& ity) const;

    static void getLinePara(LINE& line, POINT_2D_FLOAT p1, POINT_2D_FLOAT p2);
    static void getCurrentPOINT(float angle, POINT_2D_FLOAT p, POINT_2D_FLOAT& out);
    /// Intersections of `line` with the 4 `edges` (line.p1 for a parallel edge); returns 4.
    static int getCrossPOINT(LINE line, const LINE* edges, POINT_2D_FLOAT* out);
    /// The point of `first` then `second` (4 each) nearest the origin within `bound` (squared);
    /// a later point wins a tie; `out` untouched when none qualifies. Returns 4.
    static int getFinallyCrossPOINT(POINT_2D_FLOAT ignored, const POINT_2D_FLOAT* first, const POINT_2D_FLOAT* second,
                                    float bound, POINT_2D_FLOAT& out);

    float a() const { return a_; }
    float b() const { return b_; }
    float tx() const { return tx_; }
    float ty() const { return ty_; }
    float scale() const { return s_; }

private:
    float a_ = 1.0f;
    float b_ = 0.0f;
    float tx_ = 0.0f;
    float ty_ = 0.0f;
    float s_ = 1.0f;
};
