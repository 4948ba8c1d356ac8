// Stands in for the platform's appearance proxies, as far as colours go: per view class and
// containing class, a set of named optional colours ("color", "progressTintColor"...). A view
// asks whether its class's proxy inside a container has a colour before applying one of its own,
// so a colour set here is never overwritten.
//
// Threading: main thread only, like the views that read it.
#pragma once

#include <optional>
#include <string>
#include <typeindex>

#include "platform/ui/Layer.h"

namespace platform::ui {

class Appearance {
public:
    /// Sets (or with nullopt, clears) `key` of the proxy of `viewClass` contained in `container`.
    static void setColor(std::type_index viewClass, std::type_index container, const std::string& key,
                         std::optional<Color> color);
    static std::optional<Color> color(std::type_index viewClass, std::type_index container, const std::string& key);
    /// Forgets every proxy colour (tests).
    static void reset();

    template <typename ViewClass, typename Container>
    static void setColor(const std::string& key, std::optional<Color> color) {
        setColor(typeid(ViewClass), typeid(Container), key, std::move(color));
    }
    template <typename ViewClass, typename Container>
    static std::optional<Color> color(const std::string& key) {
        return color(typeid(ViewClass), typeid(Container), key);
    }
};

}  // namespace platform::ui
