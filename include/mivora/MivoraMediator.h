// Makes the packaged screens by class name. The shared mediator is made holding the library's
// screens ("MivoraRecordViewController", "MivoraPhotoViewController",
// "MivoraCropViewController"); registerClass() adds or replaces a factory, and a null factory
// takes the name out. A lookup of a name nobody registered gives null.
//
// Threading: any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class MIVORA_EXPORT MivoraMediator {
public:
    /// A screen object as the screens layer defines it; opaque here.
    using Screen = std::shared_ptr<void>;
    using Factory = std::function<Screen()>;

    static std::shared_ptr<MivoraMediator> shared();

    void registerClass(const std::string& className, Factory factory);
    /// A new instance of `className`, or null when no such class is registered.
    Screen instanceOf(const std::string& className) const;

    Screen recordModule() const { return instanceOf("MivoraRecordParamViewController"); }
    Screen magicCameraModule() const { return instanceOf("MivoraMagicCameraViewController"); }
    Screen editModule() const { return instanceOf("MivoraCompositionViewController"); }
    Screen compositionViewController() const { return instanceOf("MivoraCompositionViewController"); }
    Screen cropModule() const { return instanceOf("MivoraPhotoViewController"); }
    Screen photoViewController() const { return instanceOf("MivoraPhotoViewController"); }
    Screen uiComponentModule() const { return instanceOf("MivoraComponentViewController"); }
    Screen recordViewController() const { return instanceOf("MivoraRecordViewController"); }
    Screen editViewController() const { return instanceOf("MivoraEditViewController"); }
    Screen cropViewController() const { return instanceOf("MivoraCropViewController"); }
    Screen configureViewController() const { return instanceOf("MivoraConfigureViewController"); }
    Screen liveModule() const { return nullptr; }

private:
    MivoraMediator() = default;
    mutable std::mutex mutex_;
    std::map<std::string, Factory> factories_;
};
