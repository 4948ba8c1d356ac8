/*
 * Selects the picture, the sound and the permission answers that the platform's capture layer
 * uses. Each method edits a local copy of the current setup through change(), which hands the
 * whole copy back. The two file methods open their source first, so a file that fails to open
 * leaves the setup as it was.
 */
#include <mivora/MivoraCaptureSource.h>

#include "platform/capture/CaptureSession.h"

namespace {
namespace cap = platform::capture;

// Starting from the current setup keeps the fields `c` does not touch: a new picture leaves sound
// and permissions alone.
template <typename Change>
void change(Change&& c) {
    cap::CaptureSetup setup = cap::currentSetup();
    c(setup);
    cap::configure(setup);
}

}  // namespace

void MivoraCaptureSource::usePattern() {
    change([](cap::CaptureSetup& s) { s.picture = nullptr; });
}

int32_t MivoraCaptureSource::usePictureFile(const std::string& path) {
    std::shared_ptr<cap::PictureSource> source;
    const int32_t r = cap::openPictureFile(path, &source);
    if (r != cap::kSourceOk) return r;
    change([&](cap::CaptureSetup& s) { s.picture = source; });
    return kMivoraCaptureSourceOk;
}

void MivoraCaptureSource::useTone() {
    change([](cap::CaptureSetup& s) {
        s.sound = nullptr;
        s.soundless = false;
    });
}

void MivoraCaptureSource::useSilence() {
    change([](cap::CaptureSetup& s) {
        s.sound = cap::makeSilenceSource();
        s.soundless = false;
    });
}

int32_t MivoraCaptureSource::useSoundFile(const std::string& path) {
    std::shared_ptr<cap::SoundSource> source;
    const int32_t r = cap::openSoundFile(path, &source);
    if (r != cap::kSourceOk) return r;
    change([&](cap::CaptureSetup& s) {
        s.sound = source;
        // Opening can succeed and still leave `source` null. The flag then tells this case from
        // useTone(), which also stores a null sound but with soundless false.
        s.soundless = !source;
    });
    return kMivoraCaptureSourceOk;
}

void MivoraCaptureSource::setPermission(MivoraCaptureMedia media, MivoraCapturePermission status,
                                        bool answerWhenAsked) {
    change([&](cap::CaptureSetup& s) {
        if (media == MivoraCaptureMedia::kCamera) {
            s.cameraStatus = static_cast<int64_t>(status);
            s.cameraAnswer = answerWhenAsked;
        } else {
            s.microphoneStatus = static_cast<int64_t>(status);
            s.microphoneAnswer = answerWhenAsked;
        }
    });
}
