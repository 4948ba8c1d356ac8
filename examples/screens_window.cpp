// The packaged screens in a window a person can click: the facade (MivoraVideoBase) on a screen
// host (MivoraScreenHost) shown in an SDL2 window. The recording screen previews the kit's stand-in
// camera; its library button opens the picker over LIBRARY (the kit's photo library folder); a
// picked video opens the crop screen; a finished recording, a crop and the picker's back button
// come back to a new recording screen, and the recording screen's back button ends the program.
//
//   screens_window [--out DIR] [--shots DIR] [--selftest] [LIBRARY]
//
//   LIBRARY      the folder the picker lists (default: the user's pictures folder)
//   --out DIR    where recordings (record-1.mp4, ...) and crops (cut-1.mp4, ...) go, and the
//                screens' working folders (default: the current directory)
//   --shots DIR  writes a PNG of each screen the first time it is ready: record.png (the camera's
//                picture is showing), picker.png (every cell of the grid in sight shows its
//                thumbnail), crop.png (every thumbnail of the trim strip has come), and alert.png
//                the first time an alert shows over the window
//   --selftest   plays a person's session with SDL mouse events pushed into the window's event
//                queue, the same path the mouse takes: record 1.5 s and finish into a place that a
//                folder has taken, so that the finish fails and its alert shows; click the alert's
//                button, free the place and finish again; open the library, pick its first video,
//                drag both trim handles 0.5 s inwards and crop; prints the two files and exits 0,
//                or names the step that failed and exits 1
//
// The mouse is a finger: the left button puts it down, moving drags it. Holding the right button
// puts two fingers down 100 points apart around the pointer, and the wheel pinches them apart or
// together. Minimising the window sends the application to the background. A click on the record
// button starts a segment and the next one pauses it. An alert over the window (a finish that
// failed) takes every click until one on its button takes it away.
//
// One thread runs everything: it handles SDL's events, drains the kit's main queue
// (MivoraMainQueue.h) and draws MivoraScreenHost::drawRGBA() into the window each turn, and sleeps
// while there is nothing to do. SDL cannot wait on a descriptor of ours, so a small thread watches
// the main queue's descriptor and pushes one SDL event when work is queued; it watches again once
// the loop has drained. With a video driver that waits for its events (X11, Wayland) the loop
// sleeps in SDL_WaitEventTimeout(); the offscreen and dummy drivers have nothing to wait on (SDL
// would poll them every millisecond), and there every SDL event comes from this program, so the
// loop sleeps on the watcher's signal instead.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "screen_dump.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kWidth = 375, kHeight = 667, kScale = 2;  // the host's screen, in points
constexpr double kPinchBase = 100;                          // points between the two fingers at first
constexpr int kFinger = 0, kPinchA = 1, kPinchB = 2;        // the host's finger numbers

const std::string kRecordScreen = "MivoraRecordViewController";
const std::string kPickerScreen = "MivoraPhotoViewController";
const std::string kCropScreen = "MivoraCropViewController";

// Each screen: a view that only it has (by name), and the name of its picture.
struct ScreenKind {
    const std::string& screen;
    const char* marker;
    const char* png;
};
const ScreenKind kScreens[] = {{kRecordScreen, "record", "record.png"},
                               {kPickerScreen, "photoCollectionView", "picker.png"},
                               {kCropScreen, "cutBarLeft", "crop.png"}};

void say(const std::string& line) {
    std::printf("screens_window: %s\n", line.c_str());
    std::fflush(stdout);
}

struct Point {
    double x = 0, y = 0;
};

// ---- the application: what the facade reports, and the screen it asks for next ----

class App : public MivoraVideoBaseDelegate {
public:
    explicit App(fs::path out) : out_(std::move(out)) {}

