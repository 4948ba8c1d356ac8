#include "muxer/Muxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "ffcommon/FFLog.h"
#include "ffcommon/MediaInput.h"
#include "ffcommon/SpsParser.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/DisplayRotation.h"

namespace Wk::muxer {

using Wk::common::MediaStreamInfo;
using Wk::common::PacketDescriptor;
using ffcommon::FromMicroseconds;
using ffcommon::kMicroseconds;
using ffcommon::SampleFormatFromCode;

namespace {


constexpr uint32_t kKeyBit = Wk::common::kPacketKeyBit;
constexpr uint32_t kEndBit = 16;
constexpr int kMaxFlushWrites = 64;

int Report(uint32_t code, std::source_location where = std::source_location::current()) {
    return static_cast<int>(WkErrorCode::Report(code, where));
}

// libav's words for an error ("No space left on device").
std::string AvText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, text, sizeof text);
    return text;
}

// Whether the file just created at `path` takes data: one byte written at its start and taken
// back, so that a full disk refuses the file before any work is done for it. 0, or the failure
// as an AVERROR; *st is the file's status. Only regular files are tried (a device takes what it
// takes).
int TakesData(const std::string& path, struct stat* st) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return AVERROR(errno);
    int rv = 0;
    if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode)) {
        const char zero = 0;
        if (::pwrite(fd, &zero, 1, 0) != 1) rv = AVERROR(errno ? errno : EIO);
        else if (::ftruncate(fd, 0) != 0) rv = AVERROR(errno);
    }
    if (::close(fd) != 0 && rv == 0) rv = AVERROR(errno);
    return rv;
}

// Replaces the extradata of `par` with a padded copy of [data, data + size).
bool SetExtradata(AVCodecParameters* par, const uint8_t* data, size_t size) {
    auto* copy = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return false;
    std::memcpy(copy, data, size);
    av_freep(&par->extradata);
    par->extradata = copy;
    par->extradata_size = static_cast<int>(size);
    return true;
}

// AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1): sample rate and channel configuration.
// False when the record is too short or names a reserved sampling-frequency index.
bool ReadAudioSpecificConfig(const uint8_t* data, size_t size, int* sampleRate, int* channels) {
    static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    size_t pos = 0;
    const size_t total = size * 8;
    auto bits = [&](unsigned n, uint32_t& v) {
        if (total - pos < n) return false;
        v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return true;
    };
    uint32_t objectType = 0, index = 0, channelConfig = 0;
    if (!bits(5, objectType)) return false;
    if (objectType == 31 && !bits(6, objectType)) return false;  // escaped object type
    if (!bits(4, index)) return false;
    int rate = -1;
    if (index == 15) {
        uint32_t explicitRate = 0;
        if (!bits(24, explicitRate)) return false;
        rate = static_cast<int>(explicitRate);
    } else if (index < 13) {
        rate = kRates[index];
    }
    if (!bits(4, channelConfig)) return false;
    if (rate <= 0) return false;
    *sampleRate = rate;
    *channels = channelConfig == 7 ? 8 : static_cast<int>(channelConfig);
    return true;
}

}  // namespace

// "mp4", "mov" or "3gp" from the last three characters (case-sensitive); "mp4" otherwise.
const char* Muxer::FormatForPath(const std::string& path) {
    if (path.size() > 3) {
        const std::string ext = path.substr(path.size() - 3);
        if (ext == "mp4" || ext == "mov" || ext == "3gp") return ext == "mp4" ? "mp4" : ext == "mov" ? "mov" : "3gp";
    }
    return "mp4";
}

Muxer::Muxer() : packetSlot(std::make_unique<PacketDescriptor>()) {}

Muxer::~Muxer() {
    failureHandler = nullptr;  // its owner may be gone already
    const bool open = formatContext != nullptr;
    const bool written = headerWritten;
    releaseOutput();
    pending.clear();
    heldBytes = 0;
    if (open && !written) {
        std::error_code ec;
        std::filesystem::remove(outputPath, ec);
    }
}

