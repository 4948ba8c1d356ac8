// Little-endian field reads from byte buffers.
//
// Model data lies back to back with no alignment guarantee, so fields are copied out with
// memcpy, never read through a cast pointer (which would be a misaligned load).
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelko_face_library::le {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "model data is little-endian");

template <typename T>
inline T Read(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t U32(const unsigned char* p) { return Read<uint32_t>(p); }
inline int32_t I32(const unsigned char* p) { return Read<int32_t>(p); }
inline uint16_t U16(const unsigned char* p) { return Read<uint16_t>(p); }
inline float F32(const unsigned char* p) { return Read<float>(p); }

}  // namespace zelko_face_library::le