    /// A recording screen on a new job: record-N.mp4 in the output folder; half a second is
    /// enough to finish (a loaded machine's camera may give a 1.5 s segment little more).
    MivoraMediator::Screen recordScreen() {
        auto param = MivoraVideoRecordParam::create();
        output_ = out_ / ("record-" + std::to_string(++records_) + ".mp4");
        param->setOutputPath(output_.string());
        param->setMinDuration(0.5);
        return MivoraVideoBase::shared()->createRecordViewControllerWithRecordParam(param);
    }

    void videoBaseRecordCompeleteWithRecordViewController(MivoraVideoBase&, MivoraRecordViewController&,
                                                          const std::string& videoPath) override {
        say("recorded " + videoPath);
        recorded.push_back(videoPath);
        wantsRecordScreen = true;
    }
    std::shared_ptr<MivoraVideoCropParam> videoBaseRecordViewShowLibrary(MivoraRecordViewController&) override {
        // The picker crops into a file of its own (without this it would work on the recording's
        // job and write over the recording's file).
        auto param = MivoraVideoCropParam::create();
        param->setOutputPath((out_ / ("cut-" + std::to_string(++cuts_) + ".mp4")).string());
        param->setMinDuration(1.0);
        return param;
    }
    void videoBaseRecordVideoExit() override { wantsToQuit = true; }
    void videoBaseCutCompeleteWithCropViewController(MivoraVideoBase&, MivoraCropViewController&,
                                                     const std::string& videoPath) override {
        say("cut " + videoPath);
        cut.push_back(videoPath);
        wantsRecordScreen = true;
    }
    void videoBasePhotoExitWithPhotoViewController(MivoraPhotoViewController&) override { wantsRecordScreen = true; }

    /// Where the latest recording screen writes its recording.
    const fs::path& recordingPath() const { return output_; }

    std::vector<std::string> recorded, cut;
    // Asked from inside a screen's call; done by the loop once the call has returned, so that the
    // screen that called is not taken away under its own feet.
    bool wantsRecordScreen = false, wantsToQuit = false;

private:
    fs::path out_, output_;
    int records_ = 0, cuts_ = 0;
};

// ---- the kit's main queue as SDL events ----

// Watches the main queue's descriptor on a thread of its own: when work is queued it pushes one
// SDL event of `type` (and calls `woke`), then waits until the loop has drained before it watches
// again: the descriptor stays readable until the drain, and one event stands for all that waits.
class QueueWatcher {
public:
    QueueWatcher(Uint32 type, std::function<void()> woke)
        : type_(type), woke_(std::move(woke)), stopFd_(eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~QueueWatcher() {
        stopping_ = true;
        const uint64_t one = 1;
        if (write(stopFd_, &one, sizeof one) < 0) std::perror("screens_window: stopping the watcher");
        drained_.release();
        thread_.join();
        close(stopFd_);
    }
    QueueWatcher(const QueueWatcher&) = delete;
    QueueWatcher& operator=(const QueueWatcher&) = delete;

    /// The loop has drained the main queue: watch again.
    void drained() { drained_.release(); }

private:
    void run() {
        pollfd fds[2] = {{MivoraMainQueue::fileDescriptor(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        while (!stopping_) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                std::perror("screens_window: poll");
                return;
            }
            if (fds[1].revents || !(fds[0].revents & POLLIN)) return;
            SDL_Event e{};
            e.type = type_;
            SDL_PushEvent(&e);
            if (woke_) woke_();
            drained_.acquire();
        }
    }

    Uint32 type_;
    std::function<void()> woke_;
    int stopFd_;
    std::atomic<bool> stopping_{false};
    std::counting_semaphore<> drained_{0};
    std::thread thread_;
};

// ---- the window ----

class Window {
public:
    bool open() {
        // The picture is twice the window's size: scale it down smoothly.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        window_ = SDL_CreateWindow("Mivora screens", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(kWidth),
                                   int(kHeight), 0);
        // The software renderer: the kit makes GL contexts of its own current on this thread, which
        // an SDL GL renderer would not know about.
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) std::fprintf(stderr, "screens_window: no window: %s\n", SDL_GetError());
        return renderer_ != nullptr;
    }
    ~Window() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    Uint32 id() const { return SDL_GetWindowID(window_); }

