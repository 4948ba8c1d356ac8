// Stands in for the platform's current device: the system version string the screens read to
// choose between behaviours of older and newer systems.
//
// Threading: a process-wide value, read and set from any thread.
#pragma once

#include <string>

namespace platform::ui {

/// The device's system version ("12.4" unless set), dotted decimal as the platform reports it.
std::string systemVersion();
/// Sets the version the device reports (tests and hosts that imitate an older system).
void setSystemVersion(std::string version);

}  // namespace platform::ui
