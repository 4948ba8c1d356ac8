/*
 * Plays a media file as pictures against a clock. An item probes its file in the background and
 * reports back on the main queue; the player then derives its position from an anchor, a pair of
 * media time and clock time, instead of counting frames. Each change to playback goes through
 * timingChanged(), which moves the anchor and re-arms the end notice and the observers' timers.
 * The layer polls that position and asks an ImageGenerator for the matching frame, one request at
 * a time. Nothing here takes a lock, so background results are brought to the main queue before
 * they touch an object.
 */
#include "platform/asset/Player.h"

#include <mivora/MivoraImage.h>

#include <chrono>
#include <cmath>

#include "platform/asset/Asset.h"
#include "platform/asset/ImageGenerator.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Layer.h"

namespace platform::asset {

namespace {
constexpr double kLayerRefreshSeconds = 1.0 / 30;

// Rounds to whole milliseconds but never to zero: 1/30 s becomes 33 ms, and 0.0004 s becomes 1 ms.
std::chrono::milliseconds millis(double seconds) {
    return std::chrono::milliseconds(std::max<int64_t>(1, std::llround(seconds * 1000)));
}
}  // namespace

// ---- PlayerItem ----

std::shared_ptr<PlayerItem> PlayerItem::create(std::string path) {
    std::shared_ptr<PlayerItem> item(new PlayerItem(std::move(path)));
    std::weak_ptr<PlayerItem> weak = item;
    // The block takes a copy of the path and a weak pointer, so a probe under way does not keep an
    // abandoned item alive; its result is then dropped.
    dispatch::globalAsync([weak, path = item->path_] {
        const auto info = probe(path);
        bool ok = false;
        double duration = 0;
        MivoraSize size{0, 0};
        std::string error = "the file cannot be opened as media";
        if (info) {
            if (info->videoTracks.empty()) {
                error = "the file has no video track";
            } else if (!(info->duration > 0) || !std::isfinite(info->duration)) {
                error = "the file has no length";
            } else {
                const Track& t = info->videoTracks.front();
                ok = t.naturalWidth > 0 && t.naturalHeight > 0;
                duration = info->duration;
                // The presentation size is the upright one: a 1920x1080 track with a quarter turn
                // reports 1080x1920.
                size = t.quarterTurn() ? MivoraSize{double(t.naturalHeight), double(t.naturalWidth)}
                                       : MivoraSize{double(t.naturalWidth), double(t.naturalHeight)};
                if (!ok) error = "the video track has no picture size";
            }
        }
        dispatch::mainAsync([weak, ok, duration, size, error] {
            if (auto self = weak.lock()) self->probed(ok, duration, size, error);
        });
    });
    return item;
}

void PlayerItem::probed(bool ok, double duration, MivoraSize size, std::string error) {
    if (ok) {
        status_ = PlayerItemStatus::kReadyToPlay;
        duration_ = duration;
        presentationSize_ = size;
    } else {
        status_ = PlayerItemStatus::kFailed;
        error_ = std::move(error);
    }
    // The player goes first, so observers that ask it for the time already see it running from the
    // ready moment.
    if (player_) player_->itemBecameReady();
    // Observers may remove themselves (or others) while being called.
    const auto keep = shared_from_this();
    // The loop runs over a copy because callbacks may change the map; the lookup in the real map
    // skips an observer that an earlier callback removed.
    auto observers = observers_;
    for (auto& [token, fn] : observers) {
        if (observers_.count(token) && fn) fn(status_);
    }
}

// Adding an observer does not call it with the present status, so a caller arriving after the
// probe has to read status() itself.
uint64_t PlayerItem::addStatusObserver(std::function<void(PlayerItemStatus)> observer) {
    const uint64_t token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void PlayerItem::removeStatusObserver(uint64_t token) { observers_.erase(token); }

// NaN and infinity clear the limit. The player must be told, since its end notice was scheduled
// for the old end.
void PlayerItem::setForwardPlaybackEndTime(std::optional<double> seconds) {
    if (seconds && !std::isfinite(*seconds)) seconds.reset();
    forwardEnd_ = seconds;
    if (player_) player_->timingChanged();
}

// The item keeps no position of its own: without a player it reads 0, and seeks are ignored.
double PlayerItem::currentTime() const { return player_ ? player_->currentTime() : 0.0; }

void PlayerItem::seekToTime(double seconds) {
    if (player_) player_->seekToTime(seconds);
}

// ---- Player ----

double Player::clockSeconds() {
    return std::chrono::duration<double>(dispatch::clock()->now()).count();
}

Player::Player(std::shared_ptr<PlayerItem> item) : item_(std::move(item)) {
    if (item_) item_->player_ = this;
}

Player::~Player() {
    *alive_ = false;
    // Another player may have taken over the item since, and its back pointer must stay.
    if (item_ && item_->player_ == this) item_->player_ = nullptr;
}

// The forward end counts when it lies in [0, duration): for a length of 10, a limit of 4 ends at 4
// and a limit of 12 ends at 10.
double Player::endTime() const {
    if (!item_) return 0;
    const double d = item_->duration();
    const auto& fe = item_->forwardPlaybackEndTime();
    return fe && *fe >= 0 && *fe < d ? *fe : d;
}

double Player::currentTime() const {
    if (!item_ || item_->status() != PlayerItemStatus::kReadyToPlay || rate_ == 0 || atEnd_) return anchorMedia_;
    // With media time 2 anchored at clock 100, clock 103.5 gives 5.5 at rate 1.
    const double t = anchorMedia_ + (clockSeconds() - anchorClock_) * rate_;
    // Holds the time at the end until the end notice arrives. An anchor already past the end, as
    // after a seek beyond the forward end, stays where it is instead of jumping back.
    return std::max(anchorMedia_, std::min(t, std::max(endTime(), anchorMedia_)));
}

void Player::play() {
    if (rate_ != 0) return;
    // Starts counting from now; otherwise the time spent paused would be added to the position.
    anchorClock_ = clockSeconds();
    rate_ = 1;
    timingChanged();
}

void Player::pause() {
    if (rate_ == 0) return;
    // Must come before the rate is cleared, because currentTime() returns the old anchor once the
    // rate is 0.
    anchorMedia_ = currentTime();
    rate_ = 0;
    atEnd_ = false;
    timingChanged();
}

void Player::seekToTime(double seconds) {
    if (!std::isfinite(seconds)) return;
    // Before the item is ready its length counts as 0, so a seek then lands on 0. The upper bound
    // is the full length, not the forward end.
    const double d = item_ && item_->status() == PlayerItemStatus::kReadyToPlay ? item_->duration() : 0;
    anchorMedia_ = std::clamp(seconds, 0.0, d);
    anchorClock_ = clockSeconds();
    atEnd_ = false;
    timingChanged();
}

// play() may have come before the item was ready. Moving the clock anchor here keeps the wait from
// counting as played time.
void Player::itemBecameReady() {
    anchorClock_ = clockSeconds();
    timingChanged();
}

// Re-anchors the time and re-arms the end notice and the periodic observers.
void Player::timingChanged() {
    // Read before either anchor changes, since the result depends on both.
    const double now = currentTime();
    anchorMedia_ = now;
    anchorClock_ = clockSeconds();
    // Scheduled end notices are not withdrawn; each carries the number it was made under and does
    // nothing once a later change has raised it.
    const uint64_t generation = ++generation_;
    const bool running = rate_ != 0 && !atEnd_ && item_ && item_->status() == PlayerItemStatus::kReadyToPlay;
    // Observers have timers while time is moving. A timer that exists is left alone, so a seek
    // during playback does not disturb its rhythm.
    for (auto& [token, o] : observers_) {
        if (!running) {
            o.timer.reset();
        } else if (!o.timer) {
            std::weak_ptr<bool> alive = alive_;
            const uint64_t t = token;
            o.timer = std::make_shared<dispatch::RepeatingTimer>(millis(o.interval), [this, alive, t] {
                if (!alive.lock()) return;
                auto it = observers_.find(t);
                if (it != observers_.end() && it->second.fn) {
                    // Called through a copy, because the observer may remove itself and so destroy
                    // the stored function while it runs.
                    auto fn = it->second.fn;
                    fn(currentTime());
                }
            });
        }
    }
    if (!running) return;
    const double remaining = endTime() - now;
    std::weak_ptr<bool> alive = alive_;
    // The rate stays at 1 at the end while atEnd_ freezes the time. A seek clears that flag, so
    // playback resumes from the new position without another play().
    auto reachEnd = [this, alive, generation] {
        if (!alive.lock() || generation != generation_) return;
        anchorMedia_ = endTime();
        anchorClock_ = clockSeconds();
        atEnd_ = true;
        for (auto& [token, o] : observers_) o.timer.reset();
        // Holds the item for the whole post, as handlers may let go of it.
        auto item = item_;
        ui::NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTime, item.get());
    };
    // Even when the end is already reached the notice is queued, so play() or a seek returns
    // before handlers run.
    if (remaining <= 0) {
        dispatch::mainAsync(reachEnd);
    } else {
        dispatch::mainQueue()->asyncAfter(std::chrono::nanoseconds(std::llround(remaining * 1e9)), reachEnd);
    }
}

uint64_t Player::addPeriodicTimeObserver(double interval, std::function<void(double)> observer) {
    const uint64_t token = nextToken_++;
    // An interval that is zero, negative or not finite becomes 0.1 s. The timer is left empty for
    // timingChanged() to start if time is moving.
    observers_[token] = Observer{std::isfinite(interval) && interval > 0 ? interval : 0.1, std::move(observer), nullptr};
    timingChanged();
    return token;
}

void Player::removeTimeObserver(uint64_t token) { observers_.erase(token); }

// ---- PlayerLayer ----

std::shared_ptr<PlayerLayer> PlayerLayer::create(std::shared_ptr<Player> player) {
    std::shared_ptr<PlayerLayer> l(new PlayerLayer(std::move(player)));
    std::weak_ptr<PlayerLayer> weak = l;
    // The timer belongs to the layer, so a strong pointer in its block would form a cycle and keep
    // both alive.
    l->timer_ = std::make_shared<dispatch::RepeatingTimer>(millis(kLayerRefreshSeconds), [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
    return l;
}

PlayerLayer::PlayerLayer(std::shared_ptr<Player> player) : player_(std::move(player)), layer_(ui::Layer::create()) {
    layer_->setContentMode(ui::ContentMode::kScaleAspectFit);
}

PlayerLayer::~PlayerLayer() {
    if (timer_) timer_->stop();
}

void PlayerLayer::refresh() {
    // With one request in flight at a time, slow decoding skips moments instead of building up a
    // backlog.
    if (!player_ || !player_->currentItem() || inFlight_) return;
    const auto& item = player_->currentItem();
    if (item->status() != PlayerItemStatus::kReadyToPlay) return;
    const double t = player_->currentTime();
    // A standing time is not decoded again. As askedTime_ is set when asking, a failed request is
    // not repeated either until the time changes.
    if (askedTime_ && *askedTime_ == t) return;
    if (!generator_) {
        generator_ = std::make_unique<ImageGenerator>(item->path());
        generator_->setAppliesPreferredTrackTransform(true);
        // Zero tolerances ask for the exact frame; the infinite defaults would show the key
        // frame's picture instead.
        generator_->setRequestedTimeToleranceBefore(0);
        generator_->setRequestedTimeToleranceAfter(0);
    }
    askedTime_ = t;
    inFlight_ = true;
    // The end of the item shows its last frame.
    const double at = std::min(t, std::nextafter(item->duration(), 0.0));
    std::weak_ptr<PlayerLayer> weak = weak_from_this();
    generator_->generateImagesAsynchronously(
        {MivoraTime::Make(std::llround(at * 1e6), 1000000)}, [weak](const GeneratedImageReply& r) {
            // The image is built here on the generator's queue, which spares the main queue the
            // work; the layer itself is touched after the hop to main.
            std::shared_ptr<const MivoraImage> image;
            if (r.result == ImageGeneratorResult::kSucceeded && r.image)
                image = MivoraImage::create(r.image->width, r.image->height, r.image->pixels);
            const double shown = r.actualTime.seconds();
            dispatch::mainAsync([weak, image, shown] {
                if (auto self = weak.lock()) self->shown(shown, image);
            });
        });
}

void PlayerLayer::shown(double time, std::shared_ptr<const MivoraImage> image) {
    // Cleared first, and on failure too, or refresh() would return at once from then on. A failed
    // request leaves the previous picture in place.
    inFlight_ = false;
    if (image) {
        layer_->setContents(std::move(image));
        shownTime_ = time;
    }
    refresh();  // the time may have moved on meanwhile
}

}  // namespace platform::asset
