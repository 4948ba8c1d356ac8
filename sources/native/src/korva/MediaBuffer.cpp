/*
 * Drops references and keeps the monitor list of a media object; the list has its own mutex,
 * separate from the atomic reference count.
 */
#include "korva/MediaBuffer.h"

namespace korva {

int32_t MediaBuffer::Release() {
    const int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The count is returned from a local copy because no member may be touched after the delete.
    if (left == 0) delete this;
    return left;
}

int32_t MediaBuffer::AddMonitor(std::shared_ptr<MediaMonitor> monitor) {
    std::lock_guard lock(monitorMutex_);
    monitors_.push_back(std::move(monitor));
    return static_cast<int32_t>(monitors_.size()) - 1;
}

std::shared_ptr<MediaMonitor> MediaBuffer::GetLatestMonitor() {
    std::lock_guard lock(monitorMutex_);
    return monitors_.empty() ? nullptr : monitors_.back();
}

MediaBuffer::~MediaBuffer() {
    std::lock_guard lock(monitorMutex_);
    monitors_.clear();
}

}  // namespace korva
