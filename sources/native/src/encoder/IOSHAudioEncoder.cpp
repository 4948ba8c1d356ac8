/*
 * Encodes 16-bit PCM to AAC with a converter that pulls its input through a callback. encode()
 * parks a pointer to the slot's samples in inputData_ and inputFrames_, and convertAndPush() runs
 * the converter, which calls InputProc() to fetch them and yields one packet at a time. finish()
 * runs the same loop with draining_ set, so that InputProc() reports the end of the stream
 * instead. Timestamps come from a running counter, not from the queue items.
 */
#include "encoder/IOSHAudioEncoder.h"

#include <algorithm>

#include "common/Log.h"
#include "encoder/EncoderPackets.h"

namespace Wk::encoder {

using namespace platform::codec;

IOSHAudioEncoder::IOSHAudioEncoder(const AudioParams& params)
    : sampleRate_(params.sampleRate),
      channels_(params.channels),
      sampleFormat_(static_cast<uint32_t>(params.sampleFormat)),
      bitRate_(params.bitRate) {
    AudioStreamFormat in;
    in.sampleRate = sampleRate_;
    in.formatId = kAudioFormatLinearPCM;
    in.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    in.bitsPerChannel = 16;
    in.channelsPerFrame = channels_;
    in.framesPerPacket = 1;
    // For stereo this is 4 bytes, one 16-bit sample for each of two channels.
    in.bytesPerFrame = in.bytesPerPacket = 2 * channels_;  // a frame holds every channel
    AudioStreamFormat out;
    out.sampleRate = sampleRate_;
    out.formatId = kAudioFormatMPEG4AAC;
    out.framesPerPacket = 1024;
    out.channelsPerFrame = channels_;
    errorState_ = sampleFormat_ == common::kSampleFormatS16 ? AudioConverter::Create(in, out, &converter_)
                                                            : kCodecErrFormatNotSupported;
    if (errorState_ != 0) {
        converter_.reset();
        WK_LOG("failed to initialized ios video hardware converter\n");
        return;
    }
    // Large enough for the biggest packet the converter announces, so convertAndPush() can reuse
    // it without resizing.
    outBuffer_.resize(std::max<size_t>(converter_->maximumOutputPacketSize(), 4096 * channels_));
}

// Lends the converter the slot's own memory without copying, so the slot must stay valid until
// fillComplexBuffer() returns. If 1500 frames are parked and 1024 are requested, the first call
// hands over 1024 and the next the remaining 476.
int32_t IOSHAudioEncoder::InputProc(AudioConverter*, uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                    AudioPacketDescription**, void* userData) {
    auto* self = static_cast<IOSHAudioEncoder*>(userData);
    // Zero packets without an error tells the converter that the stream has ended. The exhausted
    // status below means only that nothing more is available for now.
    if (self->draining_) {
        *ioNumberDataPackets = 0;  // end of the stream
        return kCodecNoErr;
    }
    if (!self->inputData_) {
        *ioNumberDataPackets = 0;
        return kCodecInputExhausted;  // this buffer was handed over already
    }
    const uint32_t frames = std::min(*ioNumberDataPackets, self->inputFrames_);
    ioData->numberBuffers = 1;
    ioData->buffers[0].numberChannels = self->channels_;
    ioData->buffers[0].data = const_cast<uint8_t*>(self->inputData_);
    ioData->buffers[0].dataByteSize = frames * 2 * self->channels_;
    *ioNumberDataPackets = frames;
    self->inputData_ += size_t{frames} * 2 * self->channels_;
    self->inputFrames_ -= frames;
    // The null pointer is what makes the next call report exhausted input.
    if (self->inputFrames_ == 0) self->inputData_ = nullptr;
    return kCodecNoErr;
}

bool IOSHAudioEncoder::sendConfig() {
    if (firstPacketSent_) return true;
    firstPacketSent_ = true;
    const uint8_t* cookie = nullptr;
    size_t size = 0;
    if (converter_->magicCookie(&cookie, &size) != 0 ||
        WritePacket(output_, PacketStream::Audio, common::kPacketAudioConfig, cookie, size, 0, 0, 0) != 0) {
        WK_LOG("audio encode error\n");
        return false;
    }
    return true;
}

// Returns 0 when the input is used up or the drain is complete, otherwise the converter's status.
int IOSHAudioEncoder::convertAndPush(bool draining) {
    draining_ = draining;
    // Length of one 1024-frame packet in microseconds, rounded down: 23219 at 44100 Hz and 21333
    // at 48000 Hz.
    const int64_t step = int64_t{1024000000} / sampleRate_;
    for (;;) {
        // The converter overwrites this count with what it produced, so it is reset for each
        // round. Asking for one packet gives each its own description and timestamp.
        uint32_t packets = 1;
        AudioBufferList out;
        out.numberBuffers = 1;
        out.buffers[0].numberChannels = channels_;
        out.buffers[0].data = outBuffer_.data();
        out.buffers[0].dataByteSize = static_cast<uint32_t>(outBuffer_.size());
        AudioPacketDescription desc;
        const int32_t st = converter_->fillComplexBuffer(&IOSHAudioEncoder::InputProc, this, &packets, &out, &desc);
        if (st != kCodecNoErr && st != kCodecInputExhausted) {
            WK_LOG("audio encode error\n");
            return st;
        }
        if (packets == 0) return 0;
        // The counter advances before it is read, so at 48000 Hz the first packet carries 21333,
        // not 0.
        runningTimestampUs_ += static_cast<double>(step);
        const auto pts = static_cast<int64_t>(runningTimestampUs_);
        WritePacket(output_, PacketStream::Audio, common::kPacketAudioKey, outBuffer_.data() + desc.startOffset,
                    desc.dataByteSize, pts, pts, step);
        // The last packet made from this slot may arrive together with the exhausted status. While
        // draining, the loop goes on until no packet comes out.
        if (st == kCodecInputExhausted && !draining) return 0;
    }
}

int IOSHAudioEncoder::encode(const common::SoundBufferDescriptor& d, common::SoundElement* item) {
    if (!item) {
        // Kept in the error state, so later calls fail as well.
        errorState_ = -1;
        return -1;
    }
    if (errorState_ != 0 || !converter_) return errorState_ != 0 ? errorState_ : -1;
    if (!sendConfig()) return -2;
    // Never read past the slot, whatever the item claims.
    const uint32_t slotFrames = d.channels ? d.plane0Bytes / (2 * d.channels) : 0;
    // Stereo with 4096 bytes in the plane allows at most 1024 frames, whatever count the item
    // gives.
    inputFrames_ = std::min(item->samples, slotFrames);
    inputData_ = inputFrames_ ? item->data[0] : nullptr;
    const int rv = convertAndPush(false);
    // The slot belongs to the caller again after this call, so no pointer to it is kept.
    inputData_ = nullptr;
    inputFrames_ = 0;
    return rv;
}

void IOSHAudioEncoder::finish() {
    // Without a first encode() there is nothing buffered to drain.
    if (errorState_ != 0 || !converter_ || !firstPacketSent_) return;
    if (convertAndPush(true) != 0) lastError_ = -1;
}

int IOSHAudioEncoder::sendEnd() { return WriteEndPacket(output_, PacketStream::Audio, common::kPacketAudioEnd); }

}  // namespace Wk::encoder
