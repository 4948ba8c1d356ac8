#include <mivora/MivoraScreenHost.h>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/gl/GlContext.h"
#include "platform/text/TextLayout.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/PackagedScreens.h"

namespace ui = platform::ui;

namespace {

constexpr double kHostMaxSide = 8192;
constexpr double kHostMaxScale = 4;
constexpr double kHostTapHold = 0.05;
constexpr double kHostPinchBase = 100;  // points between the fingers at scale 1

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The class's name without its namespaces.
std::string controllerClassName(const ui::ViewController& c) {
    const char* mangled = typeid(c).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : mangled;
    std::free(plain);
    const auto colon = out.rfind("::");
    return colon == std::string::npos ? out : out.substr(colon + 2);
}

}  // namespace

// The host's state and the helpers that run its time (outside the public class, so that nothing
// of it, its lambdas included, is exported with it).
struct ScreenHostWindow {
    // Where a touch went down: the window, or the alert showing on top then (held until the touch
    // ends, so that a button that dismisses it leaves its window in place while it is delivered).
    struct Target {
        std::shared_ptr<ui::Alert> alert;
        ui::TouchDriver* driver = nullptr;
    };
    struct Finger {
        Target target;
        uint64_t id = 0;
    };

    double scale = 2;
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TouchDriver> driver;
    std::map<int, Finger> fingers;                   // the application's finger -> its touch
    std::vector<std::weak_ptr<ui::View>> madeViews;  // kept above what the window shows
    bool active = true;

    // An alert showing covers the window: the newest one takes every touch that goes down.
    Target target() const {
        const auto alerts = ui::Alert::shownAlerts();
        if (!alerts.empty() && alerts.back()->touchDriver()) return {alerts.back(), alerts.back()->touchDriver()};
        return {nullptr, driver.get()};
    }
    // The window, then the windows of the alerts showing over it, in the order shown.
    std::vector<ui::View*> screen() const {
        std::vector<ui::View*> out{window.get()};
        for (const auto& alert : ui::Alert::shownAlerts()) out.push_back(alert->window().get());
        return out;
    }

    // Lets `seconds` pass on the main loop's clock: a manual clock (the kit's tests) is moved on,
    // with the real one the main queue runs meanwhile, as the application's loop would.
    static void pass(double seconds) {
        if (std::dynamic_pointer_cast<platform::dispatch::ManualClock>(platform::dispatch::clock())) {
            ui::MainLoop::advance(std::max(0.0, seconds));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::nanoseconds(int64_t(std::max(0.0, seconds) * 1e9));
        platform::dispatch::runMainUntil([] { return false; }, deadline);
    }
    // The work the touches started has its turn.
    static void settle() {
        platform::dispatch::drainMain();
        ui::MainLoop::turn();
    }
    // Layout and drawing asked for so far, before the window is drawn or described.
    static void passes() {
        ui::detail::layoutPass();
        ui::detail::displayPass();
    }

    // A finger from `from` to `to` (one per entry) in even moves, one per frame, over `seconds`.
    void play(const std::vector<ui::Point>& from, const std::vector<ui::Point>& to, double seconds) {
        const Target t = target();
        const auto ids = t.driver->down(from);
        const int steps = std::max(1, int(std::ceil(std::max(0.0, seconds) * 60)));
        for (int i = 1; i <= steps; ++i) {
            pass(seconds / steps);
            const double f = double(i) / steps;
            std::vector<std::pair<uint64_t, ui::Point>> moves;
            for (size_t k = 0; k < ids.size(); ++k)
                moves.push_back({ids[k], {from[k].x + (to[k].x - from[k].x) * f, from[k].y + (to[k].y - from[k].y) * f}});
            t.driver->move(moves);
        }
        t.driver->up(ids);
        settle();
    }
    // Closes the window on the main thread (the tree is the main thread's).
    static void close(std::shared_ptr<ScreenHostWindow> host) {
        const auto shut = [host] {
            for (auto& [finger, f] : host->fingers)
                if (f.target.alert) f.target.driver->cancel(f.id);
            host->fingers.clear();
            host->driver.reset();
            host->window->setRootViewController(nullptr);
        };
        if (ui::isMainThread()) shut();
        else platform::dispatch::mainAsync(shut);
    }
    void keepMadeViewsOnTop() {
        std::erase_if(madeViews, [](const std::weak_ptr<ui::View>& w) { return w.expired(); });
        for (const auto& w : madeViews)
            if (auto v = w.lock()) window->bringSubviewToFront(v.get());
    }
};

struct MivoraScreenHost::Impl : ScreenHostWindow {};

namespace {
// What the first screen shown in a process would otherwise wait for, loaded by the first host:
// the GL driver (the recording screen's render thread loads it holding the dynamic loader's lock,
// which this thread's next thread start then waits for) and the fonts (the first text laid out
// waits for the font configuration to be read).
void loadOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)platform::gl::GlContext::loadDriver();
        platform::text::TextAttributes text;
        text.font = platform::text::systemFontOfSize(17);
        (void)platform::text::TextFrame("0", text, 1e6).suggestedSize();
    });
}
}  // namespace

