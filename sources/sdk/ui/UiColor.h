// The screens' configuration colours as the view tree takes them.
//
// Threading: main thread only (the screens').
#pragma once

#include <mivora/MivoraSDKColor.h>

#include <optional>

#include "platform/ui/Layer.h"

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

}  // namespace mivora::ui
