// Produce / consume counters of one service, for two kinds of media item.
//
// Every service owns one monitor (SourceSink creates it). Items that travel between services carry
// the monitors of the services they passed (MediaBuffer::AddMonitor); the producing service counts
// ProduceOne on its own monitor, whoever consumes the item counts ConsumeOne on the item's latest
// monitor, and GetRemainCount tells how many items of that service are still in flight. The
// per-interval rates are refreshed only by OnTimer (a thread service's timer; no service of this
// kit enables it, so the rates stay 0).
//
// MonitorType 0 and 1 select a counter set; any other value is ignored (getters return 0).
//
// Threading: every operation takes the monitor's mutex; any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace korva {

class MediaMonitor {
public:
    enum MonitorType : int32_t { kType0 = 0, kType1 = 1 };

    MediaMonitor() = default;
    virtual ~MediaMonitor() = default;
    MediaMonitor(const MediaMonitor&) = delete;
    MediaMonitor& operator=(const MediaMonitor&) = delete;

    void ProduceOne(MonitorType type);
    void ConsumeOne(MonitorType type);
    void ConsumeOne(int type) { ConsumeOne(static_cast<MonitorType>(type)); }

    /// produced - consumed (unsigned 32-bit arithmetic).
    uint32_t GetRemainCount(MonitorType type);
    uint32_t GetProduceFps(MonitorType type);
    uint32_t GetConsumeFps(MonitorType type);
    uint32_t GetLowWater(MonitorType type);
    uint32_t GetHighWater(MonitorType type);
    void SetLowWater(MonitorType type, uint32_t value);
    void SetHighWater(MonitorType type, uint32_t value);

    /// Refreshes both rate sets when at least 1001 ms have passed since the last refresh.
    void OnTimer(int64_t nowMs);

private:
    struct Counters {
        uint32_t produced = 0;
        uint32_t producedAtRefresh = 0;
        uint32_t produceFps = 0;
        uint32_t consumed = 0;
        uint32_t consumedAtRefresh = 0;
        uint32_t consumeFps = 0;
        uint32_t lowWater = 0;
        uint32_t highWater = 0;
    };
    Counters* select(MonitorType type) { return (type == kType0 || type == kType1) ? &counters_[type] : nullptr; }

    Counters counters_[2];
    std::mutex mutex_;
    int64_t lastRefresh_ = 0;
};

}  // namespace korva
