// Wk::sound::ISpeaker: plays signed 16-bit (or 8-bit) PCM through OpenAL: one device, one
// context, one source and a fixed set of buffers. commit() uploads the element into a free
// buffer and queues it on the source; when every buffer is queued, obtain() waits (polling every
// 2 ms) until OpenAL has played one. That wait paces whoever writes into the speaker.
//
// The device is injectable (SpeakerDevice): the default output device in the product, OpenAL
// Soft's loopback device in tests (the test renders the mix itself). Every OpenAL call is made
// with the speaker's own context current on the calling thread only (thread-local context), so
// several speakers and the application's own OpenAL use do not disturb one another.
//
// obtain() returns null at once while suspended; it gives up (null) when the source is paused or
// stopped, after pause() or flush(), or after wakeProducer(). A null element tells the writer to
// drop that buffer. flush() stops the source and takes back every buffer, played or not: nothing
// queued before it is heard; the source starts again with the next play().
//
// Threading: obtain/commit from one producer thread; the controls from the owner's threads. One
// mutex serialises every OpenAL call; obtain lets it go through its 2 ms sleeps, so no control
// waits for a buffer to be played (a loopback device rendered by the thread that calls play()
// would never play one). pause(), flush() and wakeProducer() mark their request first, so a
// waiting obtain gives up within one sleep. The speaker is destroyed only once its producer has
// stopped.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "speaker/Speaker.h"

namespace Wk::sound {

/// How a speaker gets its device.
struct SpeakerDevice {
    /// Opens the device; empty: the default output device (alcOpenDevice(nullptr)).
    std::function<ALCdevice*()> open;
    /// Context attributes (without the closing 0), e.g. the loopback format.
    std::vector<ALCint> contextAttributes;
};

class ISpeaker final : public Speaker {
public:
    /// Opens the device, makes a context, one source (gain 1, pitch 1) and `bufferCount`
    /// buffers. Null, with a log line, when any step fails.
    static std::unique_ptr<ISpeaker> open(int bufferCount, const SpeakerDevice& device = {});
    ~ISpeaker() override;
    ISpeaker(const ISpeaker&) = delete;
    ISpeaker& operator=(const ISpeaker&) = delete;

    // SoundStreamOutput.
    uint32_t freeCount() const override { return 10000; }
    void adopt(std::shared_ptr<Wk::common::SoundQue>) override {}
    /// The stream format: one or two channels of sample-format 0 or 1; another format logs
    /// "not supported audio format %d" and keeps the earlier one. The capacity is ignored.
    void create(uint32_t capacity, const Wk::common::SoundBufferDescriptor& descriptor) override;
    Wk::common::SoundElement* tryObtain() override { return nullptr; }
    Wk::common::SoundElement* obtain() override;
    void commit() override;
    /// Makes a waiting (or the next) obtain() give up.
    void wakeProducer() override { wake_.store(true); }
    bool isOpen() const override { return true; }

    // Speaker.
    void play() override;
    void pause() override;
    void resume() override;
    void stop() override;
    void flush() override;
    void mute(bool on) override;
    void setVolume(int volume) override;
    void suspendContext() override;
    void resumeContext() override;

    // Observers (tests). sourceState() and pendingBuffers() do not wait for a blocked obtain().
    ALenum format() const { return alFormat_; }
    ALint sourceState();
    float gain();
    size_t freeBuffers();
    /// Buffers queued on the source and not yet played.
    int pendingBuffers();

private:
    ISpeaker() = default;
    /// Makes this speaker's context the calling thread's for a scope.
    class ContextScope;

    static constexpr ALint kFlushing = 2;

    int bufferCount_ = 0;
    uint32_t sampleRate_ = 44100;
    uint32_t channels_ = 1;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    std::vector<ALuint> buffers_;
    ALuint source_ = 0;
    ALenum alFormat_ = AL_FORMAT_MONO16;
    uint32_t bufferBytes_ = 2048;
    uint32_t frequency_ = 44100;
    float volume_ = 1.0f;
    std::mutex mutex_;
    std::atomic<ALint> requestedState_{0};
    std::vector<ALuint> freeBuffers_;
    std::vector<uint8_t> memory_;
    Wk::common::SoundElement element_;
    std::atomic<bool> suspended_{false};
    std::atomic<bool> wake_{false};
};

}  // namespace Wk::sound
