// Paths that are not plain local files, for the entry points that open a caller's file: each of
// them must be refused at once with the entry point's own code, never block or read elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mivora::test {

struct HostileInput {
    std::string name;  ///< for SCOPED_TRACE
    std::string path;
};

/// Makes a FIFO nobody writes to at `path` (throws std::runtime_error when it cannot).
void makeFifo(const std::filesystem::path& path);

/// Media paths made in `dir`: "fifo" (a FIFO named fifo.mp4), "listening url"
/// ("tcp://127.0.0.1:0?listen=1", which libavformat would serve and wait on) and "hls playlist"
/// (playlist.mp4: an HLS playlist whose one segment, an MPEG-TS H.264 clip beside it, would be
/// reported as the file's streams).
std::vector<HostileInput> hostileMediaPaths(const std::filesystem::path& dir);

/// Runs `fn` on a thread of its own and waits up to `limit` for its result. nullopt when it has
/// not returned by then: the thread is left behind (blocked) and the caller fails the test.
template <class R>
std::optional<R> resultWithin(std::chrono::milliseconds limit, std::function<R()> fn) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    std::thread([state, fn = std::move(fn)] {
        R r = fn();
        std::lock_guard lock(state->m);
        state->result = std::move(r);
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    state->cv.wait_for(lock, limit, [&] { return state->result.has_value(); });
    return state->result;
}

/// How long a refusal may take in the tests: generous against a loaded machine, yet a blocked
/// open (which waits for ever) is caught.
inline constexpr std::chrono::milliseconds kRefusalLimit{5000};

}  // namespace mivora::test
