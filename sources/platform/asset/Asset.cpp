#include "platform/asset/Asset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>
#include <thread>

#include "common/Log.h"
#include "platform/asset/AssetStreams.h"
#include "platform/av/MediaInput.h"

namespace platform::asset {
namespace {

using InputPtr = platform::av::MediaInputPtr;
using platform::av::OpenMediaInputWithInfo;

}  // namespace

int clockwiseRotation(const AVStream* st) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(ccw)) return 0;
    int cw = static_cast<int>(std::lround(-ccw)) % 360;
    if (cw < 0) cw += 360;
    return (cw + 45) / 90 * 90 % 360;
}

namespace {

double seconds(int64_t ts, AVRational tb) { return ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(tb); }

}  // namespace

std::optional<AssetInfo> probe(const std::string& path) {
    InputPtr in = OpenMediaInputWithInfo(path);
    if (!in) return std::nullopt;
    return describe(*in);
}

AssetInfo describe(const AVFormatContext& input) {
    const AVFormatContext* in = &input;
    AssetInfo info;
    if (in->duration != AV_NOPTS_VALUE && in->duration > 0) info.duration = in->duration / double(AV_TIME_BASE);
    if (in->iformat && in->iformat->name) info.formatName = in->iformat->name;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) info.metadata[tag->key] = tag->value;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        Track t;
        t.index = static_cast<int>(i);
        t.codecName = avcodec_get_name(par->codec_id);
        t.start = st->start_time == AV_NOPTS_VALUE ? 0.0 : std::max(0.0, seconds(st->start_time, st->time_base));
        t.duration = st->duration != AV_NOPTS_VALUE && st->duration > 0 ? seconds(st->duration, st->time_base)
                                                                        : info.duration;
        t.estimatedDataRate = static_cast<double>(par->bit_rate);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            t.naturalWidth = par->width;
            t.naturalHeight = par->height;
            t.rotation = clockwiseRotation(st);
            AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            t.nominalFrameRate = r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
            info.videoTracks.push_back(t);
        } else {
            info.audioTracks.push_back(t);
        }
    }
    // The track every road reads of each kind leads its list.
    const auto lead = [in](std::vector<Track>& tracks, AVMediaType type) {
        const int chosen = platform::av::ChooseMediaStream(*in, type);
        const auto it = std::find_if(tracks.begin(), tracks.end(), [chosen](const Track& t) { return t.index == chosen; });
        if (it != tracks.end()) std::rotate(tracks.begin(), it, it + 1);
    };
    lead(info.videoTracks, AVMEDIA_TYPE_VIDEO);
    lead(info.audioTracks, AVMEDIA_TYPE_AUDIO);
    return info;
}

