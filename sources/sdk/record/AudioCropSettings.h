// Process-wide settings of the audio crop that tests change: how long startCrop() waits for its
// job, and the function that creates the job (tests wrap transcodeCreate to hold back or add
// events, as a stalled or slow job would).
//
// Threading: any thread; a cut reads the settings once, when startCrop() begins.
#pragma once

#include <mivora/native/transcode.h>

#include <chrono>
#include <functional>

namespace mivora::record {

struct AudioCropSettings {
    using CreateJob = std::function<int64_t(TranscodeErrorFunction, TranscodeCompleteFunction,
                                            TranscodeProgressFunction, TranscodeElementFunction,
                                            TranscodeRenderFunction, void*)>;
    /// How long startCrop() waits for the job to end.
    std::chrono::milliseconds timeLimit{std::chrono::minutes(2)};
    /// Makes the job; empty: transcodeCreate.
    CreateJob createJob;
};

AudioCropSettings GetAudioCropSettings();
/// Replaces the settings; AudioCropSettings{} restores the defaults.
void SetAudioCropSettings(AudioCropSettings settings);

}  // namespace mivora::record
