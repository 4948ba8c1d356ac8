// PktStreamOutput: the push interface through which compressed packets leave an encoder or a
// remux job (implemented by the Muxer).
//
// A writer obtains the one packet record with a buffer of the size it needs, fills kind, the data
// size (`pending`), pts, dts and duration, then commits or drops it. Video writers use the video
// operations and audio writers the audio ones; an implementation may share one record between
// them, so at most one packet is in flight at a time.
//
// Threading: the obtain/commit/drop operations may be called from different writer threads (for
// example an encoder's output thread and its worker); the record serialises them. setVideoParams
// and setAudioParams run before writers start.
#pragma once

#include "common/PacketDescriptor.h"

namespace Wk::common {

class PktStreamOutput {
public:
    virtual ~PktStreamOutput() = default;
    /// Configures the video stream from a video stream-information record (rotation, size).
    virtual int setVideoParams(const MediaStreamInfo& info) = 0;
    /// Configures the audio stream from an audio record (channels, sample rate, sample format).
    virtual int setAudioParams(const MediaStreamInfo& info) = 0;
    /// The record with a buffer of `size` bytes, or null at once when it is taken or size <= 0.
    virtual PacketDescriptor* tryObtainVideoPacket(int32_t size) = 0;
    /// As tryObtain, but waits for the record.
    virtual PacketDescriptor* obtainVideoPacket(int32_t size) = 0;
    /// Hands the filled record in; the implementation's result.
    virtual int commitVideoPacket() = 0;
    /// Gives the record back without writing it.
    virtual void dropVideoPacket() = 0;
    virtual PacketDescriptor* tryObtainAudioPacket(int32_t size) = 0;
    virtual PacketDescriptor* obtainAudioPacket(int32_t size) = 0;
    virtual int commitAudioPacket() = 0;
    virtual void dropAudioPacket() = 0;
};

}  // namespace Wk::common