float estimatedKeyframeInterval(const std::string& path, int maxSamples) {
    InputPtr in = OpenMediaInputWithInfo(path);
    if (!in) {
        WK_LOG("Error:%s", "cannot open the asset for reading");
        return 0;
    }
    int video = platform::av::ChooseMediaStream(*in, AVMEDIA_TYPE_VIDEO);
    if (video < 0) return 0;
    AVPacket* pkt = av_packet_alloc();
    int frames = 0, keys = 0;
    while (frames < maxSamples && av_read_frame(in.get(), pkt) >= 0) {
        if (pkt->stream_index == video && pkt->size > 0) {
            ++frames;
            if (pkt->flags & AV_PKT_FLAG_KEY) ++keys;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // No key frame among the samples read: no interval can be given.
    if (keys == 0) return 0;
    return static_cast<float>(frames) / static_cast<float>(keys);
}

// ----- Export -----

namespace {
std::atomic<double> gPacing{0.0};

// ISO base media boxes, just enough to shorten a finished file's video edit in place.
struct Box {
    std::string type;
    int64_t body = 0;  ///< where its content starts
    int64_t end = 0;   ///< where the next box starts
};

uint64_t ReadBig(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

void WriteBig(unsigned char* p, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
}

class BoxFile {
public:
    explicit BoxFile(const std::string& path) : f_(std::fopen(path.c_str(), "r+b")) {}
    ~BoxFile() {
        if (f_) std::fclose(f_);
    }
    BoxFile(const BoxFile&) = delete;
    BoxFile& operator=(const BoxFile&) = delete;
    bool ok() const { return f_ != nullptr; }

    bool read(int64_t at, unsigned char* to, size_t n) {
        return std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0 && std::fread(to, 1, n, f_) == n;
    }
    bool write(int64_t at, const unsigned char* from, size_t n) {
        return std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(from, 1, n, f_) == n;
    }
    /// The boxes directly inside [from, to).
    std::vector<Box> children(int64_t from, int64_t to) {
        std::vector<Box> boxes;
        while (from + 8 <= to) {
            unsigned char h[16];
            if (!read(from, h, 8)) break;
            uint64_t size = ReadBig(h, 4);
            int64_t header = 8;
            if (size == 1) {
                if (!read(from + 8, h + 8, 8)) break;
                size = ReadBig(h + 8, 8);
                header = 16;
            } else if (size == 0) {
                size = static_cast<uint64_t>(to - from);
            }
            if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(to - from)) break;
            boxes.push_back({std::string(reinterpret_cast<const char*>(h + 4), 4), from + header,
                             from + static_cast<int64_t>(size)});
            from += static_cast<int64_t>(size);
        }
        return boxes;
    }
    std::optional<Box> child(const Box& parent, const char* type) {
        for (const Box& b : children(parent.body, parent.end))
            if (b.type == type) return b;
        return std::nullopt;
    }
    /// Closes the file; false when a buffered write failed.
    bool close() {
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        return closed;
    }

private:
    std::FILE* f_;
};

// A full box's duration field: where it lies and how wide it is, after version and flags and
// `skip32` / `skip64` bytes for versions 0 / 1.
struct Field {
    int64_t at = 0;
    int bytes = 0;
};

std::optional<Field> DurationField(BoxFile& file, const Box& box, int skip32, int skip64) {
    unsigned char version = 0;
    if (!file.read(box.body, &version, 1)) return std::nullopt;
    const Field f{box.body + 4 + (version == 1 ? skip64 : skip32), version == 1 ? 8 : 4};
    if (f.at + f.bytes > box.end) return std::nullopt;
    return f;
}

// Makes the video track of a finished MP4 end `seconds` after the start of its edit: the last
// edit that maps media is shortened to that (never lengthened), the track's and the movie's
// durations follow. Empty on success, else why not.
std::string EndVideoEdit(const std::string& path, double seconds) {
    BoxFile file(path);
    if (!file.ok()) return std::strerror(errno);
    std::error_code ec;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) return ec.message();
    std::optional<Box> moov;
    for (const Box& b : file.children(0, size))
        if (b.type == "moov") moov = b;
    if (!moov) return "its index cannot be read back";
    const auto mvhd = file.child(*moov, "mvhd");
    if (!mvhd) return "its index cannot be read back";
    unsigned char buf[8];
    const auto movieDuration = DurationField(file, *mvhd, 12, 20);
    if (!movieDuration || !file.read(movieDuration->at - 4, buf, 4)) return "its index cannot be read back";
    const uint64_t timescale = ReadBig(buf, 4);
    if (timescale == 0) return "its index cannot be read back";
    const auto wanted = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * double(timescale)));

    uint64_t longest = 0;  // the longest track after the change
    bool changed = false;
    for (const Box& trak : file.children(moov->body, moov->end)) {
        if (trak.type != "trak") continue;
        const auto tkhd = file.child(trak, "tkhd");
        const auto tkhdDuration = tkhd ? DurationField(file, *tkhd, 16, 24) : std::nullopt;
        if (!tkhdDuration || !file.read(tkhdDuration->at, buf, tkhdDuration->bytes))
            return "its index cannot be read back";
        uint64_t trackDuration = ReadBig(buf, tkhdDuration->bytes);
        const auto mdia = file.child(trak, "mdia");
        const auto hdlr = mdia ? file.child(*mdia, "hdlr") : std::nullopt;
        const auto edts = file.child(trak, "edts");
        const auto elst = edts ? file.child(*edts, "elst") : std::nullopt;
        if (hdlr && elst && !changed && file.read(hdlr->body + 8, buf, 4) && std::memcmp(buf, "vide", 4) == 0) {
            unsigned char head[8];
            if (!file.read(elst->body, head, 8)) return "its edit list cannot be read back";
            const int width = head[0] == 1 ? 8 : 4;
            const uint64_t count = ReadBig(head + 4, 4);
            const int64_t entry = 2 * width + 4;
            if (elst->body + 8 + int64_t(count) * entry > elst->end) return "its edit list cannot be read back";
            // Edits before the last one that maps media keep their length.
            uint64_t before = 0, last = count;
            for (uint64_t i = 0; i < count; ++i) {
                unsigned char e[16];
                if (!file.read(elst->body + 8 + int64_t(i) * entry, e, size_t(2 * width)))
                    return "its edit list cannot be read back";
                const uint64_t mediaTime = ReadBig(e + width, width);
                const bool empty = width == 8 ? mediaTime == UINT64_MAX : mediaTime == UINT32_MAX;
                if (!empty) last = i;
            }
            if (last == count) break;
            uint64_t total = 0;
            for (uint64_t i = 0; i < count; ++i) {
                const int64_t at = elst->body + 8 + int64_t(i) * entry;
                if (!file.read(at, buf, size_t(width))) return "its edit list cannot be read back";
                uint64_t d = ReadBig(buf, width);
                if (i < last) before += d;
                if (i == last && before + d > wanted) {
                    d = wanted > before ? wanted - before : 0;
                    WriteBig(buf, width, d);
                    if (!file.write(at, buf, size_t(width))) return std::strerror(errno);
                }
                if (i <= last) total += d;
            }
            trackDuration = std::min(trackDuration, total);
            WriteBig(buf, tkhdDuration->bytes, trackDuration);
            if (!file.write(tkhdDuration->at, buf, tkhdDuration->bytes)) return std::strerror(errno);
            changed = true;
        }
        longest = std::max(longest, trackDuration);
    }
    if (!changed) {
        // Nothing to shorten: every picture still decodes, those past the end show too.
        WK_LOGW("export: %s has no video edit to end at %.3f s; its last pictures lie past the range\n",
                path.c_str(), seconds);
        return {};
    }
    WriteBig(buf, movieDuration->bytes, longest);
    if (!file.write(movieDuration->at, buf, movieDuration->bytes)) return std::strerror(errno);
    if (!file.close()) return std::strerror(errno);
    return {};
}

}  // namespace

