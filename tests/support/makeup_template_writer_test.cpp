// The makeup template byte builder: header layout, little-endian fields, size patching.
#include "support/MakeupTemplateWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mivora::test::face {
namespace {

TEST(MakeupTemplateWriter, HeaderFieldsAndPatchedSize) {
    MakeupTemplateWriter w;
    w.BeginTemplate(10, 1.2f).U8(0xAB).U16(0x1234).I32(-2).F32(1.0f).Bytes(std::vector<uint8_t>{7, 8}).Fill(9, 3);
    const std::vector<uint8_t> b = w.Finish();
    // 16 header bytes + 1 + 2 + 4 + 4 + 2 + 3.
    ASSERT_EQ(b.size(), 32u);
    // The first word counts the whole buffer, header included; the second is BeginTemplate's third
    // argument, left at its default here.
    const std::vector<uint8_t> header = {32, 0, 0, 0,  0, 0, 0, 0,  0x9A, 0x99, 0x99, 0x3F,  10, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 16), header);  // 1.2f = 0x3F99999A
    // Low byte first: -2 is 0xFFFFFFFE and 1.0f is 0x3F800000. Fill takes the value before the
    // count, so (9, 3) gives three nines.
    const std::vector<uint8_t> body = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F, 7, 8, 9, 9, 9};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.end()), body);
}

TEST(MakeupTemplateWriter, PatchesBreakFieldsAfterTheFact) {
    MakeupTemplateWriter w;
    w.BeginTemplate(1, 1.0f, 0xDEADBEEF).I32(5);
    // Patch offsets count from the start of the buffer, so 16 is the I32 just after the header.
    w.PatchI32(16, -1);
    w.PatchF32(8, 1.21f);
    w.PatchU32(12, 6);
    const std::vector<uint8_t> b = w.Finish();
    EXPECT_EQ(b[4], 0xEF);
    EXPECT_EQ(b[7], 0xDE);
    EXPECT_EQ(b[12], 6);
    EXPECT_EQ(b[16], 0xFF);
    EXPECT_EQ(b[19], 0xFF);
    // Four bytes at 18 would end at 22, past the 20 written.
    EXPECT_THROW(w.PatchU32(18, 0), std::out_of_range);
    // Without a header nothing is patched.
    MakeupTemplateWriter raw;
    raw.U32(0);
    // A patched size would make the first byte 4.
    EXPECT_EQ(raw.Finish(), std::vector<uint8_t>(4, 0));
}

}  // namespace
}  // namespace mivora::test::face
