// Stands in for the platform's main screen: its scale factor (pixels per point) and its bounds
// in points (the screens lay themselves out by them).
//
// Threading: the scale and the size are process-wide values, read and set from any thread.
#pragma once

#include "platform/ui/Geometry.h"

namespace platform::ui {

/// The main screen's scale: 1.0 unless set.
double mainScreenScale();
/// Sets the main screen's scale (tests and hosts that render for a denser screen). A value that
/// is not finite and positive is ignored.
void setMainScreenScale(double scale);
/// (0, 0, width, height) in points: 375 x 667 unless set.
Rect mainScreenBounds();
/// Sets the main screen's size in points; sides that are not finite and positive are ignored.
void setMainScreenSize(Size size);

}  // namespace platform::ui
