// Stands in for the platform's simple alert view: a title, a message and buttons. Nothing is
// drawn: show() records the alert (shownAlerts(), newest last) until a button dismisses it, so
// screens can be checked for what they told the user. Tests press a button with
// clickButton(index), which calls the handler with that index and dismisses the alert.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Alert : public std::enable_shared_from_this<Alert> {
public:
    static std::shared_ptr<Alert> create(std::string title, std::string message, std::vector<std::string> buttons,
                                          std::function<void(Alert&, int buttonIndex)> handler = {});

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::vector<std::string>& buttons() const { return buttons_; }
    bool isVisible() const { return visible_; }

    /// Shows the alert (it is kept until dismissed).
    void show();
    /// Presses button `index` (ignored out of range or when not shown).
    void clickButton(int index);
    /// Dismisses without a handler call.
    void dismiss();

    /// The alerts showing now, in the order shown.
    static std::vector<std::shared_ptr<Alert>> shownAlerts();
    /// Every alert shown since the last clearHistory(), dismissed or not.
    static std::vector<std::shared_ptr<Alert>> history();
    static void clearHistory();

private:
    Alert() = default;
    std::string title_;
    std::string message_;
    std::vector<std::string> buttons_;
    std::function<void(Alert&, int)> handler_;
    bool visible_ = false;
};

}  // namespace platform::ui
