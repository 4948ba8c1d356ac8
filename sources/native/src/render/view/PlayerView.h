// korva::render::PlayerView: a decoded video played as a sprite. Each frame the video pass (a
// PAdaptView on the stream's image queue) renders the current picture at the view's size, an
// optional filter pass (an EffectView) colours it, and the result is drawn with alpha at the
// view's place. The view is finished (discarded) when its video pass ends.
//
// Codes: 0x00010041, 0x00010045, 0x00010047 and 0x00010049 go to the video pass (PAdaptView.h);
// 0x00010037 creates the filter pass when absent and hands it the filter description (0); other
// codes answer 2.
//
// Threading: render thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "render/view/EffectView.h"
#include "render/view/PAdaptView.h"
#include "render/view/View3D.h"

namespace korva::render {

class PlayerView : public View3D {
public:
    explicit PlayerView(uint32_t id);
    /// Deletes both passes.
    ~PlayerView() override;

    /// Fetches "pSpirit" and lays the passes out again at the new size.
    void onLayout() override;
    /// -1 while the video pass has nothing to show (8 or a negative result), else 0.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    PProcess<PAdaptView, true>& videoPass() { return *video_; }
    PProcess<EffectView, false>* filterPass() { return filter_.get(); }

private:
    std::unique_ptr<PProcess<PAdaptView, true>> video_;
    std::unique_ptr<PProcess<EffectView, false>> filter_;
};

}  // namespace korva::render