std::string Muxer::FormatCreationTime(int64_t epochSeconds) {
    const std::time_t now = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    localtime_r(&now, &local);
    // The zone's real offset for that moment, so the stored instant is the true one.
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64] = {0};  // the text itself takes 23 bytes
    std::snprintf(text, sizeof text, "%4d%02d%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', (magnitude / 3600) % 100, (magnitude / 60) % 60);
    return text;
}

int Muxer::init(const char* path) {
    if (formatContext) close();
    formatContext = nullptr;
    videoStream = audioStream = nullptr;
    ffcommon::InstallLogForwarding();
    outputPath = path ? path : "";
    failedCode = 0;
    failedReason.clear();
    reportedKinds = 0;
    fileDevice = 0;
    fileInode = 0;
    AVFormatContext* ctx = nullptr;
    int rv = path ? avformat_alloc_output_context2(&ctx, nullptr, FormatForPath(outputPath), outputPath.c_str())
                  : AVERROR(EINVAL);
    if (rv < 0 || !ctx) {
        Report(WkErrorCode::kOutputFormatCreateFailed);
        WK_LOG("create output ctx failed");
        return -2;
    }
    if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
        rv = ffcommon::OpenMediaOutput(outputPath.c_str(), &ctx->pb, &ctx->interrupt_callback);
        const bool created = rv >= 0;
        struct stat st {};
        if (created) rv = TakesData(outputPath, &st);
        fileDevice = st.st_dev;
        fileInode = st.st_ino;
        if (rv < 0) {
            WK_LOG_AV(rv, created ? "the output takes no data" : "avio_open2");
            failedReason = AvText(rv);
            Report(WkErrorCode::kOutputFileOpenFailed);
            if (created) {
                avio_closep(&ctx->pb);
                std::error_code ec;
                std::filesystem::remove(outputPath, ec);
            }
            avformat_free_context(ctx);
            WK_LOG("create output ctx failed");
            return -2;
        }
    }
    formatContext = ctx;
    creationText = FormatCreationTime(std::time(nullptr));
    av_dict_set(&formatContext->metadata, "creation_time", creationText.c_str(), 0);
    avPacket.reset(av_packet_alloc());
    headerWritten = false;
    headerFailed = false;
    audioDone = videoDone = true;
    videoReady = audioReady = false;
    lastVideoEndUs = lastAudioEndUs = 0;
    heldBytes = 0;
    heldMedia = 0;
    pending.clear();
    unwrittenCode = 0;
    picturesEndUs = INT64_MIN;
    soundPastPictures.clear();
    soundPastBytes = 0;
    soundDropped = 0;
    return 0;
}

void Muxer::setStreams(bool audioOn, bool videoOn) {
    audioReady = !audioOn;
    videoReady = !videoOn;
}

// ---- streams ------------------------------------------------------------------------------------

int Muxer::createVideoStream() {
    if (!formatContext) return Report(WkErrorCode::kOutputFormatCreateFailed);
    if (videoStream) return 0;
    AVStream* st = avformat_new_stream(formatContext, nullptr);
    if (!st) return Report(WkErrorCode::kVideoStreamCreateFailed);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->codec_tag = 0;
    st->id = static_cast<int>(formatContext->nb_streams) - 1;
    st->time_base = kMicroseconds;
    st->start_time = 0;
    videoStream = st;
    return 0;
}

int Muxer::createAudioStream() {
    if (!formatContext) return -1;
    if (audioStream) return 0;
    // The stream is described by the AAC codec id; no encoder is opened here.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        WK_LOG("Can not find encoder! \n\n");
        return Report(WkErrorCode::kEncoderNotFound);
    }
    AVStream* st = avformat_new_stream(formatContext, codec);
    if (!st) return Report(WkErrorCode::kAudioStreamCreateFailed);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    st->id = static_cast<int>(formatContext->nb_streams) - 1;
    st->time_base = kMicroseconds;
    audioStream = st;
    return 0;
}

