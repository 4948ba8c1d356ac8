#include "panel/VideoDubJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "common/WkErrorCode.h"
#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"
#include "panel/MusicBed.h"
#include "platform/file/StagedOutput.h"

using Wk::common::PacketDescriptor;

namespace {
/// A sound this much shorter than the video still covers it (its length in whole microseconds
/// is rounded; the last picture's time is a few samples).
constexpr int64_t kLengthSlackUs = 1000;
/// What a cut window's sound runs past the video's stated length (see start).
constexpr int64_t kLastPictureSlackUs = 1000000;
}  // namespace

VideoDubJob::VideoDubJob()
    : muxer(std::make_unique<Wk::muxer::Muxer>()),
      videoSource(std::make_unique<Wk::muxer::Demuxer>()),
      dubSource(std::make_unique<Wk::muxer::Demuxer>()) {
    videoSource->wantAudio = false;
}

VideoDubJob::~VideoDubJob() = default;

namespace {

/// Whether pictures of `codec` are copied into a file of `format` ("mp4", "mov", "3gp") as they
/// are: the codecs its sample descriptions name and this libavformat writes there.
bool CarriedInto(AVCodecID codec, const char* format) {
    switch (codec) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG4: return true;
        case AV_CODEC_ID_AV1:
        case AV_CODEC_ID_VP9: return std::strcmp(format, "mp4") == 0;
        default: return false;
    }
}

}  // namespace

int VideoDubJob::setVideoPath(const char* path) {
    videoPath = path ? path : "";
    videoAccepted = false;
    const int rv = openVideo();
    videoAccepted = rv == 0;
    return rv;
}

int VideoDubJob::openVideo() {
    videoSource->close();
    ahead.clear();
    if (const int rv = videoSource->init(videoPath); rv != 0) return rv;
    // Pictures no output carries as they are are refused here, before any output exists.
    if (const AVStream* st = videoSource->videoStream(); st && !CarriedInto(st->codecpar->codec_id, "mp4")) {
        const std::string codec = avcodec_get_name(st->codecpar->codec_id);
        videoSource->close();
        return static_cast<int>(WkErrorCode::Report(
            WkErrorCode::kVideoFormatUnsupported,
            "dub: the pictures of " + videoPath + " (" + codec +
                ") cannot be copied into an MP4 file: H.264, HEVC, MPEG-4 part 2, AV1 and VP9 only"));
    }
    return 0;
}

int VideoDubJob::setDubPath(const char* path, int64_t startUs, int64_t durationUs, bool loopWindow) {
    dubPath = path ? path : "";
    dubStartUs = startUs;
    dubDurationUs = durationUs;
    loop = loopWindow;
    dubAccepted = false;
    const int rv = openDub();
    dubAccepted = rv == 0;
    return rv;
}

int VideoDubJob::openDub() {
    // Opened as a demuxer, so that the audio stream governs the seek below.
    dubSource->close();
    dubSource->setPath(dubPath);
    const int rv = dubSource->openSource(false);  // the parser's code, as for the video path
    if (rv != 0) return rv;
    // What the dub cannot honour is refused here, before any output exists: the source is closed
    // again, so that a start() after it writes nothing.
    const Wk::common::MediaStreamInfo* audio = dubSource->audioInfo();
    if (!audio) {
        WK_LOGE("dub: %s has no sound\n", dubSource->filePath().c_str());
        dubSource->close();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoAudioStreamFound);
    }
    if (audio->audioCodec != Wk::common::kAudioCodecAAC) {
        // The sound is copied as it is, and the output takes AAC only.
        WK_LOGE("dub: the sound of %s cannot be copied into the output: codec %s (AAC only)\n",
                dubSource->filePath().c_str(), avcodec_get_name(dubSource->audioStream()->codecpar->codec_id));
        dubSource->close();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kAudioStreamParamsWrong);
    }
    if (dubSource->audioExtradata().empty()) {
        // AAC whose set-up the container does not give (ADTS frames that name their channels in
        // a program config element): the output's sound track could not be set up.
        WK_LOGE("dub: the sound of %s cannot be copied into the output: its AAC carries no set-up an MP4 track can hold\n",
                dubSource->filePath().c_str());
        dubSource->close();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kAudioStreamParamsWrong);
    }
    // The window must hold at least one whole sound packet of the file (AAC: 1024 samples): a
    // shorter one would repeat a single packet, and a start past the end would read nothing.
    const int64_t startUs = dubStartUs, durationUs = dubDurationUs;
    const int64_t frameUs = audio->sampleRate > 0 ? (int64_t{1024} * 1000000 + audio->sampleRate - 1) / audio->sampleRate : 1;
    const int64_t lengthUs = audio->audioDuration;  // <= 0: not known, the end is not checked
    if (startUs < 0 || durationUs < frameUs || (lengthUs > 0 && startUs > lengthUs - frameUs)) {
        WK_LOGE("dub: the window %lld us + %lld us lies outside the sound of %s (%lld us)\n",
                static_cast<long long>(startUs), static_cast<long long>(durationUs), dubSource->filePath().c_str(),
                static_cast<long long>(lengthUs));
        dubSource->close();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kAudioInputParamsInvalid);
    }
    // From the top the file is read as it is, from its first packet: a seek to 0 would land past
    // the packets before time 0 (an AAC track's priming), which the copy keeps before the start.
    if (startUs > 0) dubSource->seek(startUs);
    dubDurationUs = std::min(durationUs, std::numeric_limits<int64_t>::max() - startUs);
    return 0;
}

