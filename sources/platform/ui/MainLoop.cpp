/*
 * Runs the main loop from one process-wide table of pending entries, ordered by due time. Plain
 * calls, after-delay calls, timers and display links all become entries through addEntry(), and
 * the last two add a new entry for each further firing. turn() takes due entries out one by one,
 * drains the main queue around them, then runs the layout and display passes. With the real clock,
 * addEntry() asks the clock to post a turn; with a manual clock, advance() moves time from stop to
 * stop and turns the loop itself. The table has no lock, so callers must stay on the main thread.
 */
#include "platform/ui/MainLoop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::ui {

namespace {

int64_t toNanos(double seconds) {
    if (!(seconds > 0)) return 0;  // negative and NaN: now
    // Caps the delay at 1e18 ns, which leaves room in 64 bits (about 9.2e18) to add the present
    // time.
    if (seconds > 1e9) return int64_t(1e18);
    return int64_t(std::llround(seconds * 1e9));
}

int64_t clockNanos() { return dispatch::clock()->now().count(); }

enum class Kind { kPlain, kPerform };

// hasTarget tells an entry made without a target from one whose target has gone, since lock()
// gives null for both. key is compared and not dereferenced.
struct Entry {
    uint64_t id;
    Kind kind;
    std::weak_ptr<const void> target;
    bool hasTarget;
    const void* key;
    std::function<void()> fire;
};

// Pending entries by (due nanoseconds, scheduling sequence); ids map back to their keys.
struct Loop {
    // Ids rise with each entry, so entries due at the same nanosecond fire in the order they were
    // scheduled.
    std::map<std::pair<int64_t, uint64_t>, Entry> entries;
    std::unordered_map<uint64_t, std::pair<int64_t, uint64_t>> byId;
    // Starts at 1 so that 0 can stand for "no entry" in timers, links and animations.
    uint64_t next = 1;
    bool inTurn = false;
    bool turnPosted = false;
};

Loop& loop() {
    // Not deleted at exit, so destructors of static objects can still cancel entries.
    static Loop* l = new Loop();
    return *l;
}

bool manualClockInstalled() {
    return std::dynamic_pointer_cast<dispatch::ManualClock>(dispatch::clock()) != nullptr;
}

uint64_t addEntry(int64_t due, Kind kind, std::weak_ptr<const void> target, const void* key, std::function<void()> fire) {
    auto& l = loop();
    const uint64_t id = l.next++;
    // Has to be read before target is moved into the entry.
    const bool hasTarget = !detail::neverOwned(target);
    l.entries.emplace(std::make_pair(due, id), Entry{id, kind, std::move(target), hasTarget, key, std::move(fire)});
    l.byId[id] = {due, id};
    // Cancelling an entry does not call off this wake-up; the turn still comes and finds that
    // entry gone.
    if (!manualClockInstalled()) {
        // The real clock wakes the main queue up when the entry falls due.
        dispatch::clock()->schedule(std::chrono::nanoseconds(due), [] { dispatch::mainAsync([] { MainLoop::turn(); }); });
    }
    return id;
}

// Takes the earliest entry due by `now`, if any.
bool takeDue(int64_t now, Entry& out) {
    auto& l = loop();
    if (l.entries.empty()) return false;
    auto it = l.entries.begin();
    if (it->first.first > now) return false;
    // The entry leaves both tables before it fires, so its function is free to schedule and
    // cancel.
    out = std::move(it->second);
    l.byId.erase(out.id);
    l.entries.erase(it);
    return true;
}

}  // namespace

namespace detail {
// Two weak pointers that order neither way share ownership or are both empty. An expired pointer
// still refers to its control block, so it differs from an empty one.
bool neverOwned(const std::weak_ptr<const void>& w) {
    const std::weak_ptr<const void> empty;
    return !w.owner_before(empty) && !empty.owner_before(w);
}
}  // namespace detail

bool isMainThread() { return dispatch::claimMainQueueThread(); }

void assertMainThread(const char* what) {
    if (isMainThread()) return;
    std::fprintf(stderr, "ui: %s called off the main thread\n", what);
    std::fflush(stderr);
    std::abort();
}

double absoluteTimeGetCurrent() { return double(clockNanos()) / 1e9; }

void MainLoop::turn() {
    assertMainThread("MainLoop::turn");
    auto& l = loop();
    if (l.inTurn) return;
    l.inTurn = true;
    l.turnPosted = false;
    dispatch::drainMain();
    Entry e;
    // The clock is read again each round, so an entry that a callback schedules with no delay
    // fires within this same turn.
    while (takeDue(clockNanos(), e)) {
        dispatch::drainMain();
        if (e.hasTarget) {
            // Locked after the drain, because a block just run may have released the target. The
            // lock then keeps the target alive while the function runs.
            auto alive = e.target.lock();
            if (!alive) continue;
            e.fire();
        } else {
            e.fire();
        }
    }
    // Blocks posted by the last entry run before the passes, so layout and display see what they
    // changed.
    dispatch::drainMain();
    detail::layoutPass();
    detail::displayPass();
    l.inTurn = false;
}

