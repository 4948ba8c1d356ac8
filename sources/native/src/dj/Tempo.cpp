/*
 * Changes the tempo of mono 16-bit sound at 44100 Hz by running it through an FFmpeg filter graph.
 * setTempo builds the graph and primes it with silence; process then moves list elements in with
 * feed and gathers output with fetch until out_ holds a full block. Output is fetched before input
 * is fed, so what the graph already finished goes out first. filled_ carries the fill level
 * between passes, and without a graph the list is left alone.
 */
#include "dj/Tempo.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Log.h"
#include "ffcommon/FFLog.h"
#include "platform/base/NumberText.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace Wk::dj {

namespace {
// Shared by all units of the process. Relaxed order is enough because the number guards no other
// data.
std::atomic<uint64_t> graphsBegun{0};

void LogAv(int rv, const char* step) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rv, text, sizeof text);
    WK_LOG("rv %d ,%s : %s\n", rv, step, text);
}
}  // namespace

Tempo::Tempo(uint32_t level) : level_(level), inFrame_(av_frame_alloc()), outFrame_(av_frame_alloc()) {}

Tempo::~Tempo() {
    releaseGraph();
    WK_LOG("input %d output %d\n", fed_, produced_);
}

uint64_t Tempo::graphsBuilt() { return graphsBegun.load(std::memory_order_relaxed); }

void Tempo::releaseGraph() {
    if (graph_) avfilter_graph_free(&graph_);
    graph_ = nullptr;
    // Both filters belong to the graph and were freed with it, so these pointers must not outlive
    // it.
    src_ = sink_ = nullptr;
}

void Tempo::flush() { releaseGraph(); }

void Tempo::discard(const Wk::common::SoundQue*) {
    filled_ = 0;
    // A new graph for the same tempo holds nothing (a failure keeps the old one, emptied of nothing).
    if (graph_) setTempo(tempo_);
}

int Tempo::setTempo(float factor) {
    // The frames are allocated in the constructor, where a failure cannot be returned; it shows up
    // here instead.
    if (!factorAccepted(factor) || !inFrame_ || !outFrame_) {
        WK_LOG("failed to set tempo %f\n", static_cast<double>(factor));
        return kFactorRefused;
    }
    if (factor == 1.0f) {
        // The filter would only delay the sound and cut its start: it passes unchanged instead.
        releaseGraph();
        filled_ = 0;
        tempo_ = factor;
        return 0;
    }
    // Counts attempts: a build that fails further down is included, while factor 1 has already
    // returned.
    graphsBegun.fetch_add(1, std::memory_order_relaxed);
    // FFmpeg reads the numbers of a graph's text with the C library, in the application's locale.
    const platform::base::ClassicLocaleScope classicNumbers;
    // The new graph is built in local variables, so a failure up to its configuration leaves the
    // one in use untouched.
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* inputs = nullptr;
    const char* failure = nullptr;
    char args[256];
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Both lists must end with the terminator passed to av_opt_set_int_list, which finds their
    // length by searching for it.
    const enum AVSampleFormat fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    const int rates[] = {44100, -1};
    // The loop runs once; break takes each failure to the shared cleanup below it.
    do {
        if (!graph) {
            failure = "Cannot create audio filter graph";
            break;
        }
        // The time base of one microsecond sets the unit in which feed's pts values are read.
        std::snprintf(args, sizeof args, "time_base=1/1000000:sample_rate=44100:sample_fmt=%s:channel_layout=0x%llx",
                      av_get_sample_fmt_name(AV_SAMPLE_FMT_S16), static_cast<unsigned long long>(AV_CH_LAYOUT_MONO));
        if (avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph) < 0) {
            failure = "Cannot create audio buffer source";
            break;
        }
        if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) < 0) {
            failure = "Cannot create audio buffer sink";
            break;
        }
        // The sink is held to S16, mono and 44100 Hz because fetch copies raw bytes into out_ with
        // no conversion of its own.
        if (av_opt_set_int_list(sink, "sample_fmts", fmts, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0) {
            failure = "Cannot set output sample format";
            break;
        }
        char layoutName[64] = {};
        av_channel_layout_describe(&mono, layoutName, sizeof layoutName);
        if (av_opt_set(sink, "ch_layouts", layoutName, AV_OPT_SEARCH_CHILDREN) < 0) {
            failure = "Cannot set output channel layout";
            break;
        }
        if (av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN) < 0) {
            failure = "Cannot set output sample rate";
            break;
        }
        outputs = avfilter_inout_alloc();
        inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            failure = "parser tempo failed";
            break;
        }
        // The names are seen from the chain's ends: the source's output is what feeds the chain's
        // open input, hence "in" in the outputs list, and the reverse for the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // Factor 1.25 becomes atempo=1.250000. With p=0 a last frame that is too short is not
        // padded with zeros.
        const std::string chain =
            "atempo=" + platform::base::FormatFixed(static_cast<double>(factor), 6) + ",asetnsamples=n=1024:p=0";
        if (avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr) < 0) {
            failure = "parser tempo failed";
            break;
        }
        if (avfilter_graph_config(graph, nullptr) < 0) {
            failure = "config tempo failed";
            break;
        }
    } while (false);
    // The parser leaves in these lists whatever it did not link, so they are freed on success as
    // well as on failure.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (failure) {
        WK_LOG("%s\n", failure);
        if (graph) avfilter_graph_free(&graph);
        WK_LOG("failed to set tempo %f\n", static_cast<double>(factor));
        return kGraphRefused;
    }
    // The new graph is complete, so the old one can go. The members must be set before the silence
    // is fed, because feed writes to src_.
    releaseGraph();
    graph_ = graph;
    src_ = src;
    sink_ = sink;
    filled_ = 0;
    tempo_ = factor;
    // The filter's output begins half its window (1024 samples at 44.1 kHz) into its input: that
    // much silence first, so that the output begins with the first sample fed after it.
    Wk::common::SoundElement lead;
    std::vector<int16_t> quiet(kPrimeSamples, 0);
    lead.data[0] = reinterpret_cast<uint8_t*>(quiet.data());
    lead.samples = kPrimeSamples;
    lead.pts = 0;
    if (feed(&lead) < 0) {
        releaseGraph();
        return kGraphRefused;
    }
    // feed counted the silence as an input; taking it back keeps the logged total to real
    // elements.
    --fed_;
    return 0;
}

