// The interfaces around a native recorder (RecorderInterface.h): RecorderImageInput and
// RecorderSoundInput, the sources that feed its input queues, and RecorderCallback, the receiver
// of its events. Declared in the public <mivora/native/recorder.h>, where their rules stand.
#pragma once

#include <mivora/native/recorder.h>

#include "common/PktQue.h"
#include "encoder/EncoderCallback.h"
