/*
 * Lets the packaged screens be made by class name and have their properties read and set by key,
 * while callers hold them as untyped pointers. Each screen class has one table object that makes
 * its screens and lists their typed keys. A screen's shared_ptr carries that table in its deleter,
 * so the free functions at the end find the table from the pointer alone and pass the call to it.
 * A pointer made elsewhere has no such deleter and is treated as having no class.
 */
#include "sdk/ui/PackagedScreens.h"

#include <functional>
#include <utility>

#include "common/Log.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "sdk/ui/MivoraPhotoViewController.h"
#include "sdk/ui/MivoraRecordViewController.h"

namespace mivora::ui {

namespace {

/// The owner of a packaged screen: deletes it, and names its class for classOf().
struct ScreenOwner {
    // Must outlive every screen made from it, which holds because the class objects are never
    // destroyed.
    const ScreenClass* screenClass;
    template <class S>
    void operator()(S* screen) const {
        // S is the screen's real type, so the right destructor runs although the last owner may
        // hold only an untyped pointer.
        delete screen;
    }
};

template <class S>
struct Key {
    const char* name;
    // Gives false, leaving the screen unchanged, when the value holds another type than the key's.
    std::function<bool(S&, const KeyValue&)> set;
    std::function<KeyValue(const S&)> get;
};

/// A key of type T, read and written through the screen's own accessors.
template <class T, class S, class Set, class Get>
Key<S> typedKey(const char* name, Set set, Get get) {
    return {name,
            [set](S& screen, const KeyValue& value) {
                // The held type must match exactly, with no conversion between numbers: an int32_t
                // given to the int64_t key "torchMode" is refused.
                const T* typed = std::get_if<T>(&value);
                if (!typed) return false;
                set(screen, *typed);
                return true;
            },
            [get](const S& screen) { return KeyValue(T(get(screen))); }};
}

template <class S>
class TypedScreenClass final : public ScreenClass {
public:
    TypedScreenClass(std::string name, std::vector<Key<S>> keys) : name_(std::move(name)), keys_(std::move(keys)) {}

    const std::string& name() const override { return name_; }
    // The deleter stays with the ownership when the pointer is converted to Screen; classOf()
    // depends on that.
    Screen make() const override { return std::shared_ptr<S>(new S(), ScreenOwner{this}); }
    std::vector<std::string> keys() const override {
        std::vector<std::string> names;
        for (const auto& k : keys_) names.emplace_back(k.name);
        return names;
    }
    // `screen` must point to an S, since the cast below cannot check it; setValueForKey() ensures
    // this by taking the class from the screen's own deleter.
    bool setValue(void* screen, std::string_view key, const KeyValue& value) const override {
        const Key<S>* k = find(key);
        if (!k) {
            // A string_view need not end in a zero byte, so its length goes to the format.
            WK_LOG("%s has no key \"%.*s\"", name_.c_str(), int(key.size()), key.data());
            return false;
        }
        if (!k->set(*static_cast<S*>(screen), value)) {
            WK_LOG("%s: a value of another type for the key \"%s\"", name_.c_str(), k->name);
            return false;
        }
        return true;
    }
    // An empty optional means an unknown key. A known key whose job is null still gives a value,
    // one that holds a null pointer.
    std::optional<KeyValue> value(const void* screen, std::string_view key) const override {
        const Key<S>* k = find(key);
        if (!k) return std::nullopt;
        return k->get(*static_cast<const S*>(screen));
    }
    std::shared_ptr<platform::ui::ViewController> viewController(const Screen& screen) const override {
        // Goes back to S first and only then to the base class, so the compiler can adjust the
        // address if the base does not lie at the start of S. The result shares ownership with
        // `screen`.
        return std::static_pointer_cast<S>(screen);
    }

private:
    // Compares the names by content, in table order. The pointer stays good because the table does
    // not change after construction.
    const Key<S>* find(std::string_view key) const {
        for (const auto& k : keys_)
            if (key == k.name) return &k;
        return nullptr;
    }

