#include "platform/dispatch/Dispatch.h"

#include "common/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/CurrentQueue.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

namespace detail {
namespace {
thread_local const void* tlsOwner = nullptr;
thread_local const std::string* tlsLabel = nullptr;
}  // namespace

CurrentQueueScope::CurrentQueueScope(const void* owner, const std::string* label)
    : previousOwner_(tlsOwner), previousLabel_(tlsLabel) {
    tlsOwner = owner;
    tlsLabel = label;
}

CurrentQueueScope::~CurrentQueueScope() {
    tlsOwner = previousOwner_;
    tlsLabel = previousLabel_;
}

const void* currentOwner() { return tlsOwner; }

void abortNaming(const char* what, const std::string& label) {
    std::fprintf(stderr, "%s (\"%s\")\n", what, label.c_str());
    std::fflush(stderr);
    std::abort();
}

bool WorkLoop::post(Block work) {
    {
        std::lock_guard lock(mutex);
        if (closed) return false;
        if (count_ == ring_.size()) {
            std::vector<Block> grown(std::max<size_t>(16, 2 * ring_.size()));
            for (size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
            ring_.swap(grown);
            head_ = 0;
        }
        ring_[(head_ + count_) % ring_.size()] = std::move(work);
        ++count_;
    }
    wake.notify_one();
    return true;
}

void WorkLoop::close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    wake.notify_all();
}

void WorkLoop::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return closed || count_ > 0; });
        if (count_ == 0) return;
        Block work = std::move(ring_[head_]);
        head_ = (head_ + 1) % ring_.size();
        --count_;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
    }
}

bool postAndWait(const std::function<bool(std::function<void()>)>& post, const std::function<void()>& work) {
    struct Wait {
        const std::function<void()>* work = nullptr;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } wait;
    wait.work = &work;
    // One pointer captured: the wrapper fits inside the std::function.
    const bool posted = post([w = &wait] {
        if (*w->work) (*w->work)();
        std::lock_guard lock(w->m);
        w->done = true;
        w->cv.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(wait.m);
    wait.cv.wait(lock, [&] { return wait.done; });
    return true;
}

}  // namespace detail

namespace {

const std::string& mainLabel() {
    static const auto* label = new std::string("com.mivora.main-thread");
    return *label;
}
const std::string& globalLabel() {
    static const auto* label = new std::string("com.mivora.global");
    return *label;
}
// Owner marks of the two process-wide queues.
const char kMainOwner = 0;
const char kGlobalOwner = 0;

// Runs one main-queue item marked as main-queue work.
void runMainItem(const std::function<void()>& work) {
    detail::CurrentQueueScope scope(&kMainOwner, &mainLabel());
    work();
}

class GlobalQueue {
public:
    static GlobalQueue& instance() {
        // Never destroyed: workers may still be running while static objects go away.
        static GlobalQueue* queue = new GlobalQueue();
        return *queue;
    }

    void push(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
            ++pending_;
            // Each waiting item needs a worker of its own: idle workers already woken for earlier
            // items are not free for this one.
            if (items_.size() > static_cast<size_t>(idle_) && workers_ < kMaxWorkers) {
                ++workers_;
                std::thread([this] { run(); }).detach();
            }
        }
        cv_.notify_one();
    }

    bool waitIdle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idleCv_.wait_for(lock, timeout, [this] { return pending_ == 0; });
    }

private:
    static constexpr int kMaxWorkers = 4;

    void run() {
        pthread_setname_np(pthread_self(), "com.mivora.glob");
        detail::CurrentQueueScope scope(&kGlobalOwner, &globalLabel());
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !items_.empty(); });
            --idle_;
            auto work = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            if (--pending_ == 0) idleCv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;            // pending_ reached 0
    std::deque<std::function<void()>> items_;
    int workers_ = 0;
    int idle_ = 0;
    size_t pending_ = 0;                        // items queued or running
};

// The main queue. Each item carries its posting number, so that a drain can run exactly what was
// queued before it began even when a nested drain took some of those items meanwhile. The eventfd
// is kept readable exactly while items are queued: it is raised by the post that fills an empty
// queue and cleared by the take that empties it, both under the lock.
class MainQueue {
public:
    static MainQueue& instance() {
        // Never destroyed: threads may still post while static objects go away.
        static MainQueue* queue = new MainQueue();
        return *queue;
    }

    int eventFd() const { return eventFd_; }

