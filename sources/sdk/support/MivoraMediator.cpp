#include <mivora/MivoraMediator.h>

std::shared_ptr<MivoraMediator> MivoraMediator::shared() {
    static std::shared_ptr<MivoraMediator> mediator(new MivoraMediator());
    return mediator;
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
