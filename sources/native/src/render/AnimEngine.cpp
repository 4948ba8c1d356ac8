#include "render/AnimEngine.h"

namespace korva::render {

AnimEngine::~AnimEngine() = default;

void AnimEngine::add(std::shared_ptr<Animation> animation) {
    if (!animation) return;
    animation->setLastStep(animation->start());
    animation->onAttach();
    added_.push(std::move(animation));
}

bool AnimEngine::registerId(uint32_t id, const std::shared_ptr<Animation>& animation) {
    if (id == 0 || !animation) return false;
    auto [it, inserted] = ids_.try_emplace(id, animation);
    if (inserted) return true;
    if (!it->second.expired()) return false;
    it->second = animation;
    return true;
}

void AnimEngine::cancel(uint32_t id) {
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    if (std::shared_ptr<Animation> animation = it->second.lock()) {
        animation->end();
        animation->onCancel();
    }
}

std::shared_ptr<Animation> AnimEngine::find(uint32_t id) const {
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second.lock();
}

void AnimEngine::takeAdded() {
    if (added_.empty()) return;
    // Taken in adding order; each one goes in front of those taken before it, so the running
    // list gets the newest first.
    auto first = animations_.end();
    added_.consumeAll([&](std::shared_ptr<Animation>& a) { first = animations_.insert(first, std::move(a)); });
}

std::list<std::shared_ptr<Animation>>::iterator AnimEngine::remove(std::list<std::shared_ptr<Animation>>::iterator it) {
    const uint32_t id = (*it)->id();
    if (id != 0) {
        auto entry = ids_.find(id);
        // Only the registration of this very animation goes (a later one with the same id was
        // never registered while this one lived).
        if (entry != ids_.end()) {
            std::shared_ptr<Animation> registered = entry->second.lock();
            if (!registered || registered == *it) ids_.erase(entry);
        }
    }
    return animations_.erase(it);
}

void AnimEngineSync::request(int64_t now) {
    if (!running()) return;
    takeAdded();
    for (auto it = animations_.begin(); it != animations_.end();) {
        Animation& a = **it;
        if (a.ended() || !a.step(now)) {
            it = remove(it);
        } else {
            ++it;
        }
    }
}

}  // namespace korva::render