    void push(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) raise();
            items_.push_back({nextSeq_++, std::move(work)});
        }
        cv_.notify_all();
    }

    // The next item, waiting for one until `deadline`; once the deadline has passed, empty even
    // with work queued (work that keeps posting work must not hold a timed loop past its time),
    // unless `overrun` lets one queued item through: a wait whose own checks outlast its time
    // still moves the queue on by an item a call.
    std::function<void()> take(std::chrono::steady_clock::time_point deadline, bool overrun = false) {
        std::unique_lock lock(mutex_);
        if (std::chrono::steady_clock::now() >= deadline) {
            if (overrun && !items_.empty()) return popFront();
            return {};
        }
        if (!cv_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return {};
        return popFront();
    }

    // The next item if it was posted before `limit`; never waits.
    std::function<void()> takeBefore(uint64_t limit) {
        std::lock_guard lock(mutex_);
        if (items_.empty() || items_.front().seq >= limit) return {};
        return popFront();
    }

    uint64_t nextSeq() {
        std::lock_guard lock(mutex_);
        return nextSeq_;
    }

    // True when the calling thread is, or has just become, the main queue's thread.
    bool claim() {
        thread_local OwnerRelease release;
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        if (owner_ == std::thread::id()) {
            owner_ = self;
            release.queue = this;
        }
        return owner_ == self;
    }

    // True on the thread that owns the main queue.
    bool isOwner() {
        std::lock_guard lock(mutex_);
        return owner_ != std::thread::id() && owner_ == std::this_thread::get_id();
    }

private:
    struct Item {
        uint64_t seq;
        std::function<void()> work;
    };
    // Gives the main thread up when its thread ends, so that a later thread may drain.
    struct OwnerRelease {
        MainQueue* queue = nullptr;
        ~OwnerRelease() {
            if (!queue) return;
            std::lock_guard lock(queue->mutex_);
            if (queue->owner_ == std::this_thread::get_id()) queue->owner_ = std::thread::id();
        }
    };

    MainQueue() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    std::function<void()> popFront() {
        auto work = std::move(items_.front().work);
        items_.pop_front();
        if (items_.empty()) clear();
        return work;
    }
    void raise() {
        if (eventFd_ < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
    }
    void clear() {
        if (eventFd_ < 0) return;
        uint64_t value;
        [[maybe_unused]] ssize_t n = read(eventFd_, &value, sizeof value);
    }

    const int eventFd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    uint64_t nextSeq_ = 0;
    std::thread::id owner_;
};

bool claimMainThread() {
    if (MainQueue::instance().claim()) return true;
    // The caller has its answer in the return code; the line is for whoever debugs the kit.
    static std::once_flag noted;
    std::call_once(noted, [] {
        WK_LOGD("the main queue is drained by another thread; a drain on this thread runs nothing\n");
    });
    return false;
}

}  // namespace

void globalAsync(std::function<void()> work) {
    if (work) GlobalQueue::instance().push(std::move(work));
}

bool waitGlobalQueueIdle(std::chrono::milliseconds timeout) { return GlobalQueue::instance().waitIdle(timeout); }

void mainAsync(std::function<void()> work) {
    if (work) MainQueue::instance().push(std::move(work));
}

bool claimMainQueueThread() { return MainQueue::instance().claim(); }

bool isMainQueueThread() { return MainQueue::instance().isOwner(); }

int drainMain() {
    if (!claimMainThread()) return -1;
    auto& q = MainQueue::instance();
    const uint64_t limit = q.nextSeq();
    int ran = 0;
    while (auto work = q.takeBefore(limit)) {
        runMainItem(work);
        ++ran;
    }
    return ran;
}

DrainStatus runMainUntil(const std::function<bool()>& predicate, std::chrono::steady_clock::time_point deadline) {
    if (!claimMainThread()) return DrainStatus::kNotMainThread;
    auto& q = MainQueue::instance();
    for (bool first = true;; first = false) {
        if (predicate && predicate()) return DrainStatus::kPredicateHeld;
        auto work = q.take(deadline, first);
        if (!work) return predicate && predicate() ? DrainStatus::kPredicateHeld : DrainStatus::kTimedOut;
        runMainItem(work);
    }
}

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    return runMainUntil(predicate, std::chrono::steady_clock::now() + timeout) == DrainStatus::kPredicateHeld;
}

int mainQueueEventFd() { return MainQueue::instance().eventFd(); }

// ---- Serial queues ----

struct Queue::Serial {
    detail::WorkLoop loop;
    std::thread thread;
    std::string label;

    void run() {
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        detail::CurrentQueueScope scope(this, &label);
        loop.run();
    }
};

Queue::Queue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}

std::shared_ptr<Queue> Queue::createSerial(std::string label) {
    std::shared_ptr<Queue> q(new Queue(Kind::kSerial, std::move(label)));
    q->serial_ = std::make_shared<Serial>();
    q->serial_->label = q->label_;
    q->serial_->thread = std::thread([serial = q->serial_] { serial->run(); });
    return q;
}

