// A small picture toolkit of the face engine around SimpleBmpImage_tag: uncompressed BMP files
// (to a file or a memory block), cloning and wrapping pixel buffers, gray conversion, vertical
// flips, diagnostic drawing, full-range YCbCr conversion of semi-planar frames (10-bit fixed
// point) and the two masked recolourings.
//
// Results are 0 for success and -1 for failure unless said otherwise.
// Ownership: a record with ownsData 1 frees its pixels in ReleaseBmpImage (and when new pixels
// replace them); one with ownsData 0 wraps the caller's buffer, which must outlive it. Memory
// blocks from BmpCreateSaveToMem/CreateMem are freed with ReleaseMem.
// Threading: no shared state; any thread.
#pragma once

#include <cstdint>

struct SimpleBmpImage_tag {
    unsigned char* data = nullptr;  ///< rows top-down, width x bitCount / 8 bytes each, no padding
    int width = 0;
    int height = 0;
    int bitCount = 0;               ///< 8 gray, 24 B G R, 32 B G R A; 16 carried through
    uint8_t valid = 0;
    uint8_t ownsData = 0;
};

struct tagDRAW_RECT {
    int left;
    int top;
    int right;
    int bottom;
};

namespace simple_bmp {

/// Reads an uncompressed 8, 16, 24 or 32-bit BMP. -1 for a missing "BM", header sizes, offsets
/// or pixel data that do not fit the file, other bit counts, and any read failure.
int LoadBmp(SimpleBmpImage_tag* img, const char* path);
/// 1 on success, 0 for an empty path, an open failure or a short write.
int SaveBmp(const char* path, SimpleBmpImage_tag* img);
/// The file layout in a new block (*out, freed first when set); returns its size, -1 on failure.
int BmpCreateSaveToMem(unsigned char** out, int* size, SimpleBmpImage_tag* img);
bool CreateImageMem(SimpleBmpImage_tag& img);
int ReleaseBmpImage(SimpleBmpImage_tag* img);
unsigned char* CreateMem(int size);
void ReleaseMem(unsigned char** block);
int BmpInitWithPtr(SimpleBmpImage_tag* img, unsigned char* data, int width, int height, int bitCount);
int BmpInitWithData(SimpleBmpImage_tag* img, const unsigned char* data, int width, int height, int bitCount);
/// -1 for null records or an invalid src, -2 when the allocation fails.
int BmpImageClone(SimpleBmpImage_tag* dst, const SimpleBmpImage_tag* src);
int BmpRGB2Gray(SimpleBmpImage_tag* dst, const SimpleBmpImage_tag* src);
bool BGR2Gray(unsigned char* dst, const unsigned char* src, int width, int height);
bool FlipImageVertical(unsigned char* dst, const unsigned char* src, int width, int height, int channels,
                       int dstChannels);
bool BmpValidRect(tagDRAW_RECT rect, int width, int height);
int BmpDrawRect(SimpleBmpImage_tag* img, tagDRAW_RECT rect, int thickness, unsigned char c0, unsigned char c1,
                unsigned char c2);
int BmpDrawHLine(SimpleBmpImage_tag* img, int x0, int x1, int y, int thickness, unsigned char c0, unsigned char c1,
                 unsigned char c2);
int BmpDrawVLine(SimpleBmpImage_tag* img, int y0, int y1, int x, int thickness, unsigned char c0, unsigned char c1,
                 unsigned char c2);
int BmpDrawPoint(SimpleBmpImage_tag* img, int row, int column, int halfLength, int thickness, unsigned char c0,
                 unsigned char c1, unsigned char c2);

void rgb_to_ycc(int r, int g, int b, int* y, int* cb, int* cr);
void ycc_to_rgb(int y, int cb, int cr, int* r, int* g, int* b);
/// uvOrder 0 writes (cb, cr) pairs (NV12), otherwise (cr, cb) (NV21).
void BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* yuv, int uvOrder);
void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int uvOrder);
/// Paints the masked area with the colour, keeping its shading. An empty mask changes nothing;
/// a mask whose mean luma is 0 or 255 (no exponent can be told) keeps its luma and gets the
/// colour's chroma.
void ResetColor(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r, unsigned char g,
                unsigned char b, int uvOrder);
void ResetColorLineLash(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                        unsigned char g, unsigned char b, int uvOrder);

}  // namespace simple_bmp
