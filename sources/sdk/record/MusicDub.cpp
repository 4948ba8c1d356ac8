#include "sdk/record/MusicDub.h"

#include <mivora/MivoraAudioCrop.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "panel/VideoDubJob.h"
#include "platform/file/StagedOutput.h"

namespace fs = std::filesystem;

namespace mivora::record {

int32_t DubMusicIntoVideo(const MivoraAudioPlayItem& item, const std::string& video, const std::string& output,
                          const std::string& beside, std::string* reason) {
    // The music's cut is this dub's own file, in the folder of the output it is for.
    platform::file::StagedOutput cut;
    if (!cut.openScratch(beside, ".m4a")) {
        WK_LOGW("the music cannot be cut beside %s: %s\n", beside.c_str(), cut.reason().c_str());
        if (reason) *reason = "the music cannot be cut beside " + beside + ": " + cut.reason();
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed));
    }
    const std::string music = cut.tempPath();
    std::error_code ec;
    int32_t rv = 0;
    {
        auto crop = MivoraAudioCrop::createWithDelegate({});
        crop->setInputPath(item.musicPath());
        crop->setOutputPath(music);
        crop->setStartTime(item.startTime());
        crop->setEndTime(item.startTime() + item.duration());
        rv = crop->startCrop();
    }
    std::string why;
    if (rv != 0) {
        WK_LOG("music cut failed: %d, nothing dubbed\n", rv);
        why = "the music could not be cut";
    } else {
        // The job itself, not MivoraVideoDub, so that its reason reaches the caller.
        VideoDubJob dub;
        const double seconds = item.duration();
        rv = dub.setVideoPath(video.c_str());
        if (rv == 0)
            rv = dub.setDubPath(music.c_str(), 0,
                                std::isfinite(seconds) && std::abs(seconds) < 9.0e12 ? int64_t(seconds * 1000000) : 0, true);
        if (rv == 0) rv = dub.start(output.c_str());
        if (rv != 0) WK_LOG("dub failed: %d\n", rv);
        why = "the dub failed";
        if (!dub.failureReason().empty()) why += ": " + dub.failureReason();
    }
    if (rv != 0 && reason) {
        // The step's code in words where the error table has them; the steps' own lines say more.
        const std::string what = WkErrorCode::Describe(rv);
        *reason = why + (what.empty() ? " (" + std::to_string(rv) + ")" : " (" + what + ")");
    }
    if (rv != 0) fs::remove(output, ec);
    return rv;
}

}  // namespace mivora::record
