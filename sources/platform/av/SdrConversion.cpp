/*
 * Turns PQ or HLG pictures into BT.709 ones by pushing each through a cached libavfilter graph.
 * convert compares the picture's size, format and colour tags with those the graph was built for
 * and calls build when they differ. build wires a buffer source, a zscale and tonemap chain and a
 * buffer sink, and records that key only on success. After a failure the graph is released, so the
 * next picture starts with a fresh build.
 */
#include "platform/av/SdrConversion.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

#include "platform/base/NumberText.h"

namespace platform::av {

bool IsHdrTransfer(int transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

SdrConversion::~SdrConversion() { release(); }

void SdrConversion::release() {
    // The graph owns both filter contexts, so freeing it ends them too and the pointers are only
    // cleared.
    if (graph_) avfilter_graph_free(&graph_);
    graph_ = nullptr;
    source_ = sink_ = nullptr;
}

bool SdrConversion::build(const AVFrame* f, int dstFormat) {
    release();
    // FFmpeg reads the numbers of a graph's text with the C library, in the application's locale.
    const platform::base::ClassicLocaleScope classicNumbers;
    graph_ = avfilter_graph_alloc();
    if (!graph_) {
        failure_ = "no memory for the filter graph";
        return false;
    }
    // libavfilter's own slice threads (one per core): the conversion runs on the decoder's
    // single output thread, and is the slowest step of the road.
    graph_->nb_threads = 0;
    char args[256];
    // The time base is arbitrary, because convert stamps each picture 0 and restores its real
    // times afterwards.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=1/1", f->width,
                  f->height, f->format);
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* inputs = nullptr;
    bool ok = false;
    // Runs once; a break leaves for the shared cleanup below, so both endpoint lists are freed on
    // success and on failure alike.
    do {
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_) < 0) {
            failure_ = "cannot make the filter graph's source";
            break;
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) <
            0) {
            failure_ = "cannot make the filter graph's sink";
            break;
        }
        outputs = avfilter_inout_alloc();
        inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            failure_ = "no memory for the filter graph";
            break;
        }
        // The names look reversed because they are seen from outside the chain: the source's
        // output feeds the chain's open input "in", and the chain's open output "out" feeds the
        // sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        // The source's description is given whole: zscale must not guess any of it.
        const char* transfer = f->color_trc == AVCOL_TRC_SMPTE2084 ? "smpte2084" : "arib-std-b67";
        // Untagged primaries and matrix are taken as BT.2020, and the same values stand in below
        // when libavutil has no name for a code.
        const char* primaries = f->color_primaries == AVCOL_PRI_UNSPECIFIED
                                    ? "bt2020"
                                    : av_color_primaries_name(static_cast<AVColorPrimaries>(f->color_primaries));
        const char* matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED
                                 ? "bt2020nc"
                                 : av_color_space_name(static_cast<AVColorSpace>(f->colorspace));
        // Anything not tagged full range, unspecified included, is read as limited.
        const char* range = f->color_range == AVCOL_RANGE_JPEG ? "full" : "limited";
        const char* out = av_get_pix_fmt_name(static_cast<AVPixelFormat>(dstFormat));
        char chain[512];
        // A PQ picture with unspecified primaries, matrix and range begins the chain with
        // "zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:rin=limited". Any transfer other than PQ
        // is named as HLG, so callers must pass only pictures for which IsHdrTransfer holds. The
        // float RGB format keeps linear values above 1.0 intact until tonemap compresses them.
        std::snprintf(chain, sizeof chain,
                      "zscale=tin=%s:pin=%s:min=%s:rin=%s:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                      "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=%s",
                      transfer, primaries ? primaries : "bt2020", matrix ? matrix : "bt2020nc", range,
                      out ? out : "yuv420p");
        if (avfilter_graph_parse_ptr(graph_, chain, &inputs, &outputs, nullptr) < 0) {
            failure_ = std::string("the tone-mapping filters (zscale, tonemap) cannot be set up: ") + chain;
            break;
        }
        if (avfilter_graph_config(graph_, nullptr) < 0) {
            failure_ = "the tone-mapping graph cannot be configured";
            break;
        }
        ok = true;
    } while (false);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!ok) {
        release();
        return false;
    }
    width_ = f->width;
    height_ = f->height;
    format_ = f->format;
    dstFormat_ = dstFormat;
    transfer_ = f->color_trc;
    primaries_ = f->color_primaries;
    matrix_ = f->colorspace;
    range_ = f->color_range;
    return true;
}

AvFramePtr SdrConversion::convert(const AVFrame* f, int dstFormat) {
    // Every property written into the graph's text or source arguments is part of this key; a new
    // one added to build must be compared here as well, or a stale graph would be reused.
    if (!graph_ || f->width != width_ || f->height != height_ || f->format != format_ || dstFormat != dstFormat_ ||
        f->color_trc != transfer_ || f->color_primaries != primaries_ || f->colorspace != matrix_ ||
        f->color_range != range_) {
        if (!build(f, dstFormat)) {
            // The flag is shared with the failure path below and is not reset, so a stream of bad
            // pictures logs one line per object while failure_ still follows the latest cause.
            if (!reported_) {
                reported_ = true;
                // Through libav's log, which the kit forwards to its own line (platform/av/AvLog.h).
                av_log(nullptr, AV_LOG_ERROR, "an HDR picture cannot be tone-mapped to BT.709: %s\n", failure_.c_str());
            }
            return nullptr;
        }
    }
    // The clone shares the pixels but has its own properties, so resetting pts leaves the caller's
    // picture unchanged.
    AvFramePtr in(av_frame_clone(f));
    AvFramePtr out(av_frame_alloc());
    if (!in || !out) return nullptr;
    in->pts = 0;
    int rv = av_buffersrc_add_frame_flags(source_, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rv >= 0) rv = av_buffersink_get_frame(sink_, out.get());
    if (rv < 0) {
        failure_ = "the tone-mapping graph failed on a picture";
        if (!reported_) {
            reported_ = true;
            av_log(nullptr, AV_LOG_ERROR, "an HDR picture cannot be tone-mapped to BT.709: %s\n", failure_.c_str());
        }
        release();
        return nullptr;
    }
    // The picture keeps its own times: the graph ran on a time of its own, and a picture without
    // a time stays without one (not stamped 0).
    out->pts = f->pts;
    out->pkt_dts = f->pkt_dts;
    out->best_effort_timestamp = f->best_effort_timestamp;
    out->pkt_duration = f->pkt_duration;
    // These tags state what the end of the chain produced; r=limited there corresponds to
    // AVCOL_RANGE_MPEG.
    out->color_primaries = AVCOL_PRI_BT709;
    out->color_trc = AVCOL_TRC_BT709;
    out->colorspace = AVCOL_SPC_BT709;
    out->color_range = AVCOL_RANGE_MPEG;
    return out;
}

}  // namespace platform::av
