#include "ffcommon/FFLog.h"

#include "platform/av/AvLog.h"

#include <cstdio>

extern "C" {
#include <libavutil/error.h>
}

namespace Wk::ffcommon {

std::string AvErrorText(int rv) {
    char text[kAvErrorTextSize] = {0};
    if (av_strerror(rv, text, sizeof text) < 0) {
        std::snprintf(text, sizeof text, "Error number %d occurred", rv);
    }
    return text;
}

void LogAvFailure(const char* file, int line, int rv, const char* what) {
    Wk::common::LogWriteAt(kWkLogError, file, line, "rv %d ,%s : %s\n", rv, what ? what : "", AvErrorText(rv).c_str());
}

void InstallLogForwarding() { platform::av::InstallLogForwarding(); }

}  // namespace Wk::ffcommon
