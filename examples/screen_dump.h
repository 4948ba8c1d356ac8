// Reading MivoraScreenHost::dumpJson() in the examples, without a JSON library: the dump is pretty
// JSON, one object per view, whose own keys ("class", "name", "windowFrame", "hidden", "enabled",
// "text", image names...) come before its "subviews"; after the whole tree, "alerts" lists the
// alerts showing over the window ("title", "message", "buttons", "frame"), newest last. Each
// ScreenView is the text of one view's own keys, in dump order (a view before its subviews), or of
// one alert; it points into the dump, which must outlive it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A view's frame in the window's points.
struct ScreenFrame {
    double x = 0, y = 0, w = 0, h = 0;
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
};

struct ScreenView {
    std::string_view text;

    /// A string value ("class", "name", "text", "currentBackgroundImage"...); nullopt when the key
    /// is missing or not a string (an image that is missing is null).
    std::optional<std::string> string(const std::string& key) const {
        const auto at = text.find("\"" + key + "\": \"");
        if (at == std::string_view::npos) return std::nullopt;
        const auto from = at + key.size() + 5;
        return std::string(text.substr(from, text.find('"', from) - from));
    }
    /// A boolean value: true only when the key is there and true.
    bool flag(const std::string& key) const { return text.find("\"" + key + "\": true") != std::string_view::npos; }
    /// A frame in the window's points: "windowFrame" (a view's), or "frame" for an alert's box.
    ScreenFrame frame(const std::string& key = "windowFrame") const {
        const auto at = text.find("\"" + key + "\"");
        if (at == std::string_view::npos) return {};
        double v[4] = {};
        const char* p = text.data() + at + key.size() + 2;
        const char* const end = text.data() + text.size();
        for (double& d : v) {
            while (p < end && !(*p == '-' || (*p >= '0' && *p <= '9'))) ++p;
            char* next = nullptr;
            d = std::strtod(p, &next);
            p = next;
        }
        return {v[0], v[1], v[2], v[3]};
    }
};

/// Every view of the dump, in dump order.
inline std::vector<ScreenView> screenViews(const std::string& dump) {
    std::vector<ScreenView> out;
    for (size_t at = dump.find("\"class\""); at != std::string::npos; at = dump.find("\"class\"", at + 1)) {
        const size_t end = dump.find("\"subviews\"", at);
        out.push_back({std::string_view(dump).substr(at, end == std::string::npos ? std::string::npos : end - at)});
    }
    return out;
}

/// The first view named `name`.
inline std::optional<ScreenView> namedView(const std::vector<ScreenView>& views, const std::string& name) {
    for (const auto& v : views)
        if (v.string("name") == name) return v;
    return std::nullopt;
}

/// The alerts showing, newest last (read their "title" and "message" with string(), their box with
/// frame("frame")).
inline std::vector<ScreenView> screenAlerts(const std::string& dump) {
    std::vector<ScreenView> out;
    const size_t list = dump.rfind("\"alerts\"");
    if (list == std::string::npos) return out;
    for (size_t at = dump.find("\"title\"", list); at != std::string::npos;) {
        const size_t next = dump.find("\"title\"", at + 1);
        out.push_back({std::string_view(dump).substr(at, next == std::string::npos ? std::string::npos : next - at)});
        at = next;
    }
    return out;
}

/// Where to press an alert's button `index`: the middle of its part of the box's bottom row, 44
/// points high, the buttons side by side in equal widths.
inline ScreenFrame alertButton(const ScreenView& alert, int index, int buttons) {
    const ScreenFrame box = alert.frame("frame");
    const double w = box.w / (buttons > 0 ? buttons : 1);
    return {box.x + w * index, box.y + box.h - 44, w, 44};
}