void MainLoop::advance(double seconds) {
    assertMainThread("MainLoop::advance");
    auto manual = std::dynamic_pointer_cast<dispatch::ManualClock>(dispatch::clock());
    if (!manual) {
        std::fprintf(stderr, "ui: MainLoop::advance needs a ManualClock installed\n");
        std::abort();
    }
    if (loop().inTurn) {
        std::fprintf(stderr, "ui: MainLoop::advance called from inside a turn of the loop\n");
        std::abort();
    }
    // Fixed before the first turn, so the end time does not depend on what the turns do.
    const int64_t target = clockNanos() + toNanos(seconds);
    // Runs the work already waiting first, as it may schedule entries the search below has to see.
    turn();
    for (;;) {
        // The next stop: the loop's earliest entry or the clock's earliest call (after-delay work
        // and timers of the dispatch layer post to the main queue when they fire).
        auto& l = loop();
        std::optional<int64_t> due;
        if (!l.entries.empty()) due = l.entries.begin()->first.first;
        if (auto c = manual->nextDueTime(); c && (!due || c->count() < *due)) due = c->count();
        // With advance(1) from 0, an entry at 0.25 s and a clock call at 0.5 s, the stops are 0.25
        // and 0.5, and the last turn comes at 1.
        if (!due || *due > target) break;
        // At or before now, setTime() fires the clock's calls that are due and the turn the loop's.
        manual->setTime(std::chrono::nanoseconds(std::max(*due, clockNanos())));
        turn();
    }
    manual->setTime(std::chrono::nanoseconds(target));
    turn();
}

void MainLoop::requestTurn() {
    assertMainThread("MainLoop::requestTurn");
    auto& l = loop();
    // Many requests share one posted turn, and a request made during a turn posts none.
    if (l.turnPosted || l.inTurn) return;
    l.turnPosted = true;
    dispatch::mainAsync([] { MainLoop::turn(); });
}

uint64_t MainLoop::schedule(double delay, std::weak_ptr<const void> target, const void* targetKey, std::function<void()> fire) {
    assertMainThread("MainLoop::schedule");
    return addEntry(clockNanos() + toNanos(delay), Kind::kPlain, std::move(target), targetKey, std::move(fire));
}

void MainLoop::cancel(uint64_t id) {
    assertMainThread("MainLoop::cancel");
    auto& l = loop();
    const auto it = l.byId.find(id);
    if (it == l.byId.end()) return;
    // Moved out first: the entry's function may own what its destruction releases.
    auto node = l.entries.extract(it->second);
    // The id goes before `node` is destroyed at the end of the scope, so the tables agree if that
    // destruction calls back into the loop.
    l.byId.erase(it);
}

void MainLoop::cancelPerformRequests(const void* targetKey) {
    assertMainThread("cancelPreviousPerformRequests");
    auto& l = loop();
    // Holds the functions until the walk is over: destroying one may release an object that
    // cancels entries, which could invalidate the iterator.
    std::vector<std::function<void()>> dropped;
    for (auto it = l.entries.begin(); it != l.entries.end();) {
        // Timers and links also pass an address as key, but as kPlain entries they are left alone.
        if (it->second.kind == Kind::kPerform && it->second.key == targetKey) {
            dropped.push_back(std::move(it->second.fire));
            l.byId.erase(it->second.id);
            it = l.entries.erase(it);
        } else {
            ++it;
        }
    }
}

size_t MainLoop::pendingCount() { return loop().entries.size(); }

void MainLoop::reset() {
    assertMainThread("MainLoop::reset");
    auto& l = loop();
    // Moved out first: dropping an entry's function may release what schedules or cancels.
    auto entries = std::move(l.entries);
    l.entries.clear();
    // The id counter is not set back, so an id kept from before the reset cannot cancel a newer
    // entry.
    l.byId.clear();
    entries.clear();
}

uint64_t detail::performAfterDelay(std::weak_ptr<const void> alive, const void* key, double delay, std::function<void()> work) {
    assertMainThread("performAfterDelay");
    return addEntry(clockNanos() + toNanos(delay), Kind::kPerform, std::move(alive), key, std::move(work));
}

// ---- Timer ----

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, std::weak_ptr<const void> target,
                                        std::function<void(Timer&)> fire) {
    assertMainThread("Timer::scheduled");
    std::shared_ptr<Timer> t(new Timer());
    // A repeating timer needs a floor above zero, or it would be due again at once and the turn
    // would not end. A negative one-shot interval becomes 0; NaN and infinity become 1e9 seconds.
    t->interval_ = std::isfinite(interval) ? std::max(interval, repeats ? 1e-4 : 0.0) : 1e9;
    t->repeats_ = repeats;
    t->hasTarget_ = !detail::neverOwned(target);
    t->target_ = std::move(target);
    t->fire_ = std::move(fire);
    t->start_ = absoluteTimeGetCurrent();
    // The entry refers to the timer weakly, so this self-reference keeps it alive when the caller
    // drops the result; invalidate() ends it.
    t->self_ = t;
    t->arm();
    return t;
}

