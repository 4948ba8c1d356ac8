// The model buffer check: header rules in their order, block offsets, and buffers that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "face/FaceModel.h"
#include "support/FaceModelWriter.h"

namespace {

using namespace mivora::test::face;
using zelko_face_library::CheckFaceModel;
using zelko_face_library::FaceModelBlockLength;

int Check(const std::vector<uint8_t>& m, CONST_Zelko_FL51PT_BUF_ARRAY_PTR* off = nullptr) {
    return CheckFaceModel(m.data(), static_cast<int64_t>(m.size()), off);
}

void PutI32(std::vector<uint8_t>& m, size_t at, int32_t v) { std::memcpy(m.data() + at, &v, 4); }

TEST(FaceModelCheck, HeaderRulesGiveTheirCodes) {
    struct Case {
        const char* name;
        FaceModelHeader header;
        int expected;
    };
    const Case cases[] = {
        {"valid", {}, 1},
        {"version 1.3 + 2e-6 is newer", {0, 0, 1.3f + 2e-6f, 17}, 5},
        {"version 1.3 - 2e-6 is older", {0, 0, 1.3f - 2e-6f, 17}, 4},
        {"version 2", {0, 0, 2.0f, 17}, 5},
        {"16 blocks", {0, 0, 1.3f, 16}, 3},
        {"18 blocks", {0, 0, 1.3f, 18}, 3},
        {"total size one byte over", {1, 0, 1.3f, 17}, 3},
        {"total size one byte under", {-1, 0, 1.3f, 17}, 3},
        {"reserved word is not read", {0, 0xDEADBEEF, 1.3f, 17}, 1},
    };
    const FaceModelContents contents = DefaultFaceModelContents();
    for (const Case& c : cases) {
        EXPECT_EQ(Check(WriteFaceModel(contents, c.header)), c.expected) << c.name;
    }
    // The version is judged before the block count.
    EXPECT_EQ(Check(WriteFaceModel(contents, {0, 0, 1.4f, 16})), 5);
}

TEST(FaceModelCheck, NullShortAndNaNBuffersAreMalformed) {
    const std::vector<uint8_t> model = WriteFaceModel(DefaultFaceModelContents());
    EXPECT_EQ(CheckFaceModel(nullptr, 100, nullptr), 3);
    EXPECT_EQ(CheckFaceModel(model.data(), 0, nullptr), 3);
    EXPECT_EQ(CheckFaceModel(model.data(), -5, nullptr), 3);
    // Below 16 bytes nothing may be read: a heap copy of exactly that size lets ASan prove it.
    for (int size = 1; size < 16; ++size) {
        std::vector<uint8_t> head(model.begin(), model.begin() + size);
        if (size >= 4) std::memcpy(head.data(), &size, 4);  // even a matching size field
        EXPECT_EQ(Check(head), 3) << size;
    }
    FaceModelHeader nanHeader;
    nanHeader.version = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Check(WriteFaceModel(DefaultFaceModelContents(), nanHeader)), 3);
}

TEST(FaceModelCheck, OffsetsAreCountedInTheCopyAndBlocksHaveTheirConsumersSizes) {
    const FaceModelContents contents = DefaultFaceModelContents();
    const std::vector<uint8_t> model = WriteFaceModel(contents);
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR off{};
    ASSERT_EQ(Check(model, &off), 1);
    // Block 0's data is at buffer offset 20, i.e. 16 in the copy that starts at byte 4.
    EXPECT_EQ(off.offset[0], 16);
    const int64_t copySize = static_cast<int64_t>(model.size()) - 4;
    // Sizes the consumers read, written out here independently of the writer.
    const int64_t expected[17] = {7064,   4480,   4480,   4752,   3392,   57008,  3264,   4096,  4096,
                                  4352,   3072,   18 * 8, 665856, 524288, 524288, 591872, 294912};
    for (int k = 0; k < 17; ++k) {
        EXPECT_EQ(FaceModelBlockLength(off, k, copySize), expected[k]) << "block " << k;
        // The copy offset points at the block's first byte: its prefix sits just before it.
        int32_t prefix;
        std::memcpy(&prefix, model.data() + 4 + off.offset[k] - 4, 4);
        EXPECT_EQ(prefix, expected[k]) << "block " << k;
    }
    EXPECT_EQ(FaceModelBlockLength(off, 17, copySize), -1);
    EXPECT_EQ(FaceModelBlockLength(off, -1, copySize), -1);
    EXPECT_EQ(FaceModelBlockLength(off, 16, 10), -1);
}

TEST(FaceModelCheck, LengthPrefixesThatLeaveTheBufferAreMalformed) {
    const std::vector<uint8_t> valid = WriteFaceModel(DefaultFaceModelContents());
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR off{};
    ASSERT_EQ(Check(valid, &off), 1);
    for (int k = 0; k < 17; ++k) {
        const size_t prefixAt = static_cast<size_t>(off.offset[k]);  // copy offset - 4 + 4
        for (int32_t bad : {-1, INT32_MIN, INT32_MAX, static_cast<int32_t>(valid.size())}) {
            std::vector<uint8_t> m = valid;
            PutI32(m, prefixAt, bad);
            CONST_Zelko_FL51PT_BUF_ARRAY_PTR untouched{};
            EXPECT_EQ(Check(m, &untouched), 3) << "block " << k << " length " << bad;
            EXPECT_EQ(untouched.offset[0], 0);
        }
    }
    // Every truncation of a small model (blocks of a few bytes: the check does not judge block
    // contents), with the header's size told to match, copied to a buffer of exactly that size so
    // that ASan sees any read past the end. The full-size model is cut inside its big blocks.
    FaceModelContents small;
    for (int k = 0; k < 17; ++k) small.blocks[k].assign(static_cast<size_t>(k % 5), 0xAB);
    const std::vector<uint8_t> smallModel = WriteFaceModel(small);
    ASSERT_EQ(Check(smallModel), 1);
    for (size_t size = 16; size < smallModel.size(); ++size) {
        std::vector<uint8_t> m(smallModel.begin(), smallModel.begin() + static_cast<std::ptrdiff_t>(size));
        PutI32(m, 0, static_cast<int32_t>(size));
        EXPECT_EQ(Check(m), 3) << size;
    }
    for (size_t size : {valid.size() - 1, valid.size() - 294912, valid.size() / 2, size_t{20}}) {
        std::vector<uint8_t> m(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
        PutI32(m, 0, static_cast<int32_t>(size));
        EXPECT_EQ(Check(m), 3) << size;
    }
}

TEST(FaceModelCheck, RandomBuffersNeverReadOutside) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> m(16 + rng() % 200);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        if (i % 2) PutI32(m, 0, static_cast<int32_t>(m.size()));
        if (i % 4 == 1) {
            const float v = 1.3f;
            std::memcpy(m.data() + 8, &v, 4);
            PutI32(m, 12, 17);
        }
        const int rv = Check(m);
        EXPECT_TRUE(rv == 1 || rv == 3 || rv == 4 || rv == 5);
    }
}

}  // namespace
