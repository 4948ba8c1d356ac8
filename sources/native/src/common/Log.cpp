#include "common/Log.h"

#include <cstdio>
#include <string>

namespace Wk::common {

void LogWriteV(const char* file, int line, const char* fmt, va_list args) {
    char stackBuf[512];
    std::string heapBuf;
    int prefix = std::snprintf(stackBuf, sizeof stackBuf, "%s [%s %d] ", kLogTag, file, line);
    if (prefix < 0) return;
    va_list copy;
    va_copy(copy, args);
    const int body = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (body < 0) return;
    const size_t total = static_cast<size_t>(prefix) + static_cast<size_t>(body);
    char* out = stackBuf;
    if (total + 1 > sizeof stackBuf) {
        heapBuf.resize(total + 1);
        std::snprintf(heapBuf.data(), heapBuf.size(), "%s [%s %d] ", kLogTag, file, line);
        out = heapBuf.data();
    }
    std::vsnprintf(out + prefix, total + 1 - static_cast<size_t>(prefix), fmt, args);
    std::fwrite(out, 1, total, stdout);
    std::fflush(stdout);
}

void LogWrite(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogWriteV(file, line, fmt, args);
    va_end(args);
}

}  // namespace Wk::common
