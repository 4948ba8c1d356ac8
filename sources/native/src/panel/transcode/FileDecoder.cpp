#include "panel/transcode/FileDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "ffcommon/MediaInput.h"
#include "platform/av/SdrConversion.h"

namespace {
constexpr int64_t kQueueDuration = 2000000;
}  // namespace

void FileDecoder::PanelDecoderCallback::onError(int code) {
    // A damaged packet costs only itself: the decoder skips it and goes on, so the job keeps what
    // the rest of the file holds instead of failing.
    if (code == Wk::decoder::kPacketDecodeFailed) {
        WK_LOG("damaged packet skipped\n");
        return;
    }
    // Pictures of the range lost (their data did not decode): the output would miss them, so the
    // job fails rather than complete without them.
    std::string reason;
    if (code == Wk::decoder::kPicturesLost) {
        reason = path + ": pictures of its range could not be decoded";
        WK_LOG("%s\n", reason.c_str());
        if (group) group->fileError(static_cast<int32_t>(WkErrorCode::kInputFileParseFailed), reason);
        return;
    }
    // A picture whose layout cannot be converted: nothing of the video can be kept.
    if (code == static_cast<int>(WkErrorCode::kVideoFormatUnsupported) && decoder) {
        reason = path + ": its pictures (" + decoder->unconvertedFormat() + ") cannot be converted";
        WK_LOG("%s\n", reason.c_str());
    }
    // The demuxer belongs to the decode thread: it is closed when that thread ends.
    if (group) group->fileError(code, reason);
}

void FileDecoder::PanelDecoderCallback::onFinished() {
    // Pictures were wanted and not one of the range decoded (a stream whose packets the decoder
    // refuses): the video filter would wait for them for ever. The job fails instead, naming the
    // file.
    if (decoder && decoder->endedWithoutPictures() && group) {
        const std::string reason = path + ": no picture of its range could be decoded";
        WK_LOG("%s\n", reason.c_str());
        group->fileError(static_cast<int32_t>(WkErrorCode::kInputFileParseFailed), reason);
    }
    if (decoder) decoder->stop();
}

void FileDecoder::PanelDecoderCallback::onThreadExit() {
    if (demuxer) demuxer->close();
    if (group) group->fileFinished();
}

FileDecoder::FileDecoder() = default;

FileDecoder::~FileDecoder() { release(); }

int FileDecoder::init(const char* path) {
    if (!image_ && !sound_) return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoOrAudioOutput);
    if (!path) {
        WK_LOG("input file is null\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kInputVideoPathEmpty);
    }
    {
        Wk::muxer::FileParser probe;
        probe.wantVideo = image_ != nullptr;
        probe.wantAudio = sound_ != nullptr;
        if (probe.init(path) != 0) {
            WK_LOG("decoder init failed\n");
            return WkErrorCode::ReportAsInt32(WkErrorCode::kDecoderInitFailed);
        }
        hasVideo_ = probe.getVideoInfo(&videoInfo_) == 0;
        hasAudio_ = probe.getAudioInfo(&audioInfo_) == 0;
        if (image_ && !hasVideo_) return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoStreamFound);
        if (sound_ && !hasAudio_) {
            if (!soundOptional_ || !image_) return WkErrorCode::ReportAsInt32(WkErrorCode::kNoAudioStreamFound);
            sound_ = nullptr;  // pictures only: the group makes the element's sound silence
        }
        videoDuration_ = hasVideo_ ? probe.getVideoDuration() : -1;
        audioDuration_ = hasAudio_ ? probe.getAudioDuration() : -1;
        // Where the sound ends in the file's time: a sound that begins late ends that much later.
        audioEnd_ = audioDuration_;
        if (const AVStream* st = hasAudio_ ? probe.audioStream() : nullptr; st && st->start_time != AV_NOPTS_VALUE) {
            const int64_t startUs =
                av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) - probe.originUs();
            if (startUs > 0 && audioDuration_ > 0) audioEnd_ = audioDuration_ + startUs;
        }
        rotation_ = hasVideo_ ? probe.getRotation() : 0;
        colour_ = {};
        if (const AVStream* st = hasVideo_ ? probe.videoStream() : nullptr; st && st->codecpar) {
            const AVCodecParameters& c = *st->codecpar;
            if (platform::av::IsHdrTransfer(c.color_trc)) colour_ = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709};
            else if (c.color_space != AVCOL_SPC_RGB) colour_ = {c.color_primaries, c.color_trc, c.color_space};
        }
        const auto end = probe.formatContext() ? Wk::ffcommon::SampleDataEnd(*probe.formatContext()) : std::nullopt;
        dataEnd_ = end ? static_cast<int64_t>(*end * 1e6) : -1;
    }
    callback_.path = path;
    demuxer_.setPath(path);
    demuxer_.wantVideo = image_ != nullptr;
    demuxer_.wantAudio = sound_ != nullptr;
    callback_.demuxer = &demuxer_;
    callback_.decoder = &decoder_;
    decoder_.setCallback(&callback_);
    decoder_.setInput(&demuxer_);
    decoder_.setOutput(image_, sound_);
    // The video filter reads 4:2:0 pictures of video range: every other layout the decoders give
    // (4:2:2 and 4:4:4 MJPEG, RGB pictures, interleaved chroma, full range) is converted first.
    decoder_.setOutputI420(true);
    decoder_.setStreams(image_ != nullptr, sound_ != nullptr, kQueueDuration);
    if (decoder_.init(true) != 0) {
        WK_LOG("decoder init failed\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kDecoderInitFailed);
    }
    return 0;
}

void FileDecoder::seek(int64_t us) { decoder_.seek(us); }

void FileDecoder::setRange(int64_t start, int64_t length) { decoder_.setRange(start, length); }

void FileDecoder::start() {
    started_ = true;
    decoder_.start();
    decoder_.resume();
}

void FileDecoder::stop() { decoder_.stop(); }

void FileDecoder::release() {
    decoder_.release();
    demuxer_.close();
}
