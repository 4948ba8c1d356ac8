// Base of the media objects that travel between services by address (packets and frames).
//
// A MediaBuffer is reference counted: it is created with one reference, AddRef adds one, Release
// drops one and the holder that drops the last destroys the object through its virtual
// destructor. It also carries the monitors of the services it passed (MediaMonitor.h), in the
// order added; the consumer of an item counts it on GetLatestMonitor().
//
// Threading: AddRef / Release are atomic; the monitor list has its own mutex. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "korva/MediaMonitor.h"

namespace korva {

class MediaBuffer {
public:
    MediaBuffer() = default;
    MediaBuffer(const MediaBuffer&) = delete;
    MediaBuffer& operator=(const MediaBuffer&) = delete;

    /// Adds one reference; returns the new count.
    int32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    /// Drops one reference and destroys the object when it was the last; returns the new count.
    int32_t Release();
    int32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

    /// Appends `monitor`; returns its index.
    int32_t AddMonitor(std::shared_ptr<MediaMonitor> monitor);
    /// The last monitor added, or an empty pointer.
    std::shared_ptr<MediaMonitor> GetLatestMonitor();

protected:
    virtual ~MediaBuffer();

private:
    std::atomic<int32_t> refs_{1};
    std::mutex monitorMutex_;
    std::vector<std::shared_ptr<MediaMonitor>> monitors_;
};

}  // namespace korva
