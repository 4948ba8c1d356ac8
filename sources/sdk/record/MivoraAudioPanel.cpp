#include <mivora/MivoraAudioPanel.h>
#include <mivora/MivoraMediaRecorder.h>
#include <mivora/native/audio.h>

#include "platform/media/SampleBuffer.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "sdk/support/CallGate.h"

using mivora::record::MicrosecondsOf;
using mivora::record::DeliverEvent;
using mivora::record::DeliveringScope;
using mivora::record::ReleaseOnGlobalQueue;

/// Brings the native panel's events to the audio panel, which it holds weakly.
class MivoraAudioPanelCallback final : public AudioProcessCallback {
public:
    explicit MivoraAudioPanelCallback(std::weak_ptr<MivoraAudioPanel> panel) : panel_(std::move(panel)) {}
    void finish() override {
        deliver([](MivoraAudioPanel& p) { p.onFinish(); });
    }
    void error(int code) override {
        deliver([code](MivoraAudioPanel& p) { p.onError(code); });
    }

private:
    /// Forwards one event on the native thread that raised it (the mixing or a decoder thread),
    /// then hands the panel to the global queue, releasing its engine there first when the
    /// delegate asked for it meanwhile: the engine joins the very thread delivering.
    template <typename F>
    void deliver(F&& forward) {
        DeliverEvent(
            panel_, [&](MivoraAudioPanel& p) { gate.pass([&] { forward(p); }); },
            [](MivoraAudioPanel& p) -> std::function<void()> {
            if (!p.releaseAsked_.exchange(false)) return {};
            return [panel = &p] { panel->destory(); };
        });
    }

public:
    /// Closed when the application's last reference goes: nothing reaches the delegate after.
    mivora::support::CallGate gate;

private:
    const std::weak_ptr<MivoraAudioPanel> panel_;
};

std::shared_ptr<MivoraAudioPanel> MivoraAudioPanel::create() {
    // The application's handle is not the reference an event holds while it is delivered (see
    // MivoraAudioPlayer::create).
    std::shared_ptr<MivoraAudioPanel> core;
    std::shared_ptr<MivoraAudioPanel> p = mivora::support::ApplicationHandle(
        new MivoraAudioPanel(), core, [](std::shared_ptr<MivoraAudioPanel> core) { core->callback_->gate.close(); });
    p->callback_ = new MivoraAudioPanelCallback(core);
    p->handle_ = audioPanelCreate();
    return p;
}

MivoraAudioPanel::~MivoraAudioPanel() {
    // The target must stop pulling from the panel's input before the input goes with the panel
    // (a target that records from another panel's input by now keeps it).
    if (auto t = target_.lock()) {
        if (RecorderSoundInput* input = audioPanelSoundInput(handle_); input && t->audioSource() == input)
            t->setAudioSource(nullptr);
    }
    // The mixing thread may call the adapter until the native panel is destroyed.
    audioPanelRelease(handle_);
    audioPanelDestroy(handle_);
    delete callback_;
}

std::weak_ptr<MivoraAudioPanelDelegate> MivoraAudioPanel::delegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_;
}

void MivoraAudioPanel::setDelegate(std::weak_ptr<MivoraAudioPanelDelegate> delegate) {
    std::lock_guard<std::mutex> l(delegateMu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraAudioPanelDelegate> MivoraAudioPanel::lockedDelegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_.lock();
}

void MivoraAudioPanel::setRecordTarget(const std::shared_ptr<MivoraMediaRecorder>& target) {
    target_ = target;
    if (target) target->setAudioSource(audioPanelSoundInput(handle_));
}

int32_t MivoraAudioPanel::setAudioWithPath(const char* path, double start, double duration) {
    musicSourceId_ = audioPanelSetAudioPath(handle_, path ? path : "", 0, static_cast<int64_t>(start * 1000000),
                                            static_cast<int64_t>(duration * 1000000), true);
    return musicSourceId_;
}

int32_t MivoraAudioPanel::prepare() {
    if (prepared_) return 0;
    prepared_ = true;
    // Music added as the first source (id 0 or 1) plays alone; otherwise the microphone joins.
    if (static_cast<uint32_t>(musicSourceId_) >= 2) {
        dataSourceId_.store(audioPanelAddStreamSource(handle_), std::memory_order_release);
        audioPanelSetCallback(handle_, callback_);
    }
    return audioPanelInit(handle_);
}

void MivoraAudioPanel::appendAudioData(const std::shared_ptr<const MivoraSampleBuffer>& buffer, MivoraTime pts) {
    const int32_t id = dataSourceId();
    if (id <= 0 || !buffer || !buffer->dataPointer() || buffer->numSamples() <= 0) return;
    // Never more samples than the data block holds.
    const auto samples = static_cast<uint64_t>(buffer->numSamples());
    if (samples > buffer->dataLength() / sizeof(int16_t) || samples > UINT32_MAX) return;
    audioPanelAppendAudio(handle_, id, buffer->dataPointer(), static_cast<uint32_t>(samples), MicrosecondsOf(pts));
}

void MivoraAudioPanel::play() { audioPanelPlay(handle_); }

void MivoraAudioPanel::pause() { audioPanelPause(handle_); }

void MivoraAudioPanel::setRate(double rate) {
    if (const int32_t id = dataSourceId(); id >= 1) audioPanelSetRate(handle_, id, static_cast<float>(rate));
}

void MivoraAudioPanel::setTempo(double tempo) {
    if (const int32_t id = dataSourceId(); id >= 1) audioPanelSetTempo(handle_, id, static_cast<float>(tempo));
}

void MivoraAudioPanel::destory() {
    if (DeliveringScope<MivoraAudioPanel>::deliveringHere(this)) {
        releaseAsked_.store(true);
        return;
    }
    audioPanelRelease(handle_);
}

void MivoraAudioPanel::onFinish() {
    if (auto d = lockedDelegate()) d->panelOnFinish();
}

void MivoraAudioPanel::onError(int32_t code) {
    if (auto d = lockedDelegate()) d->panelOnError(code);
}
