// Stands in for the platform's notification centre and the application's life-cycle
// notifications.
//
// NotificationCenter::defaultCenter(): observers register for a name (and optionally one sender,
// compared by address; null takes every sender) and are called synchronously on the posting
// thread, in registration order, with the notification (name, sender, user info). An observer
// registered with an owner is dropped once the owner has gone. The application's notifications
// (the names below) are posted by whoever owns the application's life: the app, or a test.
//
// The will-resign-active helpers are the centre's observers of kWillResignActive.
//
// Threading: add/remove/post from any thread. An observer removed while a post is running may
// still be called once by that post; observers may add, remove and post from inside a call.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::ui {

using ObserverToken = uint64_t;

/// The application's notifications.
inline constexpr const char* kWillResignActive = "application.willResignActive";
inline constexpr const char* kDidBecomeActive = "application.didBecomeActive";
inline constexpr const char* kDidChangeStatusBarOrientation = "application.didChangeStatusBarOrientation";
inline constexpr const char* kDidEnterBackground = "application.didEnterBackground";
inline constexpr const char* kWillEnterForeground = "application.willEnterForeground";
inline constexpr const char* kStatusBarOrientationDidChange = "application.statusBarOrientationDidChange";

struct Notification {
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, std::any> userInfo;
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    /// A token (never 0) for removeObserver(). `sender` null: from any sender.
    ObserverToken addObserver(const std::string& name, const void* sender, std::function<void(const Notification&)> observer);
    /// As above, dropped once `owner` has gone.
    ObserverToken addObserver(std::weak_ptr<const void> owner, const std::string& name, const void* sender,
                              std::function<void(const Notification&)> observer);
    /// Harmless for 0 or an unknown token.
    void removeObserver(ObserverToken token);
    void post(const Notification& notification);
    void post(const std::string& name, const void* sender = nullptr) { post(Notification{name, sender, {}}); }

private:
    struct Entry {
        std::string name;
        const void* sender;
        bool owned;
        std::weak_ptr<const void> owner;
        std::function<void(const Notification&)> observer;
    };
    std::mutex mutex_;
    ObserverToken next_ = 1;
    std::map<ObserverToken, Entry> entries_;
};

/// A token (never 0) for removeObserver().
ObserverToken addWillResignActiveObserver(std::function<void()> observer);
/// Harmless for 0 or an unknown token.
void removeObserver(ObserverToken token);
/// Calls every registered observer of kWillResignActive.
void postWillResignActive();

}  // namespace platform::ui
