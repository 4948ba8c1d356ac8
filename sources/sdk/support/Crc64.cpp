/*
 * Computes a 64-bit CRC eight bytes at a time from tables built at compile time. The running value
 * is neither inverted at the start nor at the end, so data may be fed in pieces by passing each
 * result into the next call.
 */
#include <mivora/MivoraEventManager.h>

#include <array>
#include <cstring>

namespace {

constexpr uint64_t kPoly = 0x95AC9329AC4BC9B5ULL;

// Slice-by-8 tables: kTables[0] is the plain byte table; kTables[k][b] is the CRC of byte b
// followed by k zero bytes.
struct Tables {
    std::array<std::array<uint64_t, 256>, 8> t{};
    constexpr Tables() {
        for (uint64_t b = 0; b < 256; ++b) {
            uint64_t c = b;
            // The low bit is handled first, which is why the register shifts right here and in
            // korva_crc64.
            for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
            t[0][b] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int b = 0; b < 256; ++b) t[k][b] = t[0][t[k - 1][b] & 0xFF] ^ (t[k - 1][b] >> 8);
    }
};

constexpr Tables kTables;

}  // namespace

uint64_t korva_crc64(uint64_t crc, const void* data, uint64_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = kTables.t;
    // Single bytes bring p to an 8-byte boundary: 20 bytes from an address ending in 5 go as 3
    // single, two blocks of 8, then 1.
    while (length && (reinterpret_cast<uintptr_t>(p) & 7)) {
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        --length;
    }
    while (length >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);  // little-endian host
        v ^= crc;
        // The lowest byte of v came first in memory and has seven bytes after it, hence table 7;
        // the last byte has none and takes table 0.
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
              t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        p += 8;
        length -= 8;
    }
    while (length--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}
