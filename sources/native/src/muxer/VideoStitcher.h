// VideoStitcher: joins the segments of a recording into one MP4/MOV/3GP file without
// re-encoding. Each file's compressed packets are read with a Demuxer and written, shifted so
// that each part follows the previous one, into one Muxer.
//
// The output's streams come from the first file (its stream records and parameter sets); later
// files contribute media packets only, so every part must be encoded with the same settings.
// Before anything is written every part is opened and compared with the first: another video or
// audio codec, another picture size or display turn, other decoder configuration bytes (SPS/PPS or
// hvcC, AudioSpecificConfig), another sample rate or channel count, or leading pictures that a
// later part's edit list hides (one track can hide pictures only at its start) refuse the join
// with kStitchCannotCopy and an error line naming the two files and what differs; so does a first
// file whose video is not H.264 or HEVC or whose sound is not AAC. A stream that one of the two
// lacks is no conflict. Parts from a container that does not store decoding times (Matroska) get
// them worked out from the presentation times (StitchDecodingTimes).
//
// Where a part starts: a player decodes a track's sound as one unbroken run of whole frames (its
// packets' times do not move it), and the track's edit list can hide only the first part's
// priming. So part i + 1's sound follows part i's last frame of sound, decoded whole (past the
// part's pictures and its edit list's end), beginning with the last of its own priming frames
// (its first sound decodes right only after that frame; earlier priming frames are dropped), and
// part i + 1 starts where that puts its time 0: its sound then plays with its pictures to the
// sample, whatever the rate and channels. Part i's last picture lasts until then; when part i's
// sound ends before its pictures, frames of silence (from the kit's AAC encoder, for the output's
// sound set-up) fill the hole in whole frames, so that the part starts at most one frame past the
// last picture's end. A hole never reaches past the pictures around it: a part whose sound and
// pictures never meet (its sound begins after its pictures end, or ends before they begin), or
// whose media begins later than its own length and a second after its time 0 (a clock that
// starts days in), is refused before anything is written, with kStitchCannotCopy and an error
// line naming the file and its times. A part with B-frames starts later still when its first video decoding
// time would otherwise not come a picture's time after the previous part's last (silence then
// fills the sound's wait). Every video packet is copied, key frames flagged as they were: those
// presented before 0 in the first part (an edit list's hidden pictures, decoded but not shown)
// keep their times, and the output's edit list hides them again. Only a video packet without any
// time (-1 for both) is dropped.
//
// Joins never step back in time: a packet of a later part whose shifted decoding time would
// not come after every decoding time its stream already holds is dropped, since the container
// cannot hold it.
//
// stitch() results: 0 success; -1 no path list, a count below 1 or a file that cannot be opened;
// kStitchCannotCopy (-3) parts that cannot be joined by copying or whose times make no sense (see
// above), nothing written; -2 the output
// cannot be created, the first file lacks a video or audio stream, a stream cannot be set up, a
// read fails, a file's media data ends before the end its index gives (a file cut short; an error
// line names it and where its data ends) or the output cannot be finished; otherwise the failed
// commit's code, or kVideoPacketWriteFailed / kAudioPacketWriteFailed (one error line) when
// nothing of the first file's pictures or sound could be written, or the muxer's own write code
// when sound it took could not be written after all.
// Every failure after the output was created removes it: no partial file is left at its path.
//
// Threading: runs entirely on the caller's thread; a stitcher, its Demuxer and its Muxer are
// used by one thread at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <mivora/native/stitch.h>

namespace Wk::muxer {
class Demuxer;
class Muxer;
}  // namespace Wk::muxer
struct StitchPartFacts;

class VideoStitcher {
public:
    static constexpr int kStitchCannotCopy = -3;

    /// Both are owned by the caller and outlive the stitcher.
    VideoStitcher(Wk::muxer::Demuxer& demuxer, Wk::muxer::Muxer& muxer);

    int stitch(const char* const* paths, int32_t count, const char* outputPath);

    /// After a failed stitch(): what failed, in words (the input, the write and the system's
    /// reason, or what differs between two inputs), as its error line says. Empty after a success.
    const std::string& failureReason() const { return failure; }

