// Which speaker device the audio players open. The product leaves the default (the system's
// default output device); tests install OpenAL Soft's loopback device, so that they render and
// read the players' sound themselves, and then restore the default.
//
// Threading: any thread. A player takes the device current at its create().
#pragma once

#include "speaker/ISpeaker.h"

namespace mivora::record {

/// The device every audio player created from now on opens; an empty description restores the
/// default output device.
void SetAudioPlayerSpeakerDevice(Wk::sound::SpeakerDevice device);
Wk::sound::SpeakerDevice AudioPlayerSpeakerDevice();

}  // namespace mivora::record
