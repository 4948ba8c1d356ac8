// PktStreamInput: the pull interface for compressed packets (implemented by the Demuxer).
//
// Threading: not thread-safe; one thread (a decoder's thread, or the caller of a remux job) uses
// an input at a time, seek included.
#pragma once

#include "common/PacketDescriptor.h"

namespace Wk::common {

class PktStreamInput {
public:
    virtual ~PktStreamInput() = default;
    /// Opens the input; `preferVideo` makes the video stream govern seeking. 0 on success.
    virtual int open(bool preferVideo) = 0;
    /// Seeks to `timestampUs`; 0 on success, see the implementation for other results.
    virtual int seek(int64_t timestampUs) = 0;
    /// Video description, or null when there is no video.
    virtual MediaStreamInfo* videoInfo() = 0;
    /// Audio description, or null when there is no audio.
    virtual MediaStreamInfo* audioInfo() = 0;
    /// The next packet, or null when none can be had without waiting.
    virtual PacketDescriptor* pollPacket() = 0;
    /// The next packet, waiting if the input needs to.
    virtual PacketDescriptor* getPacket() = 0;
    /// Gives the last packet back; its data becomes invalid.
    virtual void releasePacket() = 0;
    /// Ends the use of the last packet without consuming it: the next read returns it again.
    virtual void keepPacket() = 0;
    virtual void close() = 0;
};

}  // namespace Wk::common
