// Stands in for the platform's URL session as the telemetry uses it: one GET, response ignored.
//
// httpGet() blocks the calling thread for at most `timeout` (connect and transfer together) and
// answers the HTTP status, or -1 when no response came (bad URL, refused, offline, timed out).
// It never follows redirects and never retries. Any thread; calls are independent.
//
// initialize() sets up the HTTP library's process-wide state (once; later calls do nothing).
// httpGet() does it too, but a caller that hands requests to worker threads calls it first on its
// own thread: the set-up then belongs to that thread, not to a worker the process may still be
// running when it exits and tears the TLS library down.
#pragma once

#include <chrono>
#include <string>

namespace platform::net {

void initialize();

long httpGet(const std::string& url, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace platform::net
