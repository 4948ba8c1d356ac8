/*
 * Counts produced and consumed items per media kind and turns the running totals into per-interval
 * figures. Each method takes the mutex and then works on a counter set; where select gives null,
 * setters do nothing and getters return 0. Only OnTimer writes the rates, from the totals and the
 * snapshots it took at its previous refresh.
 */
#include "korva/MediaMonitor.h"

namespace korva {

void MediaMonitor::ProduceOne(MonitorType type) {
    std::lock_guard lock(mutex_);
    if (Counters* c = select(type)) ++c->produced;
}

void MediaMonitor::ConsumeOne(MonitorType type) {
    std::lock_guard lock(mutex_);
    if (Counters* c = select(type)) ++c->consumed;
}

uint32_t MediaMonitor::GetRemainCount(MonitorType type) {
    std::lock_guard lock(mutex_);
    const Counters* c = select(type);
    // The subtraction stays right when the totals wrap: produced 2 after a wrap and consumed
    // 4294967295 still give 3.
    return c ? c->produced - c->consumed : 0;
}

uint32_t MediaMonitor::GetProduceFps(MonitorType type) {
    std::lock_guard lock(mutex_);
    const Counters* c = select(type);
    return c ? c->produceFps : 0;
}

uint32_t MediaMonitor::GetConsumeFps(MonitorType type) {
    std::lock_guard lock(mutex_);
    const Counters* c = select(type);
    return c ? c->consumeFps : 0;
}

uint32_t MediaMonitor::GetLowWater(MonitorType type) {
    std::lock_guard lock(mutex_);
    const Counters* c = select(type);
    return c ? c->lowWater : 0;
}

uint32_t MediaMonitor::GetHighWater(MonitorType type) {
    std::lock_guard lock(mutex_);
    const Counters* c = select(type);
    return c ? c->highWater : 0;
}

void MediaMonitor::SetLowWater(MonitorType type, uint32_t value) {
    std::lock_guard lock(mutex_);
    if (Counters* c = select(type)) c->lowWater = value;
}

void MediaMonitor::SetHighWater(MonitorType type, uint32_t value) {
    std::lock_guard lock(mutex_);
    if (Counters* c = select(type)) c->highWater = value;
}

void MediaMonitor::OnTimer(int64_t nowMs) {
    std::lock_guard lock(mutex_);
    if (nowMs - lastRefresh_ < 1001) return;
    for (Counters& c : counters_) {
        // The rate is the plain count since the last refresh, whatever time has passed: 50 items
        // after 2000 ms give 50.
        c.produceFps = c.produced - c.producedAtRefresh;
        c.consumeFps = c.consumed - c.consumedAtRefresh;
        c.producedAtRefresh = c.produced;
        c.consumedAtRefresh = c.consumed;
    }
    lastRefresh_ = nowMs;
}

}  // namespace korva
