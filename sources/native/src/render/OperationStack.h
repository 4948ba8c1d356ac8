// Lock-free stacks of the render engine: the operation stack that carries render operations from
// any thread to the render thread, and the generic stack it is built on (also used for views and
// animations handed to the render thread).
//
// Posting pushes one node by compare-and-swap and never blocks. The consumer takes the whole stack
// in one atomic exchange and reverses it, so items come out in posting order; because nodes are
// only ever removed all at once, a node is never popped while another thread looks at it.
//
// Threading: push()/post() from any number of threads at once; takeAll(), drain() and discard()
// from the one consuming thread (the render thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/RenderOperation.h"

namespace korva::render {

template <class T>
class LockFreeStack {
public:
    LockFreeStack() = default;
    ~LockFreeStack() { freeList(head_.exchange(nullptr, std::memory_order_acquire)); }
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;

    /// Pushes one item (any thread, lock-free).
    void push(T value) {
        Node* node = new Node{std::move(value), head_.load(std::memory_order_relaxed)};
        while (!head_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }

    /// Takes every item pushed so far, in posting order (consumer thread).
    std::vector<T> takeAll() {
        Node* list = head_.exchange(nullptr, std::memory_order_acquire);
        std::vector<T> out;
        for (Node* n = list; n; n = n->next) out.push_back(std::move(n->value));
        freeList(list);
        // The list runs newest first; turn it into posting order.
        for (size_t i = 0, j = out.size(); i + 1 < j; ++i, --j) std::swap(out[i], out[j - 1]);
        return out;
    }

    /// Takes every item pushed so far and hands each to `fn(T&)` in posting order (consumer
    /// thread). Unlike takeAll() it needs no storage of its own: the taken list is reversed in
    /// place and each node is freed once `fn` returns. Items pushed meanwhile (by `fn` too) stay
    /// on the stack.
    template <class Fn>
    void consumeAll(Fn&& fn) {
        Node* list = head_.exchange(nullptr, std::memory_order_acquire);
        Node* ordered = nullptr;
        while (list) {
            Node* next = list->next;
            list->next = ordered;
            ordered = list;
            list = next;
        }
        while (ordered) {
            std::unique_ptr<Node> node(ordered);
            ordered = ordered->next;
            fn(node->value);
        }
    }

    bool empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

private:
    struct Node {
        T value;
        Node* next;
    };
    static void freeList(Node* n) {
        while (n) {
            Node* next = n->next;
            delete n;
            n = next;
        }
    }

    std::atomic<Node*> head_{nullptr};
};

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
