/*
 * Stores colour overrides in one map for the whole process, keyed by view class, containing class
 * and colour name. Lookups match all three exactly, so no base class or outer container is tried.
 */
#include "platform/ui/Appearance.h"

#include <map>
#include <tuple>

#include "platform/ui/MainLoop.h"

namespace platform::ui {

namespace {
using Key = std::tuple<std::type_index, std::type_index, std::string>;
std::map<Key, Color>& registry() {
    // Never destroyed, as every process-wide object of the kit (the main thread may still draw).
    static auto& colors = *new std::map<Key, Color>();
    return colors;
}
}  // namespace

void Appearance::setColor(std::type_index viewClass, std::type_index container, const std::string& key,
                          std::optional<Color> color) {
    assertMainThread("Appearance::setColor");
    const Key k{viewClass, container, key};
    // Clearing erases the entry instead of storing an empty one, so an entry that is found always
    // holds a colour.
    if (color) registry()[k] = *color;
    else registry().erase(k);
}

std::optional<Color> Appearance::color(std::type_index viewClass, std::type_index container, const std::string& key) {
    assertMainThread("Appearance::color");
    const auto it = registry().find(Key{viewClass, container, key});
    if (it == registry().end()) return std::nullopt;
    return it->second;
}

void Appearance::reset() {
    assertMainThread("Appearance::reset");
    registry().clear();
}

}  // namespace platform::ui
