// The ai_ allocator, matrix records and their reports.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "face/beauty/matrix/ai_matrix_core.h"

namespace {

// Builds the full text a refused call is expected to print on stdout. The tests compare it with
// the whole captured output, so the wording, the spacing, the fixed path and the line number must
// all match, and each capture may hold just one report.
std::string Report(const char* message, int line) {
    return std::string("Error occurred: ") + message +
           " \nError position:\nFile:OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/matrix/ai_matrix_core \nLine:" +
           std::to_string(line) + "\n";
}

TEST(AiMemory, AlignedBlocksThatRememberTheirSize) {
    EXPECT_EQ(ai_malloc(0), nullptr);
    EXPECT_EQ(ai_malloc(-5), nullptr);
    EXPECT_EQ(ai_malloc(INT_MIN), nullptr);
    // The sizes 16 and 17 sit on either side of the alignment step, so both an exact fit and a
    // one-byte spill are tried.
    for (int size : {1, 3, 16, 17, 1000}) {
        void* p = ai_malloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        int32_t stored;
        // The requested size sits in the four bytes just before the returned pointer. It is copied
        // out with memcpy, which avoids reading those bytes through a differently typed pointer.
        std::memcpy(&stored, static_cast<unsigned char*>(p) - 4, 4);
        EXPECT_EQ(stored, size);
        std::memset(p, 0xAB, static_cast<size_t>(size));  // the whole block is usable (ASan)
        ai_free(p);
    }
    ai_free(nullptr);

    auto* p = static_cast<unsigned char*>(ai_malloc(64));
    for (int i = 0; i < 64; ++i) p[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(ai_realloc(p, 10), p);  // smaller: the same block
    // Growing hands p over to the allocator, so from here on only q may be used and freed. All 64
    // bytes must survive although the block was last resized to 10, so the copy must not stop at
    // ten bytes.
    auto* q = static_cast<unsigned char*>(ai_realloc(p, 200));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], i);
    ai_free(q);
    void* fresh = ai_realloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    ai_free(fresh);

    auto* z = static_cast<unsigned char*>(ai_calloc(7, 9));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 63; ++i) EXPECT_EQ(z[i], 0);
    ai_free(z);
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits.
    EXPECT_EQ(ai_calloc(65536, 65536), nullptr);  // the product overflows 32 bits
    EXPECT_EQ(ai_calloc(-1, 4), nullptr);
    EXPECT_GT(ai_get_current_system_time(), 1.6e12);
}

