// Runs a per-pixel loop in blocks of a fixed length: a kernel written as a loop over a template
// count N gets vectors (or N independent dependency chains) for the blocks, and only the tail
// runs one item at a time. Internal to the image helpers.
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