std::shared_ptr<MivoraScreenHost> MivoraScreenHost::create(double widthPoints, double heightPoints, double scale) {
    if (!allFinite({widthPoints, heightPoints, scale}) || widthPoints <= 0 || heightPoints <= 0 || scale <= 0 ||
        widthPoints > kHostMaxSide || heightPoints > kHostMaxSide || scale > kHostMaxScale || !ui::isMainThread())
        return nullptr;
    ui::setMainScreenScale(scale);
    ui::setMainScreenSize({widthPoints, heightPoints});
    loadOnce();
    auto impl = std::make_unique<Impl>();
    impl->scale = scale;
    impl->window = ui::Window::create();
    impl->driver = std::make_unique<ui::TouchDriver>(*impl->window);
    return std::shared_ptr<MivoraScreenHost>(new MivoraScreenHost(std::move(impl)));
}

MivoraScreenHost::MivoraScreenHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MivoraScreenHost::~MivoraScreenHost() { ScreenHostWindow::close(std::shared_ptr<ScreenHostWindow>(std::move(impl_))); }

bool MivoraScreenHost::present(const std::shared_ptr<void>& screen) {
    if (!ui::isMainThread()) return false;
    auto controller = mivora::ui::viewControllerOf(screen);
    if (!controller) return false;
    std::shared_ptr<ui::ViewController> root = std::dynamic_pointer_cast<ui::NavigationController>(controller);
    if (!root) root = ui::NavigationController::create(controller);
    impl_->window->setRootViewController(root);
    impl_->keepMadeViewsOnTop();
    ScreenHostWindow::settle();
    return true;
}

std::string MivoraScreenHost::topScreen() const {
    if (!ui::isMainThread()) return {};
    const ui::ViewController* c = impl_->window->rootViewController().get();
    if (!c) return {};
    for (;;) {
        if (const auto* presented = c->presentedViewController()) {
            c = presented;
        } else if (const auto* nav = dynamic_cast<const ui::NavigationController*>(c); nav && nav->topViewController()) {
            c = nav->topViewController();
        } else {
            break;
        }
    }
    return controllerClassName(*c);
}

void MivoraScreenHost::touch(int phase, int finger, double x, double y) {
    if (!ui::isMainThread() || !allFinite({x, y})) return;
    auto& fingers = impl_->fingers;
    // A finger whose touch the system took away (a screen presented or dismissed, the application
    // resigning active) is no longer down: its later events are ignored, and it may go down anew.
    std::erase_if(fingers, [](const auto& e) { return !e.second.target.driver->isDown(e.second.id); });
    const auto it = fingers.find(finger);
    switch (phase) {
        case kTouchBegan:
            if (it == fingers.end()) {
                const auto t = impl_->target();
                fingers[finger] = {t, t.driver->down(ui::Point{x, y})};
            }
            break;
        case kTouchMoved:
            if (it != fingers.end()) it->second.target.driver->move(it->second.id, {x, y});
            break;
        case kTouchEnded:
        case kTouchCancelled: {
            if (it == fingers.end()) break;
            const ScreenHostWindow::Finger f = it->second;  // its alert lives through the delivery
            fingers.erase(it);
            if (phase == kTouchEnded) f.target.driver->up(f.id);
            else f.target.driver->cancel(f.id);
            break;
        }
        default: break;
    }
}

void MivoraScreenHost::tap(double x, double y) {
    if (!ui::isMainThread() || !allFinite({x, y})) return;
    const auto t = impl_->target();
    const auto id = t.driver->down(ui::Point{x, y});
    ScreenHostWindow::pass(kHostTapHold);
    t.driver->up(id);
    ScreenHostWindow::settle();
}

