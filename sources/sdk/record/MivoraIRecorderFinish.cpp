// Finishing a recording: the recorder's segments joined into the output file, the chosen music
// dubbed in, and the report.
//
// The finish runs on a global queue. It first waits until the segment that finishRecording()
// stopped has completed (its clip appended, or declined when empty): the encoder completes on its
// own thread some time after the stop, and a join that read the clip list before would lose that
// segment. A segment that has not completed within finishSegmentWait fails the finish, and nothing
// is joined. The recorder is held from finishRecording() until the finish has read the project
// (a recorder dropped meanwhile still completes its stopped segment); the join and the dub work on
// paths alone, and the report goes out only when the recorder is still there and not destroyed.
//
// Several segments are joined picture after picture: the stitcher copies their pictures alone,
// each segment starting where the last picture of the one before ends, so that every picture
// keeps its duration and the file lasts what its clips do. Their sound is then made again across
// the joins (each segment's own, decoded, placed under its pictures to the sample and cut where
// they end, encoded once) and dubbed in; or, with music, the music is. Copied sound could not do
// this: a track's sound plays as one run of whole frames, so each segment's last frame would run
// past its pictures and the join would hold its last picture until then.
//
// Segments that cannot follow the first by copying (another picture size: the preview restarted at
// another size between them; another turn; or other parameter sets) are encoded again upright at
// the first one's shape with the media recorder's settings, each picture fitted as the preview
// showed it (scaled to cover, centred, the overflow cut), through the transcode job into
// temporaries beside the output, and joined with the others; when the first one was recorded
// turned, it is encoded again upright too. An encoding that does not end in time (a minute and
// four times the segment's length) is stopped and fails the finish.
#include <mivora/MivoraMediaRecorder.h>
#include <mivora/MivoraSDKPath.h>
#include <mivora/native/recorder.h>
#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"
#include "muxer/VideoStitcher.h"
#include <mivora/native/transcode.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "common/Log.h"
#include "platform/asset/Asset.h"
#include "platform/av/MediaInput.h"
#include "platform/file/StagedOutput.h"
#include "platform/sync/Semaphore.h"
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "sdk/record/MusicDub.h"

namespace fs = std::filesystem;

