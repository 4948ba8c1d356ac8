// Synthetic face models for tests and benchmarks.
//
// The trained face model is not available, so the face engine is exercised with models written
// here: a 16-byte header (total size, reserved word, version, block count) and 17 length-prefixed
// blocks whose contents the test chooses. By default every block has the size its consumer
// reads, filled with zeros, and block 11 holds a cascade that rejects every position.
//
// These writers share no constants with the engine on purpose: a size or layout mistake on one
// side shows up as a failed check instead of agreeing with itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mivora::test::face {

/// One weak classifier of the detector cascade: nine window sample indexes (centre first) and the
/// score of each 8-bit code.
struct CascadeWeak {
    std::array<uint16_t, 9> sample{};
    std::array<int8_t, 256> score{};
};

struct CascadeStage {
    int32_t threshold = 0;
    std::vector<CascadeWeak> weak;
};

/// Block 11: the stages back to back (i32 count, i32 threshold, 274-byte weak records).
std::vector<uint8_t> WriteCascadeBlock(const std::vector<CascadeStage>& stages);

/// 18 stages without weak classifiers and threshold 1: every position fails stage 0.
std::vector<uint8_t> RejectAllCascadeBlock();

struct FaceModelHeader {
    int64_t totalSizeAdjust = 0;   ///< added to the real size in the header's first word
    uint32_t reserved = 0;
    float version = 1.3f;
    uint32_t blockCount = 17;
};

struct FaceModelContents {
    std::array<std::vector<uint8_t>, 17> blocks;
};

/// Every block at the size its consumer reads, zero-filled; block 11 = RejectAllCascadeBlock().
FaceModelContents DefaultFaceModelContents();

/// Block 5 (57,008 bytes) holding a toy 3D face: `mean` gives 158 points (x, y, z) at byte 64;
/// identity and expression components and variances are zero unless given (each component 474
/// floats, at most 12 of each).
std::vector<uint8_t> PoseModelBlock(const std::vector<float>& mean, const std::vector<std::vector<float>>& identity = {},
                                    const std::vector<std::vector<float>>& expression = {},
                                    const std::vector<float>& variances = {});

/// Block 0 (7,064 bytes): the 2D PCA shape model with `mean` (51 x (x, y)) at byte 128 and up to
/// 16 components of 102 floats behind it (zero unless given).
std::vector<uint8_t> ShapeModelBlock(const std::vector<float>& mean, const std::vector<std::vector<float>>& components = {});

/// Blocks 1..4 (128 + 136 P bytes for an organ of P points): the organ's 2D shape model with
/// `mean` (P x (x, y)) at byte 128 and up to 16 modes of 2 P floats from byte (P + 16) x 8
/// (zero unless given). An all-zero block is a model without spread, which the tracker leaves out.
std::vector<uint8_t> OrganShapeBlock(int points, const std::vector<float>& mean,
                                     const std::vector<std::vector<float>>& modes = {});

/// Blocks 13..16 (512 P^2 bytes): the organ's regression rows, 2 levels x P points x (x row,
/// y row) x 64 P i16 values, zero but for the entries `set` gives as {level, point, axis (0 x,
/// 1 y), feature index, value}.
struct OrganRowEntry {
    int level, point, axis, index;
    int16_t value;
};
std::vector<uint8_t> OrganRowsBlock(int points, const std::vector<OrganRowEntry>& set = {});

/// Little-endian i16 values as a block (the mean feature of block 6 is 1,632 of them).
std::vector<uint8_t> Int16Block(const std::vector<int16_t>& values);

/// The model buffer: header, then each block as u32 length and bytes (as many blocks as the
/// contents hold, whatever the header's count says).
std::vector<uint8_t> WriteFaceModel(const FaceModelContents& contents, const FaceModelHeader& header = {});

}  // namespace mivora::test::face
