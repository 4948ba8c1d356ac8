// Base of the media objects that travel between services by address (packets and frames).
// MediaBuffer is declared in the public <mivora/native/korva_decoder.h>.
//
// A MediaBuffer is reference counted: it is created with one reference, AddRef adds one, Release
// drops one and the holder that drops the last destroys the object through its virtual
// destructor. It also carries the monitors of the services it passed (MediaMonitor.h), in the
// order added; the consumer of an item counts it on GetLatestMonitor().
//
// Threading: AddRef / Release are atomic; the monitor list has its own mutex. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <mivora/native/korva_decoder.h>  // MediaBuffer

#include "korva/MediaMonitor.h"
