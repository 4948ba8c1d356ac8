// MvStreamControl: plays an MV package over the camera preview (its overlay videos as MV layers,
// its filters, animated effects and keyframe tracks, stamped with the preview's media clock), and
// tells the capture layer through OnMvPlayStartedCallback when every overlay video has started.
// One belongs to each preview, which drives it from the MV entry functions and ticks it before
// every render step.
//
// This build has no MV playback yet: no MV is ever active, so tick, stop, resume and restart do
// nothing, a switch with a null directory answers 0 and a switch to a package answers -1 without
// posting anything (logged). The interface is the one the full MV playback fills in.
//
// Threading: switchMV, stop, resume, restart and setCallback on the preview's caller thread; tick
// on the render thread.
#pragma once

#include <cstdint>
#include <memory>

#include <mivora/native/preview.h>

class KorvaRenderer;
class PreviewAnimationClock;

class MvStreamControl {
public:
    /// `render` and `clock` belong to the preview and outlive the control.
    MvStreamControl(KorvaRenderer* render, PreviewAnimationClock* clock, uint32_t cameraViewId);
    /// Stops a running MV and deletes the MV callback.
    ~MvStreamControl();
    MvStreamControl(const MvStreamControl&) = delete;
    MvStreamControl& operator=(const MvStreamControl&) = delete;

    /// Stops the running MV and starts the one in `dir` (null only stops): 0, -1, or the code of
    /// an unreadable package.
    int switchMV(const char* dir, bool needupdate);
    /// Posts what is due at the clock's time (render thread, before each render step).
    void tick();
    void stop();
    /// Clears the clock's paused flag while an MV is active.
    void resume();
    /// Plays the active MV again from its start.
    void restart();
    /// Takes ownership of `callback` (the previous one is deleted).
    void setCallback(OnMvPlayStartedCallback* callback);

    /// True while an MV plays (or is paused).
    bool active() const { return tick_ != -1; }
    OnMvPlayStartedCallback* callback() const { return callback_.get(); }

private:
    KorvaRenderer* render_;
    PreviewAnimationClock* clock_;
    uint32_t cameraViewId_;
    int64_t tick_ = -1;
    bool needUpdate_ = true;
    std::unique_ptr<OnMvPlayStartedCallback> callback_;
};
