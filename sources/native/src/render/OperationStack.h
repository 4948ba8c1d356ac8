// The render engine's operation stack: carries render operations from any thread to the render
// thread, on the generic lock-free stack of common/LockFreeStack.h (also used here for views and
// animations handed to the render thread).
//
// Threading: post() from any number of threads at once; drain() and discard() from the one
// consuming thread (the render thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/LockFreeStack.h"
#include "render/RenderOperation.h"

namespace korva::render {

using Wk::common::LockFreeStack;

/// The canvas's operation stack.
class OperationStack {
public:
    /// Takes the record (the caller's pointer becomes empty). A null record is ignored.
    void post(RenderOperationPtr& record) {
        if (record) stack_.push(std::move(record));
    }
    void post(RenderOperationPtr&& record) {
        if (record) stack_.push(std::move(record));
    }

    /// One frame's drain at media time `now`: every record waiting now is taken in posting order;
    /// a record whose time is later than `now` goes back on the stack (keeping its order relative
    /// to the others put back), every other one is handed to `route(RenderOperationPtr&)` and
    /// freed afterwards unless the handler moved it out. Records posted meanwhile, including by
    /// `route` itself, wait for the next drain. Returns the number of records routed.
    template <class Route>
    size_t drain(int64_t now, Route&& route) {
        size_t routed = 0;
        stack_.consumeAll([&](RenderOperationPtr& record) {
            if (record->time() > now) {
                stack_.push(std::move(record));
                return;
            }
            route(record);
            record.reset();
            ++routed;
        });
        return routed;
    }

    /// Frees every record waiting on the stack without applying it; returns how many.
    size_t discard() { return stack_.takeAll().size(); }

    bool empty() const { return stack_.empty(); }

private:
    LockFreeStack<RenderOperationPtr> stack_;
};

}  // namespace korva::render
