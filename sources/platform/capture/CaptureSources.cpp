#include "platform/capture/CaptureSources.h"

#include "common/Log.h"
#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"
#include "platform/av/Scale.h"
#include "platform/media/PictureDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace platform::capture {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

class PatternSource final : public PictureSource {
public:
    void draw(int64_t frameIndex, int64_t, int w, int h, uint8_t* rgba) override {
        static constexpr uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        const int barX = static_cast<int>((frameIndex % 16) * w / 16);
        const int barW = std::max(1, w / 16);
        const size_t rowBytes = size_t(w) * 4;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = rgba + size_t(y) * rowBytes;
            // Every row of a half is the same: the first of each is laid out, the rest copied.
            if (y != 0 && y != h / 2) {
                std::memcpy(row, row - rowBytes, rowBytes);
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const uint8_t* c = kColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
                const bool bar = x >= barX && x < barX + barW;
                row[4 * x] = bar ? 0 : c[0];
                row[4 * x + 1] = bar ? 0 : c[1];
                row[4 * x + 2] = bar ? 0 : c[2];
                row[4 * x + 3] = 255;
            }
        }
    }
};

/// Scales decoded frames to RGBA at the size asked for, keeping one scaler per geometry.
class Scaler {
public:
    bool scale(const AVFrame* f, int w, int h, uint8_t* rgba) {
        ctx_.reset(sws_getCachedContext(ctx_.release(), f->width, f->height, AVPixelFormat(f->format), w, h,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!ctx_) return false;
        uint8_t* dst[4] = {rgba, nullptr, nullptr, nullptr};
        const int dstStride[4] = {w * 4, 0, 0, 0};
        return av::ScalePicture(ctx_.get(), f->data, f->linesize, f->height, AV_PIX_FMT_RGBA, w, h, dst, dstStride);
    }

private:
    av::SwsContextPtr ctx_;
};

/// Sequential decoding of one stream of a media file.
class StreamDecoder {
public:
    int32_t open(const std::string& path, AVMediaType type) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return kSourceFileMissing;
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return kSourceFileUnreadable;
        fmt_.reset(raw);
        if (avformat_find_stream_info(fmt_.get(), nullptr) < 0) return kSourceFileUnreadable;
        stream_ = av::ChooseMediaStream(*fmt_, type);
        if (stream_ < 0) return kSourceNoVideo;
        const AVCodec* codec = avcodec_find_decoder(fmt_->streams[stream_]->codecpar->codec_id);
        if (!codec) return kSourceFileUnreadable;
        ctx_.reset(avcodec_alloc_context3(codec));
        if (!ctx_ || avcodec_parameters_to_context(ctx_.get(), fmt_->streams[stream_]->codecpar) < 0)
            return kSourceFileUnreadable;
        av::LimitPictureSize(ctx_.get());
        if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) return kSourceFileUnreadable;
        packet_.reset(av_packet_alloc());
        if (!packet_) return kSourceFileUnreadable;
        return kSourceOk;
    }

    /// The next decoded frame, false at the end (or on an error that ends the stream).
    bool next(AVFrame* out) {
        for (;;) {
            int r = avcodec_receive_frame(ctx_.get(), out);
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN)) return false;
            if (draining_) return false;
            r = av_read_frame(fmt_.get(), packet_.get());
            if (r < 0) {
                draining_ = true;
                avcodec_send_packet(ctx_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                // A damaged packet is skipped as the decoder skips it.
                avcodec_send_packet(ctx_.get(), packet_.get());
            }
            av_packet_unref(packet_.get());
        }
    }

    /// Back to the stream's first key frame. (A seek to the smallest time stamp lands on the last
    /// key frame of an MP4, its time overflowing in the demuxer.)
    bool rewind() {
        draining_ = false;
        const AVStream* s = fmt_->streams[stream_];
        const int64_t first = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        if (av_seek_frame(fmt_.get(), stream_, first, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(ctx_.get());
        return true;
    }

    /// Stamp of a decoded frame in ns from the stream's start.
    int64_t stampNs(const AVFrame* f) const {
        const AVStream* s = fmt_->streams[stream_];
        int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
        int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return av_rescale_q(pts - start, s->time_base, AVRational{1, 1000000000});
    }

    int64_t durationNs() const {
        if (fmt_->duration > 0) return av_rescale(fmt_->duration, 1000000000, AV_TIME_BASE);
        return 0;
    }

    AVCodecContext* codec() { return ctx_.get(); }

private:
    FormatPtr fmt_;
    av::AvCodecContextPtr ctx_;
    av::AvPacketPtr packet_;
    int stream_ = -1;
    bool draining_ = false;
};

class FileSource final : public PictureSource {
public:
    static constexpr int64_t kStampSlackNs = 1000;

    int32_t open(const std::string& path) {
        if (int32_t r = decoder_.open(path, AVMEDIA_TYPE_VIDEO); r != kSourceOk) return r;
        path_ = path;
        cur_.reset(av_frame_alloc());
        next_.reset(av_frame_alloc());
        if (!cur_ || !next_ || !decoder_.next(cur_.get())) return kSourceFileUnreadable;
        curStamp_ = firstStamp_ = decoder_.stampNs(cur_.get());
        haveNext_ = decoder_.next(next_.get());
        still_ = !haveNext_;  // one picture: shown for ever
        if (haveNext_) nextStamp_ = decoder_.stampNs(next_.get());
        period_ = decoder_.durationNs();
        return kSourceOk;
    }

    void draw(int64_t, int64_t elapsedNs, int w, int h, uint8_t* rgba) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!still_) {
            const int64_t pass = period_ > 0 ? elapsedNs / period_ : 0;
            const int64_t t = period_ > 0 ? elapsedNs % period_ : elapsedNs;
            // Each pass through the file starts from its first picture, and so does a session
            // started anew.
            if (pass != pass_ || t < curStamp_) restart();
            pass_ = pass;
            // The camera's times are whole ns cut down, the file's rounded: a picture within a
            // microsecond after the camera's time is its picture (else every third picture of a
            // 30 fps file would show its predecessor again).
            while (haveNext_ && nextStamp_ <= t + kStampSlackNs) {
                std::swap(cur_, next_);
                curStamp_ = nextStamp_;
                av_frame_unref(next_.get());
                haveNext_ = decoder_.next(next_.get());
                if (haveNext_) nextStamp_ = decoder_.stampNs(next_.get());
            }
        }
        if (!scaler_.scale(cur_.get(), w, h, rgba)) std::memset(rgba, 0, size_t(w) * h * 4);
    }

