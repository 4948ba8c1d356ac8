#include "panel/AudioInterface.h"

#include "common/Log.h"

AudioInterface::AudioInterface() { setClock(&clock_); }

AudioInterface::~AudioInterface() {
    // The engine must not touch the queue output (a member) after this point.
    engine().removeOutput();
    shutdown();
}

void AudioInterface::attach(Wk::common::SoundQue* queue) {
    // No mixed buffer may be waiting for the old queue while the new one is set.
    engine().removeOutput();
    clock_.store(0);
    // A recording starts with the sound pushed for it: what is left of an earlier one goes.
    dropPushedSound();
    queueOutput_.setQueue(queue);
    setOutput(&queueOutput_);
    play();
}

void AudioInterface::pause() {
    // What the capture pushed before the stop belongs to the segment; the mix may not have come
    // to it yet (a late mixing thread on a busy machine lost a short segment's whole sound).
    if (!mixPushedSound(kPauseMixWait)) WK_LOG("audio panel paused with microphone sound not mixed\n");
    AudioProcess::pause();
}

void AudioInterface::finish() {
    clock_.store(-1);
    engine().resetOutput();
}

void AudioInterface::detach() { engine().removeOutput(); }

// ---- Entry functions ----

namespace {
AudioInterface* Panel(int64_t handle) { return reinterpret_cast<AudioInterface*>(handle); }
}  // namespace

int64_t audioPanelCreate() { return reinterpret_cast<int64_t>(new AudioInterface()); }

int32_t audioPanelSetCallback(int64_t handle, AudioProcessCallback* callback) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->setCallback(callback);
    return 0;
}

RecorderSoundInput* audioPanelSoundInput(int64_t handle) {
    AudioInterface* p = Panel(handle);
    return p ? static_cast<RecorderSoundInput*>(p) : nullptr;
}

int32_t audioPanelInit(int64_t handle) {
    AudioInterface* p = Panel(handle);
    return p ? p->init() : -1;
}

int32_t audioPanelAddStreamSource(int64_t handle) {
    AudioInterface* p = Panel(handle);
    return p ? p->addStreamSource(0) : -1;
}

int32_t audioPanelAppendAudio(int64_t handle, int32_t id, const void* data, uint32_t samples, int64_t ptsUs) {
    AudioInterface* p = Panel(handle);
    return p ? p->appendAudioData(id, data, samples, ptsUs) : -1;
}

int32_t audioPanelSetAudioPath(int64_t handle, const char* path, int64_t, int64_t startUs, int64_t durationUs,
                               bool loop) {
    AudioInterface* p = Panel(handle);
    return p ? p->setAudioWithPath(path, 0, startUs, durationUs, loop) : -1;
}

int32_t audioPanelSetTempo(int64_t handle, int32_t id, float factor) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->setTempo(id, factor);
    return 0;
}

int32_t audioPanelSetRate(int64_t handle, int32_t id, float factor) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->setRate(id, factor);
    return 0;
}

int32_t audioPanelPlay(int64_t handle) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->play();
    return 0;
}

int32_t audioPanelPause(int64_t handle) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->pause();
    return 0;
}

int32_t audioPanelRelease(int64_t handle) {
    AudioInterface* p = Panel(handle);
    if (!p) return -1;
    p->release();
    return 0;
}

void audioPanelDestroy(int64_t handle) {
    AudioInterface* p = Panel(handle);
    if (!p) return;
    // Released first: the engine thread must have ended before the object goes.
    if (p->state() != AudioProcess::kIdle) p->release();
    delete p;
}