int Tempo::fetch() {
    for (;;) {
        const int rv = av_buffersink_get_frame(sink_, outFrame_.get());
        // EAGAIN means that the filter needs more input, which is the normal end of a fetch and
        // not a failure.
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
        if (rv < 0) {
            LogAv(rv, "tempo filter");
            return -1;
        }
        const auto n = static_cast<uint32_t>(outFrame_->nb_samples);
        // Checked before the copy, since out_ has room for one block: 500 samples held plus a
        // frame of 1024 would make 1524.
        if (filled_ + n > kApuSamples) {
            WK_LOG("fetch sample error\n");
            av_frame_unref(outFrame_.get());
            return -1;
        }
        std::memcpy(out_.samples() + filled_, outFrame_->data[0], n * 2);
        filled_ += n;
        av_frame_unref(outFrame_.get());
        // Pulling on from a full block would make the next frame fail the size check above.
        if (filled_ == kApuSamples) return 0;  // a further frame waits in the sink
    }
}

int Tempo::feed(const Wk::common::SoundElement* in) {
    AVFrame* f = inFrame_.get();
    // The one input frame is reused. Clearing it drops the earlier buffer and resets the fields,
    // so all of them are set anew.
    av_frame_unref(f);
    f->nb_samples = static_cast<int>(std::min(in->samples, kApuSamples));
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = 44100;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int rv = av_channel_layout_copy(&f->ch_layout, &mono);
    // The buffer's size follows from the sample count, format and layout, which therefore have to
    // be set first.
    if (rv >= 0) rv = av_frame_get_buffer(f, 0);
    if (rv < 0) {
        LogAv(rv, "fill audio frame");
        WK_LOG("failed to fill audio frame\n");
        return -2;
    }
    // The samples are copied, so the graph does not depend on the element's memory once feed
    // returns.
    std::memcpy(f->data[0], in->data[0], static_cast<size_t>(f->nb_samples) * 2);
    f->pts = in->pts;
    rv = av_buffersrc_add_frame_flags(src_, f, 0);
    if (rv < 0) {
        LogAv(rv, "filtergraph");
        WK_LOG("Error while feeding the audio filtergraph\n");
        return -3;
    }
    ++fed_;
    return 0;
}

int Tempo::process(MixedList& mixed, int64_t clock) {
    if (death_ <= clock) return kApuRemove;
    if (!graph_) return kApuNext;  // no graph: the sound passes unchanged
    if (fetch() < 0) {
        WK_LOG("tempo filter error\n");
        return -1;
    }
    // The element points into out_, whose samples stay until a later fetch writes over them; the
    // receiver has to use them before that.
    auto produce = [&] {
        filled_ = 0;
        out_.element.pts = clock;
        out_.element.samples = kApuSamples;
        out_.element.eos = false;
        mixed.push_back(&out_.element);
        ++produced_;
        return kApuProduced;
    };
    if (filled_ == kApuSamples) {
        // Fresh input of this pass goes into the graph rather than being left in the list.
        if (!mixed.empty() && mixed.back()) {
            // The element is popped only after it was fed, so a failure leaves it in the list.
            const int rv = feed(mixed.back());
            if (rv < 0) return rv;
            mixed.pop_back();
        }
        return produce();
    }
    if (mixed.empty()) return kApuNeedInput;
    Wk::common::SoundElement* in = mixed.back();
    if (!in) return level_ < 2 ? kApuRemove : kApuNext;
    if (const int rv = feed(in); rv < 0) return rv;
    mixed.pop_back();
    if (fetch() < 0) {
        WK_LOG("tempo filter error\n");
        return -4;
    }
    // At tempo 2 an input of 1024 samples gives about 512, so a block takes about two inputs. At
    // 0.5 it gives about 2048, and the second block waits for a later pass.
    if (filled_ < kApuSamples) return kApuNeedInput;
    return produce();
}

}  // namespace Wk::dj
