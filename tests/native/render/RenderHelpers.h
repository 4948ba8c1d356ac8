// Test helpers shared by the view tests: an off-screen target to draw views into, records of the
// video codes, and log capture.
#pragma once

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "common/PktQue.h"
#include "render/RenderOperation.h"
#include "render/texture/RenderTarget.h"
#include "render/view/PAdaptView.h"
#include "render/view/RecordFields.h"
#include "render/view/View3D.h"
#include "support/LogCapture.h"

namespace render_test {

/// A black off-screen target of width x height.
class Surface {
public:
    Surface(int width, int height) : width_(width), height_(height) {
        target_.setClearColor(0x000000);
        target_.init(uint32_t(width), uint32_t(height));
    }
    /// Clears, renders `view` at the target's size and time `now`, reads the picture back
    /// (bottom row first). The view's result goes to `result` when given.
    std::vector<uint8_t> draw(korva::render::View3D& view, int64_t now, int32_t* result = nullptr) {
        target_.bind(true);
        const int32_t r = view.render(width_, height_, now);
        if (result) *result = r;
        std::vector<uint8_t> px = readAll(width_, height_);
        target_.unbind();
        return px;
    }
    /// Pixel (x, y) of a read-back, y counted from the top of the picture.
    const uint8_t* at(const std::vector<uint8_t>& px, int x, int yFromTop) const {
        return &px[(size_t(height_ - 1 - yFromTop) * size_t(width_) + size_t(x)) * 4];
    }
    korva::render::RenderTarget& target() { return target_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    korva::render::RenderTarget target_;
};

/// True when every pixel of the read-back is black (the clear colour): nothing was drawn.
inline bool allBlack(const std::vector<uint8_t>& px) {
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] != 0 || px[i + 1] != 0 || px[i + 2] != 0) return false;
    return true;
}

/// A 0x00010041 record for `queue`.
inline korva::render::RenderOperationPtr videoSource(std::shared_ptr<Wk::common::ImageQue> queue, int32_t fitMode = 0,
                                                     int64_t previewStart = 0,
                                                     std::function<void(bool)> finished = {}) {
    using namespace korva::render;
    RenderOperationPtr r = RenderOperation::create(ViewOp::kVideoSource);
    r->emplace<std::shared_ptr<Wk::common::ImageQue>>(VideoSourceField::kQueue, std::move(queue));
    if (finished) r->emplace<std::function<void(bool)>>(VideoSourceField::kFinished, std::move(finished));
    r->set<int64_t>(VideoSourceField::kPreviewStart, previewStart);
    r->set<int32_t>(VideoSourceField::kFitMode, fitMode);
    return r;
}

/// A record of `code` with one 32-bit argument at byte 28.
template <class T>
korva::render::RenderOperationPtr withArg(uint32_t code, T value) {
    korva::render::RenderOperationPtr r = korva::render::RenderOperation::create(code);
    r->set<T>(28, value);
    return r;
}

/// The kit's log lines written while `fn` runs.
inline std::string captureLog(const std::function<void()>& fn) {
    mivora_test::LogCapture capture;
    fn();
    return capture.text();
}

}  // namespace render_test
