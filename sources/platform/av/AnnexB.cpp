/*
 * Tells decoder configuration records from Annex B data and locates start codes by scanning
 * caller-owned bytes. Null input yields false, 0 or `size`.
 */
#include "platform/av/AnnexB.h"

#include <cstring>

namespace platform::av {

bool IsConfigurationRecord(const uint8_t* data, size_t size) {
    return data && size > 3 && (data[0] != 0 || data[1] != 0 || data[2] > 1);
}

size_t StartCodeAt(const uint8_t* data, size_t size, size_t pos) {
    if (!data || pos >= size) return 0;
    if (size - pos >= 3 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) return 3;
    if (size - pos >= 4 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 1) return 4;
    return 0;
}

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    if (!data) return size;
    // memchr finds the 01 quickly; a start code is a 01 behind two zeros.
    size_t i = from + 2;
    // Starting two bytes past `from` keeps both look-behind reads in range. For 00 00 00 01 from
    // 0, the 01 is hit at 3 and 1 is returned, not 0.
    while (i < size) {
        const void* hit = std::memchr(data + i, 1, size - i);
        if (!hit) return size;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
        ++i;
    }
    return size;
}

}  // namespace platform::av