namespace {

using mivora::record::kEventError;
using mivora::record::kEventFinish;
using mivora::record::kEventTypeRecord;

/// The media recorder's encoder settings, with which a segment of another size is encoded again
/// so that its stream can follow the others in one track.
struct SegmentEncoding {
    int32_t quality = 1, gop = 5, fps = 25, bitrate = 0;
};

/// What the join needs, read from the recorder once its last segment has settled.
struct FinishInput {
    std::vector<std::string> clips;
    double totalDuration = 0;
    MivoraSize videoSize{};
    std::optional<MivoraAudioPlayItem> music;  ///< set when the music is to be dubbed
    SegmentEncoding encoding;
    std::optional<std::chrono::milliseconds> fitWait;  ///< the recorder's fitSegmentWait
};

/// The transcode job's end, handed from its threads to the finish waiting for it.
struct SegmentFitRun {
    platform::sync::Semaphore ended;
    std::atomic<int32_t> code{0};
};

/// The centred rectangle of a `w` x `h` picture with the shape of `outW` x `outH`: what the
/// preview shows of a picture filling the output (scaled to cover it, the overflow cut evenly on
/// both sides). Even sides and offsets, as the job's 4:2:0 crop wants them.
struct FitRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
FitRect PreviewFill(int32_t w, int32_t h, int32_t outW, int32_t outH) {
    FitRect r{0, 0, w, h};
    if (int64_t(w) * outH > int64_t(h) * outW) {
        r.width = int32_t(std::lround(double(h) * outW / outH)) & ~1;
        r.x = ((w - r.width) / 2) & ~1;
    } else {
        r.height = int32_t(std::lround(double(w) * outH / outW)) & ~1;
        r.y = ((h - r.height) / 2) & ~1;
    }
    return r;
}

/// How long a segment's new encoding may take: a minute and four times the segment's length,
/// unless the recorder's internals say otherwise (tests).
std::chrono::milliseconds FitWait(const platform::asset::AssetInfo& facts,
                                  std::optional<std::chrono::milliseconds> set) {
    if (set) return *set;
    const double seconds = std::isfinite(facts.duration) ? std::max(facts.duration, 0.0) : 0.0;
    return std::chrono::minutes(1) + std::chrono::milliseconds(int64_t(std::min(seconds, 1e7) * 4000));
}

/// Encodes `clip` again at `width` x `height` into `target` through the transcode job, its picture
/// fitted as the preview showed pictures of that size, within `wait`. Empty on success, else the
/// reason.
std::string FitSegment(const std::string& clip, const platform::asset::AssetInfo& facts, int32_t width,
                       int32_t height, const SegmentEncoding& enc, const std::string& target,
                       std::chrono::milliseconds wait) {
    const platform::asset::Track& video = facts.videoTracks.front();
    // The job turns the segment's pictures upright (its rectangle is one of the upright picture)
    // and writes them unturned.
    const int32_t shownWidth = video.quarterTurn() ? video.naturalHeight : video.naturalWidth;
    const int32_t shownHeight = video.quarterTurn() ? video.naturalWidth : video.naturalHeight;
    const FitRect fit = PreviewFill(shownWidth, shownHeight, width, height);
    auto run = std::make_unique<SegmentFitRun>();
    const int64_t job = transcodeCreate(
        [](void* ctx, int code) {
            auto* r = static_cast<SegmentFitRun*>(ctx);
            r->code.store(code != 0 ? code : -1);
            r->ended.post();
        },
        [](void* ctx) { static_cast<SegmentFitRun*>(ctx)->ended.post(); }, nullptr, nullptr, nullptr, run.get());
    // The media recorder's settings, so that the stream's parameter sets are those of the others.
    transcodeSetParam(job, Wk::encoder::kParamNone0, 1);
    transcodeSetParam(job, Wk::encoder::kParamNone11, 0);
    transcodeSetParam(job, Wk::encoder::kParamQuality, enc.quality);
    transcodeSetParam(job, Wk::encoder::kParamRotation, 0);
    transcodeSetParam(job, Wk::encoder::kParamKeyFrameInterval, enc.gop);
    transcodeSetParam(job, Wk::encoder::kParamBitRate, enc.bitrate);
    transcodeSetParam(job, Wk::encoder::kParamFrameRate, enc.fps);
    transcodeAddInput(job, clip.c_str(), 0, 0, 0, 1, fit.x, fit.y, fit.width, fit.height);
    // The job keeps its cross-fade material there; a segment has no fade, so nothing is written.
    const std::string cache = target + ".cache";
    int32_t rv = transcodeSetOutput(job, 1, facts.audioTracks.empty() ? 0 : 1, width, height, target.c_str(),
                                    cache.c_str());
    if (rv == 0) rv = transcodeStart(job);
    bool late = false;
    if (rv == 0) {
        late = run->ended.waitFor(wait) != platform::sync::Semaphore::WaitResult::Success;
        rv = run->code.load();
    }
    transcodeRelease(job);  // stops it when late; no function of the job runs after this returns
    std::error_code ec;
    fs::remove(cache, ec);
    if (late) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%.1f", double(wait.count()) / 1000.0);
        return std::string("the transcode job did not end within ") + bound + " s";
    }
    if (rv != 0) return "the transcode job failed (" + std::to_string(rv) + ")";
    return {};
}

