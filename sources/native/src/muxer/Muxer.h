// Muxer: writes compressed H.264 (or, described by setVideoParams, HEVC) video and AAC audio into
// one MP4, MOV or 3GP file (chosen by the path's last three characters, case-sensitive: "mp4",
// "mov", "3gp"; anything else is MP4; see FormatForPath)
// with fast start (moov before mdat). It is the one implementation of
// Wk::common::PktStreamOutput. Pictures copied from another file (copyVideoParams) keep their own
// codec, whatever the container takes (AV1, VP9, MPEG-4 part 2 ...), under the codec's own tag.
//
// Streams come either from stream-information records (setVideoParams / setAudioParams) or from
// the configuration packets that writers send first: kind kPacketVideoConfig (SPS/PPS, avcC or Annex B; the
// picture size is read from the SPS) and kind kPacketAudioConfig (AudioSpecificConfig; sample rate and channels
// read from it). A stream is "ready" once its configuration packet arrived, or when setStreams()
// said it will never come. Until both streams are ready, media packets are held back (copied, in
// arrival order) and written before the first packet that follows; with neither ready they are
// refused. The hold-back is bounded (kMaxHeldUs of media, kMaxHeldBytes, kMaxHeldPackets) so that
// a stream that never sends its configuration (a microphone that gives nothing, a damaged or
// unreadable sound track) costs no more memory and loses nothing: when a packet would pass the
// bound, the header is written with the streams there are and everything held is written. The
// same happens when the late stream's own end marker arrives, and at close(). A late stream whose
// track was described before the header (setVideoParams / setAudioParams) is written from the
// point its configuration arrives; one that never sends it leaves no track in the file (an empty
// track is not written). Media of a stream that has no configuration once the header is out is
// refused with its write code (kVideoPacketWriteFailed, kAudioPacketWriteFailed). The header is
// written with the first media packet; the file is finished by close(), by the end packet (kind
// kPacketEnd) or once both streams have sent their end marker (kPacketVideoEnd / kPacketAudioEnd).
//
// Sound ending with the pictures (setSoundEndsWithPictures, used by recordings): sound is written
// only up to the end of the last picture (its pts + duration). Sound packets that start at or past
// the end of the pictures written so far wait until later pictures cover them; those still waiting
// when the pictures end (their end marker, or close) are dropped, so the sound stops within one
// sound packet of the last picture's end whatever the order in which the writers' threads deliver.
// The wait is bounded like the hold-back: past it the oldest waiting sound is written.
//
// The packet record: obtain...(size) hands out the one record with a buffer of `size` bytes
// (`size` = capacity; obtain also sets `pending` = size, tryObtain sets it to 0). The writer
// fills kind, `pending` (the data size, at most the capacity), pts, dts and duration in
// microseconds, then commits or drops it.
//
// Results: init returns 0 or -2. Commit returns 0 or a reported code (kOutputFormatCreateFailed to
// kEncoderNotFound), -1
// for a commit without an obtained record or a media packet before any stream is ready.
// close() returns 0, -1 when no file is open, -2 when the file is not whole (its owner removes it:
// the recorder its segment, a staged output its temporary), or -3 when the file
// was removed (or replaced) at its path while it was written: it is not finished, and the path is
// left as it is. A file whose header was never written holds nothing playable: close() removes it.
//
// A file is whole only when every write said so: its header, each packet, the trailer (with fast
// start the trailer writes the index, the moov, in front of the media), the I/O context's error
// after them and the final avio_closep. At init the file must take its first byte (a full disk
// refuses it there, so a writer fails at its start rather than at its first packet). The first
// write that fails (a full disk, an I/O error) makes the file not whole: it is reported once,
// with kHeaderWriteFailed for the header, the trailer or the close, kVideoPacketWriteFailed or
// kAudioPacketWriteFailed for a packet; nothing more is written to it, later packets are refused
// with their stream's code without another report, close() returns -2, and
// failureCode() / failureReason() keep what failed until the next init. The failure handler, when
// set, is called once at that first failure, on the thread that wrote.
//
// Threading: the record is guarded by a semaphore of count 1: obtain waits for it, tryObtain
// returns null at once when another writer holds it, commit and drop give it back. So writers on
// different threads (a video encoder's output thread, an audio encoder's thread) take turns and
// at most one packet is in flight. init, setStreams, setVideoParams, setAudioParams and close
// take no lock: call them before writers start or after they stopped (a close triggered by an
// end packet runs on the writer holding the record).
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/PacketDescriptor.h"
#include "common/PktStreamOutput.h"
#include "platform/av/AvHandles.h"
#include "platform/sync/Semaphore.h"