int Muxer::configureVideo(int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        WK_LOG("invalid input param: width %d ,height %d\n", width, height);
        return Report(WkErrorCode::kVideoStreamParamsInvalid);
    }
    av_dict_set_int(&videoStream->metadata, "rotate", rotation, 0);
    // This libavformat writes the track matrix from display-matrix side data only.
    const int normalized = ((rotation % 360) + 360) % 360;
    if (normalized != 0 || av_stream_get_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // Replaces the matrix of an earlier configuration.
        uint8_t* side = av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX,
                                                ffcommon::kDisplayMatrixSize * sizeof(int32_t));
        if (side) ffcommon::DisplayMatrixFromClockwise(reinterpret_cast<int32_t*>(side), normalized);
    }
    av_dict_set(&videoStream->metadata, "creation_time", creationText.c_str(), 0);
    videoStream->codecpar->width = width;
    videoStream->codecpar->height = height;
    return 0;
}

int Muxer::setVideoParams(const MediaStreamInfo& info) {
    rotation = info.rotation;
    if (createVideoStream() != 0) return Report(WkErrorCode::kVideoStreamCreateFailed);
    // A copied HEVC stream (the stitcher's) keeps its codec; everything else written here is H.264.
    if (!headerWritten) {
        const bool hevc = info.videoCodec == Wk::common::kVideoCodecHEVC;
        videoStream->codecpar->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        // HEVC as "hvc1" (parameter sets in the sample description only), which phones' players
        // need; libavformat's default is "hev1".
        videoStream->codecpar->codec_tag = platform::av::Mp4SampleEntryTag(videoStream->codecpar->codec_id, 0);
    }
    if (configureVideo(info.width, info.height) != 0) return Report(WkErrorCode::kVideoStreamParamsWrong);
    return 0;
}

int Muxer::copyVideoParams(const AVCodecParameters& params, int32_t turn) {
    rotation = turn;
    if (headerWritten || createVideoStream() != 0) return Report(WkErrorCode::kVideoStreamCreateFailed);
    AVCodecParameters* par = videoStream->codecpar;
    // The source's own sample entry where MP4 carries it (HEVC as "hvc1" otherwise).
    if (platform::av::CopyStreamParametersForMp4(*par, params) < 0) return Report(WkErrorCode::kVideoStreamCreateFailed);
    if (const int rv = configureVideo(par->width, par->height); rv != 0) return rv;
    videoDone = false;
    videoReady = true;
    return 0;
}

int Muxer::setAudioParams(const MediaStreamInfo& info) {
    if (createAudioStream() != 0) return Report(WkErrorCode::kAudioStreamCreateFailed);
    if (info.channels < 1 || info.sampleRate < 1) {
        WK_LOG("invalid input param: channels %d ,sample_rate %d\n", info.channels, info.sampleRate);
        return Report(WkErrorCode::kAudioStreamParamsWrong);
    }
    AVCodecParameters* par = audioStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    av_dict_set(&audioStream->metadata, "creation_time", creationText.c_str(), 0);
    par->sample_rate = info.sampleRate;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, info.channels);
    par->format = SampleFormatFromCode(info.sampleFormat);
    par->frame_size = 1024;
    return 0;
}

