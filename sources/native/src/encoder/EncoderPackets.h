// Writing compressed packets into a PktStreamOutput: the steps every encoder repeats (obtain the
// record with waiting, fill it, commit).
//
// Threading: called from whichever thread writes (the worker, or a session's output thread); the
// output's record serialises writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/PktStreamOutput.h"

namespace Wk::encoder {

enum class PacketStream { Video, Audio };

/// Obtains the record of `stream` (waiting) for `size` bytes, copies `data` in, fills kind and
/// times, commits. Returns the commit's result; -1 when the output is null or no record could be
/// had (size 0 or less, or the output refused).
int WritePacket(common::PktStreamOutput* output, PacketStream stream, uint32_t kind, const uint8_t* data, size_t size,
                int64_t pts, int64_t dts, int64_t duration);

/// An end marker (kind kPacketVideoEnd, kPacketAudioEnd or kPacketEnd): a record obtained for one byte, committed
/// with no data.
int WriteEndPacket(common::PktStreamOutput* output, PacketStream stream, uint32_t kind);

}  // namespace Wk::encoder
