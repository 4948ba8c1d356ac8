// FileParser: opens a media file with libavformat, chooses one video and one audio stream and
// answers questions about them (durations, start time, rotation, codec parameters).
//
// Stream choice (init): of each kind wanted, the stream every road of the kit reads
// (platform::av::ChooseMediaStream): the first marked default, else the first; an attached cover
// picture is never the video. The chosen streams' codec extradata is copied.
//
// All times are microseconds, converted from the stream time base by exact rational rescaling.
//
// One clock for every road: a program or transport stream's time 0 is its first stamp (origin,
// taken at init, negative for a stream whose 33-bit clock wraps early: libavformat puts the
// stamps before the wrap below 0). Such a stream may hold several recordings end to end (two
// files joined with `cat`), each starting its clock again: a Demuxer hands their packets out on
// one clock as it reads them (StreamClocks below), and init looks in a transport stream for a
// clock that steps back (its stamps at 16 places and near its end) and, when it finds one, reads
// the file's packets once to learn where each recording goes on, so that the lengths count every
// recording.
//
// Set-up data in the form muxers and decoders want: AAC in ADTS frames (transport streams, .aac
// files) has no AudioSpecificConfig in the container; init makes it from the first frame's
// header, and the Demuxer hands out the frames without their headers.
//
// Threading: not thread-safe. One thread uses a parser at a time; it may change threads between
// calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace Wk::muxer {

/// Filled by FileParser::getVideoInfo. `codec` is 0 for H.264 and -1 otherwise (a numbering of
/// its own, not the codec codes).
struct ParserVideoInfo {
    int32_t codec = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t imageFormat = -1;  ///< image-format code of the decoded pictures
    int32_t gopSize = 0;       ///< longest key-frame distance in the stream's index, in frames
    int32_t bitRate = 0;       ///< low 32 bits of the stream's bit rate
    int32_t fps = 0;           ///< real frame rate, integer division; 0 when unknown
};

/// Filled by FileParser::getAudioInfo. `codec` is 0 for AAC, 2 for PCM s16le, else -1.
struct ParserAudioInfo {
    int32_t codec = -1;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t sampleFormat = -1;  ///< sample-format code
    int32_t bitRate = 0;
};

class FileParser {
public:
    FileParser();
    virtual ~FileParser();
    FileParser(const FileParser&) = delete;
    FileParser& operator=(const FileParser&) = delete;

    /// Which stream kinds init may choose; set before init.
    bool wantVideo = true;
    bool wantAudio = true;

    /// Opens `path` and chooses the streams. Returns 0 (also for a file without streams) or a
    /// reported code: kParserInitTwice when a file is already open (close first), kFileOpenFailed when the
    /// file cannot be opened, kStreamInfoFailed when its stream information cannot be read (the file
    /// then stays open until close()).
    int init(const char* path);
    int init(const std::string& path) { return init(path.c_str()); }
    /// The stream choice of init for an input already opened: the chosen indexes, -1 for none.
    static void ChooseStreams(const AVFormatContext* input, bool wantVideo, bool wantAudio, int32_t* video,
                              int32_t* audio);

    /// 0, or -1 when `info` is null or the stream is absent.
    int getVideoInfo(ParserVideoInfo* info) const;
    int getAudioInfo(ParserAudioInfo* info) const;

    /// The stream's duration; the container's when the stream has none of its own (Matroska,
    /// WebM) and the container states one (not a guess from the bit rate); 0 when neither is
    /// known; -1 without a file or stream. A program stream's video also counts the pictures after
    /// its last stamped one (its packs stamp only the pictures that begin in them, and
    /// libavformat's length ends at the last stamp): init reads the file's last 512 KiB for them.
    int64_t getVideoDuration() const;
    int64_t getAudioDuration() const;
    /// -1 without a file or with neither stream; 0 with audio and no video; otherwise the video
    /// stream's start time (from originUs()) when it lies in [0, video duration), else 0.
    int64_t getStartTime() const;
    /// Where the file's time 0 lies on its streams' clock, microseconds: the container's start for
    /// formats whose clock may start anywhere (MPEG program and transport streams, whose first
    /// stamps are often 0.5 s or hours; below 0 when the 33-bit clock wraps soon after the start),
    /// as every player counts them; 0 for every other format, whose stamps are the file's time
    /// already (a track that begins late keeps its delay).
    int64_t originUs() const;
    /// The video duration when video and audio are both chosen and wanted; otherwise the audio
    /// duration when audio is chosen and wanted; otherwise -1 without video; otherwise the video
    /// duration when video is wanted, else -1.
    int64_t getDuration() const;
    /// Display rotation, 0, 90, 180 or 270: the "rotate" tag of the video stream or else of the
    /// container; without a tag, the video track's display matrix. 0 without a file or video.
    int getRotation() const;