int Muxer::videoConfigPacket(const PacketDescriptor& p) {
    videoDone = false;
    if (!p.data || p.pending < 1) return Report(WkErrorCode::kOutputFormatCreateFailed);
    if (headerWritten) {
        // Once the header is out the container keeps the first configuration. A stream described
        // before the header but configured only now is written from here on.
        if (videoReady) return 0;
        if (!videoStream || videoStream->nb_frames > 0) return Report(WkErrorCode::kVideoStreamCreateFailed);
        if (!SetExtradata(videoStream->codecpar, p.data, static_cast<size_t>(p.pending))) return Report(WkErrorCode::kVideoStreamCreateFailed);
        WK_LOG("video stream configured after the header\n");
        videoReady = true;
        return 0;
    }
    if (createVideoStream() != 0) return Report(WkErrorCode::kVideoStreamCreateFailed);
    if (!SetExtradata(videoStream->codecpar, p.data, static_cast<size_t>(p.pending))) return Report(WkErrorCode::kVideoStreamCreateFailed);
    videoReady = true;
    if (videoStream->codecpar->codec_id != AV_CODEC_ID_H264) return 0;  // its size came with setVideoParams
    ffcommon::SpsParser sps;
    if (sps.parse(p.data, static_cast<size_t>(p.pending)) == 0) {
        configureVideo(sps.width(), sps.height());
    } else {
        WK_LOG("parse sps failed, size %d\n", p.pending);
    }
    return 0;
}

int Muxer::audioConfigPacket(const PacketDescriptor& p) {
    audioDone = false;
    if (headerWritten && !audioStream) return Report(WkErrorCode::kAudioStreamCreateFailed);
    if (createAudioStream() != 0) return Report(WkErrorCode::kAudioStreamCreateFailed);
    if (!p.data || p.pending < 2) return Report(WkErrorCode::kAudioStreamParamsWrong);
    if (headerWritten && audioReady) return 0;
    // Read first: a record that cannot be read leaves the stream as it was.
    int sampleRate = 0, channels = 0;
    if (!ReadAudioSpecificConfig(p.data, static_cast<size_t>(p.pending), &sampleRate, &channels)) {
        return Report(WkErrorCode::kAudioStreamParamsWrong);
    }
    if (headerWritten) {
        // Described before the header, configured only now: the sound is written from here on
        // (the track keeps the rate and channels of its description).
        if (audioStream->nb_frames > 0 ||
            !SetExtradata(audioStream->codecpar, p.data, static_cast<size_t>(p.pending)))
            return Report(WkErrorCode::kAudioStreamParamsWrong);
        WK_LOG("audio stream configured after the header\n");
        audioReady = true;
        return 0;
    }
    AVCodecParameters* par = audioStream->codecpar;
    if (!SetExtradata(par, p.data, static_cast<size_t>(p.pending))) return Report(WkErrorCode::kAudioStreamParamsWrong);
    audioReady = true;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    av_dict_set(&audioStream->metadata, "creation_time", creationText.c_str(), 0);
    par->sample_rate = sampleRate;
    if (channels > 0) {
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels);
    }
    return 0;
}

// ---- the packet record ----------------------------------------------------------------------------

PacketDescriptor* Muxer::obtain(int32_t size, bool wait) {
    if (size <= 0) return nullptr;
    if (wait) {
        slotSemaphore.wait();
    } else if (slotSemaphore.waitFor(std::chrono::microseconds(0)) != platform::sync::Semaphore::WaitResult::Success) {
        return nullptr;
    }
    if (slotBuffer.size() < static_cast<size_t>(size)) slotBuffer.resize(static_cast<size_t>(size));
    packetSlot->data = slotBuffer.data();
    packetSlot->size = static_cast<uint32_t>(size);
    packetSlot->pending = wait ? size : 0;
    packetSlot->kind = 0;
    packetSlot->pts = packetSlot->dts = packetSlot->duration = 0;
    return packetSlot.get();
}

int Muxer::commit() {
    if (!packetSlot->data) {
        WK_LOG("mul call finish write");
        return -1;
    }
    const int rv = holdBack(*packetSlot);
    packetSlot->data = nullptr;
    packetSlot->size = 0;
    slotSemaphore.post();
    return rv;
}

void Muxer::drop() {
    if (!packetSlot->data) return;  // nothing handed out: giving back twice must not add a turn
    packetSlot->data = nullptr;
    packetSlot->size = 0;
    slotSemaphore.post();
}