struct AVCodecParameters;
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
    /// format cannot be set up, kOutputFileOpenFailed when the path cannot be opened for writing or
    /// its disk takes no byte: failureReason() says why). A file already open is closed first.
    int init(const char* path);
    int init(const std::string& path) { return init(path.c_str()); }
    /// Marks streams that will never come as ready: audioReady = !audioOn, videoReady = !videoOn.
    void setStreams(bool audioOn, bool videoOn);
    /// Cuts the sound at the end of the last picture (see the note above); off after construction,
    /// kept across init.
    void setSoundEndsWithPictures(bool on) { soundEndsWithPictures = on; }

    int setVideoParams(const Wk::common::MediaStreamInfo& info) override;
    /// The video track described by a source stream's codec parameters, copied whole (codec,
    /// size, pixel format, colours, extradata), turned `rotation` degrees clockwise for display:
    /// for pictures copied as they are. The track is ready at once (no configuration packet is
    /// needed; one that comes is taken as setVideoParams's track takes it). The track keeps the
    /// source's sample entry tag where MP4 carries it ("hvc1" or "hev1", "avc1" or "avc3"), else
    /// the codec's own tag in the container ("avc1", "av01", "vp09", "mp4v"), HEVC as "hvc1"
    /// (platform::av::CopyStreamParametersForMp4).
    /// Call before the header is written. 0, or kVideoStreamCreateFailed / kVideoStreamParamsInvalid
    /// (reported).
    int copyVideoParams(const AVCodecParameters& params, int32_t rotation);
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
    /// The code reported for the first failed write of the file (0 while it is whole); kept until
    /// the next init.
    uint32_t failureCode() const { return failedCode; }
    /// Why that write failed, in the system's words ("No space left on device"); empty while the
    /// file is whole.
    const std::string& failureReason() const { return failedReason; }
    /// Called once, with the code, when a write of the file first fails (see above); kept across
    /// init. It runs on the writing thread while the packet record is held: it must not write.
    void setFailureHandler(std::function<void(uint32_t)> handler) { failureHandler = std::move(handler); }
    /// The write code of the first media packet of the file that could not be written because
    /// its stream never got a configuration (it may have been refused while held back, after its
    /// commit returned 0); 0 when none. Kept until the next init.
    int unwrittenMediaCode() const { return unwrittenCode; }
    /// The "creation_time" text written at the last init ("YYYYMMDDTHH:MM:SS+hh:mm", local time
    /// with the local zone's offset).
    const std::string& creationTime() const { return creationText; }

    /// The container init(path) writes: "mp4", "mov" or "3gp".
    static const char* FormatForPath(const std::string& path);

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
    bool holdBackExceeded() const;
    void writeHeldBack(bool keepEndMarkers);
    bool streamOpen(const Wk::common::PacketDescriptor& p) const;
    int cutSound(const Wk::common::PacketDescriptor& p);
    void writeCoveredSound(bool picturesEnded);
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
    /// Closes the I/O; its result (a failed final flush or close) counts as a write.
    void releaseOutput();
    /// Marks the file not whole after a write that failed with `averror`; reports `code` unless a
    /// failure of its kind was reported for this file. Returns `code`.
    int writeFailed(uint32_t code, int averror);
    /// The I/O context's sticky error after writes (0 when none).
    int ioError() const;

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
    bool soundEndsWithPictures = false;
    int64_t picturesEndUs = INT64_MIN;         ///< latest pts + duration of the pictures written
    std::deque<HeldPacket> soundPastPictures;  ///< sound waiting for pictures to cover it
    size_t soundPastBytes = 0;
    size_t soundDropped = 0;                   ///< sound packets cut after the last picture
    int unwrittenCode = 0;                     ///< see unwrittenMediaCode()
    std::string outputPath;
    std::string creationText;
    uint32_t failedCode = 0;                   ///< see failureCode()
    dev_t fileDevice = 0;                      ///< the file made at init (inode 0: none)
    ino_t fileInode = 0;
    std::string failedReason;
    uint32_t reportedKinds = 0;                ///< failure codes reported for this file (bit per kind)
    std::function<void(uint32_t)> failureHandler;
};

}  // namespace Wk::muxer
