// AudioEncoder: the interface through which the Encoder (Encoder.h) hands sound buffers to a
// concrete audio encoder, which pushes compressed packets into a PktStreamOutput.
//
// Threading: every operation runs on the Encoder's worker thread (setOutput during init).
#pragma once

#include <cstdint>

#include "common/PktQue.h"
#include "common/PktStreamOutput.h"

namespace Wk::encoder {

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    /// The packet output (not owned).
    virtual void setOutput(common::PktStreamOutput* output) = 0;
    /// Encodes one buffer of a sound queue with `descriptor`'s geometry. 0 or a failure.
    virtual int encode(const common::SoundBufferDescriptor& descriptor, common::SoundElement* item) = 0;
    /// Drains: pushes every packet still inside.
    virtual void finish() = 0;
    /// Pushes the audio end packet (kind kPacketAudioEnd); the output's result for it (when it
    /// completes both streams, whether the file was finished).
    virtual int sendEnd() = 0;
    /// 0, or the failure that made the encoder lose sound (checked after finish()).
    virtual int lastError() const { return 0; }
};

}  // namespace Wk::encoder
