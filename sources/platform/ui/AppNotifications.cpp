#include "platform/ui/AppNotifications.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::ui {
namespace {

struct Registry {
    std::mutex mutex;
    ObserverToken next = 1;
    std::map<ObserverToken, std::function<void()>> observers;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

ObserverToken addWillResignActiveObserver(std::function<void()> observer) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    ObserverToken token = r.next++;
    r.observers[token] = std::move(observer);
    return token;
}

void removeObserver(ObserverToken token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.observers.erase(token);
}

void postWillResignActive() {
    std::vector<std::function<void()>> calls;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& [token, fn] : r.observers) calls.push_back(fn);
    }
    for (auto& fn : calls)
        if (fn) fn();
}

}  // namespace platform::ui
