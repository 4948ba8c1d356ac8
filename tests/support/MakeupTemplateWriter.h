// Little-endian byte builder for makeup template buffers in tests.
//
// A template buffer starts with a 16-byte common header (u32 total size, u32 not interpreted,
// f32 version, u32 type) followed by the stage's own fields. BeginTemplate writes the header with
// a placeholder size; Finish patches the size to the whole buffer's length and returns the bytes.
// The stage writers of the makeup tests append their fields with the typed appenders; the patch
// helpers let a test break a field after the fact. Shares no constants with the library on purpose.
//
// Threading: a plain value object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mivora::test::face {

class MakeupTemplateWriter {
public:
    /// Writes the common header at the current end: size placeholder, `notInterpreted`, version,
    /// type. Finish patches the size of the last template begun.
    MakeupTemplateWriter& BeginTemplate(uint32_t type, float version, uint32_t notInterpreted = 0);

    MakeupTemplateWriter& U8(uint8_t v);
    MakeupTemplateWriter& U16(uint16_t v);
    MakeupTemplateWriter& I32(int32_t v);
    MakeupTemplateWriter& U32(uint32_t v);
    MakeupTemplateWriter& F32(float v);
    MakeupTemplateWriter& Bytes(const void* data, size_t size);
    MakeupTemplateWriter& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
    /// `count` copies of one byte.
    MakeupTemplateWriter& Fill(uint8_t value, size_t count);

    /// Overwrites bytes already written (offset + width must lie inside the buffer).
    void PatchU32(size_t offset, uint32_t v);
    void PatchI32(size_t offset, int32_t v);
    void PatchF32(size_t offset, float v);

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    /// Patches the total size of the template begun last (the bytes from its header to the end)
    /// and returns the buffer. The writer keeps its bytes.
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> bytes_;
    size_t templateStart_ = 0;
    bool begun_ = false;
};

}  // namespace mivora::test::face
