// VideoEncoder: the interface through which the Encoder (Encoder.h) hands pictures to a concrete
// H.264 encoder, which pushes compressed packets into a PktStreamOutput.
//
// Threading: encode, setOutput, finish and getEncoderInfo are called on the Encoder's worker
// thread (setOutput during init, before the worker starts). An implementation may push its
// packets from a thread of its own; finish() returns only after every packet is pushed.
#pragma once

#include <cstdint>

#include "common/PktQue.h"
#include "common/PktStreamOutput.h"
#include "encoder/EncoderCallback.h"

namespace Wk::encoder {

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    /// Encodes one picture of an image queue with `descriptor`'s geometry. 0 or a failure.
    virtual int encode(const common::ImageBufferDescriptor& descriptor, common::ImageElement* item) = 0;
    /// The packet output (not owned).
    virtual void setOutput(common::PktStreamOutput* output) = 0;
    /// Emits every frame still inside.
    virtual void finish() = 0;
    virtual EncoderInfo getEncoderInfo() = 0;
    /// 0, or the failure that made the encoder lose frames (checked after finish()).
    virtual int lastError() const { return 0; }
};

}  // namespace Wk::encoder
