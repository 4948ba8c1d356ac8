// korva::render::AnimEngine: the running animations of one canvas, stepped once per frame.
//
// add() hands an animation over from any thread (lock-free push); the next request() moves every
// added animation into the running list (the most recently added first) and steps the list in
// order; an animation that is over (cancelled, finished, or its view gone) leaves the list and
// the id map in the same request. Nothing moves while the engine is stopped (its initial state).
// Animations with a non-zero id are registered in the id map so that cancel() can find them; an
// id already registered to a living animation is not taken by a later one.
//
// Virtual operations in slot order: destructors, request, stop, start.
//
// Threading: add() from any thread; request(), cancel(), registerId() and the destructor on the
// render thread; start(), stop() and running() from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "render/Animation.h"
#include "render/OperationStack.h"

namespace korva::render {

class AnimEngine {
public:
    AnimEngine() = default;
    virtual ~AnimEngine();
    AnimEngine(const AnimEngine&) = delete;
    AnimEngine& operator=(const AnimEngine&) = delete;

    /// Steps every animation at media time `now`.
    virtual void request(int64_t now) = 0;
    virtual void stop() { running_.store(false, std::memory_order_release); }
    virtual void start() { running_.store(true, std::memory_order_release); }
    bool running() const { return running_.load(std::memory_order_acquire); }

    /// Sets the animation's last step time to its start, calls onAttach() and queues it for the
    /// next request. A null animation is ignored.
    void add(std::shared_ptr<Animation> animation);
    /// Registers `animation` under `id` unless a living animation holds the id. True when taken.
    bool registerId(uint32_t id, const std::shared_ptr<Animation>& animation);
    /// Ends the living animation registered under `id` (start -1, onCancel()); the next request
    /// removes it. Unknown ids are ignored.
    void cancel(uint32_t id);

    /// Animations in the running list (not counting those added since the last request).
    size_t runningCount() const { return animations_.size(); }
    /// The living animation registered under `id`, or null.
    std::shared_ptr<Animation> find(uint32_t id) const;

protected:
    /// Moves the added animations into the running list, most recently added first.
    void takeAdded();
    /// Drops `it` from the running list and its id from the id map; returns the next position.
    std::list<std::shared_ptr<Animation>>::iterator remove(std::list<std::shared_ptr<Animation>>::iterator it);

    std::list<std::shared_ptr<Animation>> animations_;
    LockFreeStack<std::shared_ptr<Animation>> added_;
    std::map<uint32_t, std::weak_ptr<Animation>> ids_;
    std::atomic<bool> running_{false};
};

/// The engine stepped synchronously by the canvas's frame.
class AnimEngineSync : public AnimEngine {
public:
    void request(int64_t now) override;
};

}  // namespace korva::render