PacketDescriptor* Muxer::tryObtainVideoPacket(int32_t size) { return obtain(size, false); }
PacketDescriptor* Muxer::obtainVideoPacket(int32_t size) { return obtain(size, true); }
int Muxer::commitVideoPacket() { return commit(); }
void Muxer::dropVideoPacket() { drop(); }
PacketDescriptor* Muxer::tryObtainAudioPacket(int32_t size) { return obtain(size, false); }
PacketDescriptor* Muxer::obtainAudioPacket(int32_t size) { return obtain(size, true); }
int Muxer::commitAudioPacket() { return commit(); }
void Muxer::dropAudioPacket() { drop(); }

// ---- hold-back and dispatch -----------------------------------------------------------------------

int Muxer::holdBack(const PacketDescriptor& p) {
    // The data size the writer gave must lie inside the buffer it obtained.
    if (p.pending < 0 || static_cast<uint32_t>(p.pending) > p.size) return Report(WkErrorCode::kInputPacketInvalid);
    if (p.kind == Wk::common::kPacketVideoConfig || p.kind == Wk::common::kPacketAudioConfig) return dispatch(p);
    const bool endMarker = p.kind == Wk::common::kPacketVideoEnd || p.kind == Wk::common::kPacketAudioEnd ||
                           p.kind == Wk::common::kPacketEnd;
    if (headerWritten || (videoReady && audioReady)) {
        writeHeldBack(true);
        return dispatch(p);
    }
    if (!videoReady && !audioReady) {
        WK_LOG("without any eos ,ignore this pkt");
        return -1;
    }
    // Exactly one stream is ready. The end of the other one means it will never start: write what
    // there is. The end packet closes the file, which writes what is held.
    const bool lateStreamEnds = videoReady ? p.kind == Wk::common::kPacketAudioEnd : p.kind == Wk::common::kPacketVideoEnd;
    if (lateStreamEnds || p.kind == Wk::common::kPacketEnd) {
        writeHeldBack(true);
        return dispatch(p);
    }
    // Hold the packet until the other stream is ready, within the bound.
    HeldPacket held{p, std::vector<uint8_t>(p.data, p.data + p.pending)};
    held.record.data = nullptr;
    if (!endMarker) {
        int64_t end = 0;
        if (__builtin_add_overflow(p.pts, p.duration, &end)) end = INT64_MAX;
        heldStartUs = heldMedia == 0 ? p.pts : std::min(heldStartUs, p.pts);
        heldEndUs = heldMedia == 0 ? end : std::max(heldEndUs, end);
        ++heldMedia;
    }
    heldBytes += held.bytes.size();
    pending.push_back(std::move(held));
    if (holdBackExceeded()) {
        WK_LOG("held back %zu packets (%zu bytes) while the %s stream is not ready: written without it\n",
               pending.size(), heldBytes, videoReady ? "audio" : "video");
        writeHeldBack(true);
    }
    return 0;
}

bool Muxer::holdBackExceeded() const {
    int64_t span = 0;
    return __builtin_sub_overflow(heldEndUs, heldStartUs, &span) || span > kMaxHeldUs || heldBytes > kMaxHeldBytes ||
           pending.size() > kMaxHeldPackets;
}

void Muxer::writeHeldBack(bool keepEndMarkers) {
    if (pending.empty()) return;
    std::deque<HeldPacket> held;
    held.swap(pending);
    heldBytes = 0;
    heldMedia = 0;
    for (HeldPacket& h : held) {
        if (!formatContext) break;  // an end marker among them finished the file
        const bool endMarker = (h.record.kind & kEndBit) != 0;
        if (endMarker && !keepEndMarkers) continue;
        h.record.data = h.bytes.data();
        dispatch(h.record);
    }
}

