// MusicBed: the sound a recording's music is dubbed with, as a file of its own: the window
// [startUs, startUs + durationUs) of a music file, repeated until `lengthUs` of sound is written,
// encoded once as AAC into an M4A.
//
// Only what the bed needs is read: from the window's start up to the window's end or `lengthUs`,
// whichever comes first (a 3 s bed under two hours of music reads 3 s of it). The passes follow
// one another without a gap: each pass is the window's decoded samples with the decoder's
// priming and padding trimmed (libavcodec drops what the container announces: the MP3 encoder
// delay and padding of its LAME/Xing header, an MP4's edit list), and a pass ends at the stream's
// own length when the container gives one exactly (an MP4's edit list, an Ogg stream's last
// granule), so the next pass's first sample follows the last one.
// Each pass after the first decodes the window again (the file sought back a little before the
// window's start, or opened again when the window starts at its top), so that memory stays the
// same whatever the music's or the bed's length; a pass ends where the decoded sound ends, not
// where the container's header says it does (a VBR MP3 without a Xing header may claim twice its
// length), and the passes go on until the bed is as long as asked: a bed is never shorter than
// `lengthUs`, it fails instead.
// Any sound this FFmpeg decodes is accepted, at any rate and channel count; the bed is 44.1 kHz,
// mono or stereo as the music is.
//
// Results: 0, or a native error code (common/WkErrorCode.h), with `reason` set to words naming
// the music file and what failed: kFileOpenFailed (the music cannot be opened or read),
// kNoAudioStreamFound, kAudioDecoderCreateFailed (no decoder for its sound), kAudioInputParamsInvalid
// (a window that is not finite, starts before 0 or holds no sound: a start at or past where the
// decoded sound ends), kFileOpenFailed as well when a later pass cannot read the window again,
// kAudioEncoderOpenFailed, kOutputFileOpenFailed / kAudioPacketWriteFailed (the bed cannot be
// written). On failure the bed file may be partly written; the caller owns and removes it.
//
// Threading: a plain function over its own objects; any thread, several at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Wk::panel {

int32_t WriteMusicBed(const std::string& music, int64_t startUs, int64_t durationUs, int64_t lengthUs,
                      const std::string& bed, std::string& reason);

/// One file's sound in a bed of joined files: the sound of `path`, its time 0 at `atUs` of the
/// bed, up to `untilUs` (where the next one begins, or the bed's end).
struct BedPiece {
    std::string path;
    int64_t atUs = 0;
    int64_t untilUs = 0;
};

/// The sound of files whose pictures were joined one after the other, made again as one bed to go
/// under them: each piece's sound decoded and placed from its own time 0 at its `atUs`, to the
/// sample (what it has before its time 0 left out), cut where the next piece begins, with
/// silence wherever a piece's sound starts late, ends early or is missing; `lengthUs` of it,
/// encoded once as AAC at the first sounding piece's sample rate, mono or stereo as that one is
/// (later pieces converted to it). So every piece's sound stays on its pictures, and the bed ends
/// where they do, without the whole frames of sound that a join of copied sound puts at each
/// join. Results as WriteMusicBed's: kNoAudioStreamFound when no piece has sound,
/// kFileOpenFailed / kAudioDecoderCreateFailed for a piece that cannot be read or decoded, with
/// `reason` naming it, kAudioInputParamsInvalid for a length below 1 us.
int32_t WriteJoinedSoundBed(const std::vector<BedPiece>& pieces, int64_t lengthUs, const std::string& bed,
                            std::string& reason);

}  // namespace Wk::panel