/// The clips as the stitcher can join them: a segment that cannot follow the first one by copying
/// (another picture size: the preview was restarted at another size between them; another turn:
/// the device turned between them; or other parameter sets: the frame rate or quality changed
/// between them) is encoded again upright at the first one's size with the recorder's settings,
/// its upright picture fitted as the preview showed it, into a temporary beside the output that
/// `made` holds (and removes when it goes). When the first one itself was recorded with other
/// settings, so that the segments encoded again still cannot follow it, or was recorded turned
/// (the job writes upright pictures only), all of them are encoded again alike, upright in the
/// shape the first one is shown in. Empty with `error` set when one cannot be.
std::vector<std::string> SameSizedClips(const std::vector<std::string>& clips, const SegmentEncoding& enc,
                                        std::optional<std::chrono::milliseconds> fitWait, const std::string& output,
                                        std::vector<std::unique_ptr<platform::file::StagedOutput>>& made,
                                        std::string& error) {
    std::vector<std::string> joined = clips;
    std::optional<platform::asset::AssetInfo> first;
    size_t firstIndex = 0;
    for (size_t i = 0; i < clips.size() && !first; ++i) {
        auto facts = platform::asset::probe(clips[i]);
        if (facts && !facts->videoTracks.empty()) {
            first = std::move(facts);
            firstIndex = i;
        }
    }
    if (!first) return joined;  // the stitcher says what is wrong with them
    const platform::asset::Track& a = first->videoTracks.front();
    // The size every segment encoded again takes: the first one's as it is shown, upright.
    const int32_t width = a.quarterTurn() ? a.naturalHeight : a.naturalWidth;
    const int32_t height = a.quarterTurn() ? a.naturalWidth : a.naturalHeight;
    // Encodes clip i again with `settings`; false with `error` set when it cannot be.
    const auto encodeAgain = [&](size_t i, const std::string& why, const SegmentEncoding& settings) {
        auto facts = platform::asset::probe(clips[i]);
        if (!facts || facts->videoTracks.empty()) return true;  // the stitcher names it
        const platform::asset::Track& b = facts->videoTracks.front();
        // A file of the finish's own, never committed: no need to look for leftovers again.
        auto temp = std::make_unique<platform::file::StagedOutput>();
        if (!temp->openScratch(output)) {
            error = "cannot write beside " + output + ": " + temp->reason();
            return false;
        }
        WK_LOG("finish: segment %s (%dx%d turned %d) encoded again upright at %dx%d: %s\n", clips[i].c_str(),
               b.naturalWidth, b.naturalHeight, b.rotation, width, height, why.c_str());
        // The encoder keeps a picture only a frame's time after the one before: at a rate below
        // the segment's own it would drop some.
        SegmentEncoding own = settings;
        own.fps = std::max(own.fps, int32_t(std::lround(b.nominalFrameRate)));
        if (std::string failed =
                FitSegment(clips[i], *facts, width, height, own, temp->tempPath(), FitWait(*facts, fitWait));
            !failed.empty()) {
            error = "segment " + clips[i] + " could not be encoded at " + std::to_string(width) + "x" +
                    std::to_string(height) + ": " + failed;
            return false;
        }
        joined[i] = temp->tempPath();
        made.push_back(std::move(temp));
        return true;
    };
    const std::vector<std::string> conflicts = videoStitchConflicts(clips);
    if (std::all_of(conflicts.begin() + std::ptrdiff_t(firstIndex) + 1, conflicts.end(),
                    [](const std::string& w) { return w.empty(); }))
        return joined;
    if (a.rotation == 0) {
        for (size_t i = firstIndex + 1; i < clips.size(); ++i) {
            if (!conflicts[i].empty() && !encodeAgain(i, conflicts[i], enc)) return {};
        }
        // The segments encoded again have the recorder's settings now; the first may not (it
        // was recorded with another key frame interval, say). Then every segment is encoded
        // again alike.
        const std::vector<std::string> left = videoStitchConflicts(joined);
        if (std::all_of(left.begin(), left.end(), [](const std::string& w) { return w.empty(); })) return joined;
        made.clear();
        joined = clips;
    }
    // A first segment recorded turned is encoded again too: the job writes upright pictures.
    for (size_t i = firstIndex; i < clips.size(); ++i) {
        if (!encodeAgain(i, a.rotation != 0 ? "the first segment was recorded turned"
                                            : "the first segment was recorded with other settings",
                         enc))
            return {};
    }
    return joined;
}

MivoraError StitchError(std::string text) { return MivoraError{"videostitch", -1, std::move(text)}; }

/// Why the clip file at `path` cannot be joined (missing, not a file, not readable, not a whole
/// media file), with the errno that goes with it (EIO for media that does not read); none when it
/// reads.
std::optional<std::pair<int, std::string>> UnreadableClip(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        return std::pair{e, std::string(std::strerror(e))};
    }
    if (!S_ISREG(st.st_mode))
        return std::pair{S_ISDIR(st.st_mode) ? EISDIR : EINVAL, platform::av::MediaInputFailure(path, AVERROR(EINVAL))};
    if (::access(path.c_str(), R_OK) != 0) {
        const int e = errno;
        return std::pair{e, std::string(std::strerror(e))};
    }
    int error = 0;
    if (!platform::av::OpenMediaInputWithInfo(path, &error))
        return std::pair{EIO, platform::av::MediaInputFailure(path, error)};
    return std::nullopt;
}

