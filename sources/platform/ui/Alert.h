// Stands in for the platform's simple alert view: a title, a message and buttons, shown over
// everything in a window of its own.
//
// show() makes that window, of the main screen's bounds: the screen beneath dimmed, and in its
// middle a box of 270 points with round corners holding the title (bold), the message and, along
// its bottom, the buttons in one row of equal widths (one button: the whole width), each
// kButtonHeight points high. What lies beneath is drawn by whoever shows the screen (the screen
// host draws its window, then the windows of the alerts showing, in the order shown). The alert's
// window takes every touch that reaches it: a touch lifted inside a button presses it (the handler
// runs with its index and the alert goes away); a touch anywhere else does nothing. touchDriver()
// is the finger on that window.
//
// The alerts showing are kept (shownAlerts(), newest last) until a button or dismiss() takes
// them away; nothing keeps an alert once it is dismissed. clickButton(index) presses a button
// without a touch.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class TouchDriver;
class View;

class Alert : public std::enable_shared_from_this<Alert> {
public:
    static constexpr double kBoxWidth = 270;
    static constexpr double kButtonHeight = 44;

    static std::shared_ptr<Alert> create(std::string title, std::string message, std::vector<std::string> buttons,
                                          std::function<void(Alert&, int buttonIndex)> handler = {});
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::vector<std::string>& buttons() const { return buttons_; }
    bool isVisible() const { return visible_; }

    /// Shows the alert over the screen (it is kept until dismissed).
    void show();
    /// Presses button `index` (ignored out of range or when not shown).
    void clickButton(int index);
    /// Dismisses without a handler call.
    void dismiss();

    /// The alert's window (null before show()): the dimmed screen with the box.
    const std::shared_ptr<View>& window() const { return window_; }
    /// The box in the window's points (the main screen's); empty before show().
    Rect boxFrame() const;
    /// The finger on the alert's window (made with it; null before show()).
    TouchDriver* touchDriver() const { return driver_.get(); }

    /// The alerts showing now, in the order shown.
    static std::vector<std::shared_ptr<Alert>> shownAlerts();

private:
    Alert() = default;
    void build();

    std::string title_;
    std::string message_;
    std::vector<std::string> buttons_;
    std::function<void(Alert&, int)> handler_;
    bool visible_ = false;
    std::shared_ptr<View> window_;
    std::shared_ptr<View> box_;
    // After the window: a driver is destroyed before the tree it drives.
    std::unique_ptr<TouchDriver> driver_;
};

}  // namespace platform::ui
