#include "sdk/record/MusicDub.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "muxer/FileParser.h"
#include "panel/MusicBed.h"
#include "panel/VideoDubJob.h"
#include "platform/file/StagedOutput.h"

namespace fs = std::filesystem;

namespace mivora::record {
namespace {

std::mutex hookMu;
std::function<void(const std::string&)>& Hook() {
    static auto& h = *new std::function<void(const std::string&)>();  // never destroyed
    return h;
}

/// Seconds as microseconds, for a value already known to be finite and not negative; far
/// windows are held below what 64 bits take.
int64_t Micros(double seconds) { return int64_t(std::min(seconds, 9.0e12) * 1000000); }

/// A dub's failure into `output`: `reason` (when given) set to `why` and the code, the output
/// removed; returns the code.
auto Failure(const std::string& output, std::string* reason) {
    return [&output, reason](int32_t rv, const std::string& why) {
        // The step's code in words where the error table has them; the steps' own lines say more.
        if (reason) {
            const std::string what = WkErrorCode::Describe(rv);
            *reason = why + (what.empty() ? " (" + std::to_string(rv) + ")" : " (" + what + ")");
        }
        std::error_code ec;
        fs::remove(output, ec);
        return rv;
    };
}

/// The joined video's length and where its first picture shows, microseconds.
struct VideoSpan {
    int64_t lengthUs = 0, startUs = 0;
};

/// Reads `video`'s span into `span`: 0, or the code `fail` reported.
template <typename Fail>
int32_t ReadVideoSpan(const std::string& video, VideoSpan& span, const Fail& fail) {
    Wk::muxer::FileParser parser;
    parser.wantAudio = false;
    if (const int rv = parser.init(video); rv != 0) return fail(rv, "the joined video cannot be read");
    span.lengthUs = parser.getVideoDuration();
    span.startUs = std::max<int64_t>(parser.getStartTime(), 0);
    parser.close();
    if (span.lengthUs <= 0)
        return fail(static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kNoVideoStreamFound)),
                    "the joined video has no length");
    return 0;
}

/// Opens the bed, a scratch file of the dub's own in the folder of `beside` (the output it is
/// for): 0, or kOutputFileOpenFailed reported, with a warning and `reason` saying `what` failed.
int32_t OpenBed(platform::file::StagedOutput& bed, const std::string& beside, const std::string& what,
                std::string* reason) {
    if (bed.openScratch(beside, ".m4a")) return 0;
    WK_LOGW("%s beside %s: %s\n", what.c_str(), beside.c_str(), bed.reason().c_str());
    if (reason) *reason = what + " beside " + beside + ": " + bed.reason();
    return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed));
}

/// Dubs the bed at `bed`, `lengthUs` long (the video's length), into `video`, written to
/// `output`; `fail` reports a failure.
template <typename Fail>
int32_t DubBed(const std::string& video, const std::string& bed, int64_t lengthUs, const std::string& output,
               const Fail& fail) {
    // The job itself, not MivoraVideoDub, so that its reason reaches the caller. The bed is as
    // long as the video: written once.
    VideoDubJob dub;
    int rv = dub.setVideoPath(video.c_str());
    if (rv == 0) rv = dub.setDubPath(bed.c_str(), 0, lengthUs, false);
    if (rv == 0) rv = dub.start(output.c_str());
    if (rv != 0) {
        WK_LOG("dub failed: %d\n", rv);
        return fail(rv, dub.failureReason().empty() ? "the dub failed" : "the dub failed: " + dub.failureReason());
    }
    return 0;
}

}  // namespace

void SetMusicBedHook(std::function<void(const std::string& bed)> hook) {
    std::lock_guard<std::mutex> l(hookMu);
    Hook() = std::move(hook);
}

int32_t DubMusicIntoVideo(const MivoraAudioPlayItem& item, const std::string& video, const std::string& output,
                          const std::string& beside, std::string* reason) {
    const auto fail = Failure(output, reason);
    // The bed is as long as the joined video: only that much of the music is read.
    VideoSpan span;
    if (const int32_t rv = ReadVideoSpan(video, span, fail); rv != 0) return rv;
    const int64_t lengthUs = span.lengthUs;

    // The music's bed is this dub's own file, in the folder of the output it is for.
    platform::file::StagedOutput bed;
    if (const int32_t rv = OpenBed(bed, beside, "the music cannot be cut", reason); rv != 0) return rv;
    const double start = item.startTime(), seconds = item.duration();
    if (!std::isfinite(start) || start < 0 || !std::isfinite(seconds) || !(seconds > 0))
        return fail(static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kAudioInputParamsInvalid)),
                    "the music's window (start " + std::to_string(start) + " s, duration " + std::to_string(seconds) +
                        " s) holds no sound");
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> l(hookMu);
        hook = Hook();
    }
    if (hook) hook(bed.tempPath());
    std::string why;
    if (const int32_t rv = Wk::panel::WriteMusicBed(item.musicPath(), Micros(start), Micros(seconds), lengthUs,
                                                    bed.tempPath(), why);
        rv != 0) {
        WK_LOG("music bed failed: %d, nothing dubbed\n", rv);
        return fail(rv, "the music could not be cut: " + why);
    }
    return DubBed(video, bed.tempPath(), lengthUs, output, fail);
}

int32_t DubJoinedSoundIntoVideo(const std::vector<Wk::panel::BedPiece>& pieces, const std::string& video,
                                const std::string& output, const std::string& beside, std::string* reason) {
    const auto fail = Failure(output, reason);
    VideoSpan span;
    if (const int32_t rv = ReadVideoSpan(video, span, fail); rv != 0) return rv;
    platform::file::StagedOutput bed;
    if (const int32_t rv = OpenBed(bed, beside, "the joined sound cannot be made", reason); rv != 0) return rv;
    // The dub puts the bed's first sample where the first picture shows.
    std::vector<Wk::panel::BedPiece> placed = pieces;
    for (Wk::panel::BedPiece& p : placed) {
        p.atUs -= span.startUs;
        p.untilUs -= span.startUs;
    }
    std::string why;
    if (const int32_t rv = Wk::panel::WriteJoinedSoundBed(placed, span.lengthUs, bed.tempPath(), why); rv != 0)
        return fail(rv, "the joined sound could not be made: " + why);
    return DubBed(video, bed.tempPath(), span.lengthUs, output, fail);
}

}  // namespace mivora::record
