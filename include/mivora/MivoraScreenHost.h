// A window of the kit's view tree that an application owns: the stand-in for the platform's
// window, screen and touches, on which the packaged screens (MivoraVideoBase, MivoraMediator)
// are shown, touched, drawn and described.
//
//   auto host = MivoraScreenHost::create();               // a 375 x 667 point screen, scale 2
//   host->present(MivoraVideoBase::shared()->createRecordViewControllerWithRecordParam(param));
//   host->tap(187.5, 600);                                 // a finger on the record button
//   host->writePng("record.png");
//
// The screen: create() sets the kit's main screen to the host's size and scale; every screen lays
// itself out by that screen when its view loads, so make the host before the screens. One screen
// serves the process: a second host sets it again for what loads after it.
//
// Coordinates are points of the window, (0, 0) at its top left, y down. Pictures are the window at
// the host's scale (pixels per point).
//
// Alerts: a screen that tells the person something (a failed finish, a missing permission, a
// failed crop) shows an alert over the window, as the platform does: the window dimmed, and a
// centred box with the title, the message and the buttons in a row along its bottom, each 44
// points high and of equal width (one button: the whole width). While an alert shows, every touch
// that goes down reaches it and nothing else: lifted on a button, it presses that button, which
// takes the alert away; anywhere else it does nothing. The picture shows it, and dumpJson() lists
// it with its box's frame.
//
// Time: tap(), drag() and pinch() play their touches on the main loop's clock, with a finger down
// for the time they last, so that gesture recognisers, long presses and held buttons see a finger.
// Meanwhile they run the kit's main queue (MivoraMainQueue.h) as the application's loop would:
// the camera's pictures, timers, animations and delegate calls go on. They return once the last
// finger is up and the work it started has had its turn, however much work keeps coming (what
// keeps posting more waits for the next drain). touch() delivers one event at once and
// runs nothing; the application's own loop then drains the main queue.
//
// Threading: main thread only, the thread that drains MivoraMainQueue (the first that uses a host
// becomes it when none drains yet). On any other thread every call does nothing: false, empty
// values and null are returned. Do not call the touch helpers from inside work the main queue runs.
//
// Ownership: the host owns its window and what it shows: a presented screen lives while it is
// presented (or until the host goes); views from makeView() stay in the window while the host
// lives. Dropping the host takes the window and its screens away (their appearance ends first).
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraView.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraScreenHost {
public:
    /// Touch phases of touch().
    static constexpr int kTouchBegan = 0;
    static constexpr int kTouchMoved = 1;
    static constexpr int kTouchEnded = 2;
    static constexpr int kTouchCancelled = 3;

    /// A window of `widthPoints` x `heightPoints` points on a screen of `scale` pixels per point.
    /// Null when a value is not finite and positive, a side is above 8192 points or the scale
    /// above 4, or the call is not on the main thread. The first host of a process also loads what
    /// every screen needs once (the GL driver, the fonts), a few hundred milliseconds on a phone-
    /// class core, so that the first present() does not wait for it.
    static std::shared_ptr<MivoraScreenHost> create(double widthPoints = 375, double heightPoints = 667,
                                                    double scale = 2);
    ~MivoraScreenHost();
    MivoraScreenHost(const MivoraScreenHost&) = delete;
    MivoraScreenHost& operator=(const MivoraScreenHost&) = delete;

    /// Shows `screen` (made by MivoraMediator or MivoraVideoBase: the recording screen, the picker
    /// or the crop screen) as the window's root, inside a new navigation controller, so that the
    /// screens it leads to are pushed over it. The screen shown before leaves the window. False
    /// (nothing changes) for null or an object that is not one of the kit's screens. Returns once
    /// the screen is shown, never waiting for what it reads: the picker's grid fills in on the
    /// main queue as its library folder is read and its thumbnails decoded off the main thread.
    bool present(const std::shared_ptr<void>& screen);
    /// The class name of the controller on top, after pushes, pops and presents
    /// ("MivoraRecordViewController", "MivoraPhotoViewController", "MivoraCropViewController",
    /// "MivoraAlbumViewController"); "" when nothing is presented.
    std::string topScreen() const;

    /// One touch event at (x, y): `phase` kTouchBegan puts a new finger down, kTouchMoved moves it,
    /// kTouchEnded lifts it, kTouchCancelled takes it away (a call, an alert). `finger` is the
    /// application's number for the finger; an event for a finger that is not down (or a second
    /// began for one that is) and an unknown phase are ignored. As on the platform, the kit takes
    /// every finger away (cancelled) when a screen is presented or dismissed, pushed or popped,
    /// and when the application goes to the background (setActive(false)): that finger is then
    /// no longer down, and its number may go down anew. A view that follows one touch at a time
    /// may ignore a second finger while the first is down.
    void touch(int phase, int finger, double x, double y);
    /// A finger down at (x, y) for 0.05 s, then up.
    void tap(double x, double y);
    /// A finger down at (x0, y0), moved in even steps (one per 1/60 s) to (x1, y1) over
    /// `seconds`, then up.
    void drag(double x0, double y0, double x1, double y1, double seconds);
    /// Two fingers on a horizontal line through (cx, cy), 100 x `fromScale` points apart at first,
    /// moved apart or together in even steps to 100 x `toScale` over `seconds`, then up.
    void pinch(double cx, double cy, double fromScale, double toScale, double seconds);

    /// The window as a person would see it, with the alerts showing over it, at the host's scale:
    /// straight (not premultiplied) RGBA bytes, rows top first, no padding; `width` and `height`
    /// receive its size in pixels.
    /// Layout and drawing asked for so far are done first. Empty (and 0 x 0) off the main thread.
    std::vector<uint8_t> drawRGBA(int& width, int& height) const;
    /// The same picture as a PNG file at `path`; false when it could not be written.
    bool writePng(const std::string& path) const;
    /// The window's view tree as JSON text: for each view "class", "name", "frame" (in its
    /// superview's points), "windowFrame" (in the window's points), "hidden", "alpha", control
    /// state ("enabled", "selected"), "text", image names (as the screens loaded them, null when
    /// missing) and "subviews", among others; beside them, "alerts": the alerts the screens show
    /// now (each "title", "message", "buttons" and "frame": its box in the window's points, in the
    /// form of "windowFrame"), newest last; the newest takes the touches. The dump the kit's own
    /// tests read.
    std::string dumpJson() const;

    /// The application's life: false posts will-resign-active, then did-enter-background (a
    /// running segment ends, a running crop stops); true posts will-enter-foreground, then
    /// did-become-active. Repeating the current state posts nothing.
    void setActive(bool active);

    /// A plain view of the window at (x, y, w, h), above what the window shows, for
    /// MivoraIRecorder::setPreview(): the recorder's preview then shows in drawRGBA(). Null when a
    /// value is not finite or a size is negative.
    std::shared_ptr<MivoraView> makeView(double x, double y, double w, double h);

private:
    struct Impl;
    explicit MivoraScreenHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
