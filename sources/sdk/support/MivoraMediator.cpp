#include <mivora/MivoraMediator.h>

#include "sdk/ui/PackagedScreens.h"

std::shared_ptr<MivoraMediator> MivoraMediator::shared() {
    // Filled here, once, rather than by each screen's static initialiser: a program linking the
    // static library would otherwise lose the screens whose objects it does not reference.
    // Never destroyed, as the facade that asks it for screens.
    static const auto* mediator = [] {
        std::shared_ptr<MivoraMediator> m(new MivoraMediator());
        mivora::ui::registerPackagedScreens(*m);
        return new std::shared_ptr<MivoraMediator>(std::move(m));
    }();
    return *mediator;
}

void MivoraMediator::registerClass(const std::string& className, Factory factory) {
    std::lock_guard lock(mutex_);
    factories_[className] = std::move(factory);
}

MivoraMediator::Screen MivoraMediator::instanceOf(const std::string& className) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        auto it = factories_.find(className);
        if (it == factories_.end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}
