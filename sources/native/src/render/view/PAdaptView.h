// korva::render::PAdaptView: decoded video from a shared image queue drawn through a
// VideoTexture, fitted into the view (fit mode 0 crops to fill the view at the crop offset, any
// other mode shows the whole picture). The video pass of the player view is a PAdaptView.
//
// Codes:
//   0x00010041 video source: bytes 32-47 std::shared_ptr<Wk::common::ImageQue>; bytes 48-79 the
//     finished callback (std::function<void(bool)>, see VideoTexture.h); bytes 96-103 int64
//     preview-start time; bytes 104-107 fit mode. Replaces the texture (the old one is
//     destroyed, calling its callback).
//   0x00010045 stop: bytes 28-31 finished flag. Drains the queue; non-zero discards the view.
//   0x00010047 fit mode (bytes 28-31); 0x00010049 crop offset (float, clamped to 0..1).
// Other codes answer 2.
//
// The view is finished (discarded) when its stream ends; the last picture is still drawn in that
// frame. Formats without a program (VideoProgramSet.h) are refused: logged, nothing drawn, -1.
//
// Threading: render thread only; the queue's producer runs on a decoder thread.
#pragma once

#include <cstdint>
#include <memory>

#include "render/texture/VideoTexture.h"
#include "render/view/Process.h"
#include "render/view/VideoProgramSet.h"
#include "render/view/View3D.h"

namespace korva::render {

/// Byte positions of a 0x00010041 record.
namespace VideoSourceField {
inline constexpr size_t kQueue = 32;
inline constexpr size_t kFinished = 48;
inline constexpr size_t kPreviewStart = 96;
inline constexpr size_t kFitMode = 104;
}  // namespace VideoSourceField

class PAdaptView : public View3D {
public:
    explicit PAdaptView(uint32_t id);
    ~PAdaptView() override;

    /// Fit mode 0: crop to fill at the crop offset; otherwise fit inside. False without a texture
    /// or a size.
    bool updateTextureMatrix() override;
    /// 8 without a texture; -1 for a format no program draws or while nothing was uploaded;
    /// otherwise refreshes the texture (its end discards the view) and draws; 0.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    int32_t fitMode() const { return fitMode_; }
    float cropOffset() const { return cropOffset_; }
    VideoTexture* texture() const { return texture_.get(); }
    ShaderProgram* program() const { return program_; }

private:
    int32_t fitMode_ = 0;
    float cropOffset_ = 0.5f;
    std::unique_ptr<VideoTexture> texture_;
    VideoProgramSet programs_;
};

/// The player view's video pass: one embedded PAdaptView with id 0, rendering its chain target
/// with clearing.
template <>
class PProcess<PAdaptView, true> : public EmbeddedViewProcess<PAdaptView> {
public:
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& out, int64_t now) override {
        return chainInto(true, texture, width, height, out, now);
    }
};

}  // namespace korva::render
