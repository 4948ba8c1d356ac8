// Runs a per-pixel row loop in blocks of a fixed length. At -O2 the compiler vectorises only
// loops whose trip count it knows to fill its vectors, so a kernel written as a loop over a
// template count N is vectorised for the blocks and left scalar for the tail. Internal to the
// image helpers.
#pragma once

#include <type_traits>

namespace face_image_detail {

/// body(offset, std::integral_constant<int, count>) over [0, n): blocks of N, then single items.
template <int N, typename Body>
inline void InBlocks(int n, Body&& body) {
    int c = 0;
    for (; c + N <= n; c += N) body(c, std::integral_constant<int, N>());
    for (; c < n; ++c) body(c, std::integral_constant<int, 1>());
}

}  // namespace face_image_detail
