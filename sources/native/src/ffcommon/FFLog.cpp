/*
 * Passes libav error text and log routing on to the platform layer, and formats the failure line,
 * printing a null step as empty.
 */
#include "ffcommon/FFLog.h"

#include "platform/av/AvLog.h"
#include "platform/av/MediaInput.h"

namespace Wk::ffcommon {

std::string AvErrorText(int rv) { return platform::av::AvErrorText(rv); }

void LogAvFailure(const char* file, int line, int rv, const char* what) {
    Wk::common::LogWriteAt(kWkLogError, file, line, "rv %d ,%s : %s\n", rv, what ? what : "", AvErrorText(rv).c_str());
}

void InstallLogForwarding() { platform::av::InstallLogForwarding(); }

}  // namespace Wk::ffcommon