Timer::~Timer() = default;

void Timer::arm() {
    // Counted from the start and not from now, so lateness does not add up: start 10, interval 0.5
    // and two firings give 11.5. Firings missed in a late turn are made up one after another.
    const double due = start_ + interval_ * double(fireCount_ + 1);
    std::weak_ptr<Timer> weak = weak_from_this();
    entry_ = addEntry(toNanos(due), Kind::kPlain, {}, this, [weak] {
        if (auto t = weak.lock()) t->fired();
    });
}

void Timer::fired() {
    entry_ = 0;
    if (!valid_) return;
    if (hasTarget_ && target_.expired()) {
        invalidate();
        return;
    }
    ++fireCount_;
    auto keep = shared_from_this();
    // Armed before the callback so that invalidate() inside it cancels the next firing too. A
    // one-shot timer is already invalid by then, so fire() inside its callback does nothing.
    if (repeats_) arm();
    else valid_ = false;
    if (fire_) fire_(*this);
    if (!repeats_) invalidate();
}

void Timer::fire() {
    assertMainThread("Timer::fire");
    if (!valid_) return;
    if (hasTarget_ && target_.expired()) {
        invalidate();
        return;
    }
    // The callback may invalidate the timer and drop the last reference, yet members are read
    // after it. A repeating timer keeps its schedule, as neither the count nor the pending entry
    // changes here.
    auto keep = shared_from_this();
    if (fire_) fire_(*this);
    if (!repeats_) invalidate();
}

void Timer::invalidate() {
    assertMainThread("Timer::invalidate");
    valid_ = false;
    if (entry_) MainLoop::cancel(entry_);
    entry_ = 0;
    fire_ = nullptr;
    self_.reset();  // may end this timer's life: nothing follows
}

// ---- DisplayLink ----

std::shared_ptr<DisplayLink> DisplayLink::create(std::weak_ptr<const void> target, std::function<void(DisplayLink&)> frame) {
    assertMainThread("DisplayLink::create");
    std::shared_ptr<DisplayLink> d(new DisplayLink());
    d->hasTarget_ = !detail::neverOwned(target);
    d->target_ = std::move(target);
    d->frame_ = std::move(frame);
    // Must come before arm(), which takes its weak pointer from self_.
    d->self_ = d;
    d->arm();
    return d;
}

DisplayLink::~DisplayLink() = default;

void DisplayLink::arm() {
    // The first frame of the 60 Hz grid after now (frame n falls at n / 60 s, rounded up to the
    // nanosecond, so a clock on the grid never sees its own frame again).
    const int64_t now = clockNanos();
    // Seconds and remainder are multiplied apart, as 60 times the whole clock value could
    // overflow. At 0 the loop below steps to frame 1, due at 16666667 ns; at that very time it
    // steps on to frame 2, due at 33333334.
    int64_t frame = now / 1'000'000'000 * 60 + (now % 1'000'000'000) * 60 / 1'000'000'000;
    auto at = [](int64_t n) { return n / 60 * 1'000'000'000 + ((n % 60) * 1'000'000'000 + 59) / 60; };
    while (at(frame) <= now) ++frame;
    const int64_t due = at(frame);
    std::weak_ptr<DisplayLink> weak = self_;
    entry_ = addEntry(due, Kind::kPlain, {}, this, [weak, due] {
        auto d = weak.lock();
        if (!d) return;
        d->entry_ = 0;
        if (!d->valid_ || d->paused_) return;
        if (d->hasTarget_ && d->target_.expired()) {
            d->invalidate();
            return;
        }
        // The frame's place on the grid, not the later moment at which the callback runs.
        d->timestamp_ = double(due) / 1e9;
        // Armed first so that the callback can pause or invalidate the link and cancel the next
        // frame. The search starts from now, so frames missed meanwhile are skipped.
        d->arm();
        if (d->frame_) d->frame_(*d);
    });
}

void DisplayLink::setPaused(bool paused) {
    assertMainThread("DisplayLink::setPaused");
    // Resuming a link that already runs would arm a second entry and deliver frames twice.
    if (paused == paused_ || !valid_) return;
    paused_ = paused;
    if (paused) {
        if (entry_) MainLoop::cancel(entry_);
        entry_ = 0;
    } else {
        arm();
    }
}

void DisplayLink::invalidate() {
    assertMainThread("DisplayLink::invalidate");
    valid_ = false;
    if (entry_) MainLoop::cancel(entry_);
    entry_ = 0;
    frame_ = nullptr;
    // Comes last, since it may destroy the link.
    self_.reset();
}

}  // namespace platform::ui
