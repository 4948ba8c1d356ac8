// BMP files through both codecs (checked against the ffmpeg command line both ways), the colour
// pairs and their order flags, the masked recolourings, and malformed files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "face/beauty/image/SimpleBmpImage.h"
#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_color_space.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace mivora::test;
using Buf = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Binary mode keeps bytes such as 0x0A as they are on every platform. A file that can't be opened
// gives an empty buffer, not an error, so a failed save shows up in the caller as a wrong size.
Buf ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Buf(std::istreambuf_iterator<char>(in), {});
}
// Truncates a file that already exists, which lets the malformed-file loop write each case to the
// same path without bytes of a longer earlier case staying behind.
void WriteFile(const fs::path& p, const Buf& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// 3 x 2 pixels, B G R each, distinct values.
const Buf kPixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};

TEST(SimpleBmp, WritesTheLayoutFfmpegReadsAndReadsItBack) {
    TempDir dir;
    SimpleBmpImage_tag img;
    ASSERT_EQ(simple_bmp::BmpInitWithPtr(&img, const_cast<unsigned char*>(kPixels.data()), 3, 2, 24), 0);
    const fs::path path = dir / "a.bmp";
    // Return codes differ within simple_bmp: SaveBmp gives 1 on success, while BmpInitWithPtr and
    // LoadBmp give 0.
    ASSERT_EQ(simple_bmp::SaveBmp(path.c_str(), &img), 1);
    const Buf file = ReadFile(path);
    ASSERT_EQ(file.size(), 78u);  // 54 + 2 rows of 12 (9 data, 3 padding)
    unsigned char* mem = nullptr;
    int memSize = 0;
    // The memory writer hands back its buffer through mem and returns the byte count. It must
    // produce exactly the bytes that SaveBmp put on disk, and the buffer goes back through
    // ReleaseMem.
    EXPECT_EQ(simple_bmp::BmpCreateSaveToMem(&mem, &memSize, &img), 78);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), mem));
    simple_bmp::ReleaseMem(&mem);

    // An independent reader: ffmpeg decodes our file to the same B G R bytes.
    const ProcessResult raw = runProcess({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_TRUE(raw.ok());
    // Raw video has no row padding and starts with the top row, so equality here proves the row
    // order, the padding and the channel order of the saved file at once.
    EXPECT_EQ(Buf(raw.out.begin(), raw.out.end()), kPixels);

    // Both readers on our file.
    SimpleBmpImage_tag back;
    ASSERT_EQ(simple_bmp::LoadBmp(&back, path.c_str()), 0);
    // Compared as 18 contiguous bytes: the loader has to drop the 3 padding bytes of each 12-byte
    // file row and return the rows top first.
    EXPECT_EQ(Buf(back.data, back.data + 18), kPixels);
    simple_bmp::ReleaseBmpImage(&back);
    ai_matrix* image = ai_create_image_from_file(path.c_str(), 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->colorSpace, 0u);
    // Compared row by row through stride0, because a matrix row may be longer than its 9 pixel
    // bytes.
    for (int r = 0; r < 2; ++r) EXPECT_EQ(std::memcmp(image->data + r * image->stride0, kPixels.data() + r * 9, 9), 0);
    ai_release_matrix(&image);

    // 8-bit: 1078 bytes longer than its padded rows; gray palette; ffmpeg agrees.
    const Buf gray = {0, 64, 128, 255, 7, 9};
    SimpleBmpImage_tag g;
    simple_bmp::BmpInitWithPtr(&g, const_cast<unsigned char*>(gray.data()), 3, 2, 8);
    const fs::path gpath = dir / "g.bmp";
    ASSERT_EQ(simple_bmp::SaveBmp(gpath.c_str(), &g), 1);
    // 1078 is the 54 header bytes plus a palette of 256 entries of 4 bytes. Each row of 3 gray
    // bytes is padded to 4, so the file has 1086 bytes.
    EXPECT_EQ(fs::file_size(gpath), 1078u + 2 * 4);
    const ProcessResult graw = runProcess({"ffmpeg", "-v", "error", "-i", gpath.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_TRUE(graw.ok());
    EXPECT_EQ(Buf(graw.out.begin(), graw.out.end()), gray);
}

TEST(AiBmpCodec, ReadsFfmpegFilesAndWritesWhatFfmpegReads) {
    TempDir dir;
    const fs::path raw = dir / "in.raw", made = dir / "made.bmp";
    WriteFile(raw, kPixels);
    // The opposite direction: here ffmpeg writes the file and our codec reads it. Raw input has no
    // header, so the pixel format and the 3x2 size have to be given on the command line.
    ASSERT_TRUE(runProcess({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "3x2", "-i", raw.string(),
                            "-pix_fmt", "bgr24", made.string()})
                    .ok());
    ai_matrix* image = ai_create_image_from_file(made.c_str(), 2);
    ASSERT_NE(image, nullptr);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(std::memcmp(image->data + r * image->stride0, kPixels.data() + r * 9, 9), 0);

    // Mode 1 gives gray by (4899 R + 9617 G + 1868 B + 8192) >> 14.
    ai_matrix* grayImage = ai_create_image_from_file(made.c_str(), 1);
    ASSERT_NE(grayImage, nullptr);
    EXPECT_EQ(grayImage->colorSpace, 2u);
    // For the first pixel, B 10 G 20 R 30, the weighted sum is 357990; with 8192 added for
    // rounding and shifted by 14 it gives 22. The three weights add up to 16384, so white stays
    // 255.
    EXPECT_EQ(grayImage->data[0], (4899 * 30 + 9617 * 20 + 1868 * 10 + 8192) >> 14);

    const fs::path written = dir / "out.bmp";
    ASSERT_EQ(ai_image_write_to_file_with_level(written.c_str(), image), 0);
    const ProcessResult back = runProcess({"ffmpeg", "-v", "error", "-i", written.string(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(Buf(back.out.begin(), back.out.end()), kPixels);

    // The writer's result tells the failures apart: 256 for .png, 4 for .tif, 1 for a name without
    // an extension, 8 for a directory that doesn't exist. The .png refusal must also leave no file
    // behind.
    EXPECT_EQ(ai_image_write_to_file_with_level((dir / "x.png").c_str(), image), 256);
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_EQ(ai_image_write_to_file_with_level((dir / "x.tif").c_str(), image), 4);
    EXPECT_EQ(ai_image_write_to_file_with_level((dir / "noext").c_str(), image), 1);
    EXPECT_EQ(ai_image_write_to_file_with_level((dir / "missing/x.bmp").c_str(), image), 8);
    ai_release_matrix(&image);
    ai_release_matrix(&grayImage);

    // A planar YUV image is converted to BGR before writing.
    ai_matrix* yuv = ai_create_image(4, 4, 5);
    ASSERT_NE(yuv, nullptr);
    // A 4 x 4 image in format 5 has 16 luma bytes followed directly by two chroma planes of 4
    // bytes each. The 8-byte memset from plane1 below relies on this and fills both planes.
    EXPECT_EQ(yuv->stride0, 4);
    EXPECT_EQ(yuv->plane1, yuv->data + 16);
    EXPECT_EQ(yuv->plane2, yuv->data + 20);
    std::memset(yuv->data, 16, 16);
    std::memset(yuv->plane1, 128, 8);
    ASSERT_EQ(ai_image_write_to_file_with_level((dir / "yuv.bmp").c_str(), yuv), 0);
    ai_matrix* black = ai_create_image_from_file((dir / "yuv.bmp").c_str(), 2);
    ASSERT_NE(black, nullptr);
    // Luma 16 with neutral chroma 128 is black in limited range, so the converted file must read
    // back as zeros. Twelve bytes are the first row of 4 pixels.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(black->data[i], 0);
    ai_release_matrix(&black);
    ai_release_matrix(&yuv);
}

// Builds the 78-byte, 24-bit, 3 x 2 file that the malformed cases start from. The bytes are copied
// into a Buf before the writer's own buffer is released, so the result owns its memory.
Buf ValidBmp() {
    SimpleBmpImage_tag img;
    simple_bmp::BmpInitWithPtr(&img, const_cast<unsigned char*>(kPixels.data()), 3, 2, 24);
    unsigned char* mem = nullptr;
    int size = 0;
    simple_bmp::BmpCreateSaveToMem(&mem, &size, &img);
    Buf b(mem, mem + size);
    simple_bmp::ReleaseMem(&mem);
    return b;
}

// Overwrites four bytes in the host's byte order, which matches the little-endian BMP fields on a
// little-endian machine. memcpy is used because offsets such as 10 and 18 are not 4-byte aligned.
// There is no range check, so at + 4 must not exceed b.size().
void Put32(Buf& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(BmpReaders, MalformedFilesFailCleanly) {
    TempDir dir;
    struct Case {
        const char* name;
        Buf bytes;
        bool simpleReaderFails = true;  // the simple reader needs no palette
    };
    std::vector<Case> cases;
    const Buf valid = ValidBmp();
    // Each call patches a fresh copy of the valid file, so a case carries only its own defect and
    // the cases can't affect one another.
    auto with = [&](auto change) {
        Buf b = valid;
        change(b);
        return b;
    };
    cases.push_back({"truncated pixels", Buf(valid.begin(), valid.end() - 5)});
    cases.push_back({"header only", Buf(valid.begin(), valid.begin() + 20)});
    // The patched header fields are the pixel data offset at 10, the info header size at 14, width
    // at 18, height at 22 and bits per pixel at 28.
    cases.push_back({"offset past the end", with([](Buf& b) { Put32(b, 10, 5000); })});
    // Three bytes per pixel at this width no longer fit in 32 bits, so a reader that worked out
    // the row size in int would overflow before it could compare it with the file length.
    cases.push_back({"huge width", with([](Buf& b) { Put32(b, 18, 0x7FFFFFFF); })});
    // Read as a signed 32-bit field this width is -1.
    cases.push_back({"negative width", with([](Buf& b) { Put32(b, 18, 0xFFFFFFFF); })});
    cases.push_back({"0 x 0", with([](Buf& b) { Put32(b, 18, 0); Put32(b, 22, 0); })});
    cases.push_back({"4 bits", with([](Buf& b) { b[28] = 4; })});
    cases.push_back({"info size past the end", with([](Buf& b) { Put32(b, 14, 100000); })});
    // The pixel offset is still 54, directly behind the headers, so there is no room for a
    // palette. The false flag skips the failure checks for the simple reader in this case.
    cases.push_back({"8 bits without its palette", with([](Buf& b) { b[28] = 8; }), false});
    cases.push_back({"not BM", with([](Buf& b) { b[0] = 'X'; })});
    cases.push_back({"JPEG", Buf{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}});
    cases.push_back({"PNG", Buf{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}});
    cases.push_back({"empty", Buf{}});
    for (const Case& c : cases) {
        const fs::path p = dir / "bad.bmp";
        WriteFile(p, c.bytes);
        // Keeps the reader's messages out of the test log. GoogleTest allows one stdout capture at
        // a time, so each CaptureStdout needs its GetCapturedStdout before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ai_create_image_from_file(p.c_str(), 0), nullptr) << c.name;
        testing::internal::GetCapturedStdout();
        SimpleBmpImage_tag img;
        if (c.simpleReaderFails) {
            EXPECT_EQ(simple_bmp::LoadBmp(&img, p.c_str()), -1) << c.name;
            // A failed load must not leave a pixel pointer behind. The release further down runs
            // for every case, including those where nothing was loaded.
            EXPECT_EQ(img.data, nullptr) << c.name;
        }
        simple_bmp::ReleaseBmpImage(&img);
    }
    // A 32-bit file is recognised by the ai_ reader but not converted; the simple reader takes it.
    Buf b32 = with([](Buf& b) { b[28] = 32; });
    // Three pixels of 4 bytes fill 12 bytes, the same as 9 data bytes plus 3 of padding at 24
    // bits, so the length is right and only the bit depth differs.
    b32.resize(54 + 2 * 12);
    WriteFile(dir / "b32.bmp", b32);
    EXPECT_EQ(ai_create_image_from_file((dir / "b32.bmp").c_str(), 0), nullptr);
    // Truncated pixel data reports the length message.
    WriteFile(dir / "short.bmp", Buf(valid.begin(), valid.end() - 5));
    testing::internal::CaptureStdout();
    ai_create_image_from_file((dir / "short.bmp").c_str(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Data length is not enough!"), std::string::npos);
    // A directory and a missing file.
    EXPECT_EQ(simple_bmp::LoadBmp(nullptr, "x"), -1);
    SimpleBmpImage_tag img;
    // On Linux a directory can often be opened for reading, and the error only appears on the
    // first read, so this is a different failure from a missing path.
    EXPECT_EQ(simple_bmp::LoadBmp(&img, dir.path().c_str()), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_create_image_from_file((dir / "nothing.bmp").c_str(), 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Opening file errors!"), std::string::npos);
}

TEST(ColourPairs, EndsAndOrderFlags) {
    int y, cb, cr, r, g, b;
    // These converters use full range: white is luma 255 and black is luma 0, both with neutral
    // chroma 128. The limited-range conversion tested below uses 235 and 16 instead.
    simple_bmp::rgb_to_ycc(255, 255, 255, &y, &cb, &cr);
    EXPECT_EQ(y, 255);
    EXPECT_EQ(cb, 128);
    EXPECT_EQ(cr, 128);
    simple_bmp::ycc_to_rgb(0, 128, 128, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    zelko_codec::FUNCTION_rgb_to_ycc(255, 255, 255, y, cb, cr);
    EXPECT_EQ(y, 255);
    EXPECT_EQ(cb, 128);
    EXPECT_EQ(cr, 128);
    zelko_codec::FUNCTION_ycc_to_rgb(0, 128, 128, r, g, b);
    EXPECT_EQ(r + g + b, 0);

    // Which byte of the pair is Cb, per converter and flag. A blue picture has Cb > Cr.
    const Buf blue(4 * 2 * 3, 0);
    Buf bgr = blue;
    for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 255;
    struct Case {
        const char* name;
        // Both libraries' converters share this signature, with the chroma order flag as the last
        // argument, so one table can drive them all.
        void (*convert)(const unsigned char*, int, int, unsigned char*, int);
        int flag;
        bool cbFirst;
    };
    const Case cases[] = {
        {"simple_bmp uvOrder 0 (NV12)", simple_bmp::BGR24_to_YUV420SP, 0, true},
        {"simple_bmp uvOrder 1 (NV21)", simple_bmp::BGR24_to_YUV420SP, 1, false},
        {"FUNCTION_ chromaOrder 0 (U first)", zelko_codec::FUNCTION_BGR24_to_YUV420SP, 0, true},
        {"FUNCTION_ chromaOrder 1 (V first)", zelko_codec::FUNCTION_BGR24_to_YUV420SP, 1, false},
    };
    for (const Case& c : cases) {
        Buf yuv(4 * 2 * 3 / 2, 0);
        c.convert(bgr.data(), 4, 2, yuv.data(), c.flag);
        // The first chroma pair follows the 4 x 2 = 8 luma bytes. For pure blue, Cb is near 255
        // and Cr is near 107, so comparing the two bytes shows which one comes first.
        EXPECT_EQ(yuv[8] > yuv[9], c.cbFirst) << c.name;
    }
    // Round trip through each pair stays within a few levels for a mid colour.
    Buf mid(4 * 2 * 3);
    // Every pixel is the same, so averaging chroma over 2 x 2 blocks loses nothing and only
    // integer rounding remains. Cb is near 85 and Cr near 173, so an order flag that differed
    // between the two directions would miss the tolerance by far.
    for (size_t i = 0; i < mid.size(); i += 3) mid[i] = 60, mid[i + 1] = 120, mid[i + 2] = 200;
    Buf yuv(12), back(24);
    simple_bmp::BGR24_to_YUV420SP(mid.data(), 4, 2, yuv.data(), 1);
    simple_bmp::YUV420SP_to_BGR24(yuv.data(), 4, 2, back.data(), 1);
    for (size_t i = 0; i < mid.size(); ++i) EXPECT_NEAR(back[i], mid[i], 3) << i;
    zelko_codec::FUNCTION_BGR24_to_YUV420SP(mid.data(), 4, 2, yuv.data(), 0);
    zelko_codec::FUNCTION_YUV420SP_to_BGR24(yuv.data(), 4, 2, back.data(), 0);
    for (size_t i = 0; i < mid.size(); ++i) EXPECT_NEAR(back[i], mid[i], 3) << i;
}

TEST(ColourSpace, LimitedRangeEndsAndRefusals) {
    ai_matrix* bgr = ai_create_image(4, 2, 0);
    ai_matrix* yuv = ai_create_image(4, 2, 5);
    ASSERT_TRUE(bgr && yuv);
    std::memset(bgr->data, 100, static_cast<size_t>(bgr->stride0) * 2);
    ASSERT_EQ(ai_image_color_space_convert(yuv, bgr, 8), 0);
    // Limited range squeezes 0..255 into 16..235: 16 + 100 x 219 / 255 is 101.9, rounded to 102.
    EXPECT_EQ(yuv->data[0], 102);
    EXPECT_EQ(yuv->plane1[0], 128);
    EXPECT_EQ(yuv->plane2[0], 128);
    // Only luma is set. The neutral chroma comes from the conversion just above, so these steps
    // depend on their order.
    std::memset(yuv->data, 16, 8);
    ASSERT_EQ(ai_image_color_space_convert(bgr, yuv, 9), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bgr->data[i], 0);
    std::memset(yuv->data, 235, 8);
    ASSERT_EQ(ai_image_color_space_convert(bgr, yuv, 9), 0);
    EXPECT_EQ(bgr->data[0], 255);

    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_image_color_space_convert(bgr, bgr, 9), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Your input params are wrong!"), std::string::npos);
    // An unknown conversion code returns 4, while images that don't fit a known code return 1.
    EXPECT_EQ(ai_image_color_space_convert(bgr, yuv, 7), 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_image_color_space_convert(yuv, bgr, 9), 1);  // wrong colour spaces for the code
    testing::internal::GetCapturedStdout();

    // Odd sizes: the extra row and column repeat the last converted ones.
    unsigned char y[3 * 3] = {16, 100, 200, 50, 60, 70, 80, 90, 110}, u[4] = {128, 128, 128, 128}, v[4] = {128, 128, 128, 128};
    unsigned char* planes[3] = {y, u, v};
    const int strides[3] = {3, 2, 2};
    Buf out(9 * 3);
    ASSERT_EQ(ai_image_yuv420p_to_bgr24_convert(out.data(), 9, planes, 3, 3, strides), 0);
    EXPECT_EQ(std::memcmp(&out[6], &out[3], 3), 0);       // column 2 = column 1 of row 0
    EXPECT_EQ(std::memcmp(&out[18], &out[9], 9), 0);      // row 2 = row 1
    // A row of 3 BGR pixels needs 9 bytes, so an output stride of 8 is refused with 1.
    EXPECT_EQ(ai_image_yuv420p_to_bgr24_convert(out.data(), 8, planes, 3, 3, strides), 1);
    ai_release_matrix(&bgr);
    ai_release_matrix(&yuv);
    EXPECT_EQ(ai_create_image(0, 4, 0), nullptr);
    EXPECT_EQ(ai_create_image(4, 4, 15), nullptr);
}

TEST(Recolour, BrightnessMatchedAndFlatFills) {
    const int w = 4, h = 4;
    Buf frame(w * h * 3 / 2, 0);
    for (int i = 0; i < w * h; ++i) frame[i] = static_cast<unsigned char>(80 + 4 * i);
    Buf mask(w * h, 0);
    // The mask marks the diagonal pixels (0,0), (1,1) and (2,2), whose lumas are 80, 100 and 120,
    // with a mean of 100.
    mask[0] = mask[5] = mask[10] = 1;
    // Target luma equal to the mask's mean: gamma 1, luma unchanged up to truncation.
    int mean = (frame[0] + frame[5] + frame[10]) / 3;
    int y, cb, cr;
    simple_bmp::rgb_to_ycc(mean, mean, mean, &y, &cb, &cr);
    Buf f = frame;
    simple_bmp::ResetColor(f.data(), mask.data(), w, h, static_cast<unsigned char>(mean), static_cast<unsigned char>(mean),
                           static_cast<unsigned char>(mean), 0);
    for (int i : {0, 5, 10}) EXPECT_NEAR(f[i], frame[i], 2);
    EXPECT_EQ(f[1], frame[1]);
    // Chroma: only blocks whose top-left mask pixel is set (block (0,0) here; (1,1) starts at 10).
    EXPECT_EQ(f[16], cb);
    EXPECT_EQ(f[17], cr);
    EXPECT_EQ(f[16 + 4 + 2], cb);
    EXPECT_EQ(f[16 + 2], 0);

    Buf lash = frame;
    simple_bmp::ResetColorLineLash(lash.data(), mask.data(), w, h, 255, 0, 0, 1);
    simple_bmp::rgb_to_ycc(255, 0, 0, &y, &cb, &cr);
    // Unlike ResetColor, which scales luma around the mask's mean, this fill writes the target's
    // own luma to the masked pixel.
    EXPECT_EQ(lash[5], y);
    EXPECT_EQ(lash[16], cr);  // uvOrder 1: Cr first
    EXPECT_EQ(lash[16 + 4 + 2], cr);  // block (1,1): mask[10] is its top-left pixel
    EXPECT_EQ(lash[16 + 2], 0);       // block (0,1): no mask pixel

    // Empty mask: nothing; a mask at luma 0 keeps its luma.
    Buf none = frame;
    // The temporary all-zero mask lives until the end of the full expression, so its pointer stays
    // valid during the call.
    simple_bmp::ResetColor(none.data(), Buf(w * h, 0).data(), w, h, 10, 200, 30, 0);
    EXPECT_EQ(none, frame);
    Buf dark(w * h * 3 / 2, 0);
    // The masked mean is 0 and the target is 200. Zero raised to any positive gamma is still zero,
    // so the pixel can't be lifted.
    simple_bmp::ResetColor(dark.data(), mask.data(), w, h, 200, 200, 200, 0);
    EXPECT_EQ(dark[0], 0);
}

TEST(BmpHelpers, DrawingCloningGrayAndFlip) {
    SimpleBmpImage_tag img;
    img.width = 6, img.height = 5, img.bitCount = 24;
    // The allocation takes its size from the width, height and bit count, so those have to be set
    // first. 6 x 5 x 3 gives the 90 bytes used below.
    ASSERT_TRUE(simple_bmp::CreateImageMem(img));
    std::memset(img.data, 0, 6 * 5 * 3);
    // A rectangle that reaches past the last column is refused as a whole instead of being
    // clipped, and the count below confirms that no byte was drawn.
    EXPECT_EQ(simple_bmp::BmpDrawRect(&img, {0, 0, 6, 4}, 1, 255, 0, 0), -1);  // right == width
    EXPECT_EQ(std::count(img.data, img.data + 90, 0), 90);
    EXPECT_EQ(simple_bmp::BmpDrawRect(&img, {1, 1, 4, 3}, 1, 255, 0, 0), 0);
    EXPECT_EQ(img.data[(1 * 6 + 1) * 3 + 2], 255);  // c0 = red lands in the third byte
    EXPECT_EQ(img.data[(2 * 6 + 2) * 3 + 2], 0);    // inside untouched
    EXPECT_EQ(simple_bmp::BmpDrawPoint(&img, 100, -100, 2, 1, 0, 255, 0), 0);  // clamped, no crash

    SimpleBmpImage_tag copy;
    ASSERT_EQ(simple_bmp::BmpImageClone(&copy, &img), 0);
    EXPECT_EQ(std::memcmp(copy.data, img.data, 90), 0);
    SimpleBmpImage_tag gray;
    ASSERT_EQ(simple_bmp::BmpRGB2Gray(&gray, &img), 0);
    EXPECT_EQ(gray.bitCount, 8);
    // Pixel (1,1) lies on the red outline, so only the red weight counts: 19595 x 255 >> 16 is 76.
    EXPECT_EQ(gray.data[1 * 6 + 1], (19595 * 255) >> 16);
    Buf flipped(90);
    EXPECT_TRUE(simple_bmp::FlipImageVertical(flipped.data(), img.data, 6, 5, 3, 3));
    // A row is 18 bytes, so the top row of the result must equal source row 4, the last one.
    EXPECT_EQ(std::memcmp(flipped.data(), img.data + 4 * 18, 18), 0);
    EXPECT_FALSE(simple_bmp::FlipImageVertical(flipped.data(), img.data, 6, 5, 3, 1));
    simple_bmp::ReleaseBmpImage(&img);
    simple_bmp::ReleaseBmpImage(&copy);
    simple_bmp::ReleaseBmpImage(&gray);
    // The first release has to clear the image's pointer, so a second one finds nothing to free
    // and reports -1.
    EXPECT_EQ(simple_bmp::ReleaseBmpImage(&img), -1);
    EXPECT_EQ(simple_bmp::BmpInitWithPtr(&img, nullptr, 3, 3, 8), -1);
}

}  // namespace
