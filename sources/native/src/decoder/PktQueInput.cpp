/*
 * Merges a video ring and an audio ring into one packet stream ordered by time. pollPacket() lets
 * next() choose a ring and copies the front record into current_, leaving the slot in place.
 * releasePacket() pops that slot and stores its pts, which steers the next choice, while
 * keepPacket() gives the packet back unpopped. Until one of them is called, further reads return
 * the same packet.
 */
#include "decoder/PktQueInput.h"

#include <chrono>

namespace Wk::decoder {

using Wk::common::MediaStreamInfo;
using Wk::common::PacketDescriptor;

namespace {
// Longest single wait in getPacket(). It waits on one ring only, so a packet arriving in the other
// is noticed when the slice ends.
constexpr std::chrono::milliseconds kWaitSlice{100};
}  // namespace

PktQueInput::~PktQueInput() { close(); }

void PktQueInput::setRings(std::shared_ptr<BlockingSlotRing> video, std::shared_ptr<BlockingSlotRing> audio) {
    close();
    video_ = std::move(video);
    audio_ = std::move(audio);
}

int PktQueInput::open(bool) {
    if (empty()) return -1;
    // Must come before the reset below, because releasing a held packet writes its pts into one of
    // the two values.
    releasePacket();
    lastVideoPts_ = lastAudioPts_ = std::numeric_limits<int64_t>::min();
    return 0;
}

int PktQueInput::seek(int64_t) { return -1; }

MediaStreamInfo* PktQueInput::videoInfo() {
    if (!video_) return nullptr;
    // Only the video fields are written: audioInfo() returns the same info_ object, and what it
    // filled in must survive.
    const MediaStreamInfo& v = video_->info();
    info_.videoCodec = v.videoCodec;
    info_.rotation = v.rotation;
    info_.width = v.width;
    info_.height = v.height;
    info_.profile = v.profile;
    info_.level = v.level;
    info_.videoDuration = v.videoDuration;
    info_.imageFormat = v.imageFormat;
    return &info_;
}

MediaStreamInfo* PktQueInput::audioInfo() {
    if (!audio_) return nullptr;
    const MediaStreamInfo& a = audio_->info();
    info_.audioCodec = a.audioCodec;
    info_.audioCodecId = a.audioCodecId;
    info_.channels = a.channels;
    info_.sampleRate = a.sampleRate;
    info_.sampleFormat = a.sampleFormat;
    info_.audioDuration = a.audioDuration;
    return &info_;
}

BlockingSlotRing* PktQueInput::next() const {
    const bool audioLive = audio_ && !audio_->drained();
    const bool videoLive = video_ && !video_->drained();
    // With the last audio at 40000 and the last video at 33000, video is next. Equal times choose
    // audio, so audio also goes first after open().
    if (audioLive && (!videoLive || lastAudioPts_ <= lastVideoPts_)) return audio_.get();
    if (videoLive) return video_.get();
    return nullptr;
}

PacketDescriptor* PktQueInput::handOut(BlockingSlotRing* ring, const PacketDescriptor* slot) {
    current_ = *slot;
    from_ = ring;
    handedOut_ = true;
    return &current_;
}

PacketDescriptor* PktQueInput::pollPacket() {
    if (empty()) return nullptr;
    if (handedOut_) return &current_;
    BlockingSlotRing* ring = next();
    if (!ring) {
        // The end packet belongs to no ring: with from_ null, releasePacket() pops nothing and the
        // next read produces the end packet again.
        current_ = PacketDescriptor{};
        current_.kind = Wk::common::kPacketEnd;
        from_ = nullptr;
        handedOut_ = true;
        return &current_;
    }
    // Null means either empty for now or drained. Reading again in the drained case terminates,
    // since next() passes over drained rings.
    const PacketDescriptor* slot = ring->front();
    if (!slot) {
        // Closed after next() looked: read on from the other ring.
        if (ring->drained()) return pollPacket();
        // Nothing there yet: rather than wait for it (while a producer may be waiting for room
        // in the other ring), take what the other ring has.
        BlockingSlotRing* other = ring == audio_.get() ? video_.get() : audio_.get();
        const PacketDescriptor* otherSlot = other ? other->front() : nullptr;
        return otherSlot ? handOut(other, otherSlot) : nullptr;
    }
    return handOut(ring, slot);
}

PacketDescriptor* PktQueInput::getPacket() {
    if (empty()) return nullptr;
    for (;;) {
        if (PacketDescriptor* p = pollPacket()) return p;
        if (BlockingSlotRing* ring = next()) ring->waitFront(kWaitSlice);
    }
}

void PktQueInput::releasePacket() {
    // Makes a second release harmless; without it a packet nobody has read could be popped.
    if (!handedOut_) return;
    handedOut_ = false;
    if (!from_) return;
    (from_ == video_.get() ? lastVideoPts_ : lastAudioPts_) = current_.pts;
    from_->pop();
    from_ = nullptr;
}

void PktQueInput::keepPacket() {
    // The packet stays first in its ring, and the choice of ring is unchanged: the next read
    // returns it again.
    handedOut_ = false;
    from_ = nullptr;
}

void PktQueInput::close() {
    // from_ is a plain pointer into one of the rings, so the packet is given back before the rings
    // are dropped.
    releasePacket();
    video_.reset();
    audio_.reset();
}

}  // namespace Wk::decoder