Queue::~Queue() {
    if (!serial_) return;
    serial_->loop.close();
    // Dropped by its own work: the thread finishes what is queued on its own.
    if (serial_->thread.get_id() == std::this_thread::get_id()) serial_->thread.detach();
    else serial_->thread.join();
}

void Queue::async(std::function<void()> work) {
    if (!work) return;
    switch (kind_) {
    case Kind::kMain: mainAsync(std::move(work)); return;
    case Kind::kGlobal: globalAsync(std::move(work)); return;
    case Kind::kSerial: serial_->loop.post(std::move(work)); return;
    }
}

void Queue::async(const Group& group, std::function<void()> work) {
    group.enter();
    async([group, work = std::move(work)] {
        if (work) work();
        group.leave();
    });
}

bool Queue::isCurrent() const {
    switch (kind_) {
    case Kind::kMain: return detail::currentOwner() == &kMainOwner;
    case Kind::kGlobal: return detail::currentOwner() == &kGlobalOwner;
    case Kind::kSerial: return detail::currentOwner() == serial_.get();
    }
    return false;
}

void Queue::sync(const std::function<void()>& work) {
    // The global queue has other workers; any other queue would wait for itself.
    if (kind_ != Kind::kGlobal && isCurrent()) detail::abortNaming("dispatch: sync onto the queue running the caller", label_);
    if (kind_ == Kind::kMain && MainQueue::instance().isOwner())
        detail::abortNaming("dispatch: sync onto the main queue from the thread that drains it", label_);
    detail::postAndWait(
        [this](std::function<void()> wrapped) {
            async(std::move(wrapped));
            return true;
        },
        work);
}

void Queue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
    if (!work) return;
    auto c = clock();
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    c->schedule(c->now() + delay, [self = shared_from_this(), work = std::move(work)]() mutable {
        self->async(std::move(work));
    });
}

std::shared_ptr<Queue> mainQueue() {
    // Never destroyed, as the main queue itself.
    static const auto* q = new std::shared_ptr<Queue>(new Queue(Queue::Kind::kMain, mainLabel()));
    return *q;
}

std::shared_ptr<Queue> globalQueue() {
    static const auto* q = new std::shared_ptr<Queue>(new Queue(Queue::Kind::kGlobal, globalLabel()));
    return *q;
}

std::string currentQueueLabel() {
    const std::string* label = detail::tlsLabel;
    return label ? *label : std::string();
}

// ---- Groups ----

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() const {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() const {
    std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> ready;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) {
            std::fprintf(stderr, "dispatch: group left more often than entered\n");
            std::abort();
        }
        if (--state_->count > 0) return;
        ready.swap(state_->notifications);
        state_->cv.notify_all();
    }
    for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void Group::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->count == 0; });
}

bool Group::waitFor(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void Group::notify(const std::shared_ptr<Queue>& queue, std::function<void()> work) const {
    if (!queue || !work) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

// ---- Repeating timer ----

struct RepeatingTimer::State {
    std::mutex mutex;
    bool stopped = false;
    std::function<void()> tick;
    std::shared_ptr<Clock> clock;
    std::chrono::nanoseconds start{0}, interval{0};
    uint64_t timerId = 0;
};

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : state_(std::make_shared<State>()) {
    state_->tick = std::move(tick);
    state_->clock = clock();
    // A zero or negative interval would fire without end: one millisecond at least.
    state_->interval = std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds(1));
    state_->start = state_->clock->now();
    std::lock_guard lock(state_->mutex);
    scheduleTick(state_, 1);
}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::stop() {
    if (!state_) return;
    uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        id = state_->timerId;
    }
    if (id) state_->clock->cancel(id);
}

// Queues tick `n` on the main queue when it falls due and schedules tick n + 1, unless the timer
// was stopped. Called under the state's lock.
void RepeatingTimer::scheduleTick(const std::shared_ptr<State>& state, uint64_t n) {
    std::weak_ptr<RepeatingTimer::State> weak = state;
    state->timerId = state->clock->schedule(
        state->start + state->interval * static_cast<int64_t>(n), [weak, n] {
            auto s = weak.lock();
            if (!s) return;
            std::lock_guard lock(s->mutex);
            if (s->stopped) return;
            mainAsync([weak] {
                auto state = weak.lock();
                if (!state) return;
                std::function<void()> tick;
                {
                    std::lock_guard g(state->mutex);
                    if (state->stopped) return;
                    tick = state->tick;
                }
                if (tick) tick();
            });
            scheduleTick(s, n + 1);
        });
}

}  // namespace platform::dispatch
