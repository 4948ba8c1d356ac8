// The dubbing step of finishing a recording with background music: the music's window, looped
// without a gap to the joined video's length, is written as a bed of the dub's own beside the
// output (a scratch stage, platform/file/StagedOutput.h; panel/MusicBed.h reads only the part of
// the music the video uses), and that sound is dubbed into the joined video with the dub job.
//
// Threading: blocks the calling thread for the bed and the dub (the recorder runs it on a global
// queue while finishing); any thread.
#pragma once

#include <mivora/MivoraAudioPlayer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panel/MusicBed.h"

namespace mivora::record {

/// Writes `video` with the sound of [item.startTime, item.startTime + item.duration) of
/// item.musicPath, repeated to the video's length, to `output`. 0 on success. Otherwise the
/// failing step's code, which the recorder reports as a "videodub" error: a bed that could not be
/// made (a music file that cannot be read or decoded, a window that holds no sound: see
/// panel/MusicBed.h) gives its code and nothing is dubbed; a failed dub gives the dub's code.
/// On failure no `output` is left; the bed, made in the folder of `beside` (the output the dub is
/// for), is removed either way. A bed that cannot be made there fails with
/// kOutputFileOpenFailed and a warning naming `beside` and the reason (the caller reports the failure).
/// `reason`, when given, is set on a failure to the failing step's own words (the bed's or the
/// dub's), for the finish's error text; the steps' log lines give the detail.
int32_t DubMusicIntoVideo(const MivoraAudioPlayItem& item, const std::string& video, const std::string& output,
                          const std::string& beside, std::string* reason = nullptr);

/// Writes `video` (pictures joined one after the other, by VideoStitcher with the sound left out)
/// with the sound of the files they were joined from, made again (panel/MusicBed.h,
/// WriteJoinedSoundBed: `pieces` give each file's place in `video`'s time), to `output`: each
/// file's sound on its pictures, ending where they end. 0 on success, else the failing step's code
/// as for DubMusicIntoVideo, with `reason` set; no `output` is left then, and the bed, made in the
/// folder of `beside`, is removed either way.
int32_t DubJoinedSoundIntoVideo(const std::vector<Wk::panel::BedPiece>& pieces, const std::string& video,
                                const std::string& output, const std::string& beside, std::string* reason = nullptr);

/// For tests, process-wide: called on the dubbing thread with the bed's path once its scratch file
/// exists, before anything is written into it (a test holds a finish there, or kills it). Empty
/// (the default): nothing. Any thread.
void SetMusicBedHook(std::function<void(const std::string& bed)> hook);

}  // namespace mivora::record