    /// The window's coordinates of a point of the host's screen, and back.
    Point toWindow(Point p) const {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return {p.x * w / kWidth, p.y * h / kHeight};
    }
    Point toPoints(int x, int y) const {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return {w > 0 ? x * kWidth / w : 0, h > 0 ? y * kHeight / h : 0};
    }

    /// Shows the host's picture, which pixel() reads until the next call.
    void show(const MivoraScreenHost& host) {
        int w = 0, h = 0;
        picture_ = host.drawRGBA(w, h);
        if (picture_.empty()) return;
        if (!texture_ || w != width_ || h != height_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, w, h);
            width_ = w;
            height_ = h;
        }
        SDL_UpdateTexture(texture_, nullptr, picture_.data(), w * 4);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    /// The last picture's pixel at a point of the screen: r, g, b (0 when outside).
    std::array<int, 3> pixel(Point p) const {
        const int x = int(p.x * kScale), y = int(p.y * kScale);
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || picture_.empty()) return {0, 0, 0};
        const uint8_t* px = &picture_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
        return {px[0], px[1], px[2]};
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> picture_;
};

// ---- the mouse as fingers ----

class Fingers {
public:
    Fingers(MivoraScreenHost& host, const Window& window) : host_(host), window_(window) {}

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                const Point p = window_.toPoints(e.button.x, e.button.y);
                const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                if (e.button.button == SDL_BUTTON_LEFT && down != finger_) {
                    finger_ = down;
                    host_.touch(down ? MivoraScreenHost::kTouchBegan : MivoraScreenHost::kTouchEnded, kFinger, p.x, p.y);
                } else if (e.button.button == SDL_BUTTON_RIGHT && down != pinching_) {
                    pinching_ = down;
                    centre_ = p;
                    spread_ = 1;
                    pinch(down ? MivoraScreenHost::kTouchBegan : MivoraScreenHost::kTouchEnded);
                }
                break;
            }
            case SDL_MOUSEMOTION:
                if (finger_) {
                    const Point p = window_.toPoints(e.motion.x, e.motion.y);
                    host_.touch(MivoraScreenHost::kTouchMoved, kFinger, p.x, p.y);
                }
                break;
            case SDL_MOUSEWHEEL:
                if (pinching_ && e.wheel.y != 0) {
                    spread_ = std::clamp(spread_ * std::pow(1.1, e.wheel.y), 0.2, 5.0);
                    pinch(MivoraScreenHost::kTouchMoved);
                }
                break;
            case SDL_WINDOWEVENT:
                // The pointer went to another window with a button held: the platform cancels.
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) cancel();
                break;
            default: break;
        }
    }

    /// Every finger that is down is taken away.
    void cancel() {
        if (finger_) host_.touch(MivoraScreenHost::kTouchCancelled, kFinger, 0, 0);
        if (pinching_) pinch(MivoraScreenHost::kTouchCancelled);
        finger_ = pinching_ = false;
    }

private:
    void pinch(int phase) {
        const double half = kPinchBase * spread_ / 2;
        host_.touch(phase, kPinchA, centre_.x - half, centre_.y);
        host_.touch(phase, kPinchB, centre_.x + half, centre_.y);
    }

    MivoraScreenHost& host_;
    const Window& window_;
    bool finger_ = false, pinching_ = false;
    Point centre_;
    double spread_ = 1;
};

// ---- what the screens show ----

// The host's view tree, read again only when something may have changed since.
class Tree {
public:
    explicit Tree(const MivoraScreenHost& host) : host_(host) {}
    void changed() { fresh_ = false; }
    const std::vector<ScreenView>& views() {
        if (!fresh_) {
            dump_ = host_.dumpJson();
            views_ = screenViews(dump_);
            fresh_ = true;
        }
        return views_;
    }
    std::optional<ScreenView> named(const std::string& name) { return namedView(views(), name); }
    /// The alerts showing over the window, newest last.
    std::vector<ScreenView> alerts() {
        views();
        return screenAlerts(dump_);
    }