    /// Pictures only (set before stitch()): each part follows the previous part's last picture
    /// (a part with B-frames a step later where its decoding times ask it, as above), and no
    /// sound is written; the parts' sound may then differ in rate and channels. The caller gives
    /// the joined pictures their sound (the recorder's finish makes the parts' sound again across
    /// the joins, panel/MusicBed.h). The first part must still have sound.
    void setSoundLeftOut(bool on) { soundLeftOut = on; }
    /// After a successful stitch(): where each part's time 0 lies in the output, microseconds,
    /// and where the last picture ends.
    const std::vector<int64_t>& partStartsUs() const { return partStarts; }
    int64_t picturesEndUs() const { return videoEndUs; }

private:
    /// Sets offsetUs (and silentFrames) for the part about to be copied.
    void placePart(const StitchPartFacts& part);
    /// Copies the open part's packets (after the silence placePart asked for); 0 or the failure
    /// result.
    int copyPart(const StitchPartFacts& part, bool first);
    /// Makes `silence` once; false when the kit's encoder cannot make a frame the output's sound
    /// set-up decodes.
    bool makeSilence();
    /// Writes silentFrames frames of silence after the sound written so far; 0 or the write's code.
    int writeSilence();
    /// Keeps `reason` as the failure's and returns `result`.
    int fail(int result, std::string reason);
    /// Notes a copied media packet's end (`pts` in the output, its own duration).
    void noteEnd(bool video, int64_t pts, int64_t durationUs);

    Wk::muxer::Demuxer& demuxer;
    Wk::muxer::Muxer& muxer;
    int sampleRate = 44100;       ///< of the output's sound (the first part's)
    int frameSamples = 1024;      ///< samples in one frame of it
    int64_t videoEndUs = INT64_MIN;       ///< latest picture end (pts + duration) written so far
    int64_t soundEndSamples = INT64_MIN;  ///< where the sound written so far ends, decoded whole
    int64_t pictureUs = 0;        ///< the duration of the last picture copied
    int64_t offsetUs = 0;         ///< added to the times of the current part
    int64_t audioTickUs = 23;     ///< one tick of the output's audio time base, rounded up
    int64_t silentFrames = 0;     ///< frames of silence to write before the current part
    std::vector<uint8_t> silence;           ///< one frame of silence, once made
    std::vector<uint8_t> firstAudioConfig;  ///< the output's AudioSpecificConfig
    /// Largest output dts written by the earlier parts, per stream (INT64_MIN: none).
    int64_t floorVideoDtsUs = INT64_MIN;
    int64_t floorAudioDtsUs = INT64_MIN;
    int64_t lastVideoDtsUs = INT64_MIN;  ///< largest output dts written so far, per stream
    int64_t lastAudioDtsUs = INT64_MIN;
    bool soundLeftOut = false;       ///< see setSoundLeftOut()
    std::vector<int64_t> partStarts;  ///< see partStartsUs()
    const char* partPath = "";  ///< the part being copied
    std::string failure;        ///< see failureReason()
    std::string output;         ///< the output while a failure must remove it; empty otherwise
    size_t videoWritten = 0;    ///< media packets the muxer took, per stream
    size_t soundWritten = 0;
};

/// For each of `paths`, why it cannot follow the first one in a stitch without re-encoding (what
/// stitch() would refuse it for); empty for the first, for one that can, and for one that does
/// not open (stitch() names that). Reads every file's stream records and first packets.
std::vector<std::string> videoStitchConflicts(const std::vector<std::string>& paths);

/// Decoding times for video packets presented at `pts` (in decoding order) from a container that
/// stores none (Matroska): the presentation times in order, equal ones one microsecond apart,
/// moved back by the most any packet is then presented before its turn, so that each packet is
/// decoded at or before it is shown and every decoding time follows the one before.
std::vector<int64_t> StitchDecodingTimes(const std::vector<int64_t>& pts);

/// videoStitch() that also gives the failure's reason (failureReason() above) to the kit's own
/// callers, which put it in their errors.
int videoStitch(const char* const* paths, int32_t count, const char* outputPath, std::string& reason);

// The entry function videoStitch (a Demuxer and a Muxer made for the call, then stitch()) is
// declared in the public <mivora/native/stitch.h>.
