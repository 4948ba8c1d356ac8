// OpenAL Soft's loopback device for tests: 44100 Hz mono 16-bit, rendered by the test itself.
#pragma once

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <cstdint>
#include <vector>

#include "speaker/ISpeaker.h"

namespace mivora::test {

struct Loopback {
    /// The device description a speaker opens; `handle` is set when it does.
    Wk::sound::SpeakerDevice device() {
        return {[this] {
                    handle = alcLoopbackOpenDeviceSOFT(nullptr);
                    return handle;
                },
                {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100}};
    }
    /// Plays `samples` samples of whatever the device's sources hold.
    std::vector<int16_t> render(size_t samples) {
        std::vector<int16_t> out(samples);
        alcRenderSamplesSOFT(handle, out.data(), static_cast<ALCsizei>(samples));
        return out;
    }
    ALCdevice* handle = nullptr;
};

}  // namespace mivora::test