struct ExportSession::State {
    Options options;
    std::atomic<float> progress{0};
    std::atomic<ExportStatus> status{ExportStatus::kWaiting};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> createdOutput{false};
    InputPtr input;  ///< opened by the caller; taken by run()
    std::mutex mutex;
    std::string reason;  ///< why the export failed; under `mutex`
    std::condition_variable cv;
    std::thread thread;

    int32_t run();
    /// Records why the run fails and gives `code` back.
    int32_t fail(int32_t code, std::string why) {
        std::lock_guard lock(mutex);
        reason = std::move(why);
        return code;
    }
};

void ExportSession::setPacingForTesting(double factor) { gPacing = factor; }

ExportSession::ExportSession(Options options) : ExportSession(std::move(options), nullptr) {}

ExportSession::ExportSession(Options options, platform::av::MediaInputPtr input) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->input = std::move(input);
}

ExportSession::~ExportSession() {
    cancel();
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) {
            state_->thread.detach();
        } else {
            state_->thread.join();
        }
    }
}

float ExportSession::progress() const { return state_->progress.load(); }
ExportStatus ExportSession::status() const { return state_->status.load(); }

std::string ExportSession::failureReason() const {
    std::lock_guard lock(state_->mutex);
    return state_->reason;
}

void ExportSession::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->cv.notify_all();
}

