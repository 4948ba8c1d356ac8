/*
 * Keeps observers in a map keyed by rising tokens, so walking the map gives registration order. A
 * post picks the matching observers under the lock, then calls them after releasing it, which lets
 * them add, remove or post themselves. The free functions are thin wrappers that use the default
 * centre.
 */
#include "platform/ui/AppNotifications.h"

#include <vector>

namespace platform::ui {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* c = new NotificationCenter();
    return *c;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* sender,
                                              std::function<void(const Notification&)> observer) {
    std::lock_guard lock(mutex_);
    const ObserverToken token = next_++;
    entries_[token] = Entry{name, sender, false, {}, std::move(observer)};
    return token;
}

ObserverToken NotificationCenter::addObserver(std::weak_ptr<const void> owner, const std::string& name, const void* sender,
                                              std::function<void(const Notification&)> observer) {
    std::lock_guard lock(mutex_);
    const ObserverToken token = next_++;
    // The owned flag tells an owner that has died from an entry that never had one; an empty
    // weak_ptr alone looks the same in both cases.
    entries_[token] = Entry{name, sender, true, std::move(owner), std::move(observer)};
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    // Declared before the lock and so destroyed after it. Destroying the function may run
    // destructors of captured objects that call back into the centre, and the mutex is not
    // recursive.
    std::function<void(const Notification&)> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    dropped = std::move(it->second.observer);
    entries_.erase(it);
}

void NotificationCenter::post(const Notification& notification) {
    struct Call {
        std::function<void(const Notification&)> fn;
        std::shared_ptr<const void> owner;  // kept alive for the call
    };
    std::vector<Call> calls;
    std::vector<std::function<void(const Notification&)>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            Entry& e = it->second;
            std::shared_ptr<const void> owner;
            // Entries of dead owners are removed whatever name is being posted; their functions
            // move to dropped, to be destroyed after unlocking.
            if (e.owned && !(owner = e.owner.lock())) {
                dropped.push_back(std::move(e.observer));
                it = entries_.erase(it);
                continue;
            }
            if (e.name == notification.name && (!e.sender || e.sender == notification.sender))
                calls.push_back({e.observer, std::move(owner)});
            ++it;
        }
    }
    for (auto& c : calls)
        if (c.fn) c.fn(notification);
}

ObserverToken addWillResignActiveObserver(std::function<void()> observer) {
    // An empty observer is still registered and gets a token; the check inside makes its call do
    // nothing.
    return NotificationCenter::defaultCenter().addObserver(kWillResignActive, nullptr,
                                                            [observer = std::move(observer)](const Notification&) {
                                                                if (observer) observer();
                                                            });
}

void removeObserver(ObserverToken token) { NotificationCenter::defaultCenter().removeObserver(token); }

void postWillResignActive() { NotificationCenter::defaultCenter().post(kWillResignActive); }

}  // namespace platform::ui