    AVFormatContext* formatContext() const { return inputContext; }
    AVStream* videoStream() const;
    AVStream* audioStream() const;
    int videoStreamIndex() const { return videoIndex; }
    int audioStreamIndex() const { return audioIndex; }
    /// The copies of the chosen streams' codec extradata (empty when absent).
    const std::vector<uint8_t>& videoExtradata() const { return videoExtra; }
    const std::vector<uint8_t>& audioExtradata() const { return audioExtra; }

    /// Closes the file, frees the extradata copies, both indexes -1. Harmless when closed.
    void close();

    /// True when init found recordings end to end (a clock that starts again) and counted them.
    bool joinedRecordings() const { return clocks.offsets.size() > 1; }
    /// True when the chosen sound is AAC in ADTS frames whose headers the Demuxer takes off.
    bool adtsSound() const { return adtsAudio; }

    /// Puts the packets of a program or transport stream on one clock: each chosen stream's time
    /// goes on where it left off when its stamps step back more than kBackStepUs or forward more
    /// than kForwardStepUs (a new recording, or a clock libavformat did not unwrap). The first
    /// stream to reach a recording (in a transport stream the pictures, written ahead of the
    /// sound) decides that recording's offset: it goes on where it left off, a picture after its
    /// last. The other stream takes the same offset when it gets there, so that each recording's
    /// sound stays on its pictures (the sound of the recording before may then end a frame or two
    /// into it). Times are microseconds after the origin.
    struct StreamClocks {
        static constexpr int64_t kBackStepUs = 100000;
        static constexpr int64_t kForwardStepUs = 10000000;
        struct Clock {
            size_t epoch = 0;       ///< which recording this stream is in
            int64_t lastRaw = INT64_MIN;  ///< the last stamp read, before the offset
            int64_t nextOut = INT64_MIN;  ///< where its last packet ends, on the one clock
        };
        Clock video, audio;
        std::vector<int64_t> offsets{0};  ///< per recording, added to its stamps
        /// The offset for a packet of `clock` stamped `raw` lasting `durationUs`; moves the clock on.
        int64_t place(Clock& clock, int64_t raw, int64_t durationUs);
        /// Forgets where the streams are (a seek), keeping the offsets found.
        void rewind() { video = audio = Clock{}; }
    };
    /// The length of the ADTS header `d` begins with (7, or 9 with its CRC); 0 when it is none.
    static int AdtsHeaderSize(const uint8_t* d, int size);

protected:
    /// What `on` adds to the time of `pkt` (a chosen stream's packet of this file), the packet
    /// lasting `fallbackDurationUs` when it gives no length; moves `on` on. 0 for files whose
    /// clock does not start again (anything but program and transport streams).
    int64_t clockShift(StreamClocks& on, const AVPacket& pkt, int64_t fallbackDurationUs) const;
    /// Reads the whole file once for its recordings' offsets and ends (see above).
    void countRecordings();
    /// Where each stream of a transport stream ends, from the frames of its last 256 KiB
    /// (libavformat's length stops at its last packet's first stamp).
    void readTailEnds();

    AVFormatContext* inputContext = nullptr;  ///< owned; null before init and after close
    int32_t videoIndex = -1;                  ///< -1: no such stream
    int32_t audioIndex = -1;
    std::vector<uint8_t> videoExtra;
    std::vector<uint8_t> audioExtra;
    int64_t videoTail = 0;  ///< a program stream's unstamped last pictures, microseconds
    int64_t origin = 0;     ///< originUs(), taken at init
    bool adtsAudio = false;  ///< see adtsSound()
    StreamClocks clocks;     ///< the recordings init found (offsets); reading's own copy in Demuxer
    int64_t videoEndUs = INT64_MIN;  ///< a transport stream's: where the video ends on the one clock
    int64_t audioEndUs = INT64_MIN;
};

}  // namespace Wk::muxer
