// The packaged screens as the mediator makes them by name, and the keys an owner sets on them.
//
// registerPackagedScreens() fills a mediator with the library's three screens:
// "MivoraRecordViewController", "MivoraPhotoViewController" and "MivoraCropViewController".
// MivoraMediator::shared() calls it once, when the shared mediator is made (so it never depends
// on the order of static initialisers, nor on which objects of a static archive a program links).
//
// A screen made by one of these factories carries its class in its owner (the deleter of its
// shared pointer), so a MivoraMediator::Screen can be turned back into its class without trusting
// what the opaque pointer points at: an object someone else registered under the same name, or
// made otherwise, is not a packaged screen; casting it gives null and keying it does nothing.
//
// Keys of each class, in the order the facade sets them:
//   MivoraRecordViewController: "delegate" (weak MivoraRecordViewControllerDelegate),
//     "wkVideo" (job), "isCameraBack" (bool), "torchMode" (int64_t), "beautifyStatus" (bool),
//     "beautifyValue" (int32_t), "isSkipEditVC" (bool)
//   MivoraPhotoViewController: "delegate" (weak MivoraPhotoViewControllerDelegate), "cutInfo" (job)
//   MivoraCropViewController: none
// A key is typed: a value of another type, a key the class lacks, or a null screen sets nothing
// (logged) and reads nothing.
//
// Threading: registration and casts from any thread; keys are set on the screens' own (main)
// thread.
#pragma once

#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraMediator.h>
#include <mivora/MivoraPhotoViewControllerDelegate.h>
#include <mivora/MivoraRecordViewControllerDelegate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::ui {
class ViewController;
}
class MivoraCropViewController;

namespace mivora::ui {

using Screen = MivoraMediator::Screen;

/// The value of a key.
using KeyValue = std::variant<bool, int32_t, int64_t, std::shared_ptr<MivoraMediaConfig>,
                              std::weak_ptr<MivoraRecordViewControllerDelegate>,
                              std::weak_ptr<MivoraPhotoViewControllerDelegate>>;

/// One class of packaged screen: its name, its factory and its key table.
class ScreenClass {
public:
    virtual ~ScreenClass() = default;
    virtual const std::string& name() const = 0;
    /// A new screen of this class (made so that classOf() knows it).
    virtual Screen make() const = 0;
    /// The key names, in table order.
    virtual std::vector<std::string> keys() const = 0;
    /// Sets `key` on `screen`, an object of this class; false (nothing set) for an unknown key
    /// or a value of another type.
    virtual bool setValue(void* screen, std::string_view key, const KeyValue& value) const = 0;
    /// The value of `key` on `screen`, an object of this class; nullopt for an unknown key.
    virtual std::optional<KeyValue> value(const void* screen, std::string_view key) const = 0;
    /// The screen as a view controller.
    virtual std::shared_ptr<platform::ui::ViewController> viewController(const Screen& screen) const = 0;
};

/// The class of `S` (MivoraRecordViewController, MivoraPhotoViewController or
/// MivoraCropViewController).
template <class S>
const ScreenClass& screenClassOf();
template <>
const ScreenClass& screenClassOf<MivoraRecordViewController>();
template <>
const ScreenClass& screenClassOf<MivoraPhotoViewController>();
template <>
const ScreenClass& screenClassOf<MivoraCropViewController>();

/// Registers the three packaged screens with `mediator`, replacing what was registered under
/// their names.
void registerPackagedScreens(MivoraMediator& mediator);

/// The class of a screen a packaged factory made; null for null and for any other object.
const ScreenClass* classOf(const Screen& screen);

/// The packaged screen as `S`; null when it is not a screen of that class.
template <class S>
std::shared_ptr<S> screenCast(const Screen& screen) {
    return classOf(screen) == &screenClassOf<S>() ? std::static_pointer_cast<S>(screen) : nullptr;
}

/// A packaged screen as a view controller; null for anything else.
std::shared_ptr<platform::ui::ViewController> viewControllerOf(const Screen& screen);

/// Sets `key` on a packaged screen. Does nothing (and returns false) for a null screen, an
/// object that is not a packaged screen, a key its class lacks or a value of another type.
bool setValueForKey(const Screen& screen, std::string_view key, const KeyValue& value);
/// The value of `key` on a packaged screen; nullopt where setValueForKey() would do nothing.
std::optional<KeyValue> valueForKey(const Screen& screen, std::string_view key);

}  // namespace mivora::ui
