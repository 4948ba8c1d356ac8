/*
 * Builds an alert's views once, at the first show, by stacking title, message and button row down
 * a running y that ends up as the box's height. Being shown means being in one process-wide list,
 * whose strong reference keeps the alert alive; dismiss takes it out again. A button press comes
 * back through a weak reference into clickButton, which dismisses first and then calls the
 * handler.
 */
#include "platform/ui/Alert.h"

#include <algorithm>
#include <cmath>

#include <mivora/MivoraImage.h>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// The platform's look: the screen beneath at 60 %, a near-white box with round corners, text
// inset 16 points with 20 above and below, hairlines between the text and the buttons and between
// the buttons, titles in the system's blue, a grey press.
constexpr double kDim = 0.4;
constexpr Color kBoxColor{0.97, 0.97, 0.97, 1};
constexpr Color kLineColor{0.8, 0.8, 0.8, 1};
constexpr Color kButtonTitleColor{0, 0.478, 1, 1};
constexpr uint32_t kPressedColor = 0xFFDADADA;  // opaque ARGB
constexpr double kCornerRadius = 13;
constexpr double kInset = 16;
constexpr double kTextMargin = 20;
constexpr double kTitleGap = 4;
constexpr double kHairline = 0.5;

struct Alerts {
    std::vector<std::shared_ptr<Alert>> showing;
};
// Allocated once and never freed, so alerts still listed at exit are not torn down during static
// destruction.
Alerts& alerts() {
    static Alerts* a = new Alerts();
    return *a;
}

std::shared_ptr<View> hairline(Rect frame) {
    auto line = std::make_shared<View>(frame);
    line->setBackgroundColor(kLineColor);
    // The lines lie over the edges of the buttons; without interaction they do not take touches
    // meant for those.
    line->setUserInteractionEnabled(false);
    return line;
}

}  // namespace

std::shared_ptr<Alert> Alert::create(std::string title, std::string message, std::vector<std::string> buttons,
                                     std::function<void(Alert&, int)> handler) {
    // The constructor is private, so make_shared cannot reach it. The alert must be owned by a
    // shared_ptr before show() or build(), which use shared_from_this and weak_from_this.
    std::shared_ptr<Alert> a(new Alert());
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->buttons_ = std::move(buttons);
    a->handler_ = std::move(handler);
    return a;
}

Alert::~Alert() = default;

// With a title 21 high and a message 16 high, y runs 20, 41, 45, 61, 81, and one row of buttons
// makes the box 125 points high. An empty title or message gets no label, and without buttons the
// box ends at the lower text margin.
void Alert::build() {
    const Rect screen = mainScreenBounds();
    window_ = std::make_shared<View>(screen);
    window_->setName("alert");
    window_->setBackgroundColor(Color{0, 0, 0, kDim});
    box_ = std::make_shared<View>();
    box_->setName("alertBox");
    box_->setBackgroundColor(kBoxColor);
    box_->layer()->setCornerRadius(kCornerRadius);
    box_->setClipsToBounds(true);

    double y = kTextMargin;
    const double textWidth = kBoxWidth - 2 * kInset;
    const auto addText = [&](const std::string& text, const text::Font& font, const char* name) {
        auto label = Label::create();
        label->setName(name);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::kCenter);
        label->setText(text);
        // Rounded up so that the label is never shorter than its text; this also keeps y on whole
        // points.
        const double height = std::ceil(label->sizeThatFits(textWidth).height);
        label->setFrame({{kInset, y}, {textWidth, height}});
        box_->addSubview(label);
        y += height;
    };
    if (!title_.empty()) addText(title_, text::boldSystemFontOfSize(17), "alertTitle");
    if (!message_.empty()) {
        // The gap only separates two texts, so a message without a title starts right at the
        // margin.
        if (!title_.empty()) y += kTitleGap;
        addText(message_, text::systemFontOfSize(13), "alertMessage");
    }
    y += kTextMargin;

    if (!buttons_.empty()) {
        box_->addSubview(hairline({{0, y - kHairline}, {kBoxWidth, kHairline}}));
        // Three buttons are 90 points wide each; the enclosing check for an empty list also
        // prevents a division by zero.
        const double width = kBoxWidth / double(buttons_.size());
        const auto pressed = MivoraImage::create(1, 1, std::vector<uint32_t>{kPressedColor});
        for (size_t i = 0; i < buttons_.size(); ++i) {
            auto button = Button::create({{width * double(i), y}, {width, kButtonHeight}});
            button->setName("alertButton" + std::to_string(i));
            button->titleLabel()->setFont(text::systemFontOfSize(17));
            button->setTitle(buttons_[i]);
            button->setTitleColor(kButtonTitleColor);
            button->setBackgroundImage(pressed, kControlStateHighlighted);
            // The alert owns its views and they own this action, so a strong reference here would
            // be a cycle that keeps the alert alive for good.
            const std::weak_ptr<Alert> weak = weak_from_this();
            button->addAction(kTouchUpInside, [weak, i](Control&) {
                if (auto alert = weak.lock()) alert->clickButton(int(i));
            });
            box_->addSubview(button);
            if (i > 0) box_->addSubview(hairline({{width * double(i) - kHairline / 2, y}, {kHairline, kButtonHeight}}));
        }
        y += kButtonHeight;
    }
    // Whole points, so that the box's edges fall on pixels.
    box_->setFrame({{screen.origin.x + std::floor((screen.size.width - kBoxWidth) / 2),
                     screen.origin.y + std::floor((screen.size.height - y) / 2)},
                    {kBoxWidth, y}});
    window_->addSubview(box_);
    driver_ = std::make_unique<TouchDriver>(*window_);
}

void Alert::show() {
    assertMainThread("Alert::show");
    if (visible_) return;
    // Views are built only once: an alert shown again after a dismissal reuses them, along with
    // the screen bounds read the first time.
    if (!window_) build();
    visible_ = true;
    alerts().showing.push_back(shared_from_this());
}

void Alert::dismiss() {
    assertMainThread("Alert::dismiss");
    if (!visible_) return;
    // Only the flag and the list change. The window, the box and the driver stay, so boxFrame()
    // still answers after a dismissal.
    visible_ = false;
    auto& s = alerts().showing;
    // The caller may hold the last reference but this one: it lives until the call returns.
    const auto keep = shared_from_this();
    s.erase(std::remove(s.begin(), s.end(), keep), s.end());
}

void Alert::clickButton(int index) {
    if (!visible_ || index < 0 || size_t(index) >= buttons_.size()) return;
    // dismiss() drops the list's reference, so this one keeps the alert alive while the handler
    // runs on it. As the alert is already off the list by then, the handler may show it again, and
    // a second press finds visible_ false and is ignored.
    auto keep = shared_from_this();
    dismiss();
    if (handler_) handler_(*this, index);
}

Rect Alert::boxFrame() const { return box_ ? box_->frame() : Rect{}; }

std::vector<std::shared_ptr<Alert>> Alert::shownAlerts() {
    assertMainThread("Alert::shownAlerts");
    // Returns a copy, so a caller can dismiss alerts while walking the result.
    return alerts().showing;
}

}  // namespace platform::ui
