#include "speaker/ISpeaker.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <chrono>
#include <thread>

#include "common/Log.h"

namespace Wk::sound {

class ISpeaker::ContextScope {
public:
    explicit ContextScope(ALCcontext* context) : previous_(alcGetThreadContext()) {
        if (previous_ != context) alcSetThreadContext(context);
        changed_ = previous_ != context;
    }
    ~ContextScope() {
        if (changed_) alcSetThreadContext(previous_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ALCcontext* previous_;
    bool changed_ = false;
};

std::unique_ptr<ISpeaker> ISpeaker::open(int bufferCount, const SpeakerDevice& device) {
    if (bufferCount < 1) {
        WK_LOG("speaker needs at least one buffer: %d\n", bufferCount);
        return nullptr;
    }
    std::unique_ptr<ISpeaker> s(new ISpeaker());
    s->bufferCount_ = bufferCount;
    s->device_ = device.open ? device.open() : alcOpenDevice(nullptr);
    if (!s->device_) {
        WK_LOG("failed to open the audio device\n");
        return nullptr;
    }
    std::vector<ALCint> attrs = device.contextAttributes;
    attrs.push_back(0);
    s->context_ = alcCreateContext(s->device_, attrs.data());
    if (!s->context_) {
        WK_LOG("failed to create the audio context: 0x%x\n", alcGetError(s->device_));
        return nullptr;  // the destructor closes the device
    }
    ContextScope scope(s->context_);
    alGetError();
    alGenSources(1, &s->source_);
    if (alGetError() != AL_NO_ERROR) {
        s->source_ = 0;
        WK_LOG("failed to create the audio source\n");
        return nullptr;
    }
    alSourcef(s->source_, AL_GAIN, s->volume_);
    alSourcef(s->source_, AL_PITCH, 1.0f);
    s->buffers_.resize(static_cast<size_t>(bufferCount));
    alGenBuffers(bufferCount, s->buffers_.data());
    if (alGetError() != AL_NO_ERROR) {
        s->buffers_.clear();
        WK_LOG("failed to create the audio buffers\n");
        return nullptr;
    }
    s->freeBuffers_ = s->buffers_;
    // Until create() says otherwise: one element of the default format.
    s->memory_.assign(2048, 0);
    s->element_.data[0] = s->memory_.data();
    return s;
}

ISpeaker::~ISpeaker() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_) {
        {
            ContextScope scope(context_);
            if (source_) {
                alSourceStop(source_);
                alSourcei(source_, AL_BUFFER, 0);  // unqueues everything
                alDeleteSources(1, &source_);
            }
            if (!buffers_.empty()) alDeleteBuffers(static_cast<ALsizei>(buffers_.size()), buffers_.data());
        }
        alcDestroyContext(context_);
    }
    if (device_) alcCloseDevice(device_);
}

void ISpeaker::create(uint32_t, const Wk::common::SoundBufferDescriptor& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (d.channels == 1 || d.channels == 2) {
        const bool mono = d.channels == 1;
        if (d.format == Wk::common::kSampleFormatS16) {
            alFormat_ = mono ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        } else if (d.format == Wk::common::kSampleFormatU8) {
            alFormat_ = mono ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
        } else {
            WK_LOG("not supported audio format %d\n", static_cast<int>(d.format));
        }
    }
    bufferBytes_ = d.plane0Bytes;
    frequency_ = sampleRate_;
    memory_.assign(static_cast<size_t>(d.plane0Bytes) + d.plane1Bytes, 0);
    element_.data[0] = memory_.empty() ? nullptr : memory_.data();
    element_.data[1] = d.plane1Bytes ? memory_.data() + d.plane0Bytes : nullptr;
}

Wk::common::SoundElement* ISpeaker::obtain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!suspended_.load()) {
        if (!freeBuffers_.empty()) return &element_;
        {
            ContextScope scope(context_);
            ALint processed = 0;
            alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
            if (processed > 0) {
                for (ALint i = 0; i < processed; ++i) {
                    ALuint name = 0;
                    alSourceUnqueueBuffers(source_, 1, &name);
                    freeBuffers_.push_back(name);
                }
                continue;
            }
            ALint state = 0;
            alGetSourcei(source_, AL_SOURCE_STATE, &state);
            const ALint requested = requestedState_.load();
            // A source that is not playing (paused, stopped, or not started yet) processes no
            // buffer: waiting for one would never end.
            if (state != AL_PLAYING || requested == kFlushing || requested == AL_PAUSED) break;
        }
        if (wake_.exchange(false)) break;
        // The device plays what is queued meanwhile. The lock is let go while this thread waits:
        // play(), pause() or a flush asked on another thread never wait for a buffer to be
        // played, which a device rendered by that very thread (a loopback device) never would.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
    }
    return nullptr;
}

