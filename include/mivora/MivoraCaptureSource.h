// What the kit's camera and microphone capture on this platform, chosen by the application (or
// the demo) before a recorder starts its preview: the picture source (a moving test pattern by
// default, a PNG picture, or a media file whose video loops), the sound (a 440 Hz tone by default,
// a media file's audio, or silence), and the answers to the capture-permission questions.
//
// Pictures are delivered at the capture preset's size, turned to portrait; sound as S16 mono
// 44100 Hz in 1024-sample buffers. Choices take effect at the next preview start.
//
// Errors: the file choices return 0 or a negative MivoraCaptureSourceError and leave the previous
// choice in place on failure (nothing falls back silently).
//
// Threading: any thread; a choice is seen by previews started after the call returns.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <string>

enum MivoraCaptureSourceError : int32_t {
    kMivoraCaptureSourceOk = 0,
    kMivoraCaptureSourceFileMissing = -1,     ///< no such file
    kMivoraCaptureSourceFileUnreadable = -2,  ///< not a picture or media file the kit can decode
    kMivoraCaptureSourceNoVideo = -3,         ///< a readable file without a picture
};

/// Capture permission of a media type, numbered as the platform numbers it.
enum class MivoraCapturePermission : int {
    kNotDetermined = 0,  ///< the user is asked at the first request, and answers as set below
    kRestricted = 1,
    kDenied = 2,
    kAuthorized = 3,
};

enum class MivoraCaptureMedia : int { kCamera = 0, kMicrophone = 1 };

class MIVORA_EXPORT MivoraCaptureSource {
public:
    /// The moving test pattern: quadrants red, green, blue and white (top left to bottom right)
    /// and a black bar that moves one sixteenth of the width per frame.
    static void usePattern();
    /// A still picture (PNG, JPEG, HEIF or WebP, read at the size the camera takes; one beyond
    /// the kit's picture limit is refused from its header with -2), or a media file whose video
    /// is shown looped from its start.
    static int32_t usePictureFile(const std::string& path);

    /// A 440 Hz tone.
    static void useTone();
    /// Silence.
    static void useSilence();
    /// A media file's audio, looped over the file's duration as its pictures are (at most its
    /// first 60 s). A file without sound is accepted and gives no sound at all.
    static int32_t useSoundFile(const std::string& path);

    /// The permission status of a media type and, for kNotDetermined, the user's answer when asked.
    static void setPermission(MivoraCaptureMedia media, MivoraCapturePermission status, bool answerWhenAsked = true);
};
