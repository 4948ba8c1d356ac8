#include <mivora/MivoraAudioPlayer.h>
#include <mivora/native/audio.h>

#include <cmath>

#include "common/Log.h"
#include "panel/AudioPlayer.h"
#include "sdk/record/AudioPlayerDevice.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "sdk/support/CallGate.h"

using mivora::record::ReleaseOnGlobalQueue;

namespace mivora::record {
namespace {
std::mutex deviceMu;
Wk::sound::SpeakerDevice& device() {
    static auto& d = *new Wk::sound::SpeakerDevice();  // never destroyed
    return d;
}
}  // namespace

void SetAudioPlayerSpeakerDevice(Wk::sound::SpeakerDevice d) {
    std::lock_guard<std::mutex> l(deviceMu);
    device() = std::move(d);
}

Wk::sound::SpeakerDevice AudioPlayerSpeakerDevice() {
    std::lock_guard<std::mutex> l(deviceMu);
    return device();
}
}  // namespace mivora::record

/// Brings the native player's events to the player, which it holds weakly (its working
/// reference, not the application's), through the gate that closes when the application's last
/// reference goes: from then on nothing reaches the delegate, whatever event is under way.
class MivoraAudioPlayerCallback final : public AudioProcessCallback {
public:
    explicit MivoraAudioPlayerCallback(std::weak_ptr<MivoraAudioPlayer> player) : player_(std::move(player)) {}
    void finish() override {
        deliver([](MivoraAudioPlayer& p) { p.onFinish(); });
    }
    void error(int code) override {
        deliver([code](MivoraAudioPlayer& p) { p.onError(code); });
    }

    mivora::support::CallGate gate;

private:
    template <typename F>
    void deliver(F&& forward) {
        auto p = player_.lock();
        if (!p) return;
        gate.pass([&] { forward(*p); });
        ReleaseOnGlobalQueue(std::move(p));
    }

    const std::weak_ptr<MivoraAudioPlayer> player_;
};

std::shared_ptr<MivoraAudioPlayer> MivoraAudioPlayer::create() {
    // The application's handle is not the reference an event holds while it is delivered: its
    // last reference going closes the delegate's gate at once; the native player goes with the
    // last reference of all (on the global queue after an event under way).
    std::shared_ptr<MivoraAudioPlayer> core;
    std::shared_ptr<MivoraAudioPlayer> p = mivora::support::ApplicationHandle(
        new MivoraAudioPlayer(), core, [](std::shared_ptr<MivoraAudioPlayer> core) { core->callback_->gate.close(); });
    p->callback_ = new MivoraAudioPlayerCallback(core);
    p->handle_ = audioPlayerCreate();
    reinterpret_cast<AudioPlayer*>(p->handle_)->setSpeakerDevice(mivora::record::AudioPlayerSpeakerDevice());
    return p;
}

MivoraAudioPlayer::~MivoraAudioPlayer() {
    // The mixing thread may call the adapter until the native player is destroyed (destroy
    // releases the engine and joins that thread): the adapter goes only afterwards.
    audioPlayerDestroy(handle_);
    delete callback_;
}

std::weak_ptr<MivoraAudioPlayerDelegate> MivoraAudioPlayer::delegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_;
}

void MivoraAudioPlayer::setDelegate(std::weak_ptr<MivoraAudioPlayerDelegate> delegate) {
    std::lock_guard<std::mutex> l(delegateMu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraAudioPlayerDelegate> MivoraAudioPlayer::lockedDelegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_.lock();
}

int32_t MivoraAudioPlayer::setAudioWithPath(const std::string& path, double seek, double start, double duration) {
    if (sourceSet_) return -1;
    sourceSet_ = true;
    auto micros = [](double s) { return std::isfinite(s) ? static_cast<int64_t>(s * 1000000) : int64_t{0}; };
    sourceId_ = audioPlayerSetAudioPath(handle_, path.c_str(), micros(seek), micros(start), micros(duration), true);
    if (sourceId_ != 1 && sourceId_ != 2) {
        // Without its music the engine would start and play nothing: the refusal is the answer.
        WK_LOG("audio player source refused: %d\n", sourceId_);
        return sourceId_ == 0 ? -1 : sourceId_;
    }
    audioPlayerSetCallback(handle_, callback_);
    const int32_t rv = audioPlayerInit(handle_);
    ready_ = rv == 0;
    return rv;
}

void MivoraAudioPlayer::setRate(double rate) {
    // Only for the music source: an id below 1 would address the whole mix.
    if (ready_) audioPlayerSetRate(handle_, sourceId_, static_cast<float>(rate));
}

void MivoraAudioPlayer::setTempo(double tempo) {
    if (ready_) audioPlayerSetTempo(handle_, sourceId_, static_cast<float>(tempo));
}

int32_t MivoraAudioPlayer::seek(double seconds) {
    if (!ready_ || !std::isfinite(seconds) || seconds < 0 || seconds > 9.2e12) return -1;
    return audioPlayerSeek(handle_, static_cast<int64_t>(seconds * 1000000));
}

void MivoraAudioPlayer::play() {
    if (!ready_) return;
    audioPlayerResumeSpeaker(handle_);
    audioPlayerPlay(handle_);
}

void MivoraAudioPlayer::pause() {
    audioPlayerPauseSpeaker(handle_);
    audioPlayerPause(handle_);
}

void MivoraAudioPlayer::stop() {
    audioPlayerResumeSpeaker(handle_);
    audioPlayerStop(handle_);
    ready_ = false;
}

void MivoraAudioPlayer::onFinish() {
    if (auto d = lockedDelegate()) d->playerOnFinish();
}

void MivoraAudioPlayer::onError(int32_t code) {
    if (auto d = lockedDelegate()) d->playerOnError(code);
}
