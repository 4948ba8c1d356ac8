// LockFreeStack: the command stacks of the mixing engine.
//
// A singly linked list of heap nodes. push() links a node at the head with a compare-and-swap
// loop and may be called from any thread. drain() takes the whole list with one exchange,
// visits the entries in posting order and hands each to a predicate: true consumes the entry
// (node and payload are freed), false pushes it back; entries pushed back keep their relative
// order at the next drain (entries posted meanwhile come before them).
//
// Threading: push from any thread; drain from one thread at a time (the engine's mixing thread,
// or its owner while the thread is not running).
#pragma once

#include <atomic>
#include <utility>

namespace Wk::dj {

template <typename T>
class LockFreeStack {
public:
    LockFreeStack() = default;
    ~LockFreeStack() { clear(); }
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;

    void push(T payload) { pushNode(new Node{nullptr, std::move(payload)}); }

    bool empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

    /// Visits every entry in posting order; `consume(T&)` returns true to free it.
    template <typename Pred>
    void drain(Pred consume) {
        Node* list = head_.exchange(nullptr, std::memory_order_acq_rel);
        Node* ordered = nullptr;
        while (list) {  // newest first: reverse into posting order
            Node* next = list->next;
            list->next = ordered;
            ordered = list;
            list = next;
        }
        while (ordered) {
            Node* next = ordered->next;
            if (consume(ordered->payload)) {
                delete ordered;
            } else {
                pushNode(ordered);
            }
            ordered = next;
        }
    }

    /// Frees every entry without visiting it.
    void clear() {
        drain([](T&) { return true; });
    }

private:
    struct Node {
        Node* next;
        T payload;
    };

    void pushNode(Node* n) {
        Node* head = head_.load(std::memory_order_relaxed);
        do {
            n->next = head;
        } while (!head_.compare_exchange_weak(head, n, std::memory_order_release, std::memory_order_relaxed));
    }

    std::atomic<Node*> head_{nullptr};
};

}  // namespace Wk::dj
