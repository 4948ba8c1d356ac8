// Appending pictures to a recorder from a test as fast as the test can make them.
//
// recorderAppendVideo never waits: when the encoder is behind and its picture queue is full it
// answers -1 and drops the picture. A test that means to record every picture retries until the
// queue has room (the encoder's worker frees a slot), up to a generous deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include <mivora/native/recorder.h>

namespace mivora::test {

inline int AppendVideoWhenRoom(int64_t recorder, int64_t pts, int32_t stride, const uint8_t* pixels,
                               std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int rv = recorderAppendVideo(recorder, pts, stride, pixels);
    while (rv == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        rv = recorderAppendVideo(recorder, pts, stride, pixels);
    }
    return rv;
}

}  // namespace mivora::test