    /// The first cell of the picker's grid that shows a video (its length label has a text).
    std::optional<ScreenFrame> videoCell() {
        const auto& all = views();
        std::optional<ScreenFrame> cell;
        for (const auto& v : all) {
            if (v.string("class") == "MivoraPhotoListViewCell") cell = v.frame();
            else if (cell && v.string("name") == "durationLabel" && !v.flag("hidden") && !v.string("text").value_or("").empty())
                return cell;
        }
        return std::nullopt;
    }
    /// The picker's grid shows a thumbnail in every cell in sight (each cell's image view holds
    /// an image, at its full size), and has at least one cell.
    bool gridShowsPictures() {
        const ScreenFrame grid = frameOf("name", "photoCollectionView");
        std::vector<ScreenFrame> cells, shown;
        for (const auto& v : views()) {
            if (v.flag("hidden")) continue;
            if (v.string("class") == "MivoraPhotoListViewCell" && inside(v.frame(), grid)) cells.push_back(v.frame());
            else if (v.string("name") == "imageView" && v.string("image") && v.frame().w > 0 && v.frame().h > 0)
                shown.push_back(v.frame());
        }
        for (const auto& cell : cells)
            if (std::none_of(shown.begin(), shown.end(), [&](const ScreenFrame& f) { return inside(f, cell); })) return false;
        return !cells.empty();
    }
    /// The crop screen's trim strip: the kept length its label shows (0 before it shows one).
    double stripLength() {
        const ScreenFrame strip = frameOf("class", "MivoraCropThumbnailView");
        for (const auto& v : views())
            if (v.string("name") == "durationLabel" && inside(v.frame(), strip))
                return std::atof(v.string("text").value_or("0").c_str());
        return 0;
    }
    /// The strip shows its whole row of thumbnails: every one asked for has come (the strip's
    /// "loadingThumbnails" is false) and at least one is on show.
    bool stripShowsPictures() {
        for (const auto& v : views())
            if (v.string("class") == "MivoraCropThumbnailView")
                return v.text.find("\"loadingThumbnails\": false") != std::string_view::npos &&
                       pictures(v.frame()) > 0;
        return false;
    }

private:
    ScreenFrame frameOf(const std::string& key, const std::string& value) {
        for (const auto& v : views())
            if (v.string(key) == value) return v.frame();
        return {};
    }
    static bool inside(const ScreenFrame& f, const ScreenFrame& area) {
        return f.midX() >= area.x && f.midX() <= area.x + area.w && f.midY() >= area.y && f.midY() <= area.y + area.h;
    }
    // Pictures the kit made (an image without a name: thumbnails, not icons) over `area`; 0 while
    // one of them is still growing in.
    int pictures(const ScreenFrame& area) {
        int n = 0;
        for (const auto& v : views()) {
            if (v.string("image") != "(unnamed)" || v.flag("hidden") || !inside(v.frame(), area)) continue;
            if (v.frame().w <= 0 || v.frame().h <= 0) return 0;
            ++n;
        }
        return n;
    }

    const MivoraScreenHost& host_;
    std::string dump_;
    std::vector<ScreenView> views_;
    bool fresh_ = false;
};

// ---- a scripted session ----

// Steps played one after the other, each after a turn of the loop: a step starts (its action may
// push SDL events, which the next turn handles), lasts at least `hold`, then ends as soon as `done`
// holds; it fails the session when `done` does not hold within `patience`.
class Script {
public:
    struct Step {
        std::string what;
        std::function<void()> start;
        std::function<bool()> done;
        Clock::duration hold{};
        Clock::duration patience = 60s;
    };

    void add(std::string what, std::function<void()> start, std::function<bool()> done = nullptr,
             Clock::duration hold = {}, Clock::duration patience = 60s) {
        steps_.push_back({std::move(what), std::move(start), std::move(done), hold, patience});
    }

