// PktQueInput: a PktStreamInput over two BlockingSlotRings, one of video packets and one of audio
// packets, filled by a live producer instead of a file. Every Decoder holds one, built empty (no
// rings); a user that produces packets itself gives it rings with setRings() and hands it to the
// decoder with setInput(&decoder.queInput()).
//
// Reading interleaves the two rings by time: the audio ring is read while the last audio packet
// taken is not later than the last video packet taken, the video ring otherwise (a ring that is
// drained, or absent, leaves the other one). When the ring to be read is empty the other ring's
// packet is taken instead, so a producer waiting for room in one ring never stalls the reader.
// pollPacket() never waits: with both rings empty it answers null. Once both rings are drained every read answers an end packet (kind 19). The stream
// descriptions come from the rings' own records. A live queue cannot seek: seek() answers -1.
//
// Ownership: the rings are shared with the producer; a packet handed out points into its ring's
// slot and stays valid until releasePacket(), keepPacket(), close() or setRings().
//
// Threading: like every PktStreamInput, one consumer thread at a time (the decoder's thread);
// setRings() and close() only while that thread is not reading. The producer works on the rings.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "common/PktStreamInput.h"
#include "decoder/BlockingSlotRing.h"

namespace Wk::decoder {

class PktQueInput : public Wk::common::PktStreamInput {
public:
    PktQueInput() = default;
    ~PktQueInput() override;

    /// Reads from `video` and `audio` from now on (either may be null: no such stream).
    void setRings(std::shared_ptr<BlockingSlotRing> video, std::shared_ptr<BlockingSlotRing> audio);
    /// No ring set.
    bool empty() const { return !video_ && !audio_; }

    /// 0 when a ring is set (reading starts afresh), else -1.
    int open(bool preferVideo) override;
    /// -1: a live queue cannot seek.
    int seek(int64_t timestampUs) override;
    Wk::common::MediaStreamInfo* videoInfo() override;
    Wk::common::MediaStreamInfo* audioInfo() override;
    Wk::common::PacketDescriptor* pollPacket() override;
    /// pollPacket(), waiting (in slices, for as long as it takes) while the ring to be read is
    /// empty and not closed. Null only without rings.
    Wk::common::PacketDescriptor* getPacket() override;
    void releasePacket() override;
    void keepPacket() override;
    /// Gives back a packet still handed out and drops the rings (the producer keeps its share).
    void close() override;

private:
    /// The ring to read next; null when both are drained (or absent).
    BlockingSlotRing* next() const;
    Wk::common::PacketDescriptor* handOut(BlockingSlotRing* ring, const Wk::common::PacketDescriptor* slot);

    std::shared_ptr<BlockingSlotRing> video_;
    std::shared_ptr<BlockingSlotRing> audio_;
    Wk::common::MediaStreamInfo info_;
    Wk::common::PacketDescriptor current_;    ///< the packet handed out
    BlockingSlotRing* from_ = nullptr;        ///< its ring; null for the end packet
    bool handedOut_ = false;
    int64_t lastVideoPts_ = std::numeric_limits<int64_t>::min();
    int64_t lastAudioPts_ = std::numeric_limits<int64_t>::min();
};

}  // namespace Wk::decoder