private:
    void restart() {
        av::AvFramePtr first(av_frame_alloc());
        if (!first) return;
        // A demuxer that cannot seek back to the first picture has the file opened again.
        if (!decoder_.rewind() || !decoder_.next(first.get()) || decoder_.stampNs(first.get()) != firstStamp_) {
            av_frame_unref(first.get());
            StreamDecoder fresh;
            if (fresh.open(path_, AVMEDIA_TYPE_VIDEO) != kSourceOk || !fresh.next(first.get())) return;
            decoder_ = std::move(fresh);
        }
        cur_ = std::move(first);
        curStamp_ = std::min<int64_t>(0, decoder_.stampNs(cur_.get()));
        av_frame_unref(next_.get());
        haveNext_ = decoder_.next(next_.get());
        if (haveNext_) nextStamp_ = decoder_.stampNs(next_.get());
    }

    std::mutex mu_;
    std::string path_;
    StreamDecoder decoder_;
    Scaler scaler_;
    av::AvFramePtr cur_, next_;
    int64_t curStamp_ = 0, nextStamp_ = 0, period_ = 0;
    int64_t firstStamp_ = 0;  ///< of the file's first picture
    int64_t pass_ = 0;        ///< passes through the file so far
    bool haveNext_ = false, still_ = false;
};

/// A still picture file (PNG, JPEG, HEIF, WebP), read by the kit's picture decoder once, at the
/// size that covers the largest picture a session takes (1920 x 1080, either way up), and scaled
/// to the size each frame asks for.
class StillSource final : public PictureSource {
public:
    static constexpr int kLargestSide = 1920;