    /// Plays what is due; false once a step has failed.
    bool advance() {
        while (next_ < steps_.size()) {
            Step& s = steps_[next_];
            const auto now = Clock::now();
            if (!started_) {
                started_ = true;
                since_ = now;
                if (s.start) {
                    s.start();
                    return true;  // its events are handled before anything is looked at
                }
            }
            if (now >= holdEnd(s) && (!s.done || s.done())) {
                if (!s.what.empty()) say("self-test: " + elapsed(now) + s.what);
                ++next_;
                started_ = false;
                continue;
            }
            if (now > holdEnd(s) + s.patience) {
                say("self-test failed: " + elapsed(now) + s.what);
                return false;
            }
            return true;
        }
        return true;
    }
    bool finished() const { return next_ == steps_.size(); }
    /// When the loop must look again though nothing happened.
    std::optional<Clock::time_point> wake() const {
        if (finished() || !started_) return std::nullopt;
        const Step& s = steps_[next_];
        const auto end = holdEnd(s);
        return Clock::now() < end ? end : end + s.patience;
    }

private:
    Clock::time_point holdEnd(const Step& s) const { return since_ + s.hold; }
    std::string elapsed(Clock::time_point now) const {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s: ", std::chrono::duration<double>(now - begun_).count());
        return text;
    }

    Clock::time_point begun_ = Clock::now();
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool started_ = false;
    Clock::time_point since_;
};

// ---- the program ----

struct Options {
    std::optional<fs::path> library;
    fs::path out = ".";
    std::optional<fs::path> shots;
    bool selftest = false;
};

class Program {
public:
    Program(const Options& options, std::shared_ptr<MivoraScreenHost> host, std::shared_ptr<App> app, Window& window)
        : options_(options), host_(std::move(host)), app_(std::move(app)), window_(window), fingers_(*host_, window),
          tree_(*host_) {}

    int run() {
        const std::string driver = SDL_GetCurrentVideoDriver();
        sdlWaits_ = driver != "offscreen" && driver != "dummy";
        queueEvent_ = SDL_RegisterEvents(1);
        QueueWatcher watcher(queueEvent_, [this] {
            if (!sdlWaits_) woken_.release();
        });
        if (options_.selftest) plan();
        if (!host_->present(app_->recordScreen())) {
            say("no recording screen");
            return 1;
        }
        while (!quit_) {
            waitAndHandle(watcher);
            tree_.changed();
            if (app_->wantsToQuit) break;
            if (app_->wantsRecordScreen) {
                app_->wantsRecordScreen = false;
                fingers_.cancel();
                host_->present(app_->recordScreen());
            }
            takeShots();
            if (options_.selftest) {
                pushed_ = false;
                if (!script_.advance()) return failed();
                if (script_.finished()) break;
                if (pushed_) continue;  // the script's mouse events first, as a person's would be
            }
            window_.show(*host_);
        }
        if (options_.selftest) say("self-test passed: " + app_->recorded.at(0) + " " + app_->cut.at(0));
        return 0;
    }

private:
    int failed() {
        // What the window showed, for whoever looks into the failure.
        const fs::path png = options_.out / "selftest-failure.png", json = options_.out / "selftest-failure.json";
        host_->writePng(png.string());
        if (std::FILE* f = std::fopen(json.c_str(), "w")) {
            std::fputs(host_->dumpJson().c_str(), f);
            std::fclose(f);
        }
        say("the window and its views at the failure: " + png.string() + ", " + json.string());
        return 1;
    }

