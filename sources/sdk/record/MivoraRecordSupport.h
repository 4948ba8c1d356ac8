// Helpers shared by the recording layer: the media recorder, the audio panel, the camera recorder
// and the clip manager.
//
// Threading: the functions may be called from any thread; a DeliveringScope marks the thread
// that made it.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.h"

class MivoraMediaRecorder;

namespace mivora::record {

/// The type every usage event of the recording layer is sent with, and their codes.
inline constexpr int64_t kEventTypeRecord = 1;
inline constexpr int64_t kEventCreate = 2001, kEventStart = 2002, kEventSegment = 2003, kEventDeletePart = 2004,
                         kEventFinish = 2005, kEventError = 2006, kEventPaster = 2007, kEventMusic = 2008,
                         kEventFilter = 2009, kEventRate = 2010, kEventBeauty = 2011, kEventSwitchCamera = 2012,
                         kEventStop = 2013;

/// A capture time in microseconds: its value taken as nanoseconds, divided by 1000 and truncated
/// toward zero (the timescale is not consulted).
constexpr int64_t MicrosecondsOf(const MivoraTime& time) { return time.value / 1000; }

/// Why the media recorder's last segment file could not be written whole (a full disk: "No space
/// left on device"); empty when it was. Asked inside recorderDidFailWithError, on the encoder's
/// thread.
std::string SegmentWriteFailure(const MivoraMediaRecorder& recorder);

/// Drops `object` on the global queue, after running `first` there when given: a native thread
/// that locked an owner to deliver an event must not run the owner's destructor itself, nor what
/// the delegate asked of the owner meanwhile (either would wait for that very thread).
template <typename T>
void ReleaseOnGlobalQueue(std::shared_ptr<T>&& object, std::function<void()> first = {}) {
    if (!object) return;
    platform::dispatch::globalQueue()->async([o = std::move(object), first = std::move(first)]() mutable {
        if (first) first();
        first = nullptr;
        o.reset();
    });
}

/// Marks `object` as the one whose native event this thread delivers, for the scope's life.
template <typename T>
class DeliveringScope {
public:
    explicit DeliveringScope(const T* object) : outer_(current()) { current() = object; }
    ~DeliveringScope() { current() = outer_; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;
    /// True inside a delivery of an event of `object` on this thread.
    static bool deliveringHere(const T* object) { return object && current() == object; }

private:
    static const T*& current() {
        thread_local const T* delivering = nullptr;
        return delivering;
    }
    const T* outer_;
};

/// Delivers one native event to the owner `owner` refers to, when it still lives: `forward(owner)`
/// runs with the owner marked as delivering on this thread; then the owner is dropped on the
/// global queue, after the work `asked(owner)` gives (what its delegate asked of it meanwhile;
/// empty for none) has run there.
template <typename T, typename Forward, typename Asked>
void DeliverEvent(const std::weak_ptr<T>& owner, Forward&& forward, Asked&& asked) {
    std::shared_ptr<T> o = owner.lock();
    if (!o) return;
    {
        DeliveringScope<T> scope(o.get());
        forward(*o);
    }
    std::function<void()> first = asked(*o);
    ReleaseOnGlobalQueue(std::move(o), std::move(first));
}

}  // namespace mivora::record
