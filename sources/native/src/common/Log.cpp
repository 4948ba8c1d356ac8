#include "common/Log.h"

#include <cstdio>
#include <string>

namespace Wk::common {

void LogWriteV(const char* file, int line, const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int body = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    const int prefix = std::snprintf(nullptr, 0, "%s [%s %d] ", kLogTag, file, line);
    if (body < 0 || prefix < 0) return;
    const size_t total = static_cast<size_t>(prefix) + static_cast<size_t>(body);

    // One buffer with room for a closing newline; the stack one serves short lines.
    char stackBuf[512];
    std::string heapBuf;
    char* out = stackBuf;
    if (total + 2 > sizeof stackBuf) {
        heapBuf.resize(total + 2);
        out = heapBuf.data();
    }
    std::snprintf(out, total + 2, "%s [%s %d] ", kLogTag, file, line);
    std::vsnprintf(out + prefix, total + 2 - static_cast<size_t>(prefix), fmt, args);
    // Some quoted texts carry no newline of their own; a log line always ends with one.
    size_t len = total;
    if (len == 0 || out[len - 1] != '\n') out[len++] = '\n';
    std::fwrite(out, 1, len, stdout);
    std::fflush(stdout);
}

void LogWrite(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogWriteV(file, line, fmt, args);
    va_end(args);
}

}  // namespace Wk::common
