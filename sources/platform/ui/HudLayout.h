// Closed-form layout of the progress HUD: a panel (the bezel) centred in the HUD, holding a
// column of items between two spacers. It solves this one constraint pattern and is not a general
// constraint engine. The rules, strongest first:
//   999  the bezel keeps `margin` from every HUD edge;
//   998  the bezel's centre is the HUD's centre plus `offset`; items keep their intrinsic size;
//   997  the bezel is at least `minSize`, and square when asked.
// Every item keeps `margin` from the bezel's sides and is centred in x; the spacers are at least
// `margin` high and equal, so they split the spare height. Items follow each other with a
// padding of 4 between visible items (visible: not hidden and of non-zero size) and 0 otherwise;
// hidden items keep their size, only their padding collapses.
//
// When the content does not fit in the HUD, the bezel stops at the HUD's margins and the items
// give way (998 loses to 999): wider items are narrowed to the inner width, and height is taken
// from the items from the bottom up.
//
// A negative or NaN margin, minimum size or HUD size counts as 0; a NaN offset as 0.
//
// Threading: a pure function, callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

struct HudLayoutItem {
    Size size;            ///< intrinsic size
    bool hidden = false;
};

struct HudLayoutInput {
    Size hudSize;
    double margin = 20;
    Size minSize{0, 0};
    Point offset{0, 0};
    bool square = false;
    std::vector<HudLayoutItem> items;  ///< top to bottom, spacers not included
};

/// The constraint joining an item to the one above it. Positions count the top spacer as 0, the
/// items from 1 and the bottom spacer as items.size() + 1.
struct HudPadding {
    size_t upper = 0;
    size_t lower = 0;
    double constant = 0;
    /// "item 2 below item 1: 4"
    std::string describe() const;
};

struct HudLayoutResult {
    Rect bezel;                       ///< in the HUD's coordinates
    std::vector<Rect> items;          ///< in the bezel's coordinates, one per input item
    Rect topSpacer, bottomSpacer;     ///< in the bezel's coordinates
    std::vector<HudPadding> paddings; ///< top to bottom: items.size() + 1 of them
};

HudLayoutResult solveHudLayout(const HudLayoutInput& input);

}  // namespace platform::ui