void MivoraScreenHost::drag(double x0, double y0, double x1, double y1, double seconds) {
    if (!ui::isMainThread() || !allFinite({x0, y0, x1, y1, seconds})) return;
    impl_->play({{x0, y0}}, {{x1, y1}}, seconds);
}

void MivoraScreenHost::pinch(double cx, double cy, double fromScale, double toScale, double seconds) {
    if (!ui::isMainThread() || !allFinite({cx, cy, fromScale, toScale, seconds})) return;
    const double a = kHostPinchBase * std::abs(fromScale) / 2, b = kHostPinchBase * std::abs(toScale) / 2;
    impl_->play({{cx - a, cy}, {cx + a, cy}}, {{cx - b, cy}, {cx + b, cy}}, seconds);
}

std::vector<uint8_t> MivoraScreenHost::drawRGBA(int& width, int& height) const {
    width = height = 0;
    if (!ui::isMainThread()) return {};
    ScreenHostWindow::passes();
    const auto picture = ui::renderPicture(impl_->screen(), impl_->scale);
    std::vector<uint8_t> out(picture.pixels.size() * 4);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint32_t p = picture.pixels[i];
        const uint32_t a = p >> 24;
        // Premultiplied ARGB to straight RGBA, rounded.
        const auto straight = [a](uint32_t c) { return uint8_t(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
        out[i * 4 + 0] = straight(p >> 16 & 0xFF);
        out[i * 4 + 1] = straight(p >> 8 & 0xFF);
        out[i * 4 + 2] = straight(p & 0xFF);
        out[i * 4 + 3] = uint8_t(a);
    }
    width = picture.width;
    height = picture.height;
    return out;
}

bool MivoraScreenHost::writePng(const std::string& path) const {
    if (!ui::isMainThread()) return false;
    ScreenHostWindow::passes();
    return ui::writePng(impl_->screen(), impl_->scale, path);
}

std::string MivoraScreenHost::dumpJson() const {
    if (!ui::isMainThread()) return {};
    ScreenHostWindow::passes();
    // The alerts showing (a screen's "the finish failed", a missing permission) are windows of
    // their own over this one: they are added beside its tree, newest last, each with its box's
    // frame in the window's points, where its buttons are.
    rapidjson::Document dump;
    dump.Parse(ui::dumpJson(*impl_->window, false).c_str());
    if (!dump.IsObject()) return {};
    auto& a = dump.GetAllocator();
    rapidjson::Value alerts(rapidjson::kArrayType);
    for (const auto& alert : ui::Alert::shownAlerts()) {
        rapidjson::Value item(rapidjson::kObjectType), buttons(rapidjson::kArrayType);
        for (const auto& b : alert->buttons()) buttons.PushBack(rapidjson::Value(b.c_str(), a), a);
        item.AddMember("title", rapidjson::Value(alert->title().c_str(), a), a);
        item.AddMember("message", rapidjson::Value(alert->message().c_str(), a), a);
        item.AddMember("buttons", buttons, a);
        const ui::Rect box = alert->boxFrame();
        rapidjson::Value frame(rapidjson::kArrayType);
        for (double v : {box.origin.x, box.origin.y, box.size.width, box.size.height}) frame.PushBack(v, a);
        item.AddMember("frame", frame, a);
        alerts.PushBack(item, a);
    }
    dump.AddMember("alerts", alerts, a);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    dump.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void MivoraScreenHost::setActive(bool active) {
    if (!ui::isMainThread() || active == impl_->active) return;
    impl_->active = active;
    auto& centre = ui::NotificationCenter::defaultCenter();
    if (!active) {
        centre.post(ui::kWillResignActive);
        centre.post(ui::kDidEnterBackground);
    } else {
        centre.post(ui::kWillEnterForeground);
        centre.post(ui::kDidBecomeActive);
    }
    ScreenHostWindow::settle();
}

std::shared_ptr<MivoraView> MivoraScreenHost::makeView(double x, double y, double w, double h) {
    if (!ui::isMainThread() || !allFinite({x, y, w, h}) || w < 0 || h < 0) return nullptr;
    auto view = std::make_shared<ui::View>(ui::Rect{{x, y}, {w, h}});
    impl_->window->addSubview(view);
    impl_->madeViews.push_back(view);
    return view;
}
