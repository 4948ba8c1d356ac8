/*
 * Turns the direction of gravity, sampled once a second, into a code from 0 to 3 for the
 * registered callback. start() installs a handler that reads the mirror flag and the callback
 * afresh at each update, so both can change while updates run. The destructor stops the updates
 * before Impl goes, because the handler holds a plain pointer to it.
 */
#include <mivora/MivoraDeviceMotion.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/motion/MotionManager.h"

struct MivoraDeviceMotion::Impl {
    platform::motion::MotionManager manager;
    mutable std::mutex mu;
    RotateCallback callback;
    std::atomic<bool> mirror{false};
};

MivoraDeviceMotion::MivoraDeviceMotion() : impl_(std::make_unique<Impl>()) {}

MivoraDeviceMotion::~MivoraDeviceMotion() { stop(); }

void MivoraDeviceMotion::setClockwiseRotateCallback(RotateCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->callback = std::move(callback);
}

MivoraDeviceMotion::RotateCallback MivoraDeviceMotion::clockwiseRotateCallback() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->callback;
}

void MivoraDeviceMotion::setCameraMirror(bool mirror) { impl_->mirror.store(mirror); }

bool MivoraDeviceMotion::cameraMirror() const { return impl_->mirror.load(); }

namespace {

// The angle is 0 when gravity points along +y, and each code covers a quarter turn around its
// axis. Gravity (-1, 0) gives atan2(1, 0) = 90 degrees and code 3; (1, 0) gives -90 and code 1.
// Mirroring swaps these two and leaves 0 and 2 alone.
int RotationCode(double x, double y, bool mirror) {
    const double angle = std::atan2(-x, y) * 180.0 / M_PI;
    if (angle >= -45.0 && angle <= 45.0) return 2;
    if (angle > 45.0 && angle < 135.0) return mirror ? 1 : 3;
    if (angle >= 135.0 && angle < 180.0) return 0;
    if (angle >= -180.0 && angle < -135.0) return 0;
    if (angle >= -135.0 && angle < -45.0) return mirror ? 3 : 1;
    // Reached by exactly 180 degrees, which the ranges above leave out; it gets the code of its
    // neighbours on both sides.
    return 0;
}

}  // namespace

void MivoraDeviceMotion::start() {
    Impl* impl = impl_.get();
    impl->manager.setDeviceMotionUpdateInterval(std::chrono::seconds(1));
    // The handler uses the object only while updates run, and stop() (from the destructor too)
    // returns only when no handler is running.
    impl->manager.startDeviceMotionUpdates([impl](const platform::motion::DeviceMotion* motion) {
        if (!motion) return;
        const int code = RotationCode(motion->gravity.x, motion->gravity.y, impl->mirror.load());
        RotateCallback callback;
        {
            std::lock_guard<std::mutex> lock(impl->mu);
            // Copied so that the call below runs without the lock: a callback that sets a new
            // callback would otherwise block on this mutex.
            callback = impl->callback;
        }
        if (callback) callback(code);
    });
}

void MivoraDeviceMotion::stop() { impl_->manager.stopDeviceMotionUpdates(); }
