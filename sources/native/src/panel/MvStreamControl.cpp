#include "panel/MvStreamControl.h"

#include "common/Log.h"
#include "panel/PreviewAnimationClock.h"

MvStreamControl::MvStreamControl(KorvaRenderer* render, PreviewAnimationClock* clock, uint32_t cameraViewId)
    : render_(render), clock_(clock), cameraViewId_(cameraViewId) {}

MvStreamControl::~MvStreamControl() { stop(); }

int MvStreamControl::switchMV(const char* dir, bool needupdate) {
    needUpdate_ = needupdate;
    stop();
    if (!dir) return 0;
    WK_LOG("mv playback is not available, %s not played\n", dir);
    return -1;
}

void MvStreamControl::tick() {
    if (tick_ == -1) return;
}

void MvStreamControl::stop() {
    if (tick_ == -1) return;
    tick_ = -1;
}

void MvStreamControl::resume() {
    if (active() && clock_) clock_->resume();
}

void MvStreamControl::restart() {
    if (!active()) return;
    resume();
}

void MvStreamControl::setCallback(OnMvPlayStartedCallback* callback) { callback_.reset(callback); }
