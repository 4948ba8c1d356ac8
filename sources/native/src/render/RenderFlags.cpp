/*
 * Keeps two independent switches as relaxed atomics: a reader on any thread gets a whole value,
 * but no ordering of other data.
 */
#include "render/RenderFlags.h"

#include <atomic>
#include <cstring>

namespace korva::render {

namespace {
std::atomic<bool> gRealTime{true};
std::atomic<bool> gAdreno200{false};
}  // namespace

bool realTimeOutput() {
    return gRealTime.load(std::memory_order_relaxed);
}

void setRealTimeOutput(bool on) {
    gRealTime.store(on, std::memory_order_relaxed);
}

bool adreno200Quirk() {
    return gAdreno200.load(std::memory_order_relaxed);
}

void setAdreno200Quirk(bool on) {
    gAdreno200.store(on, std::memory_order_relaxed);
}

// The whole string must match, so a longer name that merely starts the same returns false.
bool noteRenderer(const char* renderer) {
    if (!renderer || std::strcmp(renderer, "Adreno (TM) 200") != 0) return false;
    setAdreno200Quirk(true);
    return true;
}

}  // namespace korva::render
