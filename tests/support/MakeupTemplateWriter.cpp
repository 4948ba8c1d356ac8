/*
 * Builds a template as one growing byte vector: the typed appenders add values at the end and
 * return the writer, so that calls chain in field order. The total size is known only at the end,
 * so BeginTemplate remembers where its header starts and Finish writes the size there. Nothing is
 * aligned or padded between fields.
 */
#include "support/MakeupTemplateWriter.h"

#include <cstring>
#include <stdexcept>

namespace mivora::test::face {

namespace {

template <typename T>
void Append(std::vector<uint8_t>& out, T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the test hosts are little-endian, like the template files
    out.insert(out.end(), b, b + sizeof(T));
}

// Testing the offset first keeps the unsigned subtraction from wrapping. In a 16-byte buffer a
// 4-byte patch fits at offset 12, while at 13 only 3 bytes remain and it throws.
template <typename T>
void Patch(std::vector<uint8_t>& out, size_t offset, T v) {
    if (offset > out.size() || out.size() - offset < sizeof(T)) throw std::out_of_range("template patch");
    std::memcpy(out.data() + offset, &v, sizeof(T));
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "template buffers are little-endian");

// The start is taken before anything is appended, because Finish measures from it. A second call
// moves it, so an earlier template keeps size 0 unless Finish ran in between.
MakeupTemplateWriter& MakeupTemplateWriter::BeginTemplate(uint32_t type, float version, uint32_t notInterpreted) {
    templateStart_ = bytes_.size();
    begun_ = true;
    Append<uint32_t>(bytes_, 0);
    Append<uint32_t>(bytes_, notInterpreted);
    Append<float>(bytes_, version);
    Append<uint32_t>(bytes_, type);
    return *this;
}

MakeupTemplateWriter& MakeupTemplateWriter::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::U16(uint16_t v) {
    Append(bytes_, v);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::I32(int32_t v) {
    Append(bytes_, v);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::U32(uint32_t v) {
    Append(bytes_, v);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::F32(float v) {
    Append(bytes_, v);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::Bytes(const void* data, size_t size) {
    // An empty vector may pass a null pointer, which is not used when there is nothing to copy.
    if (size == 0) return *this;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}
MakeupTemplateWriter& MakeupTemplateWriter::Fill(uint8_t value, size_t count) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

void MakeupTemplateWriter::PatchU32(size_t offset, uint32_t v) { Patch(bytes_, offset, v); }
void MakeupTemplateWriter::PatchI32(size_t offset, int32_t v) { Patch(bytes_, offset, v); }
void MakeupTemplateWriter::PatchF32(size_t offset, float v) { Patch(bytes_, offset, v); }

// A header followed by one I32 gives 16 + 4 = 20 in the size field. Without a BeginTemplate the
// bytes are returned as they stand. Appending more and calling again refreshes the size.
std::vector<uint8_t> MakeupTemplateWriter::Finish() {
    if (begun_) Patch<uint32_t>(bytes_, templateStart_, static_cast<uint32_t>(bytes_.size() - templateStart_));
    return bytes_;
}

}  // namespace mivora::test::face