int Muxer::dispatch(const PacketDescriptor& p) {
    switch (p.kind) {
        case Wk::common::kPacketVideo:
        case Wk::common::kPacketVideoKey: return writeVideo(p);
        case Wk::common::kPacketAudio:
        case Wk::common::kPacketAudioKey: return writeAudio(p);
        case Wk::common::kPacketVideoConfig: return videoConfigPacket(p);
        case Wk::common::kPacketAudioConfig: return audioConfigPacket(p);
        case Wk::common::kPacketVideoEnd:
            videoDone = true;
            writeCoveredSound(true);
            if (audioDone) {
                WK_LOG("get eos all ,stop");
                return close();
            }
            return 0;
        case Wk::common::kPacketAudioEnd:
            audioDone = true;
            if (videoDone) {
                WK_LOG("get eos all ,stop");
                return close();
            }
            return 0;
        case Wk::common::kPacketEnd: return close();
        default: return Report(WkErrorCode::kInputPacketInvalid);
    }
}

// ---- writing ------------------------------------------------------------------------------------

int Muxer::writeHeader() {
    if (headerFailed || !formatContext) return -1;
    int rv = 0;
    if (videoStream && (videoStream->codecpar->width < 1 || videoStream->codecpar->height < 1)) {
        // Neither a stream record nor a readable SPS gave the picture size.
        rv = AVERROR(EINVAL);
    } else {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "faststart", 0);
        rv = avformat_write_header(formatContext, &options);
        av_dict_free(&options);
    }
    if (rv < 0) {
        headerFailed = true;
        WK_LOG("av_write_header error!, ret %d\n\n", rv);
        WK_LOG_AV(rv, "av_write_header");
        writeFailed(WkErrorCode::kHeaderWriteFailed, rv);
        return rv;
    }
    headerWritten = true;
    return 0;
}

int Muxer::writeVideo(const PacketDescriptor& p) {
    // A file that is not whole takes nothing more; its failure was reported once.
    if (failedCode != 0) return static_cast<int>(WkErrorCode::kVideoPacketWriteFailed);
    if (!headerWritten && writeHeader() != 0) return static_cast<int>(WkErrorCode::kVideoPacketWriteFailed);
    if (!videoStream || !videoReady) {
        WK_LOG("video packet without a configured stream, pts %lld\n", static_cast<long long>(p.pts));
        const int code = Report(WkErrorCode::kVideoPacketWriteFailed);
        if (unwrittenCode == 0) unwrittenCode = code;
        return code;
    }
    const int rv = writeMedia(videoStream, p, lastVideoEndUs);
    if (rv == 0) {
        picturesEndUs = std::max(picturesEndUs, lastVideoEndUs);
        writeCoveredSound(false);
    }
    return rv;
}

int Muxer::writeAudio(const PacketDescriptor& p) {
    if (failedCode != 0) return static_cast<int>(WkErrorCode::kAudioPacketWriteFailed);
    if (audioStream && !headerWritten && writeHeader() != 0) return static_cast<int>(WkErrorCode::kAudioPacketWriteFailed);
    if (!audioStream || !audioReady) {
        WK_LOG("audio packet without a configured stream, pts %lld\n", static_cast<long long>(p.pts));
        const int code = Report(WkErrorCode::kAudioPacketWriteFailed);
        if (unwrittenCode == 0) unwrittenCode = code;
        return code;
    }
    return cutSound(p);
}

