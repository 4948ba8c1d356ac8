// Annex B byte streams: NAL units behind 3-byte (00 00 01) or 4-byte (00 00 00 01) start codes.
// The one walker over start codes that the parameter-set readers, the SPS parser and the encode
// session share. Like AvHandles.h it sits beneath the platform codec layer and the native code,
// and includes nothing of either.
//
// Threading: pure functions over caller-owned bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform::av {

/// True when a stream's H.264 / HEVC set-up data (its extradata) is a decoder configuration record
/// (avcC / hvcC), false when it is Annex B. FFmpeg's decoders tell them apart this way: a record
/// unless the bytes begin 00 00 00 or 00 00 01, whatever configurationVersion the record states
/// (older muxers wrote 0 there). Every reader of set-up data decides with this one test.
bool IsConfigurationRecord(const uint8_t* data, size_t size);

/// Length of the start code at `pos` (3 or 4), or 0 when none starts there.
size_t StartCodeAt(const uint8_t* data, size_t size, size_t pos);

/// Position of the next 00 00 01 at or after `from`, or `size` when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

/// Calls fn(unit, unitSize) for each NAL unit behind a start code, in stream order. A unit ends
/// where the next start code begins, less the zero bytes before it (the fourth byte of a 4-byte
/// code and trailing zeros), so units never end in 00. Bytes before the first start code and
/// units left empty are skipped. fn may return bool: false stops the walk. Returns false when
/// `data` holds no start code at all.
template <typename Fn>
bool ForEachAnnexBUnit(const uint8_t* data, size_t size, Fn&& fn) {
    if (!data) return false;
    size_t sc = FindStartCode(data, size, 0);
    if (sc == size) return false;
    while (sc < size) {
        const size_t begin = sc + 3;
        const size_t next = FindStartCode(data, size, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;
        if (end > begin) {
            if constexpr (std::is_same_v<decltype(fn(data, size_t{})), bool>) {
                if (!fn(data + begin, end - begin)) return true;
            } else {
                fn(data + begin, end - begin);
            }
        }
        sc = next;
    }
    return true;
}

}  // namespace platform::av
