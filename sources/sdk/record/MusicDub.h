// The dubbing step of finishing a recording with background music: the music's range is cut into
// a file of the dub's own beside the output (a scratch stage, platform/file/StagedOutput.h) with a
// MivoraAudioCrop, and that sound is dubbed into the joined video with a MivoraVideoDub.
//
// Threading: blocks the calling thread for the cut and the dub (the recorder runs it on a global
// queue while finishing); any thread. Nobody listens to the cut's events: its result is the
// answer.
#pragma once

#include <mivora/MivoraAudioPlayer.h>

#include <cstdint>
#include <string>

namespace mivora::record {

/// Writes `video` with the sound of [item.startTime, item.startTime + item.duration) of
/// item.musicPath to `output`. 0 on success. Otherwise the failing step's code, which the
/// recorder reports as a "videodub" error: a cut that failed, was stopped or did not end within
/// the crop's limit gives the crop's code and nothing is dubbed; a failed dub gives the dub's code.
/// On failure no `output` is left; the music's cut, made in the folder of `beside` (the output
/// the dub is for), is removed either way. A cut that cannot be made there fails with
/// kOutputFileOpenFailed and a warning naming `beside` and the reason (the caller reports the failure).
/// The recorder's `dubVideo:output:` step, as a function of its own: it needs only the music item
/// and the two paths, and a finish runs it on a global queue without touching the recorder.
/// `reason`, when given, is set on a failure to the failing step's own words (the cut's or the
/// dub's), for the finish's error text; the steps' log lines give the detail.
int32_t DubMusicIntoVideo(const MivoraAudioPlayItem& item, const std::string& video, const std::string& output,
                          const std::string& beside, std::string* reason = nullptr);

}  // namespace mivora::record
