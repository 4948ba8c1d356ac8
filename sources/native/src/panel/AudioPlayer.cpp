#include "panel/AudioPlayer.h"

#include "common/Log.h"

AudioPlayer::AudioPlayer() { setClock(&clock_); }

AudioPlayer::~AudioPlayer() {
    // The engine writes into the speaker: it stops before the speaker goes.
    shutdown();
    speaker_.reset();
}

int AudioPlayer::init() {
    clock_.store(0);
    if (AudioProcess::init() != 0) {
        WK_LOG("failed to inited AudioProcess\n");
        return -1;
    }
    speaker_ = Wk::sound::ISpeaker::open(kSpeakerBuffers, device_);
    if (!speaker_) {
        WK_LOG("failed to created mSpeaker\n");
        return -2;
    }
    speaker_->create(kSpeakerBuffers, Wk::common::SoundBufferDescriptor::ForSamples(
                                          Wk::dj::kApuSamples, 44100, Wk::common::kSampleFormatS16, 1));
    speaker_->play();
    setOutput(speaker_.get());
    return 0;
}

void AudioPlayer::play() {
    AudioProcess::play();
    if (speaker_ && state() == kPlaying) speaker_->play();
}

void AudioPlayer::pause() {
    const bool playing = state() == kPlaying;
    AudioProcess::pause();
    if (speaker_ && playing) speaker_->pause();
}

void AudioPlayer::seek(int64_t timeUs) {
    // The speaker drops what it has queued and stays silent until the next play.
    if (speaker_) speaker_->flush();
    // Nothing is mixed until then either: mixed now, it could not be heard and would be lost.
    if (state() == kPlaying) AudioProcess::pause();
    AudioProcess::seek(timeUs);
    // What the engine handed over before it dropped what it held goes too.
    if (speaker_) speaker_->flush();
}

void AudioPlayer::release() {
    if (state() == kIdle) {
        AudioProcess::release();  // logs "ignore release"
        return;
    }
    // A mixing thread waiting for a free OpenAL buffer gives up at once.
    if (speaker_) speaker_->flush();
    AudioProcess::release();
    speaker_.reset();
}

void AudioPlayer::pauseSpeaker() {
    if (speaker_) speaker_->suspendContext();
}

void AudioPlayer::resumeSpeaker() {
    if (speaker_) speaker_->resumeContext();
}

// ---- Entry functions ----

namespace {
AudioPlayer* Player(int64_t handle) { return reinterpret_cast<AudioPlayer*>(handle); }

template <typename F>
int32_t With(int64_t handle, F f) {
    AudioPlayer* p = Player(handle);
    if (!p) return -1;
    f(*p);
    return 0;
}
}  // namespace

int64_t audioPlayerCreate() { return reinterpret_cast<int64_t>(new AudioPlayer()); }

int32_t audioPlayerSetCallback(int64_t handle, AudioProcessCallback* callback) {
    return With(handle, [&](AudioPlayer& p) { p.setCallback(callback); });
}

int32_t audioPlayerInit(int64_t handle) {
    AudioPlayer* p = Player(handle);
    return p ? p->init() : -1;
}

int32_t audioPlayerSetAudioPath(int64_t handle, const char* path, int64_t seekUs, int64_t startUs, int64_t durationUs,
                                bool loop) {
    AudioPlayer* p = Player(handle);
    return p ? p->setAudioWithPath(path, seekUs, startUs, durationUs, loop) : -1;
}

int32_t audioPlayerSetTempo(int64_t handle, int32_t id, float factor) {
    return With(handle, [&](AudioPlayer& p) { p.setTempo(id, factor); });
}

int32_t audioPlayerSetRate(int64_t handle, int32_t id, float factor) {
    return With(handle, [&](AudioPlayer& p) { p.setRate(id, factor); });
}

int32_t audioPlayerSeek(int64_t handle, int64_t timeUs) {
    return With(handle, [&](AudioPlayer& p) { p.seek(timeUs); });
}

int32_t audioPlayerPlay(int64_t handle) {
    return With(handle, [](AudioPlayer& p) { p.play(); });
}

int32_t audioPlayerPause(int64_t handle) {
    return With(handle, [](AudioPlayer& p) { p.pause(); });
}

int32_t audioPlayerPauseSpeaker(int64_t handle) {
    return With(handle, [](AudioPlayer& p) { p.pauseSpeaker(); });
}

int32_t audioPlayerResumeSpeaker(int64_t handle) {
    return With(handle, [](AudioPlayer& p) { p.resumeSpeaker(); });
}

int32_t audioPlayerStop(int64_t handle) {
    return With(handle, [](AudioPlayer& p) { p.release(); });
}

void audioPlayerDestroy(int64_t handle) {
    AudioPlayer* p = Player(handle);
    if (!p) return;
    // Released first: the engine thread must have ended before the object goes.
    if (p->state() != AudioProcess::kIdle) p->release();
    delete p;
}
