// A lock-free stack that carries items from any thread to one consuming thread: the render
// engine's operations, views and animations, and the Decoder's commands.
//
// Pushing adds one node by compare-and-swap and never blocks. The consumer takes the whole stack
// in one atomic exchange and reverses it, so items come out in pushing order; because nodes are
// only ever removed all at once, a node is never popped while another thread looks at it.
//
// Threading: push() from any number of threads at once; takeAll() and consumeAll() from the one
// consuming thread; empty() from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace Wk::common {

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

    /// Takes every item pushed so far, in pushing order (consumer thread).
    std::vector<T> takeAll() {
        Node* list = head_.exchange(nullptr, std::memory_order_acquire);
        std::vector<T> out;
        for (Node* n = list; n; n = n->next) out.push_back(std::move(n->value));
        freeList(list);
        // The list runs newest first; turn it into pushing order.
        for (size_t i = 0, j = out.size(); i + 1 < j; ++i, --j) std::swap(out[i], out[j - 1]);
        return out;
    }

    /// Takes every item pushed so far and hands each to `fn(T&)` in pushing order (consumer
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

}  // namespace Wk::common