TEST(AiMatrix, HeadersKindsStridesAndRefusals) {
    struct Case {
        int rows, cols, planes, type;
        uint32_t kind;
        int stride, elemBytes, channels;
    };
    // The stride is cols x elemBytes x channels with no padding: type 16 with 4 columns gives 4 x
    // 1 x 3 = 12, type 31 with 2 columns gives 2 x 8 x 4 = 64. A single row counts as AI_KIND_ROW
    // only with one plane; 1x5x2 is a plain matrix.
    const Case cases[] = {
        {4, 5, 1, 0, AI_KIND_MATRIX, 5, 1, 1},  {1, 5, 1, 0, AI_KIND_ROW, 5, 1, 1},
        {5, 1, 1, 0, AI_KIND_COLUMN, 1, 1, 1},  {1, 1, 1, 0, AI_KIND_ELEMENT, 1, 1, 1},
        {1, 5, 2, 0, AI_KIND_MATRIX, 5, 1, 1},  {3, 4, 1, 16, AI_KIND_MATRIX, 12, 1, 3},
        {2, 4, 1, 5, AI_KIND_MATRIX, 16, 4, 1}, {2, 2, 1, 31, AI_KIND_MATRIX, 64, 8, 4},
    };
    for (const Case& c : cases) {
        ai_matrix* m = ai_create_matrix(c.rows, c.cols, c.planes, c.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, c.kind) << c.rows << "x" << c.cols << "x" << c.planes;
        EXPECT_EQ(m->stride0, c.stride);
        EXPECT_EQ(static_cast<int>(m->elemBytes), c.elemBytes);
        EXPECT_EQ(static_cast<int>(m->channels), c.channels);
        EXPECT_EQ(m->aligned, c.stride % 16 == 0 ? 1u : 0u);
        EXPECT_EQ(m->reference, 1u);
        EXPECT_EQ(m->colorSpace, AI_COLOR_SPACE_MATRIX);
        // Writes every byte the matrix should own, for example 1 x 5 x 2 = 10, so ASan catches an
        // allocation that leaves out the planes.
        std::memset(m->data, 1, static_cast<size_t>(c.rows) * c.stride * c.planes);
        EXPECT_EQ(ai_release_matrix(&m), AI_OK);
        EXPECT_EQ(m, nullptr);
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_create_matrix_header(0, 4, 1, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Report("Your input params are wrong!", 43));
    // Type 31 is accepted in the table above, so 32 is the first value past the range.
    EXPECT_EQ(ai_create_matrix_header(4, 4, 1, 32), nullptr);
    // A size that would wrap 32 bits is refused instead of handing back a smaller block.
    EXPECT_EQ(ai_create_matrix(65536, 65536, 1, 0), nullptr);
    // 2^20 rows x 2^10 columns x 32 bytes x 4 planes is 2^37, whose low 32 bits are all zero.
    EXPECT_EQ(ai_create_matrix(1 << 20, 1 << 10, 4, 31), nullptr);

    testing::internal::CaptureStdout();
    ai_matrix** none = nullptr;
    EXPECT_EQ(ai_release_matrix(none), AI_ERR_PARAM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Report("Your input params are wrong!", 208));
}

TEST(AiMatrix, BorrowedDataAndItsLength) {
    ai_matrix m{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_set_matrix_header(&m, 0, 3, 1, 0), AI_ERR_PARAM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Report("Your input params are wrong!", 111));
    ASSERT_EQ(ai_set_matrix_header(&m, 3, 4, 1, 16), AI_OK);
    EXPECT_EQ(m.reference, 0u);
    EXPECT_EQ(m.data, nullptr);
    unsigned char buffer[36] = {};
    testing::internal::CaptureStdout();
    // Three rows of 12 bytes need 36, so 35 is one byte short; the refusal must also leave the
    // data pointer as it was.
    EXPECT_EQ(ai_set_matrix_data(&m, buffer, 35), AI_ERR_DATA_LENGTH);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Report("Data length is not enough!", 172));
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(ai_set_matrix_data(&m, buffer, 36), AI_OK);
    EXPECT_EQ(m.data, buffer);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ai_set_matrix_data(&m, nullptr, 36), AI_ERR_PARAM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Report("Your input params are wrong!", 166));
    EXPECT_EQ(ai_set_matrix_reference_value(nullptr, 1), AI_ERR_PARAM);

    // Owned data is freed when borrowed data replaces it (ASan reports a leak otherwise).
    ai_matrix* owned = ai_create_matrix(3, 4, 1, 16);
    ASSERT_EQ(ai_set_matrix_data(owned, buffer, 36), AI_OK);
    // A reference of 0 marks borrowed data, the same value a bare header starts with, while
    // ai_create_matrix sets 1.
    EXPECT_EQ(owned->reference, 0u);
    ai_release_matrix(&owned);  // must not free the caller's buffer
    EXPECT_EQ(buffer[0], 0);

    ai_matrix* header = ai_create_matrix_header(2, 2, 1, 0);
    EXPECT_EQ(ai_creat_matrix_data(header), AI_OK);
    EXPECT_EQ(ai_creat_matrix_data(header), AI_ERR_PARAM);  // data already there
    EXPECT_EQ(ai_creat_matrix_data(nullptr), AI_ERR_PARAM);
    ai_release_matrix(&header);
}

}  // namespace