    std::string name_;
    std::vector<Key<S>> keys_;
};

using Record = MivoraRecordViewController;
using Picker = MivoraPhotoViewController;
using Crop = MivoraCropViewController;
using Job = std::shared_ptr<MivoraMediaConfig>;
using RecordDelegate = std::weak_ptr<MivoraRecordViewControllerDelegate>;
using PickerDelegate = std::weak_ptr<MivoraPhotoViewControllerDelegate>;

// The screen classes, like the mediator that holds them, are never destroyed.
const TypedScreenClass<Record>& recordClass() {
    // Built on the first call, once even if threads race. Each entry's type argument fixes what
    // callers must pass for that key.
    static const auto& c = *new TypedScreenClass<Record>(
        "MivoraRecordViewController",
        {typedKey<RecordDelegate, Record>(
             "delegate", [](Record& s, const RecordDelegate& d) { s.setDelegate(d); },
             [](const Record& s) { return RecordDelegate(s.delegate()); }),
         typedKey<Job, Record>(
             "wkVideo", [](Record& s, const Job& j) { s.setWkVideo(j); }, [](const Record& s) { return s.wkVideo(); }),
         typedKey<bool, Record>(
             "isCameraBack", [](Record& s, bool v) { s.setIsCameraBack(v); }, [](const Record& s) { return s.isCameraBack(); }),
         typedKey<int64_t, Record>(
             "torchMode", [](Record& s, int64_t v) { s.setTorchMode(v); }, [](const Record& s) { return s.torchMode(); }),
         typedKey<bool, Record>(
             "beautifyStatus", [](Record& s, bool v) { s.setBeautifyStatus(v); },
             [](const Record& s) { return s.beautifyStatus(); }),
         typedKey<int32_t, Record>(
             "beautifyValue", [](Record& s, int32_t v) { s.setBeautifyValue(v); },
             [](const Record& s) { return s.beautifyValue(); }),
         typedKey<bool, Record>(
             "isSkipEditVC", [](Record& s, bool v) { s.setIsSkipEditVC(v); }, [](const Record& s) { return s.isSkipEditVC(); })});
    return c;
}

const TypedScreenClass<Picker>& pickerClass() {
    static const auto& c = *new TypedScreenClass<Picker>(
        "MivoraPhotoViewController",
        {typedKey<PickerDelegate, Picker>(
             "delegate", [](Picker& s, const PickerDelegate& d) { s.setDelegate(d); },
             [](const Picker& s) { return PickerDelegate(s.delegate()); }),
         typedKey<Job, Picker>(
             "cutInfo", [](Picker& s, const Job& j) { s.setCutInfo(j); }, [](const Picker& s) { return s.cutInfo(); })});
    return c;
}

const TypedScreenClass<Crop>& cropClass() {
    // With an empty table, every key is refused for this screen.
    static const auto& c = *new TypedScreenClass<Crop>("MivoraCropViewController", {});
    return c;
}

}  // namespace

template <>
const ScreenClass& screenClassOf<MivoraRecordViewController>() {
    return recordClass();
}
template <>
const ScreenClass& screenClassOf<MivoraPhotoViewController>() {
    return pickerClass();
}
template <>
const ScreenClass& screenClassOf<MivoraCropViewController>() {
    return cropClass();
}

void registerPackagedScreens(MivoraMediator& mediator) {
    // The three tables are unrelated template instances, so each is cast to the common base to
    // share one list. The factory captures the pointer `c` by value, which remains valid after the
    // loop.
    for (const ScreenClass* c : {static_cast<const ScreenClass*>(&recordClass()),
                                 static_cast<const ScreenClass*>(&pickerClass()),
                                 static_cast<const ScreenClass*>(&cropClass())})
        mediator.registerClass(c->name(), [c] { return c->make(); });
}

// Null both for an empty pointer and for a screen that was not made by one of the tables.
const ScreenClass* classOf(const Screen& screen) {
    if (!screen) return nullptr;
    // Succeeds only when the deleter's type is exactly ScreenOwner, which makes it a type check on
    // an otherwise untyped pointer.
    const auto* owner = std::get_deleter<ScreenOwner>(screen);
    return owner ? owner->screenClass : nullptr;
}

std::shared_ptr<platform::ui::ViewController> viewControllerOf(const Screen& screen) {
    const ScreenClass* c = classOf(screen);
    return c ? c->viewController(screen) : nullptr;
}

// True only when the key exists and the value has its type. A null screen gives false without a
// log line, while a foreign one is logged.
bool setValueForKey(const Screen& screen, std::string_view key, const KeyValue& value) {
    const ScreenClass* c = classOf(screen);
    if (!c) {
        if (screen) WK_LOG("not a packaged screen: the key \"%.*s\" is not set", int(key.size()), key.data());
        return false;
    }
    return c->setValue(screen.get(), key, value);
}

// Empty for a null or foreign screen as well as for an unknown key, so the caller cannot tell
// these apart.
std::optional<KeyValue> valueForKey(const Screen& screen, std::string_view key) {
    const ScreenClass* c = classOf(screen);
    return c ? c->value(screen.get(), key) : std::nullopt;
}

}  // namespace mivora::ui