void ExportSession::exportAsynchronously(Completion done) {
    std::lock_guard lock(state_->mutex);
    if (state_->thread.joinable() || state_->status != ExportStatus::kWaiting) return;
    state_->status = ExportStatus::kExporting;
    state_->thread = std::thread([state = state_, done = std::move(done)] {
        pthread_setname_np(pthread_self(), "com.mivora.expo");
        int32_t code = state->run();
        ExportStatus status = state->cancelled ? ExportStatus::kCancelled
                              : code == 0      ? ExportStatus::kCompleted
                                               : ExportStatus::kFailed;
        // Only a file this export began is taken away again.
        if (status != ExportStatus::kCompleted && state->createdOutput) std::remove(state->options.outputPath.c_str());
        if (status == ExportStatus::kCompleted) state->progress = 1.0f;
        state->status = status;
        if (done) done(status, status == ExportStatus::kFailed ? code : 0);
    });
}

int32_t ExportSession::State::run() {
    const Options& o = options;
    InputPtr in = input ? std::move(input) : OpenMediaInputWithInfo(o.inputPath);
    if (!in) return fail(kExportCannotReadInput, o.inputPath + " cannot be read as media");
    // The tracks every road reads: the default one of each kind, else the first.
    int vIn = o.video ? platform::av::ChooseMediaStream(*in, AVMEDIA_TYPE_VIDEO) : -1;
    int aIn = o.audio ? platform::av::ChooseMediaStream(*in, AVMEDIA_TYPE_AUDIO) : -1;
    if (vIn < 0 && aIn < 0) return fail(kExportCannotReadInput, o.inputPath + " has no track to copy");
    const double start = o.startMs / 1000.0;
    double end = (o.startMs + o.durationMs) / 1000.0;
    const double fileDuration = in->duration > 0 ? in->duration / double(AV_TIME_BASE) : 0.0;
    if (o.startMs < 0 || o.durationMs <= 0 || (fileDuration > 0 && start >= fileDuration))
        return fail(kExportInvalidRange, "the range lies outside " + o.inputPath);
    if (fileDuration > 0) end = std::min(end, fileDuration);
    // A file cut short behind a whole index reads as if it simply ended: a range that runs past
    // the end of its data is refused before anything is written.
    if (const auto dataEnd = platform::av::SampleDataEnd(*in); dataEnd && *dataEnd < end) {
        char text[160];
        std::snprintf(text, sizeof text, ": its media data ends at %.2f s, before the end of the range at %.2f s",
                      *dataEnd, end);
        return fail(kExportFailed, o.inputPath + text);
    }

    // A track the MP4 cannot hold as it is (PCM sound, say) is refused before anything is written.
    for (const int index : {vIn, aIn}) {
        if (index < 0) continue;
        const AVCodecID id = in->streams[index]->codecpar->codec_id;
        if (!platform::av::Mp4CarriesCodec(avcodec_get_name(id)))
            return fail(kExportFailed, o.inputPath + ": its " + avcodec_get_name(id) +
                                           (index == vIn ? " pictures" : " sound") +
                                           " cannot be copied into an MP4 unchanged");
    }

    std::remove(o.outputPath.c_str());
    AVFormatContext* outRaw = nullptr;
    if (const int rv = avformat_alloc_output_context2(&outRaw, nullptr, "mp4", o.outputPath.c_str()); rv < 0 || !outRaw)
        return fail(kExportCannotWrite, platform::av::AvErrorText(rv < 0 ? rv : AVERROR(ENOMEM)));
    struct OutCloser {
        void operator()(AVFormatContext* c) const {
            if (c->pb) avio_closep(&c->pb);
            avformat_free_context(c);
        }
    };
    std::unique_ptr<AVFormatContext, OutCloser> out(outRaw);

    int map[2] = {vIn, aIn};
    int outIndex[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        if (map[k] < 0) continue;
        const AVStream* is = in->streams[map[k]];
        AVStream* os = avformat_new_stream(out.get(), nullptr);
        // Each track keeps its own sample entry ("hvc1" stays "hvc1") and set-up data.
        if (!os || platform::av::CopyStreamParametersForMp4(*os->codecpar, *is->codecpar) < 0)
            return fail(kExportFailed, "the tracks cannot be set up");
        os->time_base = is->time_base;
        size_t size = 0;
        if (const uint8_t* m = av_stream_get_side_data(is, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            if (uint8_t* d = av_stream_new_side_data(os, AV_PKT_DATA_DISPLAYMATRIX, size)) std::memcpy(d, m, size);
        }
        outIndex[k] = os->index;
    }
    if (const int rv = avio_open(&out->pb, o.outputPath.c_str(), AVIO_FLAG_WRITE); rv < 0)
        return fail(kExportCannotWrite, platform::av::AvErrorText(rv));
    createdOutput = true;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    int rc = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (rc < 0) return fail(kExportFailed, platform::av::AvErrorText(rc));

    // From the key frame at or before the start.
    const auto seekToStart = [&] {
        avformat_seek_file(in.get(), -1, INT64_MIN, static_cast<int64_t>(start * AV_TIME_BASE),
                           static_cast<int64_t>(start * AV_TIME_BASE), 0);
    };
    seekToStart();
    // The copy begins with the picture on screen at the start: an edit list cannot begin between
    // two pictures for every reader (some show the first picture at 0 whatever the edit says), so
    // the sound begins there too and keeps its time against the pictures. Read ahead in decoding
    // order until no later picture can show at or before the start.
    int64_t firstTs = o.startMs;
    AVRational firstTb{1, 1000};
    double first = start;
    if (vIn >= 0) {
        AVPacket* scan = av_packet_alloc();
        if (!scan) return fail(kExportFailed, platform::av::AvErrorText(AVERROR(ENOMEM)));
        const AVStream* vs = in->streams[vIn];
        std::optional<int64_t> onScreen;
        const int64_t startTs = av_rescale_q(o.startMs, AVRational{1, 1000}, vs->time_base);
        while (!cancelled && av_read_frame(in.get(), scan) >= 0) {
            if (scan->stream_index != vIn) {
                av_packet_unref(scan);
                continue;
            }
            const int64_t pts = scan->pts != AV_NOPTS_VALUE ? scan->pts : scan->dts;
            const int64_t dts = scan->dts != AV_NOPTS_VALUE ? scan->dts : scan->pts;
            av_packet_unref(scan);
            if (pts != AV_NOPTS_VALUE && pts <= startTs && (!onScreen || pts > *onScreen)) onScreen = pts;
            if (dts == AV_NOPTS_VALUE || dts > startTs) break;
        }
        av_packet_free(&scan);
        if (onScreen) {
            firstTs = *onScreen;
            firstTb = vs->time_base;
            first = seconds(firstTs, firstTb);
        }
        seekToStart();
    }

    AVPacket* pkt = av_packet_alloc();
    bool done[2] = {map[0] < 0, map[1] < 0};
    bool sawKey = false;
    // Pictures at or past the end, held until a picture of the range follows them in decoding
    // order (they may be its references) and then written; dropped when none does.
    std::vector<AVPacket*> held;
    bool wroteBeyondEnd = false;
    struct FreeHeld {
        std::vector<AVPacket*>& held;
        ~FreeHeld() {
            for (AVPacket*& p : held) av_packet_free(&p);
        }
    } freeHeld{held};
    int64_t written = 0;
    int32_t result = 0;
    double readTo = start;  // the media time read so far, for a read error's report
    const auto wallStart = std::chrono::steady_clock::now();
    while (!(done[0] && done[1])) {
        if (cancelled) break;
        int r = av_read_frame(in.get(), pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            char text[96];
            std::snprintf(text, sizeof text, ": a read failed after %.2f s: ", readTo);
            result = fail(kExportFailed, o.inputPath + text + platform::av::AvErrorText(r));
            break;
        }
        int k = pkt->stream_index == map[0] ? 0 : pkt->stream_index == map[1] ? 1 : -1;
        if (k < 0 || done[k]) {
            av_packet_unref(pkt);
            continue;
        }
        const AVStream* is = in->streams[pkt->stream_index];
        const double pts = seconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, is->time_base);
        const double dts = seconds(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, is->time_base);
        readTo = std::max(readTo, dts);
        bool keep;
        if (k == 0) {
            if (dts >= end - 1e-9) {
                // Decoding order: no picture of the range follows.
                done[0] = true;
                keep = false;
            } else if (!sawKey && !(pkt->flags & AV_PKT_FLAG_KEY)) {
                keep = false;
            } else {
                sawKey = true;
                keep = true;
                if (pts >= end - 1e-9) {
                    AVPacket* later = av_packet_clone(pkt);
                    if (!later) {
                        result = fail(kExportFailed, platform::av::AvErrorText(AVERROR(ENOMEM)));
                        break;
                    }
                    held.push_back(later);
                    keep = false;
                }
            }
        } else {
            // From the packet before the one the start lies in: a decoder that overlaps packets
            // (AAC, MP3) needs it to give the start's own sound; the edit list hides it.
            const double length = pkt->duration > 0 ? seconds(pkt->duration, is->time_base) : 0.0;
            keep = (length > 0 ? pts + 2 * length > first + 1e-9 : pts >= first - 1e-9) && pts < end - 1e-9;
            if (pts >= end - 1e-9) done[1] = true;
        }
        if (!keep) {
            av_packet_unref(pkt);
            continue;
        }
        const int64_t offset = av_rescale_q(firstTs, firstTb, is->time_base);
        auto write = [&](AVPacket* p) {
            if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
            if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
            av_packet_rescale_ts(p, is->time_base, out->streams[outIndex[k]]->time_base);
            p->stream_index = outIndex[k];
            p->pos = -1;
            const int rv = av_interleaved_write_frame(out.get(), p);
            if (rv < 0) result = fail(kExportFailed, platform::av::AvErrorText(rv));
            return rv >= 0;
        };
        if (k == 0) {
            // This picture of the range may refer to the held ones: they go first, in order.
            for (AVPacket*& p : held) {
                if (result == 0 && write(p)) {
                    wroteBeyondEnd = true;
                    ++written;
                }
                av_packet_free(&p);
            }
            held.clear();
            if (result != 0) break;
        }
        if (!write(pkt)) break;
        ++written;
        const double reached = std::clamp((pts - start) / std::max(1e-3, end - start), 0.0, 1.0);
        if (reached > progress) progress = static_cast<float>(reached);
        if (double f = gPacing.load(); f > 0) {
            auto due = wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(std::max(0.0, pts - start) * f));
            std::unique_lock lock(mutex);
            cv.wait_until(lock, due, [this] { return cancelled.load(); });
        }
    }
    av_packet_free(&pkt);
    if (cancelled) return 0;
    if (result != 0) return result;
    if (written == 0) return fail(kExportInvalidRange, "nothing of " + o.inputPath + " lies in the range");
    // The file is whole only once its trailer and every buffered byte are written and it is closed.
    if (const int rv = platform::av::FinishMediaOutput(out.get(), true); rv < 0)
        return fail(kExportFailed, platform::av::AvErrorText(rv));
    out.reset();
    // Pictures past the end that the range's pictures refer to are in the file: the video's edit
    // ends with the range, so that they are decoded but never shown.
    if (wroteBeyondEnd) {
        if (std::string why = EndVideoEdit(o.outputPath, end - first); !why.empty())
            return fail(kExportFailed, o.outputPath + ": " + why);
    }
    return 0;
}

}  // namespace platform::asset
