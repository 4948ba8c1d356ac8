// Native audio panel and audio player: the entry functions behind the public audio panel
// (music mixed with pushed microphone sound, delivered to a recorder) and the public audio
// player (music played on the speaker), and the callback interface their users implement.
//
// Handles: audioPanelCreate / audioPlayerCreate return an opaque handle (never 0); every other
// function takes it. A call with handle 0 does nothing and returns -1. The handle stays valid
// until audioPanelDestroy / audioPlayerDestroy, which release the object first when it was not
// released; no callback is called once destroy has returned.
//
// Ownership: the AudioProcessCallback is not owned; it must outlive the object (or be replaced
// by null, before init, by a set-callback call). The RecorderSoundInput that audioPanelSoundInput
// returns belongs to the panel: it is valid until audioPanelDestroy, and a recorder given it
// must stop using it (finish, detach or destroy the recorder) before the panel is destroyed.
//
// Threading: the entry functions of one object are called from the owner's thread, except
// audioPanelAppendAudio, which may come from a capture thread (it waits while the microphone
// source's queue is full and the mix reads it; a release ends that wait). finish() and error() arrive on the panel's
// or player's mixing thread, or (decoder errors) on a decode thread; finish() repeats on every
// idle wake of the mixing thread after playback ended, until release.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

class RecorderSoundInput;

/// Events of an audio panel or player. Slots in this order.
class MIVORA_EXPORT AudioProcessCallback {
public:
    virtual ~AudioProcessCallback() = default;
    /// Every source has played out (its duration reached or its sound ended).
    virtual void finish() = 0;
    /// A source failed: the file parser's or decoder's code, or -1 from the mixing engine.
    virtual void error(int code) = 0;
};

// ---- Audio panel ----

/// A new panel: sources are added, then init; the mix flows once a recorder attaches.
MIVORA_EXPORT int64_t audioPanelCreate();
MIVORA_EXPORT int32_t audioPanelSetCallback(int64_t handle, AudioProcessCallback* callback);
/// The panel's sound input for recorderSetAudioSource; null for handle 0.
MIVORA_EXPORT RecorderSoundInput* audioPanelSoundInput(int64_t handle);
/// 0, or 0x40003076 when called twice; a file source whose decoder fails or never delivers
/// sound gives the decoder's code (0x40003080 when it gave none) and is dropped. A panel that
/// was never initialised (or was released) mixes nothing: a recorder attached to its sound input
/// gets no sound, and the input's end at finish, so the recording completes without sound.
MIVORA_EXPORT int32_t audioPanelInit(int64_t handle);
/// A pushed-sound (microphone) source starting at media time 0: its id (1 or 2), or -1.
MIVORA_EXPORT int32_t audioPanelAddStreamSource(int64_t handle);
/// Pushes signed 16-bit mono 44100 Hz samples into source `id`. While a recording takes the mix
/// (attached to the panel's sound input, the panel playing) it waits while the source's queue is
/// full; otherwise nothing would make room, and what does not fit the queue (about 0.1 s) is
/// dropped at once. 0, or -1 for an unknown handle, id or null data.
MIVORA_EXPORT int32_t audioPanelAppendAudio(int64_t handle, int32_t id, const void* data, uint32_t samples,
                                            int64_t ptsUs);
/// A music file source (seek ignored); its id (1 or 2) or a native error code: 0x40003077 for a
/// third source, the parser's or decoder's code for a file that cannot be played.
MIVORA_EXPORT int32_t audioPanelSetAudioPath(int64_t handle, const char* path, int64_t seekUs, int64_t startUs,
                                             int64_t durationUs, bool loop);
/// Tempo (0.5 ... 2.0) of source `id`, or of the whole mix for an id below 1.
MIVORA_EXPORT int32_t audioPanelSetTempo(int64_t handle, int32_t id, float factor);
/// Rate (above 0) of source `id`, or of the whole mix for an id below 1.
MIVORA_EXPORT int32_t audioPanelSetRate(int64_t handle, int32_t id, float factor);
MIVORA_EXPORT int32_t audioPanelPlay(int64_t handle);
/// While a recording takes the mix, the microphone sound already queued is mixed before the
/// pause (the call waits for it at most 0.2 s, usually a few milliseconds).
MIVORA_EXPORT int32_t audioPanelPause(int64_t handle);
MIVORA_EXPORT int32_t audioPanelRelease(int64_t handle);
/// Releases (when needed) and destroys the panel; 0 is ignored.
MIVORA_EXPORT void audioPanelDestroy(int64_t handle);

// ---- Audio player ----

MIVORA_EXPORT int64_t audioPlayerCreate();
MIVORA_EXPORT int32_t audioPlayerSetCallback(int64_t handle, AudioProcessCallback* callback);
/// 0; -1 when the audio process cannot be prepared (a second init, a failed source); -2 when
/// the speaker cannot be opened.
MIVORA_EXPORT int32_t audioPlayerInit(int64_t handle);
MIVORA_EXPORT int32_t audioPlayerSetAudioPath(int64_t handle, const char* path, int64_t seekUs, int64_t startUs,
                                              int64_t durationUs, bool loop);
MIVORA_EXPORT int32_t audioPlayerSetTempo(int64_t handle, int32_t id, float factor);
MIVORA_EXPORT int32_t audioPlayerSetRate(int64_t handle, int32_t id, float factor);
/// Seeks the file source to `timeUs` after its start; playback resumes there on the next play.
MIVORA_EXPORT int32_t audioPlayerSeek(int64_t handle, int64_t timeUs);
MIVORA_EXPORT int32_t audioPlayerPlay(int64_t handle);
MIVORA_EXPORT int32_t audioPlayerPause(int64_t handle);
/// Suspends / resumes the speaker's audio context (around a platform interruption).
MIVORA_EXPORT int32_t audioPlayerPauseSpeaker(int64_t handle);
MIVORA_EXPORT int32_t audioPlayerResumeSpeaker(int64_t handle);
/// Releases the player (sources, engine, speaker); a second stop logs "ignore release".
MIVORA_EXPORT int32_t audioPlayerStop(int64_t handle);
/// Releases (when needed) and destroys the player; 0 is ignored.
MIVORA_EXPORT void audioPlayerDestroy(int64_t handle);