    int32_t open(const std::string& path) {
        media::DecodedPicture decoded;
        std::string why;
        // The header is read first: a picture beyond the kit's limit is refused before anything
        // is allocated.
        if (const media::PictureError e = media::decodePicture(path, kLargestSide, kLargestSide, &decoded, &why, false);
            e != media::PictureError::kNone) {
            WK_LOGW("capture: the picture file %s is refused: %s", path.c_str(), why.c_str());
            return e == media::PictureError::kUnreadable ? kSourceFileMissing : kSourceFileUnreadable;
        }
        width_ = decoded.width;
        height_ = decoded.height;
        // Premultiplied ARGB32 words to the straight RGBA the frames are drawn in.
        rgba_.resize(decoded.pixels.size() * 4);
        for (size_t i = 0; i < decoded.pixels.size(); ++i) {
            const uint32_t p = decoded.pixels[i];
            const uint32_t a = p >> 24;
            const auto un = [&](int shift) {
                const uint32_t c = p >> shift & 0xFF;
                return uint8_t(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
            };
            rgba_[4 * i] = un(16);
            rgba_[4 * i + 1] = un(8);
            rgba_[4 * i + 2] = un(0);
            rgba_[4 * i + 3] = uint8_t(a);
        }
        return kSourceOk;
    }

    void draw(int64_t, int64_t, int w, int h, uint8_t* rgba) override {
        std::lock_guard<std::mutex> lock(mu_);
        sws_.reset(sws_getCachedContext(sws_.release(), width_, height_, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
        const uint8_t* src[4] = {rgba_.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {width_ * 4, 0, 0, 0};
        uint8_t* dst[4] = {rgba, nullptr, nullptr, nullptr};
        const int dstStride[4] = {w * 4, 0, 0, 0};
        if (!sws_ || !av::ScalePicture(sws_.get(), src, srcStride, height_, AV_PIX_FMT_RGBA, w, h, dst, dstStride))
            std::memset(rgba, 0, size_t(w) * size_t(h) * 4);
    }

private:
    std::mutex mu_;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> rgba_;
    av::SwsContextPtr sws_;
};

class ToneSource final : public SoundSource {
public:
    explicit ToneSource(double hz) : hz_(hz) {}
    void fill(int64_t first, int16_t* out, int count) override {
        for (int i = 0; i < count; ++i) {
            // The phase is taken modulo one period of whole samples' worth so that it stays exact.
            const double t = double((first + i) % (int64_t(kSoundSampleRate) * 100)) / kSoundSampleRate;
            out[i] = static_cast<int16_t>(std::lround(std::sin(2 * kPi * hz_ * t) * 16000.0));
        }
    }

private:
    double hz_;
};

class SilenceSource final : public SoundSource {
public:
    void fill(int64_t, int16_t* out, int count) override { std::fill(out, out + count, int16_t(0)); }
};

class FileSound final : public SoundSource {
public:
    explicit FileSound(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
    void fill(int64_t first, int16_t* out, int count) override {
        const int64_t n = static_cast<int64_t>(samples_.size());
        for (int i = 0; i < count; ++i) out[i] = samples_[size_t((first + i) % n)];
    }

private:
    const std::vector<int16_t> samples_;
};

/// BT.709 in 16.16 fixed point, one table per channel so that a sample is three look-ups and two
/// additions: Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748;
/// video range puts Y in 16..235 and the chroma in 16..240. The offsets and the rounding half are
/// folded into the first channel's table.
struct Bt709Tables {
    int32_t y[3][256], cb[3][256], cr[3][256];
    explicit Bt709Tables(bool full) {
        const double ys = full ? 1.0 : 219.0 / 255.0, cs = full ? 1.0 : 224.0 / 255.0;
        const double yo = full ? 0.0 : 16.0;
        const double ky[3] = {0.2126, 0.7152, 0.0722};
        const double kb[3] = {-0.2126 / 1.8556, -0.7152 / 1.8556, (1 - 0.0722) / 1.8556};
        const double kr[3] = {(1 - 0.2126) / 1.5748, -0.7152 / 1.5748, -0.0722 / 1.5748};
        for (int ch = 0; ch < 3; ++ch) {
            for (int v = 0; v < 256; ++v) {
                const double add = ch == 0 ? 1.0 : 0.0;  // offsets and rounding once per sample
                y[ch][v] = int32_t(std::lround((ys * ky[ch] * v + add * (yo + 0.5)) * 65536));
                cb[ch][v] = int32_t(std::lround((cs * kb[ch] * v + add * 128.5) * 65536));
                cr[ch][v] = int32_t(std::lround((cs * kr[ch] * v + add * 128.5) * 65536));
            }
        }
    }
};
const Bt709Tables kFullRange(true), kVideoRange(false);

}  // namespace

std::shared_ptr<PictureSource> makePatternSource() { return std::make_shared<PatternSource>(); }

int32_t openPictureFile(const std::string& path, std::shared_ptr<PictureSource>* out) {
    media::PictureInfo info;
    if (media::readPictureInfo(path, &info, nullptr, false) != media::PictureError::kNotAPicture &&
        info.format != media::PictureFormat::kNone) {
        auto still = std::make_shared<StillSource>();
        if (int32_t r = still->open(path); r != kSourceOk) return r;
        *out = std::move(still);
        return kSourceOk;
    }
    auto source = std::make_shared<FileSource>();
    if (int32_t r = source->open(path); r != kSourceOk) return r;
    *out = std::move(source);
    return kSourceOk;
}

std::shared_ptr<SoundSource> makeToneSource(double hz) { return std::make_shared<ToneSource>(hz); }
std::shared_ptr<SoundSource> makeSilenceSource() { return std::make_shared<SilenceSource>(); }

int32_t openSoundFile(const std::string& path, std::shared_ptr<SoundSource>* out) {
    StreamDecoder decoder;
    int32_t r = decoder.open(path, AVMEDIA_TYPE_AUDIO);
    if (r == kSourceNoVideo) {  // readable, without sound
        out->reset();
        return kSourceOk;
    }
    if (r != kSourceOk) return r;
    AVCodecContext* c = decoder.codec();
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* rawSwr = nullptr;
    if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_S16, kSoundSampleRate, &c->ch_layout, c->sample_fmt,
                            c->sample_rate, 0, nullptr) < 0)
        return kSourceFileUnreadable;
    av::SwrContextPtr swr(rawSwr);
    if (swr_init(swr.get()) < 0) return kSourceFileUnreadable;
    constexpr size_t kMaxSamples = size_t(kSoundSampleRate) * 60;
    std::vector<int16_t> samples;
    av::AvFramePtr frame(av_frame_alloc());
    if (!frame) return kSourceFileUnreadable;
    auto convert = [&](const uint8_t** in, int inCount) {
        const int room = swr_get_out_samples(swr.get(), inCount);
        if (room <= 0) return;
        const size_t at = samples.size();
        samples.resize(at + size_t(room));
        uint8_t* dst = reinterpret_cast<uint8_t*>(samples.data() + at);
        const int got = swr_convert(swr.get(), &dst, room, in, inCount);
        samples.resize(at + size_t(std::max(got, 0)));
    };
    while (samples.size() < kMaxSamples && decoder.next(frame.get())) {
        convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame.get());
    }
    convert(nullptr, 0);
    // The sound loops with the pictures, over the file's duration: cut where the file ends (an AAC
    // track decodes to whole frames, past it), or made up with silence where its sound ends first.
    if (const int64_t ns = decoder.durationNs(); ns > 0 && !samples.empty())
        samples.resize(std::min(size_t(av_rescale(ns, kSoundSampleRate, 1000000000)), kMaxSamples));
    if (samples.size() > kMaxSamples) samples.resize(kMaxSamples);
    if (samples.empty()) {
        out->reset();
        return kSourceOk;
    }
    *out = std::make_shared<FileSound>(std::move(samples));
    return kSourceOk;
}

bool writePicture(const uint8_t* rgba, int w, int h, media::PixelBuffer& dst) {
    if (int(dst.width()) != w || int(dst.height()) != h) return false;
    const uint32_t format = dst.pixelFormat();
    if (format == media::kPixelFormatBGRA) {
        uint8_t* base = dst.baseAddress();
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = rgba + size_t(y) * w * 4;
            uint8_t* d = base + size_t(y) * dst.bytesPerRow();
            for (int x = 0; x < w; ++x) {
                d[4 * x] = s[4 * x + 2];
                d[4 * x + 1] = s[4 * x + 1];
                d[4 * x + 2] = s[4 * x];
                d[4 * x + 3] = s[4 * x + 3];
            }
        }
        return true;
    }
    if (format != media::kPixelFormatNV12Full && format != media::kPixelFormatNV12Video) return false;
    const Bt709Tables& t = format == media::kPixelFormatNV12Full ? kFullRange : kVideoRange;
    uint8_t* yPlane = dst.baseAddressOfPlane(0);
    uint8_t* cPlane = dst.baseAddressOfPlane(1);
    const size_t yStride = dst.bytesPerRowOfPlane(0), cStride = dst.bytesPerRowOfPlane(1);
    const size_t rowBytes = size_t(w) * 4;
    // A row (or, for chroma, a pair of rows) equal to the one before converts to the same bytes:
    // those are copied. Drawn pictures repeat rows (the pattern's halves, a still's flat areas).
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rgba + size_t(y) * rowBytes;
        uint8_t* d = yPlane + size_t(y) * yStride;
        if (y > 0 && std::memcmp(s, s - rowBytes, rowBytes) == 0) {
            std::memcpy(d, d - yStride, size_t(w));
            continue;
        }
        for (int x = 0; x < w; ++x, s += 4) d[x] = static_cast<uint8_t>((t.y[0][s[0]] + t.y[1][s[1]] + t.y[2][s[2]]) >> 16);
    }
    // Chroma from the mean of each 2 x 2 block (edge pixels repeated for odd sizes).
    const int cw = int(dst.widthOfPlane(1)), ch = int(dst.heightOfPlane(1));
    for (int cy = 0; cy < ch; ++cy) {
        const uint8_t* r0 = rgba + size_t(2 * cy) * rowBytes;
        const uint8_t* r1 = rgba + size_t(std::min(2 * cy + 1, h - 1)) * rowBytes;
        uint8_t* d = cPlane + size_t(cy) * cStride;
        if (cy > 0) {
            const uint8_t* p0 = rgba + size_t(2 * cy - 2) * rowBytes;
            const uint8_t* p1 = rgba + size_t(2 * cy - 1) * rowBytes;
            if (std::memcmp(r0, p0, rowBytes) == 0 && std::memcmp(r1, p1, rowBytes) == 0) {
                std::memcpy(d, d - cStride, size_t(cw) * 2);
                continue;
            }
        }
        for (int cx = 0; cx < cw; ++cx) {
            const size_t a = size_t(2 * cx) * 4, b = size_t(std::min(2 * cx + 1, w - 1)) * 4;
            int mean[3];
            for (int k = 0; k < 3; ++k) mean[k] = (r0[a + k] + r0[b + k] + r1[a + k] + r1[b + k] + 2) >> 2;
            // Full range reaches 255.5 for pure blue (Cb) and red (Cr): clamp.
            d[2 * cx] = static_cast<uint8_t>(
                std::clamp((t.cb[0][mean[0]] + t.cb[1][mean[1]] + t.cb[2][mean[2]]) >> 16, 0, 255));
            d[2 * cx + 1] = static_cast<uint8_t>(
                std::clamp((t.cr[0][mean[0]] + t.cr[1][mean[1]] + t.cr[2][mean[2]]) >> 16, 0, 255));
        }
    }
    return true;
}

