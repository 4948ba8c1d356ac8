// Stands in for the application's will-resign-active notification: observers register a
// function, and whoever owns the application's life (the app, or a test) posts the event.
//
// Threading: add/remove/post from any thread; observers run synchronously on the posting thread.
// An observer removed while a post is running may still be called once by that post.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::ui {

using ObserverToken = uint64_t;

/// A token (never 0) for removeObserver().
ObserverToken addWillResignActiveObserver(std::function<void()> observer);
/// Harmless for 0 or an unknown token.
void removeObserver(ObserverToken token);
/// Calls every registered observer.
void postWillResignActive();

}  // namespace platform::ui