/// Joins `in.clips` into `output`, through a join of its own when music is dubbed. The file
/// is written under a temporary name in the output's folder and renamed into place once whole, so
/// a failure (an unwritable folder, a directory at the path, a full disk) leaves nothing at the
/// path; an earlier file there is removed first, so that it never passes for this finish's result.
/// The error's text names the output and the reason.
std::optional<MivoraError> Join(const FinishInput& in, const std::string& output) {
    std::error_code ec;
    ::unlink(output.c_str());  // a file only: a directory at the path stays and fails the finish
    // The step that writes the output names the error's domain, as when it fails itself.
    const auto writeError = [&](const std::string& reason) {
        const std::string text = "cannot write " + output + ": " + reason;
        if (in.music) return MivoraError{"videodub", -1, text};
        if (in.clips.size() != 1) return StitchError(text);
        return MivoraError{std::generic_category().name(), 0, text};
    };
    if (in.clips.empty()) return StitchError("no clip to join into " + output);
    // A clip whose file went away or is not whole is named, rather than failing the join later
    // with a reason that names the output.
    for (const std::string& clip : in.clips) {
        const auto bad = UnreadableClip(clip);
        if (!bad) continue;
        const std::string why = "the clip " + clip + " cannot be read: " + bad->second;
        if (in.clips.size() != 1) return StitchError("the clips could not be joined into " + output + ": " + why);
        return MivoraError{std::generic_category().name(), bad->first, "copy to " + output + ": " + why};
    }
    platform::file::StagedOutput staged;
    if (!staged.open(output)) {
        MivoraError e = writeError(staged.reason());
        if (e.code == 0) e.code = staged.error();
        return e;
    }
    const std::string temp = staged.tempPath();
    std::string target = temp;
    // With music, or more than one clip, the clips are joined into a file of this finish's own
    // beside the output, then given their sound (the music, or the clips' own made again across
    // the joins) into the output's temporary: two finishes at once never share a file, and
    // nothing outside the output's folder is written.
    platform::file::StagedOutput joined;
    if (in.music || in.clips.size() != 1) {
        if (!joined.openScratch(output)) {
            MivoraError e = writeError(joined.reason());
            e.code = joined.error();
            return e;
        }
        target = joined.tempPath();
    }
    std::optional<MivoraError> error;
    if (in.clips.size() != 1) {
        // The stitcher itself (not MivoraVideoStitch, which stages its own temporary): the target
        // is already a temporary, and its state after a failure tells why. It joins the pictures
        // alone, each segment right after the last picture of the one before, so that every
        // picture keeps its duration and the file lasts what its clips do; copied sound would
        // have to run on in whole frames past each segment's pictures, holding its last picture.
        std::vector<std::unique_ptr<platform::file::StagedOutput>> fitted;
        std::string why;
        const std::vector<std::string> clips = SameSizedClips(in.clips, in.encoding, in.fitWait, output, fitted, why);
        std::vector<const char*> list;
        for (const auto& c : clips) list.push_back(c.c_str());
        Wk::muxer::Demuxer demuxer;
        Wk::muxer::Muxer muxer;
        VideoStitcher stitcher(demuxer, muxer);
        stitcher.setSoundLeftOut(true);
        // The stitcher's own lines name a damaged input, the inputs that differ or the write that
        // failed, and why.
        if (clips.empty()) {
            error = StitchError("the clips could not be joined into " + output + ": " + why);
        } else if (const int rv = stitcher.stitch(list.data(), int32_t(list.size()), target.c_str()); rv != 0) {
            why = stitcher.failureReason();
            error = StitchError("the clips could not be joined into " + output + ": " +
                                (why.empty() ? "the stitcher failed (" + std::to_string(rv) + ")" : why));
        } else if (!in.music) {
            // Each segment's sound, made again to go under its own pictures and no further.
            const std::vector<int64_t>& starts = stitcher.partStartsUs();
            std::vector<Wk::panel::BedPiece> pieces;
            for (size_t i = 0; i < clips.size() && i < starts.size(); ++i)
                pieces.push_back({clips[i], starts[i], i + 1 < starts.size() ? starts[i + 1] : stitcher.picturesEndUs()});
            if (const int32_t rv = mivora::record::DubJoinedSoundIntoVideo(pieces, target, temp, output, &why); rv != 0)
                error = MivoraError{"videostitch", rv, "the clips' sound could not be joined into " + output + ": " + why};
        }
    } else if (const int e = platform::file::CopyFileContents(in.clips[0], target); e != 0) {
        const std::error_code why(e, std::generic_category());
        error = MivoraError{why.category().name(), why.value(), "copy to " + output + ": " + why.message()};
    }
    if (!error && in.music) {
        std::string why;
        if (const int32_t rv = mivora::record::DubMusicIntoVideo(*in.music, target, temp, output, &why); rv != 0)
            error = MivoraError{"videodub", rv, "the music could not be dubbed into " + output + ": " + why};
    }
    joined.discard();
    if (!error && !staged.commit()) error = writeError(staged.reason());
    if (error && error->code == 0) error->code = staged.error() ? staged.error() : EIO;
    return error;
}

}  // namespace