// Sound ending with the pictures: a sound packet the pictures do not cover yet waits for them.
int Muxer::cutSound(const PacketDescriptor& p) {
    const bool picturesTakePart = soundEndsWithPictures && videoStream && videoReady;
    if (!picturesTakePart) return writeMedia(audioStream, p, lastAudioEndUs);
    if (videoDone && picturesEndUs != INT64_MIN) {
        if (p.pts < picturesEndUs) return writeMedia(audioStream, p, lastAudioEndUs);
        ++soundDropped;
        return 0;
    }
    if (soundPastPictures.empty() && picturesEndUs != INT64_MIN && p.pts < picturesEndUs)
        return writeMedia(audioStream, p, lastAudioEndUs);
    HeldPacket held{p, std::vector<uint8_t>(p.data, p.data + p.pending)};
    held.record.data = nullptr;
    soundPastBytes += held.bytes.size();
    soundPastPictures.push_back(std::move(held));
    // Pictures that stall must not make the sound grow in memory: past the bound the oldest
    // waiting sound is written even though no picture covers it yet.
    while (!soundPastPictures.empty()) {
        const HeldPacket& front = soundPastPictures.front();
        int64_t span = 0;
        const bool over = __builtin_sub_overflow(soundPastPictures.back().record.pts, front.record.pts, &span) ||
                          span > kMaxHeldUs || soundPastBytes > kMaxHeldBytes ||
                          soundPastPictures.size() > kMaxHeldPackets;
        if (!over) break;
        HeldPacket h = std::move(soundPastPictures.front());
        soundPastPictures.pop_front();
        soundPastBytes -= h.bytes.size();
        h.record.data = h.bytes.data();
        writeMedia(audioStream, h.record, lastAudioEndUs);
    }
    return 0;
}

// Writes the waiting sound that the pictures now cover; once the pictures have ended, drops the
// rest (all of it is written when no picture was ever written).
void Muxer::writeCoveredSound(bool picturesEnded) {
    while (!soundPastPictures.empty() && formatContext && audioStream) {
        HeldPacket& front = soundPastPictures.front();
        const bool covered = picturesEndUs != INT64_MIN && front.record.pts < picturesEndUs;
        if (covered || (picturesEnded && picturesEndUs == INT64_MIN)) {
            front.record.data = front.bytes.data();
            writeMedia(audioStream, front.record, lastAudioEndUs);
        } else if (picturesEnded) {
            ++soundDropped;
        } else {
            break;
        }
        soundPastBytes -= front.bytes.size();
        soundPastPictures.pop_front();
    }
    if (picturesEnded && soundDropped > 0) {
        WK_LOG("sound after the last picture (%lld us) cut: %zu packets\n", static_cast<long long>(picturesEndUs),
               soundDropped);
        soundDropped = 0;
    }
}

int Muxer::writeMedia(AVStream* st, const PacketDescriptor& p, int64_t& endUs) {
    AVPacket* pkt = avPacket.get();
    av_packet_unref(pkt);
    pkt->data = p.data;
    pkt->size = p.pending;
    pkt->stream_index = st->index;
    pkt->flags = (p.kind & kKeyBit) ? AV_PKT_FLAG_KEY : 0;
    pkt->pts = FromMicroseconds(p.pts, st->time_base);
    pkt->dts = FromMicroseconds(p.dts, st->time_base);
    pkt->duration = FromMicroseconds(p.duration, st->time_base);
    endUs = p.pts + p.duration;
    if (p.pending <= 0 || !p.data) return Report(WkErrorCode::kInputPacketInvalid);
    const uint32_t writeCode =
        st == videoStream ? WkErrorCode::kVideoPacketWriteFailed : WkErrorCode::kAudioPacketWriteFailed;
    if (failedCode != 0) {
        av_packet_unref(pkt);
        return static_cast<int>(writeCode);
    }
    const int64_t pts = pkt->pts, dts = pkt->dts, duration = pkt->duration;
    const int rv = av_write_frame(formatContext, pkt);
    if (const int io = ioError(); io < 0) {
        // The file did not take the data (a full disk, an I/O error): it is not whole.
        WK_LOG_AV(io, "fialed to write packet");
        av_packet_unref(pkt);
        return writeFailed(writeCode, io);
    }
    if (rv < 0) {
        WK_LOG_AV(rv, "fialed to write packet");
        WK_LOG(" pkt.pts %lld pkt.size %d pkt.dts %lld pkt.stream_index %d ,video_stream_index %d,rv %d ,data %p,flag %d,duration %lld\n",
               static_cast<long long>(pts), p.pending, static_cast<long long>(dts), st->index,
               videoStream ? videoStream->index : -1, rv, static_cast<const void*>(p.data),
               (p.kind & kKeyBit) ? 1 : 0, static_cast<long long>(duration));
        av_packet_unref(pkt);
        return Report(WkErrorCode::kInputPacketInvalid);
    }
    av_packet_unref(pkt);
    return 0;
}

