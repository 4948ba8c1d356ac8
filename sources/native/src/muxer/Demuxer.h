// Demuxer: a FileParser that hands the chosen streams' compressed packets out one at a time
// through the pull interface Wk::common::PktStreamInput.
//
// After every open the first packets are the parameter sets: kind kPacketVideoConfig (the video stream's codec
// extradata, possibly of size 0) when there is video, then kind kPacketAudioConfig (the audio stream's) when there
// is audio, both with pts = dts = 0. Media packets follow in file order as kinds kPacketVideo/kPacketVideoKey
// (video) and
// 2/6 (audio); an audio packet that repeats the AudioSpecificConfig is skipped. When reading ends
// (end of file or a read error) every call returns kind kPacketEnd. Times are microseconds.
//
// Sound packets carry the samples to drop that the container announces (skipStart / skipEnd:
// encoder delay, end padding). An MP3 stream's timestamps include its encoder delay (libavformat
// puts the first sample kept at the stream's start time): its packets are moved back by that
// start, so that the first sample kept is at 0 as in every other container.
//
// A video packet without times (a program stream stamps only the packs a picture begins in) gets
// the decoding time one frame after the packet before it, and pts -1 (unknown): the decoder
// places its picture after the one before it in display order.
//
// A packet stays handed out until releasePacket(): getPacket() returns the same packet again
// until then, and its data stays valid. seek() does not release it.
//
// A program or transport stream has no key-frame index: seek() starts reading 3 s before the
// target (from the first byte for a target in its first 3 s), so that the pictures at the target
// have their key frame; a key-frame distance beyond 3 s loses the pictures before the next one.
// One holding recordings end to end (FileParser::joinedRecordings) has no one clock to seek by:
// seek() reads it from its first byte, and the packets before the target come too.
//
// Every packet comes on the file's one clock (FileParser): a program or transport stream's from
// its first stamp, across a wrap and across recordings end to end; AAC in ADTS frames without
// their headers, after an AudioSpecificConfig made from the first one.
//
// seek(us) results: 0 sought; 1111 negative target; 2222 target at or beyond the governing
// duration; 3333 no seek needed (the target's key frame lies before the current read position
// and the target lies ahead: reading on reaches it); -1 libavformat failed or nothing is open.
//
// Threading: not thread-safe; one thread (a decoder thread, or the caller of a remux job) uses a
// Demuxer at a time, seek included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/PacketDescriptor.h"
#include "common/PktStreamInput.h"
#include "platform/av/AvHandles.h"
#include "muxer/FileParser.h"

struct AVPacket;

namespace Wk::muxer {

class Demuxer : public FileParser, public Wk::common::PktStreamInput {
public:
    Demuxer();
    ~Demuxer() override;

    /// The file that open() reads.
    void setPath(std::string file) { path = std::move(file); }
    const std::string& filePath() const { return path; }

    int seek(int64_t timestampUs) override;
    /// init(path), then the stream governing seeks: video when there is video and preferVideo,
    /// else audio. A failure is reported as kDemuxerOpenFailed and returned (init reported its own code).
    int open(bool preferVideo) override;
    /// open() without its own report: 0, or the file parser's code (what init reported).
    int openSource(bool preferVideo);
    /// The shared `info` record with its video (audio) half filled afresh; null without that
    /// stream.
    Wk::common::MediaStreamInfo* videoInfo() override;
    Wk::common::MediaStreamInfo* audioInfo() override;
    /// The next packet; null only when nothing is open.
    Wk::common::PacketDescriptor* getPacket() override;
    void releasePacket() override;
    /// Same as getPacket(): a file never makes the reader wait.
    Wk::common::PacketDescriptor* pollPacket() override;
    /// Nothing to do: a packet stays handed out until it is released.
    void keepPacket() override {}
    /// Releases a packet still handed out, FileParser::close(), and re-arms the parameter-set
    /// packets.
    void close() override;

    int primaryStreamIndex() const { return primaryIndex; }

    /// seek(0) on a sound goes to the stream's first packet, even one stamped before 0 (an AAC
    /// track's priming frame): the container then marks its samples to drop again, and the codec
    /// has the frame before the first one it plays, as on the first pass (a loop back to the start
    /// then sounds as that pass did). Off: the packet at 0.
    bool seekStartToFirstPacket = false;
    int64_t lastPrimaryPtsUs() const { return lastPrimaryPts; }

private:
    int32_t primaryIndex = -1;    ///< stream whose timeline governs seeking
    int64_t lastPrimaryPts = 0;   ///< pts of the last packet returned from it, microseconds
    int64_t audioLead = 0;        ///< encoder delay inside the audio timestamps (MP3), microseconds
    StreamClocks reading;         ///< the one clock of the packets read (see FileParser)
    platform::av::AvPacketPtr avPacket;  ///< the libav packet behind `packet`
    Wk::common::PacketDescriptor packet;
    Wk::common::MediaStreamInfo info;
    uint32_t configState = 0;     ///< 0 none sent, 1 audio parameter set due, 2 both sent
    std::string path;
    int64_t lastVideoDts = INT64_MIN;   ///< the last video packet's decoding time, microseconds
    int64_t videoFrameUs = 40000;        ///< one picture's time at the stream's frame rate
};

}  // namespace Wk::muxer
