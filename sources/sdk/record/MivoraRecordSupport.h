// Helpers shared by the recording layer: the media recorder, the audio panel, the camera recorder
// and the clip manager.
//
// Threading: both functions may be called from any thread.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <cstdint>
#include <memory>

#include "platform/dispatch/Dispatch.h"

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

/// Drops `object` on the global queue: a native thread that locked an owner to deliver an event
/// must not run the owner's destructor itself (it would wait for that very thread).
template <typename T>
void ReleaseOnGlobalQueue(std::shared_ptr<T>&& object) {
    if (!object) return;
    platform::dispatch::globalQueue()->async([o = std::move(object)]() mutable { o.reset(); });
}

}  // namespace mivora::record