void VideoDubJob::closeSources() {
    videoSource->releasePacket();
    dubSource->releasePacket();
    videoSource->close();
    dubSource->close();
    ahead.clear();
}

int VideoDubJob::failureEnd(std::string reason) {
    failure = std::move(reason);
    closeSources();
    discardOutput();
    return -2;
}

void VideoDubJob::discardOutput() {
    // A file the muxer finds replaced at its path (-3) is another's: it stays.
    const int closed = muxer->isOpen() ? muxer->close() : 0;
    if (!written.empty() && closed != -3) std::remove(written.c_str());
    written.clear();
}

std::string VideoDubJob::muxerReason(const char* otherwise) const {
    return muxer->failureReason().empty() ? otherwise : muxer->failureReason();
}

bool VideoDubJob::nextPicture(Picture& out, bool* stopped) {
    *stopped = false;
    while (!picturesEnded && ahead.size() <= kLookahead) {
        PacketDescriptor* in = videoSource->getPacket();
        if (!in) {
            picturesEnded = picturesStopped = true;
            break;
        }
        const uint32_t kind = in->kind;
        if (kind == Wk::common::kPacketVideo || kind == Wk::common::kPacketVideoKey) {
            ahead.push_back(Picture{kind, in->pts, in->dts, in->duration,
                                    std::vector<uint8_t>(in->data, in->data + std::max(in->pending, 0))});
        } else if (kind == Wk::common::kPacketEnd) {
            picturesEnded = true;
        }  // the configuration came with the stream's parameters
        videoSource->releasePacket();
    }
    if (ahead.empty()) {
        *stopped = picturesStopped;
        return false;
    }
    out = std::move(ahead.front());
    ahead.pop_front();
    // A decoding time at or after a later picture's is not the file's own (see kLookahead): it is
    // put before every later one, a picture's step apart.
    const int64_t step = out.duration > 0 ? out.duration : lastGap > 0 ? lastGap : 1;
    int64_t before = INT64_MAX;
    bool inverted = false;
    for (size_t j = 0; j < ahead.size(); ++j) {
        inverted = inverted || ahead[j].dts <= out.dts;
        before = std::min(before, ahead[j].dts - static_cast<int64_t>(j + 1) * step);
    }
    if (inverted) out.dts = std::min(out.dts, before);
    if (lastDts != INT64_MIN && out.dts <= lastDts) out.dts = lastDts + 1;
    if (lastDts != INT64_MIN && out.dts - lastDts > 0) lastGap = out.dts - lastDts;
    lastDts = out.dts;
    // A picture without a length (a variable-rate file whose container gives none) lasts as long
    // as the step before it: it matters for the last one, whose end is the track's.
    if (out.duration <= 0) out.duration = lastGap;
    return true;
}

