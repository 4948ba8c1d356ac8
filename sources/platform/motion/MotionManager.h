// Stands in for the platform's motion manager: device-motion updates at a set interval, delivered
// on a serial queue of the manager's own ("com.mivora.motion"), timed by the dispatch clock
// (platform/dispatch/Clock.h), so tests drive them with a ManualClock.
//
// There is no sensor: every update reads, when it falls due, the process-wide scripted gravity (upright, (0, -1, 0),
// until a test sets another with setScriptedGravity()). setScriptedNoDeviceMotion() makes the
// following updates arrive without device motion (the handler gets null), as the platform does
// when the sensor has nothing to report.
//
// - setDeviceMotionUpdateInterval(d): the interval of later starts (0.01 s by default; values
//   below 1 ms count as 1 ms).
// - startDeviceMotionUpdates(handler): stops running updates, then calls `handler` once per
//   interval on the manager's queue, the first one interval after the start.
// - stopDeviceMotionUpdates(): no handler starts after this returns; a handler running on another
//   thread is waited for (called from inside the handler it does not wait). The destructor stops.
// - isDeviceMotionActive(): updates are running. RunningUpdateCount(): managers of the process
//   whose updates are running. DeliveredUpdateCount() / WaitForDeliveredUpdates(): handler calls
//   of the process that have returned, so that a test knows an update was handled.
//
// Threading: every method may be called from any thread. The handler runs on the manager's queue,
// one call at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::motion {

struct Gravity {
    double x = 0.0;
    double y = -1.0;
    double z = 0.0;
};

/// What one update carries.
struct DeviceMotion {
    Gravity gravity;
};

/// Gravity of the following updates (process-wide); clears setScriptedNoDeviceMotion().
void setScriptedGravity(Gravity g);
/// Following updates carry no device motion, until setScriptedGravity() or resetScriptedMotion().
void setScriptedNoDeviceMotion();
/// Back to upright gravity with device motion.
void resetScriptedMotion();

class MotionManager {
public:
    /// Called with the update's device motion, or null when the update carries none.
    using DeviceMotionHandler = std::function<void(const DeviceMotion* motion)>;

    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    void setDeviceMotionUpdateInterval(std::chrono::nanoseconds interval);
    std::chrono::nanoseconds deviceMotionUpdateInterval() const;
    void startDeviceMotionUpdates(DeviceMotionHandler handler);
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const;

    /// Managers of the process with updates running.
    static size_t RunningUpdateCount();
    /// Handler calls of the process that have returned (tests wait on this).
    static uint64_t DeliveredUpdateCount();
    /// Waits until DeliveredUpdateCount() reaches `count`; false after `timeout` of real time.
    static bool WaitForDeliveredUpdates(uint64_t count, std::chrono::milliseconds timeout);

private:
    struct State;
    static void Deliver(const std::shared_ptr<State>& s, uint64_t generation, std::optional<DeviceMotion> motion);
    static void ScheduleTick(const std::shared_ptr<State>& s, uint64_t generation, std::chrono::nanoseconds due);
    std::shared_ptr<State> state_;
};

}  // namespace platform::motion
