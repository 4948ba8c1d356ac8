/*
 * Turns readings of a time source into media time: now() takes the source time since the last
 * reading, scales it by the playback rate and adds it to a running total. The setters mostly
 * change state that the next now() works with, so a new rate also covers source time not read yet.
 * The public methods share one non-recursive mutex, while readSource() takes no lock and relies on
 * its caller holding it.
 */
#include "panel/PreviewAnimationClock.h"

#include <chrono>

namespace {

int64_t systemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Truncation toward zero of a single-precision partial result.
int64_t trunc64(float v) { return static_cast<int64_t>(v); }

}  // namespace

PreviewAnimationClock::PreviewAnimationClock() { reset(); }

void PreviewAnimationClock::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    media_ = 0;
    rate_ = 1.0f;
    target_ = 1.0f;
    rampRemaining_ = -1;
    paused_ = false;
    stopped_ = false;
    source_ = kSystemClock;
    external_ = 0;
    last_ = systemNowUs();
}

int64_t PreviewAnimationClock::readSource() const {
    switch (source_) {
        case kSystemClock:
            return systemNowUs();
        case kExternalTime:
            return external_;
        default:
            return 0;
    }
}

int64_t PreviewAnimationClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t t = readSource();
    const int64_t elapsed = t - last_;
    // Moved before the stopped and paused checks, so source time read during a pause is used up
    // and not added after resume().
    last_ = t;
    if (stopped_) return 0;
    if (paused_) return media_;
    int64_t increment;
    if (rampRemaining_ < 0) {
        increment = trunc64(static_cast<float>(elapsed) * rate_);
    } else if (rampRemaining_ - elapsed > 0) {
        const float e = static_cast<float>(elapsed);
        // The increment is the mean of the old and new rate times the elapsed time. With rate 1,
        // target 2, 1000 us left and 250 elapsed, next is 1.25, the media time gains 281 and 750
        // us remain.
        const float next = rate_ + (target_ - rate_) * e / static_cast<float>(rampRemaining_);
        rampRemaining_ -= elapsed;
        increment = trunc64((rate_ + next) * 0.5f * e);
        rate_ = next;
    } else {
        // The ramp ends within this reading. From rate 1 to 2 with 400 us left and 1000 elapsed,
        // 600 comes from the ramp and 1200 from the rest.
        const int64_t rest = elapsed - rampRemaining_;
        increment = trunc64((rate_ + target_) * 0.5f * static_cast<float>(rampRemaining_)) +
                    trunc64(static_cast<float>(rest) * target_);
        rate_ = target_;
        rampRemaining_ = -1;
    }
    media_ += increment;
    return media_;
}

void PreviewAnimationClock::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void PreviewAnimationClock::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
}

void PreviewAnimationClock::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
}

void PreviewAnimationClock::rampTo(float target, int64_t durationUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    rampRemaining_ = durationUs < 0 ? -1 : durationUs;
}

void PreviewAnimationClock::setRate(float rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    target_ = rate;
    rampRemaining_ = -1;
}

void PreviewAnimationClock::setSource(int32_t source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    last_ = readSource();
}

void PreviewAnimationClock::setExternalTime(int64_t us) {
    std::lock_guard<std::mutex> lock(mutex_);
    external_ = us;
}

bool PreviewAnimationClock::paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

bool PreviewAnimationClock::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

float PreviewAnimationClock::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

int64_t PreviewAnimationClock::rampRemaining() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rampRemaining_;
}

int64_t PreviewAnimationClock::mediaTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return media_;
}
