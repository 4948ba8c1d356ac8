// The screens' configuration colours as the view tree takes them, and the bars' backdrop.
//
// Threading: main thread only (the screens').
#pragma once

#include <mivora/MivoraSDKColor.h>

#include <optional>

#include <memory>

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace mivora::ui {

/// `c` as a view-tree colour; unset stays unset (draws nothing).
inline std::optional<platform::ui::Color> uiColor(const std::optional<MivoraColor>& c) {
    if (!c) return std::nullopt;
    return platform::ui::Color{c->red, c->green, c->blue, c->alpha};
}

/// `c` with its alpha multiplied by `alpha`; unset stays unset.
inline std::optional<platform::ui::Color> uiColor(const std::optional<MivoraColor>& c, double alpha) {
    auto out = uiColor(c);
    if (out) out->alpha *= alpha;
    return out;
}

/// The bars' backdrop: the configuration's background colour at half opacity over the whole of
/// `bar`, following its size; added as `bar`'s first subview and returned.
inline std::shared_ptr<platform::ui::View> addBarBackground(platform::ui::View& bar, const std::optional<MivoraColor>& c) {
    auto background = std::make_shared<platform::ui::View>(bar.bounds());
    background->setName("background");
    background->setBackgroundColor(uiColor(c, 0.5));
    background->setAutoresizingMask(platform::ui::View::kAutoresizingFlexibleWidth | platform::ui::View::kAutoresizingFlexibleHeight);
    bar.addSubview(background);
    return background;
}

}  // namespace mivora::ui
