// korva::render::MergeView: one MV layer. It blends up to four decoded videos (VideoTextures on
// the streams' image queues, video index 0 to 3) onto the canvas picture (the view's input
// texture) with one blend program chosen by the layer's blend mode:
//   0x100 "pMerScreen", 0x200 "pMerOverlay" (no such program: the layer draws nothing, -1),
//   0x300 "pMerDark", 0x400 "pMerMinus", 0x500 "pMerAdd", 0x600 "pMerSimple", others "pCommon".
// Video 0 feeds "uTxtY", "uTxtU", "uTxtV"; video 1's luminance "uTxtY1" is the mask of
// "pMerMinus" and "pMerSimple". The layer draws only once every present video has a picture.
//
// Codes (byte positions):
//   0x1000007A add a video: 28-31 blend mode, 32-35 video index, 40-55
//     std::shared_ptr<Wk::common::ImageQue>. The first record's mode becomes the layer's for
//     life; a record of another mode is given back unconsumed with 2 (for another layer).
//   0x10000082 stop: 32-35 finished flag. Drains every video; non-zero discards the view.
// Other codes answer 2.
//
// PProcess<MergeView, false> is the MV layer pass around one embedded MergeView with id 0.
//
// Threading: render thread only; the queues' producers run on decoder threads.
#pragma once

#include <cstdint>
#include <memory>

#include "render/texture/VideoTexture.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace korva::render {

/// Byte positions of a 0x1000007A record.
namespace MergeField {
inline constexpr size_t kMode = 28;
inline constexpr size_t kVideoIndex = 32;
inline constexpr size_t kQueue = 40;
inline constexpr size_t kFinished = 32;  ///< of 0x10000082
}  // namespace MergeField

class MergeView : public View3D {
public:
    static constexpr int kMaxVideos = 4;

    explicit MergeView(uint32_t id);
    /// Drains every video, then destroys it.
    ~MergeView() override;

    /// 8 without video 0 (or without an input picture); -1 without a program or while a present
    /// video has no picture yet; 0 when drawn.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    /// The program name of a blend mode.
    static const char* programName(uint32_t mode);

    uint32_t blendMode() const { return mode_; }
    VideoTexture* video(int index) const { return index >= 0 && index < kMaxVideos ? videos_[index].get() : nullptr; }
    ShaderProgram* program() const { return program_; }

private:
    uint32_t mode_ = 0;
    bool programChosen_ = false;
    std::unique_ptr<VideoTexture> videos_[kMaxVideos];
};

/// An MV layer: one embedded MergeView with id 0; its chain target is cleared before drawing.
template <>
class PProcess<MergeView, false> : public EmbeddedViewProcess<MergeView> {
public:
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& out, int64_t now) override {
        return chainInto(true, texture, width, height, out, now);
    }
};

}  // namespace korva::render
