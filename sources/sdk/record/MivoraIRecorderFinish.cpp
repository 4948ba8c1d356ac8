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
#include <mivora/MivoraSDKPath.h>
#include <mivora/native/stitch.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/Log.h"
#include "platform/file/StagedOutput.h"
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "sdk/record/MusicDub.h"

namespace fs = std::filesystem;

namespace {

using mivora::record::kEventError;
using mivora::record::kEventFinish;
using mivora::record::kEventTypeRecord;

/// What the join needs, read from the recorder once its last segment has settled.
struct FinishInput {
    std::vector<std::string> clips;
    double totalDuration = 0;
    MivoraSize videoSize{};
    std::optional<MivoraAudioPlayItem> music;  ///< set when the music is to be dubbed
};

MivoraError StitchError(std::string text) { return MivoraError{"videostitch", -1, std::move(text)}; }

/// Joins `in.clips` into `output`, through the dub temporary file when music is dubbed. The file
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
    platform::file::StagedOutput staged;
    if (!staged.open(output)) {
        MivoraError e = writeError(staged.reason());
        if (e.code == 0) e.code = staged.error();
        return e;
    }
    const std::string temp = staged.tempPath();
    std::string target = temp;
    if (in.music) {
        target = dubTempPath();
        fs::remove(target, ec);
    }
    std::optional<MivoraError> error;
    if (in.clips.size() != 1) {
        // The stitcher itself (not MivoraVideoStitch, which stages its own temporary): the target
        // is already a temporary, and its state after a failure tells why.
        std::vector<const char*> list;
        for (const auto& c : in.clips) list.push_back(c.c_str());
        // The stitcher's own lines name a damaged input or the write that failed, and why.
        if (const int rv = videoStitch(list.data(), int32_t(list.size()), target.c_str()); rv != 0)
            error = StitchError("the clips could not be joined into " + output + ": the stitcher failed (" +
                                std::to_string(rv) + ")");
    } else if (const int e = platform::file::CopyFileContents(in.clips[0], target); e != 0) {
        const std::error_code why(e, std::generic_category());
        error = MivoraError{why.category().name(), why.value(), "copy to " + output + ": " + why.message()};
    }
    if (!error && in.music) {
        std::string why;
        if (const int32_t rv = mivora::record::DubMusicIntoVideo(*in.music, target, temp, &why); rv != 0)
            error = MivoraError{"videodub", rv, "the music could not be dubbed into " + output + ": " + why};
    }
    if (in.music) fs::remove(target, ec);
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
            std::shared_ptr<MivoraIRecorderDelegate> d;
            {
                std::lock_guard<std::mutex> l(self->in_->delegateMu);
                d = self->in_->delegate.lock();
            }
            if (!d) return;
            if (error) d->recoderError(*error);
            else d->recorderDidFinishRecording();
        });
        mivora::record::ReleaseOnGlobalQueue(std::move(self));
    });
}

bool MivoraIRecorder::isFinishRecording() const { return in_->isFinishRecording.load(); }
