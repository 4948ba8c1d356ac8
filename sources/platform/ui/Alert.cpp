#include "platform/ui/Alert.h"

#include <algorithm>

#include "platform/ui/MainLoop.h"

namespace platform::ui {

namespace {
struct Alerts {
    std::vector<std::shared_ptr<Alert>> showing;
    std::vector<std::shared_ptr<Alert>> history;
};
Alerts& alerts() {
    static Alerts* a = new Alerts();
    return *a;
}
}  // namespace

std::shared_ptr<Alert> Alert::create(std::string title, std::string message, std::vector<std::string> buttons,
                                     std::function<void(Alert&, int)> handler) {
    std::shared_ptr<Alert> a(new Alert());
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->buttons_ = std::move(buttons);
    a->handler_ = std::move(handler);
    return a;
}

void Alert::show() {
    assertMainThread("Alert::show");
    if (visible_) return;
    visible_ = true;
    alerts().showing.push_back(shared_from_this());
    alerts().history.push_back(shared_from_this());
}

void Alert::dismiss() {
    assertMainThread("Alert::dismiss");
    if (!visible_) return;
    visible_ = false;
    auto& s = alerts().showing;
    s.erase(std::remove(s.begin(), s.end(), shared_from_this()), s.end());
}

void Alert::clickButton(int index) {
    if (!visible_ || index < 0 || size_t(index) >= buttons_.size()) return;
    auto keep = shared_from_this();
    dismiss();
    if (handler_) handler_(*this, index);
}

std::vector<std::shared_ptr<Alert>> Alert::shownAlerts() {
    assertMainThread("Alert::shownAlerts");
    return alerts().showing;
}

std::vector<std::shared_ptr<Alert>> Alert::history() {
    assertMainThread("Alert::history");
    return alerts().history;
}

void Alert::clearHistory() {
    assertMainThread("Alert::clearHistory");
    alerts().history.clear();
}

}  // namespace platform::ui
