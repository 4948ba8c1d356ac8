// HDR pictures brought to the BT.709 SDR every reader of the kit's pictures assumes.
//
// A picture whose transfer is BT.2100 PQ (SMPTE ST 2084) or HLG (ARIB STD-B67), as phones record
// by default, holds code values that mean nothing read as BT.709 (a yellow of (255, 176, 0) shows
// as (253, 254, 0)). SdrConversion runs it through libavfilter as FFmpeg's reference command does:
// zscale to linear light (100 cd/m2 nominal peak), BT.709 primaries, the Hable tone curve
// (tonemap, no desaturation), then the BT.709 transfer and matrix, video range, 4:2:0. What comes
// out is what the kit's outputs are tagged as: BT.709 primaries, transfer and matrix.
//
// Threading: one object per caller thread at a time; the graph is made on the first picture and
// again whenever the size, layout or colour description changes.
#pragma once

#include <string>

#include "platform/av/AvHandles.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace platform::av {

/// True for a transfer (AVColorTransferCharacteristic / H.273 code) of BT.2100 PQ or HLG.
bool IsHdrTransfer(int transfer);

class SdrConversion {
public:
    SdrConversion() = default;
    ~SdrConversion();
    SdrConversion(const SdrConversion&) = delete;
    SdrConversion& operator=(const SdrConversion&) = delete;

    /// The picture tone-mapped to BT.709 SDR as `dstFormat` (an AVPixelFormat of 8-bit 4:2:0,
    /// yuv420p or nv12), video range, with the picture's own times (an unknown one stays
    /// unknown); null when the graph cannot be made or fails (the reason in
    /// failure(), logged once through libav's log as an error line).
    AvFramePtr convert(const AVFrame* picture, int dstFormat);

    const std::string& failure() const { return failure_; }

private:
    bool build(const AVFrame* picture, int dstFormat);
    void release();

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1, dstFormat_ = -1;
    int transfer_ = -1, primaries_ = -1, matrix_ = -1, range_ = -1;
    std::string failure_;
    bool reported_ = false;
};

}  // namespace platform::av
