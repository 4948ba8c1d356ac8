/*
 * Measures an opened file by seeking to its end, then rewinds and reads it in one call into a heap
 * buffer.
 */
#include "sdk/record/LoadDataBuffer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/file/UserFile.h"

unsigned char* LoadDataBuffer(const char* path, int& size) {
    size = 0;
    std::FILE* f = platform::file::OpenRegularFile(path, "rb");
    if (!f) return nullptr;
    unsigned char* buffer = nullptr;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // A failed seek leaves the length at -1, and the upper bound keeps the later int cast exact.
    if (length > 0 && length <= INT_MAX && std::fseek(f, 0, SEEK_SET) == 0) {
        buffer = static_cast<unsigned char*>(std::malloc(size_t(length)));
        if (buffer && std::fread(buffer, 1, size_t(length), f) != size_t(length)) {
            std::free(buffer);
            buffer = nullptr;
        }
    }
    std::fclose(f);
    if (buffer) size = int(length);
    return buffer;
}
