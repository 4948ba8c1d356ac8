// Muxer: writes compressed H.264 video and AAC audio into one MP4, MOV or 3GP file (chosen by
// the path's last three characters, case-sensitive: "mp4", "mov", "3gp"; anything else is MP4)
// with fast start (moov before mdat). It is the one implementation of
// Wk::common::PktStreamOutput.
//
// Streams come either from stream-information records (setVideoParams / setAudioParams) or from
// the configuration packets that writers send first: kind kPacketVideoConfig (SPS/PPS, avcC or Annex B; the
// picture size is read from the SPS) and kind kPacketAudioConfig (AudioSpecificConfig; sample rate and channels
// read from it). A stream is "ready" once its configuration packet arrived, or when setStreams()
// said it will never come. Until both streams are ready, media packets are held back (copied, in
// arrival order) and written before the first packet that follows; with neither ready they are
// refused. The hold-back is bounded (kMaxHeldUs of media, kMaxHeldBytes, kMaxHeldPackets): when a
// packet would pass the bound, everything held is dropped, the packet's write code is reported
// (kVideoPacketWriteFailed for video, kAudioPacketWriteFailed for audio) and every later media
// packet of that file is refused with the same code without being written; end markers still
// finish (and so remove) the file. The header is written with the first media packet; the file is
// finished by close(), by the end packet (kind kPacketEnd) or once both streams have sent their
// end marker (kPacketVideoEnd / kPacketAudioEnd).
//
// The packet record: obtain...(size) hands out the one record with a buffer of `size` bytes
// (`size` = capacity; obtain also sets `pending` = size, tryObtain sets it to 0). The writer
// fills kind, `pending` (the data size, at most the capacity), pts, dts and duration in
// microseconds, then commits or drops it.
//
// Results: init returns 0 or -2. Commit returns 0 or a reported code (kOutputFormatCreateFailed to
// kEncoderNotFound), -1
// for a commit without an obtained record or a media packet before any stream is ready.
// close() returns 0, -1 when no file is open, or -2 when the file could not be finished (its
// trailer failed). A file whose header was never written holds nothing playable: close()
// removes it.
//
// Threading: the record is guarded by a semaphore of count 1: obtain waits for it, tryObtain
// returns null at once when another writer holds it, commit and drop give it back. So writers on
// different threads (a video encoder's output thread, an audio encoder's thread) take turns and
// at most one packet is in flight. init, setStreams, setVideoParams, setAudioParams and close
// take no lock: call them before writers start or after they stopped (a close triggered by an
// end packet runs on the writer holding the record).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/PacketDescriptor.h"
#include "common/PktStreamOutput.h"
#include "platform/av/AvHandles.h"
#include "platform/sync/Semaphore.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace Wk::muxer {

class Muxer : public Wk::common::PktStreamOutput {
public:
    Muxer();
    /// Frees the record and held packets. A file still open is abandoned unfinished (no trailer);
    /// its handles are released, and it is removed when nothing was written to it.
    ~Muxer() override;
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    /// Creates the output file. 0, or -2 after "create output ctx failed" (kOutputFormatCreateFailed when the
    /// format cannot be set up, kOutputFileOpenFailed when the path cannot be opened for writing). A file
    /// already open is closed first.
    int init(const char* path);
    int init(const std::string& path) { return init(path.c_str()); }
    /// Marks streams that will never come as ready: audioReady = !audioOn, videoReady = !videoOn.
    void setStreams(bool audioOn, bool videoOn);

    int setVideoParams(const Wk::common::MediaStreamInfo& info) override;
    int setAudioParams(const Wk::common::MediaStreamInfo& info) override;
    Wk::common::PacketDescriptor* tryObtainVideoPacket(int32_t size) override;
    Wk::common::PacketDescriptor* obtainVideoPacket(int32_t size) override;
    int commitVideoPacket() override;
    void dropVideoPacket() override;
    Wk::common::PacketDescriptor* tryObtainAudioPacket(int32_t size) override;
    Wk::common::PacketDescriptor* obtainAudioPacket(int32_t size) override;
    int commitAudioPacket() override;
    void dropAudioPacket() override;

    int close();

    bool isOpen() const { return formatContext != nullptr; }
    /// The "creation_time" text written at the last init ("YYYYMMDDTHH:MM:SS+hh:mm", local time
    /// with the local zone's offset).
    const std::string& creationTime() const { return creationText; }

    /// The creation-time text for a moment (seconds since the epoch), in local time with the
    /// zone's real offset.
    static std::string FormatCreationTime(int64_t epochSeconds);

    /// Bounds of the hold-back: the media time between the earliest and the latest packet held,
    /// their bytes and their number. Past any of them the held packets are dropped.
    static constexpr int64_t kMaxHeldUs = 5'000'000;
    static constexpr size_t kMaxHeldBytes = size_t{64} << 20;
    static constexpr size_t kMaxHeldPackets = 4096;

private:
    /// A media packet held back until both streams are ready (owns a copy of the data).
    struct HeldPacket {
        Wk::common::PacketDescriptor record;
        std::vector<uint8_t> bytes;
    };

    Wk::common::PacketDescriptor* obtain(int32_t size, bool wait);
    int commit();
    void drop();
    int holdBack(const Wk::common::PacketDescriptor& p);
    int dispatch(const Wk::common::PacketDescriptor& p);
    int createVideoStream();
    int createAudioStream();
    int configureVideo(int32_t width, int32_t height);
    int videoConfigPacket(const Wk::common::PacketDescriptor& p);
    int audioConfigPacket(const Wk::common::PacketDescriptor& p);
    int writeHeader();
    int writeVideo(const Wk::common::PacketDescriptor& p);
    int writeAudio(const Wk::common::PacketDescriptor& p);
    int writeMedia(AVStream* st, const Wk::common::PacketDescriptor& p, int64_t& endUs);
    void releaseOutput();

    AVFormatContext* formatContext = nullptr;  ///< owned; null when not open
    AVStream* videoStream = nullptr;           ///< owned by formatContext
    AVStream* audioStream = nullptr;
    bool headerWritten = false;
    bool headerFailed = false;                 ///< a failed header is not tried again
    int64_t lastVideoEndUs = 0;                ///< pts + duration of the last packet written
    int64_t lastAudioEndUs = 0;
    platform::av::AvPacketPtr avPacket;  ///< reused for every write
    int32_t rotation = 0;                      ///< from the last setVideoParams
    std::unique_ptr<Wk::common::PacketDescriptor> packetSlot;  ///< the one record writers use
    std::vector<uint8_t> slotBuffer;           ///< the record's buffer, grown as needed
    bool audioDone = true;                     ///< ended, or not taking part
    bool videoDone = true;
    bool videoReady = false;                   ///< set up, or known to be absent
    bool audioReady = false;
    platform::sync::Semaphore slotSemaphore{1};
    std::deque<HeldPacket> pending;
    int64_t heldStartUs = 0;                   ///< earliest pts held
    int64_t heldEndUs = 0;                     ///< latest pts + duration held
    size_t heldBytes = 0;                      ///< data bytes held
    size_t heldMedia = 0;                      ///< media packets held (end markers aside)
    uint32_t holdBackFailure = 0;              ///< the code the hold-back failed with; 0: none
    std::string outputPath;
    std::string creationText;
};

}  // namespace Wk::muxer