    // Sleeps until an SDL event, work on the main queue or the script's next time, then handles
    // every SDL event there is.
    void waitAndHandle(QueueWatcher& watcher) {
        SDL_Event e;
        const auto wake = options_.selftest ? script_.wake() : std::nullopt;
        const int timeout = wake ? int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count())) : -1;
        if (SDL_PollEvent(&e)) {
            handle(e, watcher);
        } else if (sdlWaits_) {
            if (timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout)) handle(e, watcher);
        } else if (timeout < 0) {
            woken_.acquire();
        } else {
            (void)woken_.try_acquire_for(std::chrono::milliseconds(timeout));
        }
        while (SDL_PollEvent(&e)) handle(e, watcher);
    }

    void handle(const SDL_Event& e, QueueWatcher& watcher) {
        if (e.type == queueEvent_) {
            MivoraMainQueue::drain();
            watcher.drained();
        } else if (e.type == SDL_QUIT) {
            quit_ = true;
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
            host_->setActive(false);
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_RESTORED) {
            host_->setActive(true);
        } else {
            fingers_.handle(e);
        }
    }

    // ---- readiness of each screen, for the pictures and the script ----

    std::string top() const { return host_->topScreen(); }
    /// The camera's pictures have arrived: the preview's upper-left quarter (red in the stand-in's
    /// pattern) is no longer the empty screen's background or black.
    bool cameraShows() const {
        const auto c = window_.pixel({kWidth / 4, 44 + kWidth * 4 / 3 / 4});
        return c[0] + c[1] + c[2] > 150 && std::abs(c[0] - 35) + std::abs(c[1] - 42) + std::abs(c[2] - 66) > 60;
    }
    /// `screen` is on top and alone in the window: a push or pop has ended (the screen before it
    /// has left).
    bool settled(const std::string& screen) {
        if (top() != screen) return false;
        for (const auto& kind : kScreens)
            if (tree_.named(kind.marker).has_value() != (kind.screen == screen)) return false;
        return true;
    }
    bool ready(const std::string& screen) {
        if (!settled(screen)) return false;
        if (screen == kRecordScreen) return cameraShows();
        if (screen == kPickerScreen) return tree_.gridShowsPictures();
        if (screen == kCropScreen) return tree_.stripLength() > 0 && tree_.stripShowsPictures();
        return false;
    }

    /// The newest alert's box is in the window's picture: near-white inside its left margin, while
    /// the window beneath is dimmed.
    bool alertDrawn() {
        const auto alerts = tree_.alerts();
        if (alerts.empty()) return false;
        const ScreenFrame box = alerts.back().frame("frame");
        const auto c = window_.pixel({box.x + 6, box.midY()});
        return box.w > 0 && c[0] > 235 && c[1] > 235 && c[2] > 235;
    }

    void takeShots() {
        if (!options_.shots) return;
        if (!alertShot_ && alertDrawn()) {
            const fs::path path = *options_.shots / "alert.png";
            say((host_->writePng(path.string()) ? "wrote " : "could not write ") + path.string());
            alertShot_ = true;
        }
        for (const auto& kind : kScreens) {
            if (std::find(shot_.begin(), shot_.end(), kind.screen) != shot_.end() || !ready(kind.screen)) continue;
            const fs::path path = *options_.shots / kind.png;
            if (host_->writePng(path.string())) say("wrote " + path.string());
            else say("could not write " + path.string());
            shot_.push_back(kind.screen);
        }
    }

    // ---- the self-test's session ----

    /// A mouse event into the window's event queue, at a point of the screen.
    void push(Uint32 type, Point p, Point from = {}) {
        const Point w = window_.toWindow(p), f = window_.toWindow(from);
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = window_.id();
            e.motion.state = SDL_BUTTON_LMASK;
            e.motion.x = int(std::lround(w.x));
            e.motion.y = int(std::lround(w.y));
            e.motion.xrel = e.motion.x - int(std::lround(f.x));
            e.motion.yrel = e.motion.y - int(std::lround(f.y));
        } else {
            e.button.windowID = window_.id();
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = int(std::lround(w.x));
            e.button.y = int(std::lround(w.y));
        }
        SDL_PushEvent(&e);
        pushed_ = true;
    }

    Point centreOf(const std::string& name) {
        const auto v = tree_.named(name);
        if (!v) return {-1, -1};
        const ScreenFrame f = v->frame();
        return {f.midX(), f.midY()};
    }

    void waitFor(const std::string& what, std::function<bool()> done, Clock::duration patience = 60s) {
        script_.add(what, nullptr, std::move(done), {}, patience);
    }
    void pause(const std::string& what, Clock::duration d) { script_.add(what, nullptr, nullptr, d); }
    /// A click at `where()`: the left button down and up.
    void click(const std::string& what, std::function<Point()> where) {
        script_.add(what, [this, where] {
                         const Point at = where();
                         push(SDL_MOUSEBUTTONDOWN, at);
                         push(SDL_MOUSEBUTTONUP, at);
                     });
    }
    /// The left button down at the first point of `line()`, moved in even steps (one each 1/60 s)
    /// to its second over `seconds`, then up.
    void drag(const std::string& what, std::function<std::pair<Point, Point>()> line, double seconds) {
        auto ends = std::make_shared<std::pair<Point, Point>>();
        script_.add("", [this, ends, line] { push(SDL_MOUSEBUTTONDOWN, (*ends = line()).first); }, nullptr, 16ms);
        const int steps = std::max(1, int(seconds * 60));
        for (int i = 1; i <= steps; ++i) {
            script_.add("", [this, ends, i, steps] {
                             const auto at = [&](int k) {
                                 const double f = double(k) / steps;
                                 return Point{ends->first.x + (ends->second.x - ends->first.x) * f,
                                              ends->first.y + (ends->second.y - ends->first.y) * f};
                             };
                             push(SDL_MOUSEMOTION, at(i), at(i - 1));
                         },
                         nullptr, 16ms);
        }
        script_.add(what, [this, ends] { push(SDL_MOUSEBUTTONUP, ends->second); });
    }

    void plan() {
        // Recording: a tap starts a segment (the recorded time shows), a second tap 1.5 s later
        // pauses it, then finish.
        waitFor("the recording screen shows the camera", [this] { return ready(kRecordScreen); });
        click("tapped record", [this] { return centreOf("record"); });
        waitFor("a segment records", [this] {
            const auto time = tree_.named("durationLabel");
            return time && !time->flag("hidden");
        });
        pause("recorded 1.5 s", 1500ms);
        click("tapped record again", [this] { return centreOf("record"); });
        waitFor("the segment ended and finish is enabled", [this] {
            const auto time = tree_.named("durationLabel"), finish = tree_.named("finish");
            return time && time->flag("hidden") && finish && finish->flag("enabled") && !finish->flag("hidden");
        });
        // The finish cannot write the file (a folder has taken its place): the screen's alert
        // shows over the window until a click on its button takes it away; with the place free
        // again the finish goes through.
        script_.add("a folder took the recording's place", [this] { fs::create_directories(app_->recordingPath()); });
        click("tapped finish", [this] { return centreOf("finish"); });
        waitFor("the finish failed: its alert shows over the window", [this] {
            const auto alerts = tree_.alerts();
            return !alerts.empty() && alerts.back().string("title") == "视频合成失败" && alertDrawn();
        });
        click("clicked the alert's button", [this] {
            const auto alerts = tree_.alerts();
            if (alerts.empty()) return Point{-1, -1};
            const ScreenFrame button = alertButton(alerts.back(), 0, 1);
            return Point{button.midX(), button.midY()};
        });
        waitFor("the alert went away", [this] { return tree_.alerts().empty() && !alertDrawn(); });
        script_.add("the recording's place is free again", [this] { fs::remove(app_->recordingPath()); });
        click("tapped finish again", [this] { return centreOf("finish"); });
        waitFor("the facade reported the recording", [this] { return !app_->recorded.empty(); }, 120s);

        // The library: the picker over the folder, its first video, the crop screen.
        waitFor("back on a recording screen", [this] {
            const auto library = tree_.named("library");
            return ready(kRecordScreen) && library && !library->flag("hidden");
        });
        click("tapped the library button", [this] { return centreOf("library"); });
        waitFor("the picker lists a video", [this] { return ready(kPickerScreen) && tree_.videoCell(); });
        click("picked the video", [this] {
            const auto cell = tree_.videoCell();
            return cell ? Point{cell->midX(), cell->midY()} : Point{-1, -1};
        });
        waitFor("the crop screen shows the video", [this] {
            if (!ready(kCropScreen)) return false;
            length_ = tree_.stripLength();
            return true;
        });

        // Each handle 0.5 s inwards: a handle moves the range by its travel over the strip (the
        // strip less both handles) times the video's length.
        const auto handle = [this](const std::string& name, double seconds) {
            const auto v = tree_.named(name), left = tree_.named("cutBarLeft"), right = tree_.named("cutBarRight");
            if (!v || !left || !right || length_ <= 0) return std::pair<Point, Point>{{-1, -1}, {-1, -1}};
            const ScreenFrame f = v->frame();
            const double travel = kWidth - left->frame().w - right->frame().w;
            return std::pair<Point, Point>{{f.midX(), f.midY()}, {f.midX() + travel * seconds / length_, f.midY()}};
        };
        drag("dragged the left handle", [handle] { return handle("cutBarLeft", 0.5); }, 0.3);
        drag("dragged the right handle", [handle] { return handle("cutBarRight", -0.5); }, 0.3);
        waitFor("the strip keeps 1 s less", [this] { return std::abs(tree_.stripLength() - (length_ - 1.0)) < 0.05; }, 5s);
        click("tapped check", [this] { return centreOf("check"); });
        waitFor("the facade reported the cut", [this] { return !app_->cut.empty(); }, 180s);
        waitFor("back on a recording screen", [this] { return ready(kRecordScreen); });
    }

    const Options& options_;
    std::shared_ptr<MivoraScreenHost> host_;
    std::shared_ptr<App> app_;
    Window& window_;
    Fingers fingers_;
    Tree tree_;
    Script script_;
    Uint32 queueEvent_ = 0;
    bool sdlWaits_ = true, quit_ = false, pushed_ = false, alertShot_ = false;
    std::counting_semaphore<> woken_{0};
    std::vector<std::string> shot_;
    double length_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: screens_window [--out DIR] [--shots DIR] [--selftest] [LIBRARY]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--selftest") options.selftest = true;
        else if (arg == "--out" && i + 1 < argc) options.out = argv[++i];
        else if (arg == "--shots" && i + 1 < argc) options.shots = argv[++i];
        else if (arg.starts_with("-") || options.library) return usage();
        else options.library = arg;
    }
    std::error_code ec;
    options.out = fs::absolute(options.out);
    fs::create_directories(options.out, ec);
    if (options.shots) fs::create_directories(*options.shots, ec);
    MivoraPathManager::setHomeDirectory(options.out.string());  // the screens' working folders
    if (options.library) MivoraPhotoLibrary::setRoot(fs::absolute(*options.library).string());
    say("library " + MivoraPhotoLibrary::root());

    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "screens_window: %s\n", SDL_GetError());
        return 1;
    }
    int status = 1;
    {
        Window window;
        auto host = MivoraScreenHost::create(kWidth, kHeight, kScale);
        if (window.open() && host) {
            auto app = std::make_shared<App>(options.out);
            // A click on the record button starts a segment and the next click pauses it, however
            // long the button is held. (The default mode takes a press of more than a second for a
            // hold that records only while held; a loop busy drawing, or a recorder slow to start
            // on a loaded machine, makes a quick click look like one.)
            auto look = MivoraVideoUIConfig::create();
            look->setRecordType(1);
            MivoraVideoBase::shared()->registerWithMivoraIConfig(look);
            MivoraVideoBase::shared()->setDelegate(app);
            status = Program(options, host, app, window).run();
            MivoraVideoBase::shared()->setDelegate({});
        }
    }
    SDL_Quit();
    return status;
}
