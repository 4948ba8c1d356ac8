// The instruction sets the image helpers' hand-written x86 paths are built for, and the best one
// this processor runs. Every path gives the same bytes as the plain C++ one, which stays the
// reference and the fallback (other processors, and any path asked for above what the
// processor runs). Internal to the image helpers.
//
// Threading: BestSimdLevel() is decided once and may be called from any thread.
#pragma once

namespace face_image_detail {

enum class SimdLevel { Scalar = 0, Ssse3 = 1, Avx2 = 2 };

/// The widest path this processor runs (Scalar off x86-64).
SimdLevel BestSimdLevel();

/// `wanted`, lowered to what the processor runs.
inline SimdLevel Usable(SimdLevel wanted) {
    const SimdLevel best = BestSimdLevel();
    return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

}  // namespace face_image_detail
