// AudioPlayer: the native audio player. It plays one file source through an OpenAL speaker of
// 10 buffers, which paces the mix; its clock starts at 0 in init. Entry functions:
// <mivora/native/audio.h>.
//
// play() and pause() also start and pause the speaker, so a pause is silent at once and a play
// after a seek (which flushes the speaker) sounds again.
//
// seek() drops everything queued from before it (the speaker's buffers, the engine's held sound,
// the decoder's queue: AudioProcess.h) and leaves the player silent and not mixing (a playing
// player is paused) until the next play(), whose first sound is the sound at the new position.
//
// Threading: as AudioProcess. setSpeakerDevice before init.
#pragma once

#include <atomic>
#include <memory>

#include "panel/AudioProcess.h"
#include "speaker/ISpeaker.h"

class AudioPlayer final : public AudioProcess {
public:
    static constexpr int kSpeakerBuffers = 10;

    AudioPlayer();
    ~AudioPlayer() override;

    /// 0; -1 when the audio process cannot be prepared; -2 when the speaker cannot be opened.
    int init() override;
    void play() override;
    void pause() override;
    void seek(int64_t timeUs) override;
    void release() override;

    void pauseSpeaker();
    void resumeSpeaker();

    /// The device the speaker opens (the default output device unless set).
    void setSpeakerDevice(Wk::sound::SpeakerDevice device) { device_ = std::move(device); }
    Wk::sound::ISpeaker* speaker() { return speaker_.get(); }
    int64_t clock() const { return clock_.load(); }

private:
    std::unique_ptr<Wk::sound::ISpeaker> speaker_;
    std::atomic<int64_t> clock_{-1};
    Wk::sound::SpeakerDevice device_;
};