int VideoDubJob::start(const char* outputPath) {
    failure.clear();
    written.clear();
    // A job started before has closed its files: those set last are opened again.
    if (videoAccepted && !videoSource->formatContext() && openVideo() != 0)
        return failureEnd("the video file cannot be opened again");
    if (dubAccepted && !dubSource->formatContext() && openDub() != 0)
        return failureEnd("the dub file cannot be opened again");
    // Both sources are checked before the output is created: a missing one leaves no file.
    Wk::common::MediaStreamInfo* video = videoSource->videoInfo();
    Wk::common::MediaStreamInfo* audio = dubSource->audioInfo();
    if (!video || !audio)
        return failureEnd(!video ? "the video file has no video" : "the dub file is not set or was refused");
    const AVCodecID videoCodec = videoSource->videoStream()->codecpar->codec_id;
    const std::string output = outputPath ? outputPath : "";
    if (const char* format = Wk::muxer::Muxer::FormatForPath(output); !CarriedInto(videoCodec, format)) {
        const std::string why = std::string("the pictures of ") + videoPath + " (" + avcodec_get_name(videoCodec) +
                                ") cannot be copied into a " + format + " file: MP4 only";
        failureEnd(why);
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kVideoFormatUnsupported, "dub: " + why));
    }
    const int initResult = muxer->init(outputPath);
    if (initResult < 0) {
        failure = muxerReason("the output cannot be created");
        closeSources();
        muxer->close();
        return initResult;
    }
    written = output;  // from here on a failure leaves nothing at the path
    // The window's sound, cut at the sample, repeated as asked and encoded once more, unless the
    // file's sound from its start already covers the video (a bed made for it): that is copied
    // as it is. Either way the sound is copied with its own times, the encoder's priming before 0
    // (the container's edit list describes it), so that it starts with the pictures.
    int64_t videoUs = video->videoDuration;
    if (videoUs <= 0) {
        // No length in the video's header (a file written to a pipe): where the pictures end,
        // read once before the job, so that a long window is not cut for ever.
        videoUs = 0;
        while (PacketDescriptor* in = videoSource->getPacket()) {
            const uint32_t kind = in->kind;
            if (kind == Wk::common::kPacketVideo || kind == Wk::common::kPacketVideoKey)
                videoUs = std::max(videoUs, in->pts + std::max<int64_t>(in->duration, 0));
            videoSource->releasePacket();
            if (kind == Wk::common::kPacketEnd) break;
        }
        videoSource->close();
        if (videoSource->init(videoPath.c_str()) != 0 || !(video = videoSource->videoInfo()))
            return failureEnd("the video file cannot be read again");
    }
    const bool asItIs = dubStartUs == 0 && videoUs > 0 && dubDurationUs >= videoUs &&
                        audio->audioDuration + kLengthSlackUs >= videoUs;
    platform::file::StagedOutput bed;
    if (!asItIs) {
        // A little more than the pictures' length: the last picture of a file that gives the
        // pictures no length lasts as long as the step before it, past the header's length. The
        // sound is written only as far as the pictures reach.
        const int64_t coverUs = videoUs + kLastPictureSlackUs;
        const int64_t lengthUs = loop ? coverUs : std::min(dubDurationUs, coverUs);
        if (!bed.openScratch(outputPath, ".m4a"))
            return failureEnd("the dub's sound cannot be written beside the output: " + bed.reason());
        dubSource->close();
        std::string why;
        if (const int32_t rv = Wk::panel::WriteMusicBed(dubPath, dubStartUs, dubDurationUs, lengthUs, bed.tempPath(), why);
            rv != 0) {
            failureEnd("the dub's sound could not be cut: " + why);
            return rv;
        }
        dubSource->setPath(bed.tempPath());
        if (dubSource->openSource(false) != 0 || !(audio = dubSource->audioInfo()))
            return failureEnd("the dub's cut sound cannot be read");
    }
    if (muxer->setAudioParams(*audio) != 0 ||
        muxer->copyVideoParams(*videoSource->videoStream()->codecpar, video->rotation) != 0)
        return failureEnd("the output's streams cannot be set up");

    // The sound starts where the pictures do: a video whose first picture is shown after 0 (one
    // with reordered pictures and no edit list) has its sound moved by as much.
    const int64_t picturesStartUs = std::max<int64_t>(videoSource->getStartTime(), 0);
    int64_t videoTimeUs = picturesStartUs;  // where the pictures written so far end
    int64_t audioTimeUs = INT64_MIN;  // where the sound written so far ends
    bool dubDone = false;
    int commitFailure = 0;  // the first failed write, returned when the job otherwise succeeds
    auto noteCommit = [&](int rv) {
        if (rv != 0 && commitFailure == 0) commitFailure = rv;
        return rv == 0;
    };
    size_t soundWritten = 0;  // sound packets the muxer took
    size_t picturesWritten = 0;
    ahead.clear();
    picturesEnded = picturesStopped = false;
    lastDts = INT64_MIN;
    lastGap = 0;

    for (;;) {
        if (videoTimeUs > audioTimeUs && !dubDone) {
            PacketDescriptor* in = dubSource->getPacket();
            if (!in) return failureEnd("the dub file could not be read");
            const uint32_t kind = in->kind;
            if (kind == Wk::common::kPacketAudio || kind == Wk::common::kPacketAudioKey ||
                kind == Wk::common::kPacketAudioConfig) {
                const int64_t shift = kind == Wk::common::kPacketAudioConfig ? 0 : picturesStartUs;
                audioTimeUs = in->pts + shift + in->duration;
                PacketDescriptor* out = muxer->obtainAudioPacket(static_cast<int32_t>(in->size));
                if (!out) {
                    WK_LOG("return null");
                } else {
                    out->kind = kind;
                    out->pending = static_cast<int32_t>(in->size);
                    out->duration = in->duration;
                    out->pts = in->pts + shift;
                    out->dts = in->dts + shift;
                    std::memcpy(out->data, in->data, in->size);
                    if (noteCommit(muxer->commitAudioPacket()) && kind != Wk::common::kPacketAudioConfig) ++soundWritten;
                }
            } else if (kind == Wk::common::kPacketEnd) {
                dubDone = true;
            }
            dubSource->releasePacket();
            continue;
        }

        Picture picture;
        bool stopped = false;
        if (nextPicture(picture, &stopped)) {
            // Variable rates included: the pictures reach as far as the latest one shown ends.
            videoTimeUs = std::max(videoTimeUs, picture.pts + picture.duration);
            PacketDescriptor* out = muxer->obtainVideoPacket(static_cast<int32_t>(picture.bytes.size()));
            if (!out) {
                WK_LOG("return null");
            } else {
                out->kind = picture.kind;
                out->pending = static_cast<int32_t>(picture.bytes.size());
                out->duration = picture.duration;
                out->pts = picture.pts;
                out->dts = picture.dts;
                std::memcpy(out->data, picture.bytes.data(), picture.bytes.size());
                if (noteCommit(muxer->commitVideoPacket())) ++picturesWritten;
            }
            continue;
        }
        if (stopped) return failureEnd("the video file could not be read");
        closeSources();
        // The file is whole only when the muxer finished it (its trailer and every write).
        if (const int closed = muxer->close(); closed != 0) {
            failure = "the output could not be finished: " + muxerReason("the muxer failed");
            WK_LOGE("dub: %s could not be finished (%d)\n", outputPath, closed);
            if (closed == -3) written.clear();
            discardOutput();
            return -2;
        }
        // Sound held back until the pictures were written without it is reported too.
        const int unwritten = commitFailure != 0 ? commitFailure : muxer->unwrittenMediaCode();
        if (unwritten != 0) {
            failure = "a write failed: " + muxerReason("the muxer refused it");
            discardOutput();
            return unwritten;
        }
        if (soundWritten == 0 || picturesWritten == 0) {
            // Never a success for a file without its sound or its pictures.
            const uint32_t code = picturesWritten == 0 ? WkErrorCode::kVideoPacketWriteFailed
                                                       : WkErrorCode::kAudioPacketWriteFailed;
            failure = picturesWritten == 0 ? "no picture of the video file was written"
                                           : "no sound of the dub file was written";
            discardOutput();
            return static_cast<int>(WkErrorCode::Report(code, std::string("dub: ") + outputPath + ": " + failure));
        }
        written.clear();
        return 0;
    }
}

int64_t videoDubCreate() { return reinterpret_cast<int64_t>(new VideoDubJob()); }

namespace {
VideoDubJob* Job(int64_t handle) { return reinterpret_cast<VideoDubJob*>(handle); }
}  // namespace

int videoDubSetVideoPath(int64_t handle, const char* path) {
    return handle ? Job(handle)->setVideoPath(path) : -1;
}

int videoDubSetDubPath(int64_t handle, const char* path, int64_t startUs, int64_t durationUs, bool loop) {
    return handle ? Job(handle)->setDubPath(path, startUs, durationUs, loop) : -1;
}

int videoDubStart(int64_t handle, const char* outputPath) {
    return handle ? Job(handle)->start(outputPath) : -1;
}

int videoDubCancel(int64_t) { return 0; }

void videoDubDestroy(int64_t handle) { delete Job(handle); }