namespace mivora::record {

void SendFileFactsEvent(MivoraEventManager& events, int64_t code, const std::string& path, MivoraSize size,
                        double seconds) {
    const MivoraVideoEventInfo info = MivoraEventManager::videoInfoWithPath(path);
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    events.sendEvent(code,
                     {{"vdr", info.videoDuration},
                      {"adr", info.audioDuration},
                      {"wd", size.width},
                      {"ht", size.height},
                      {"cc", std::string("h264")},
                      {"fm", std::string("mp4")},
                      {"fps", int64_t(info.fps)},
                      {"br", int64_t(info.bitrate)},
                      {"crc64", info.crc64},
                      {"sz", int64_t(ec ? 0 : bytes)},
                      {"dr", int64_t(seconds * 1e6)},
                      {"op", path}},
                     kEventTypeRecord);
}

}  // namespace mivora::record

// The whole finish is here: whether music is dubbed (a music item with a path, kept in
// input.music), the dub (DubMusicIntoVideo, run by Join) and the report at the end (the usage
// event and the delegate's call).
void MivoraIRecorder::finishRecording() {
    auto& in = *in_;
    if (in.destroyed.load() || in.isFinishRecording.exchange(true)) return;
    stopRecording();
    platform::dispatch::globalAsync([held = in.self.lock(), weak = in.self, output = outputPath_, events = in.events,
                                     wait = in.finishSegmentWait]() mutable {
        FinishInput input;
        bool settled = false;
        if (!held) return;
        {
            auto self = std::move(held);
            auto& in = *self->in_;
            {
                std::unique_lock<std::mutex> l(in.segmentMu);
                settled = in.segmentCv.wait_for(l, wait, [&] { return in.recordingStatus.load() == 0; });
            }
            if (settled) {
                if (auto project = in.projectClient()) {
                    auto l = project->lock();
                    input.clips = project->clipsAbsolutePaths();
                    input.totalDuration = project->totalDuration();
                }
                {
                    std::lock_guard<std::mutex> l(in.mu);
                    input.videoSize = in.videoSize;
                    input.fitWait = in.fitSegmentWait;
                    if (const auto& m = in.mediaRecorder) {
                        input.encoding = {m->videoQuality(), m->GOP(), m->fps(), m->bitrate()};
                    }
                }
                std::lock_guard<std::mutex> l(in.effectsMu);
                if (in.playItem && !in.playItem->musicPath().empty()) input.music = in.playItem;
            }
            mivora::record::ReleaseOnGlobalQueue(std::move(self));
        }

        std::optional<MivoraError> error;
        if (!settled) {
            error = StitchError("the last segment did not complete in time, nothing joined into " + output);
        } else {
            error = Join(input, output);
        }
        if (error) {
            // The one line of a failed finish at the default level: the output and the reason.
            WK_LOGE("finishRecording failed: %s (%s %lld)\n", error->text.c_str(), error->domain.c_str(),
                    (long long)error->code);
            events->sendEvent(kEventError, {{"ec", error->code}}, kEventTypeRecord);
        } else {
            mivora::record::SendFileFactsEvent(*events, kEventFinish, output, input.videoSize, input.totalDuration);
        }

        auto self = weak.lock();
        if (!self) return;
        self->in_->isFinishRecording.store(false);
        platform::dispatch::mainAsync([weak, error = std::move(error)] {
            auto self = weak.lock();
            if (!self || self->in_->destroyed.load()) return;
            self->in_->gate.pass([&] {
                std::shared_ptr<MivoraIRecorderDelegate> d;
                {
                    std::lock_guard<std::mutex> l(self->in_->delegateMu);
                    d = self->in_->delegate.lock();
                }
                if (!d) return;
                if (error) d->recoderError(*error);
                else d->recorderDidFinishRecording();
            });
        });
        mivora::record::ReleaseOnGlobalQueue(std::move(self));
    });
}

bool MivoraIRecorder::isFinishRecording() const { return in_->isFinishRecording.load(); }
