// Stands in for the platform's main screen, of which the kit reads only the scale factor (pixels
// per point).
//
// Threading: the scale is one process-wide value, read and set atomically from any thread.
#pragma once

namespace platform::ui {

/// The main screen's scale: 1.0 unless set.
double mainScreenScale();
/// Sets the main screen's scale (tests and hosts that render for a denser screen). A value that
/// is not finite and positive is ignored.
void setMainScreenScale(double scale);

}  // namespace platform::ui
