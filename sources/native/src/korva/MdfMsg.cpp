/*
 * Builds and checks the raw message blocks, and closes the archive gate at process exit so that
 * serialisation does not run into Boost's destroyed singletons.
 */
#include "korva/MdfMsg.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/Log.h"
#include "korva/MdfArchive.h"

namespace korva {

uint64_t MdfTypeId(const char* typeName) { return std::hash<std::string>{}(std::string(typeName)); }

char* MdfAllocBlock(const std::string& body, uint32_t& length) {
    const size_t total = kMdfHeaderSize + body.size() + 1;
    // The header stores the length in 32 bits, so a larger total would be cut short.
    if (total > UINT32_MAX) return nullptr;
    char* block = static_cast<char*>(std::malloc(total));
    if (!block) return nullptr;
    // Only the header needs clearing; the body and its NUL overwrite the rest.
    std::memset(block, 0, kMdfHeaderSize);
    std::memcpy(block + kMdfHeaderSize, body.data(), body.size());
    block[total - 1] = '\0';
    length = static_cast<uint32_t>(total);
    MdfHeader(block).buffer = block;
    MdfHeader(block).length = length;
    return block;
}

char* MdfAllocHeaderOnly() {
    char* block = static_cast<char*>(std::calloc(1, kMdfHeaderSize));
    if (!block) return nullptr;
    MdfHeader(block).buffer = block;
    MdfHeader(block).length = kMdfHeaderSize;
    return block;
}

bool MdfBodyText(const MdfMsg& msg, std::string& out) {
    if (!msg.buffer || msg.length <= kMdfHeaderSize) return false;
    const char* body = msg.buffer + kMdfHeaderSize;
    const size_t room = msg.length - kMdfHeaderSize;
    const size_t n = strnlen(body, room);
    // strnlen returns the full room when it finds no NUL. In a block of length 60 the room is 4:
    // "abc" plus its NUL gives 3 and passes, four letters give 4 and fail.
    if (n == room) return false;  // no terminating NUL inside the block
    out.assign(body, n);
    return true;
}

namespace {

constexpr auto kExitPatience = std::chrono::seconds(5);

// Waits, for a while, for the message bodies being written or read on other threads.
void closeArchiveGate() {
    const int left = MdfArchiveGate::close(kExitPatience);
    if (left > 0) {
        WK_LOGW("exit: message bodies still being written or read on %d thread(s) after %d s; the exit goes on "
                "without them\n",
                left, int(kExitPatience.count()));
    }
}

}  // namespace

// The constant result lets callers run this as the initialiser of a function-local static, once
// per message type in each direction.
bool MdfArchiveUse::closeAtExit() {
    std::atexit(closeArchiveGate);
    return true;
}

}  // namespace korva
