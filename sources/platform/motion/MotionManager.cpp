/*
 * Delivers scripted gravity readings to a handler at a regular interval. A clock timer samples the
 * script when a tick falls due, posts the update to a serial queue and schedules the next tick;
 * Deliver() then runs the handler on that queue. Each start opens a new generation, and ticks or
 * updates from an earlier one drop out when they find a mismatch. The script, the running count
 * and the delivered count are shared by the whole process, while the rest belongs to one manager's
 * State.
 */
#include "platform/motion/MotionManager.h"

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::motion {

namespace {

std::mutex g_scriptMutex;
Gravity g_gravity;
bool g_noMotion = false;
std::atomic<size_t> g_running{0};
// Never destroyed: a motion queue may still be finishing an update while the process exits.
struct Delivered {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t count = 0;
};
Delivered& delivered() {
    static Delivered* d = new Delivered;
    return *d;
}

std::optional<DeviceMotion> ScriptedMotion() {
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    if (g_noMotion) return std::nullopt;
    return DeviceMotion{g_gravity};
}

}  // namespace

void setScriptedGravity(Gravity g) {
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    g_gravity = g;
    g_noMotion = false;
}

void setScriptedNoDeviceMotion() {
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    g_noMotion = true;
}

void resetScriptedMotion() { setScriptedGravity(Gravity{}); }

// One run of updates (start to stop). The clock's timer posts each update to the queue; the
// update checks `active` under the mutex and marks itself running, so stop() can wait for it.
struct MotionManager::State {
    std::mutex mu;
    std::condition_variable cv;
    std::chrono::nanoseconds interval{std::chrono::milliseconds(10)};
    bool active = false;
    // Raised by each start, so work left over from an earlier run is recognised even though
    // `active` is true again.
    uint64_t generation = 0;
    uint64_t timerId = 0;
    std::shared_ptr<dispatch::Clock> clock;
    std::shared_ptr<dispatch::Queue> queue;
    DeviceMotionHandler handler;
    // True while Deliver() is between its two locked sections; stop waits on `cv` for it to clear.
    bool handlerRunning = false;
};


MotionManager::MotionManager() : state_(std::make_shared<State>()) {}

MotionManager::~MotionManager() { stopDeviceMotionUpdates(); }

// Intervals under 1 ms are raised to 1 ms. A tick already scheduled keeps its due time, so a
// change shows in the gap after it.
void MotionManager::setDeviceMotionUpdateInterval(std::chrono::nanoseconds interval) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->interval = std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds(1));
}

std::chrono::nanoseconds MotionManager::deviceMotionUpdateInterval() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->interval;
}

bool MotionManager::isDeviceMotionActive() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->active;
}

size_t MotionManager::RunningUpdateCount() { return g_running.load(); }

uint64_t MotionManager::DeliveredUpdateCount() {
    std::lock_guard<std::mutex> lock(delivered().mu);
    return delivered().count;
}

// The count is a running total over every manager, not a number of further updates: to wait for
// three more, pass DeliveredUpdateCount() + 3. Returns false if the timeout passes first.
bool MotionManager::WaitForDeliveredUpdates(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(delivered().mu);
    return delivered().cv.wait_for(lock, timeout, [&] { return delivered().count >= count; });
}

void MotionManager::Deliver(const std::shared_ptr<State>& s, uint64_t generation, std::optional<DeviceMotion> motion) {
    DeviceMotionHandler handler;
    {
        std::lock_guard<std::mutex> lock(s->mu);
        if (!s->active || s->generation != generation) return;
        s->handlerRunning = true;
        handler = s->handler;
    }
    // Called without the mutex, so the handler may itself query or stop the manager. It gets null
    // when the script says there is no device motion.
    if (handler) handler(motion ? &*motion : nullptr);
    handler = nullptr;  // its captures go before stop() may return
    {
        // Counted before `handlerRunning` clears, so a stop that waited for this update returns
        // with it already counted.
        std::lock_guard<std::mutex> lock(delivered().mu);
        ++delivered().count;
        delivered().cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(s->mu);
    s->handlerRunning = false;
    s->cv.notify_all();
}

void MotionManager::ScheduleTick(const std::shared_ptr<State>& s, uint64_t generation, std::chrono::nanoseconds due) {
    // Called with s->mu held.
    std::weak_ptr<State> weak = s;
    // The timer holds only a weak pointer, so a pending tick does not keep the state alive.
    s->timerId = s->clock->schedule(due, [weak, generation, due] {
        std::shared_ptr<State> st = weak.lock();
        if (!st) return;
        std::lock_guard<std::mutex> lock(st->mu);
        if (!st->active || st->generation != generation) return;
        // The update is sampled when it falls due, as a sensor reading would be.
        st->queue->async([st, generation, motion = ScriptedMotion()] { Deliver(st, generation, motion); });
        // Counts from the due time rather than from now, so lateness does not add up: with 10 ms,
        // a tick due at 20 that fires at 23 is still followed by one due at 30.
        ScheduleTick(st, generation, due + st->interval);
    });
}

void MotionManager::startDeviceMotionUpdates(DeviceMotionHandler handler) {
    // Ends any earlier run first, which keeps the running count at one per active manager.
    stopDeviceMotionUpdates();
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->queue) state_->queue = dispatch::Queue::createSerial("com.mivora.motion");
    state_->clock = dispatch::clock();
    state_->handler = std::move(handler);
    state_->active = true;
    ++state_->generation;
    g_running.fetch_add(1);
    ScheduleTick(state_, state_->generation, state_->clock->now() + state_->interval);
}

void MotionManager::stopDeviceMotionUpdates() {
    uint64_t timerId = 0;
    std::shared_ptr<dispatch::Clock> clock;
    std::shared_ptr<dispatch::Queue> queue;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (!state_->active) return;
        state_->active = false;
        timerId = state_->timerId;
        state_->timerId = 0;
        clock = state_->clock;
        queue = state_->queue;
        g_running.fetch_sub(1);
    }
    // The tick may be firing now and scheduling the next one: it sees `active` false and stops.
    if (clock && timerId != 0) clock->cancel(timerId);
    std::unique_lock<std::mutex> lock(state_->mu);
    // When stop is called from the handler, on the queue itself, waiting would block the very
    // update it waits for, so the wait is skipped. Deliver() holds its own copy of the handler, so
    // clearing the stored one is harmless there.
    if (!(queue && queue->isCurrent())) state_->cv.wait(lock, [&] { return !state_->handlerRunning; });
    state_->handler = nullptr;
}

}  // namespace platform::motion