void ISpeaker::commit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (freeBuffers_.empty() || !element_.data[0]) return;
    const ALuint name = freeBuffers_.back();
    freeBuffers_.pop_back();
    ContextScope scope(context_);
    alBufferData(name, alFormat_, element_.data[0], static_cast<ALsizei>(bufferBytes_), static_cast<ALsizei>(frequency_));
    alSourceQueueBuffers(source_, 1, &name);
    alGetError();
    if (requestedState_.load() == AL_PLAYING) {
        ALint state = 0;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(source_);
    }
}

void ISpeaker::play() {
    requestedState_.store(AL_PLAYING);
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    alSourcePlay(source_);
}

void ISpeaker::pause() {
    requestedState_.store(AL_PAUSED);
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    alSourcePause(source_);
}

void ISpeaker::resume() {
    requestedState_.store(AL_PLAYING);
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    ALint state = 0;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) alSourcePlay(source_);
}

void ISpeaker::stop() {
    requestedState_.store(AL_STOPPED);
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    alSourceStop(source_);
}

void ISpeaker::flush() {
    requestedState_.store(kFlushing);
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    // Queued sound not yet played goes as well: a stopped source counts every buffer processed.
    // What plays after a flush is only what is committed after it.
    alSourceStop(source_);
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint name = 0;
        alSourceUnqueueBuffers(source_, 1, &name);
        freeBuffers_.push_back(name);
    }
}

void ISpeaker::mute(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    alSourcef(source_, AL_GAIN, on ? 0.0f : volume_);
}

void ISpeaker::setVolume(int volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = static_cast<float>(volume);
    ContextScope scope(context_);
    alSourcef(source_, AL_GAIN, volume_);
}

void ISpeaker::suspendContext() {
    suspended_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    alcSuspendContext(context_);
}

void ISpeaker::resumeContext() {
    // Not under the mutex: an obtain() waiting for a buffer to play holds it, and whoever plays
    // the device (a loopback device's renderer) may be the caller, which would then wait for ever.
    // The context calls are thread-safe.
    suspended_.store(false);
    alcProcessContext(context_);
}

// The observers read OpenAL's own (thread-safe) source state without the mutex: a waiting
// obtain() holds it until a buffer has played, and whoever plays the device may be the caller.
ALint ISpeaker::sourceState() {
    ContextScope scope(context_);
    ALint state = 0;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    return state;
}

float ISpeaker::gain() {
    std::lock_guard<std::mutex> lock(mutex_);
    ContextScope scope(context_);
    ALfloat g = 0;
    alGetSourcef(source_, AL_GAIN, &g);
    return g;
}

int ISpeaker::pendingBuffers() {
    ContextScope scope(context_);
    // Processed first, queued second: the feeding thread may unqueue processed buffers between
    // the two reads (both counts fall by one), so this order can only undercount for a moment.
    // The other order can report buffers the feeder has just taken back as still pending.
    ALint queued = 0, processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
    return queued - processed;
}

size_t ISpeaker::freeBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return freeBuffers_.size();
}

}  // namespace Wk::sound