bool encodeJpeg(const uint8_t* rgba, int w, int h, std::vector<uint8_t>* out, int qscale) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec || w < 1 || h < 1) return false;
    av::AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    av::AvFramePtr frame(av_frame_alloc());
    av::AvPacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return false;
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, 30};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * std::clamp(qscale, 1, 31);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    frame->width = w;
    frame->height = h;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->quality = ctx->global_quality;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    av::SwsContextPtr sws(sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUVJ420P, SWS_POINT, nullptr,
                                         nullptr, nullptr));
    if (!sws) return false;
    const uint8_t* src[4] = {rgba, nullptr, nullptr, nullptr};
    int srcStride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws.get(), src, srcStride, 0, h, frame->data, frame->linesize);
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0) return false;
    if (avcodec_receive_packet(ctx.get(), packet.get()) < 0) return false;
    out->assign(packet->data, packet->data + packet->size);
    return true;
}

bool decodeJpeg(const std::vector<uint8_t>& jpeg, int* width, int* height, std::vector<uint8_t>* rgba) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec || jpeg.empty()) return false;
    av::AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    av::AvFramePtr frame(av_frame_alloc());
    av::AvPacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet || avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    if (av_new_packet(packet.get(), int(jpeg.size())) < 0) return false;
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0 || avcodec_send_packet(ctx.get(), nullptr) < 0) return false;
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return false;
    const int w = frame->width, h = frame->height;
    rgba->assign(size_t(w) * h * 4, 0);
    Scaler scaler;
    if (!scaler.scale(frame.get(), w, h, rgba->data())) return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace platform::capture
