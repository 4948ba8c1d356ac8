/*
 * Keeps one shared registry of services and delivers each message synchronously on the posting
 * thread. A single mutex guards the list, the count and the in-flight counters, while Init,
 * Receive and Exit run outside it so they can call back in. Removal waits until other threads have
 * left the service, discounting deliveries the calling thread is itself inside.
 */
#include "korva/Dispatcher.h"

#include <algorithm>

#include "korva/IService.h"

namespace korva {

namespace {
std::mutex gInstanceMutex;
Dispatcher* gInstance = nullptr;

// Deliveries running on this thread, innermost last (so an unregistration from inside a
// Receive does not wait for itself). Plain storage, never destroyed: the objects with destructors
// of a thread that calls exit are gone before the exit handlers and static destructors run on it,
// and those may still release services.
struct Delivering {
    static constexpr int kKept = 64;  // deeper nesting is counted but not remembered
    const void* entries[kKept];
    int depth;

    void push(const void* entry) {
        if (depth < kKept) entries[depth] = entry;
        ++depth;
    }
    void pop() { --depth; }
    uint32_t count(const void* entry) const {
        uint32_t n = 0;
        for (int i = 0; i < std::min(depth, kKept); ++i) n += entries[i] == entry ? 1 : 0;
        return n;
    }
};
thread_local Delivering tDelivering{};
}  // namespace

Dispatcher* Dispatcher::Create() {
    if (!gInstance) gInstance = new Dispatcher();
    return gInstance;
}

Dispatcher* Dispatcher::Instance() {
    std::lock_guard lock(gInstanceMutex);
    return Create();
}

uint32_t Dispatcher::RegService(IService* service) {
    if (!service) return kMdfBadArgument;
    {
        std::lock_guard lock(mutex_);
        // An id of 0 asks for one to be assigned; any other is kept.
        if (service->Addr().id == 0) service->SetAddrId(++nextId_);
        auto entry = std::make_shared<Entry>();
        entry->service = service;
        services_.push_back(std::move(entry));
        ++count_;
    }
    // The service is already listed, so messages can reach it before Init returns.
    return service->Init();
}

uint32_t Dispatcher::UnregService(const MdfAddr& addr) {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock lock(mutex_);
        auto it = std::find_if(services_.begin(), services_.end(),
                               [&](const auto& e) { return e->service->Addr() == addr; });
        if (it == services_.end()) return 0;
        entry = *it;
        // Erasing before the wait stops new deliveries from finding the entry, so inFlight can
        // only fall.
        services_.erase(it);
        --count_;
        const uint32_t own = tDelivering.count(entry.get());
        // A service removing itself inside its own Receive has inFlight 1 and own 1 and passes at
        // once; a second thread in Receive makes it wait.
        idle_.wait(lock, [&] { return entry->inFlight <= own; });
    }
    entry->service->Exit();
    return 0;
}

uint32_t Dispatcher::UnregService(IService* service) {
    if (!service) return kMdfBadArgument;
    return UnregService(service->Addr());
}

uint32_t Dispatcher::PostMsg(MdfMsg& msg, bool urgent) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(services_.begin(), services_.end(),
                               [&](const auto& e) { return e->service->Addr() == msg.dst; });
        if (it == services_.end()) return kMdfNotDelivered;
        entry = *it;
        // Counted under the lookup's lock, so a removal either sees this delivery or has already
        // hidden the service.
        ++entry->inFlight;
    }
    tDelivering.push(entry.get());
    const uint32_t code = entry->service->Receive(msg, urgent);
    tDelivering.pop();
    {
        std::lock_guard lock(mutex_);
        --entry->inFlight;
        // Waiters for different entries share idle_, so all must wake and recheck.
        idle_.notify_all();
    }
    return code == kMdfBadArgument ? kMdfNotDelivered : 0;
}

void Dispatcher::Forget(IService* service) {
    std::unique_lock lock(mutex_);
    for (auto it = services_.begin(); it != services_.end();) {
        if ((*it)->service != service) {
            ++it;
            continue;
        }
        std::shared_ptr<Entry> entry = *it;
        it = services_.erase(it);
        --count_;
        const uint32_t own = tDelivering.count(entry.get());
        idle_.wait(lock, [&] { return entry->inFlight <= own; });
        // The wait released the mutex and the list may have changed, so the scan restarts.
        it = services_.begin();
    }
}

uint32_t Dispatcher::Count() {
    std::lock_guard lock(mutex_);
    return count_;
}

bool Dispatcher::IsRegistered(const MdfAddr& addr) {
    std::lock_guard lock(mutex_);
    return std::any_of(services_.begin(), services_.end(), [&](const auto& e) { return e->service->Addr() == addr; });
}

}  // namespace korva