int Muxer::close() {
    if (!formatContext) return -1;
    // Nothing recorded is lost: what is held back is written with the streams there are, and
    // the sound waiting for pictures is cut at the last one.
    writeHeldBack(false);
    writeCoveredSound(true);
    videoReady = audioReady = false;
    avPacket.reset();
    const bool finished = headerWritten;
    // A file removed (or replaced) while it was written belongs to nobody: it is not finished,
    // and the path, whatever it names now, is left alone.
    struct stat st {};
    const bool removed = fileInode != 0 && (::stat(outputPath.c_str(), &st) != 0 || st.st_ino != fileInode ||
                                            st.st_dev != fileDevice);
    if (removed && failedCode == 0) {
        WK_LOG("%s was removed while it was written: not finished\n", outputPath.c_str());
        headerWritten = false;  // nothing is finished in it
        releaseOutput();
        pending.clear();
        heldBytes = heldMedia = 0;
        soundPastPictures.clear();
        soundPastBytes = 0;
        return -3;
    }
    if (headerWritten && failedCode == 0) {
        for (int i = 0; i < kMaxFlushWrites && av_write_frame(formatContext, nullptr) == 0; ++i) {
        }
        formatContext->start_time = 0;
        formatContext->duration = lastVideoEndUs;
        if (videoStream) videoStream->duration = FromMicroseconds(lastVideoEndUs, videoStream->time_base);
        if (audioStream) audioStream->duration = FromMicroseconds(lastAudioEndUs, audioStream->time_base);
        const int rv = av_write_trailer(formatContext);
        const int io = rv < 0 ? rv : ioError();
        if (io < 0) {
            // With fast start the trailer writes the index in front of the media: without it the
            // file plays nowhere.
            WK_LOG_AV(io, "av_write_trailer");
            writeFailed(WkErrorCode::kHeaderWriteFailed, io);
        }
    }
    releaseOutput();
    pending.clear();
    heldBytes = 0;
    heldMedia = 0;
    soundPastPictures.clear();
    soundPastBytes = 0;
    if (!finished) {
        // Nothing playable was written: leave no empty file behind.
        std::error_code ec;
        std::filesystem::remove(outputPath, ec);
    }
    if (failedCode != 0) {
        WK_LOG("%s not written whole: %s\n", outputPath.c_str(), failedReason.c_str());
        return -2;
    }
    return 0;
}

int Muxer::writeFailed(uint32_t code, int averror) {
    const bool first = failedCode == 0;
    if (first) {
        failedCode = code;
        failedReason = AvText(averror);
    }
    const uint32_t kind = code == WkErrorCode::kHeaderWriteFailed ? 1u : code == WkErrorCode::kVideoPacketWriteFailed ? 2u : 4u;
    if ((reportedKinds & kind) == 0) {
        reportedKinds |= kind;
        Report(code);
    }
    if (first && failureHandler) failureHandler(code);
    return static_cast<int>(code);
}

int Muxer::ioError() const { return formatContext && formatContext->pb ? formatContext->pb->error : 0; }

void Muxer::releaseOutput() {
    if (!formatContext) return;
    videoStream = audioStream = nullptr;
    if (!(formatContext->oformat->flags & AVFMT_NOFILE)) {
        // The last buffered bytes are written here.
        const int rv = avio_closep(&formatContext->pb);
        if (rv < 0 && headerWritten && failedCode == 0) {
            WK_LOG_AV(rv, "avio_closep");
            writeFailed(WkErrorCode::kHeaderWriteFailed, rv);
        }
    }
    avformat_free_context(formatContext);
    formatContext = nullptr;
    headerWritten = false;
}

}  // namespace Wk::muxer
