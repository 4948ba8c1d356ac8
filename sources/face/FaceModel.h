// The face model buffer: header check and block offsets.
//
// A model is a 16-byte header (u32 total size, u32 reserved, f32 version 1.3, u32 block count 17)
// followed by 17 blocks, each a u32 length L and L bytes. The engine keeps a copy of the buffer
// from byte 4 on; CONST_Zelko_FL51PT_BUF_ARRAY_PTR locates each block's first data byte in that
// copy and is handed by value to every model loader.
//
// Result codes follow the engine's: 1 valid, 3 malformed (null, size mismatch, wrong block count,
// lengths that leave the buffer), 4 model older than the engine, 5 newer.
//
// Threading: pure functions.
#pragma once

#include <cstdint>

/// Offsets of the 17 blocks' data within the engine's model copy (buffer offset 4 is copy 0).
struct CONST_Zelko_FL51PT_BUF_ARRAY_PTR {
    int32_t offset[17];
};

namespace zelko_face_library {

inline constexpr int kFaceModelBlockCount = 17;
inline constexpr int kFaceModelHeaderSize = 16;
/// The model version this engine reads.
inline constexpr float kFaceAllModelDataVersion = 1.3f;

/// Checks `model` of `size` bytes in the engine's order (null/size 0, total size, the printed
/// version line, version tolerance 1e-6, block count) and then that every length prefix and
/// block lies inside the buffer. On 1, `offsets` holds the 17 copy offsets; otherwise it is
/// untouched. Prints "matriel_version %f ,FACE_ALL_MODEL_DATA_VERSION :%f" once the header is
/// known to be readable.
int CheckFaceModel(const unsigned char* model, int64_t size, CONST_Zelko_FL51PT_BUF_ARRAY_PTR* offsets);

/// Length of block `k` in a copy of `copySize` bytes (the model size less 4), from the offsets
/// CheckFaceModel produced: the distance to the next block's prefix, or to the end for the last.
/// -1 for an index outside 0..16 or offsets that do not fit the copy.
int64_t FaceModelBlockLength(const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int k, int64_t copySize);

}  // namespace zelko_face_library
