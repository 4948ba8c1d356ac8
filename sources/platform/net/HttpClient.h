// Stands in for the platform's URL session as the telemetry uses it: one GET, response ignored.
//
// httpGet() blocks the calling thread for at most `timeout` (connect and transfer together) and
// answers the HTTP status, or -1 when no response came (bad URL, refused, offline, timed out).
// It never follows redirects and never retries. Any thread; calls are independent.
#pragma once

#include <chrono>
#include <string>

namespace platform::net {

long httpGet(const std::string& url, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace platform::net
