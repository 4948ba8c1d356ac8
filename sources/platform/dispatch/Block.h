// A queued unit of work: a move-only `void()` callable that keeps small callables (up to
// kInlineSize bytes, e.g. an object pointer with a shared buffer and a time) inside itself, so
// that posting a frame to a thread allocates nothing. Larger callables, or ones whose move may
// throw, live on the heap. A std::function converts without a second allocation; an empty
// std::function or a null function pointer gives an empty block.
//
// Threading: a block is used by one thread at a time (its poster, then the thread running it).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace platform::dispatch {

class Block {
public:
    static constexpr size_t kInlineSize = 48;

    Block() noexcept = default;
    Block(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, Block> && std::is_invocable_r_v<void, D&>>>
    Block(F&& f) {
        if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
                      std::is_same_v<D, std::function<void()>>) {
            if (!f) return;
        }
        if constexpr (sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<D>) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
            ops_ = &kInlineOps<D>;
        } else {
            *reinterpret_cast<D**>(storage_) = new D(std::forward<F>(f));
            ops_ = &kHeapOps<D>;
        }
    }

    Block(Block&& other) noexcept { takeFrom(other); }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Block& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    /// Runs the callable (the block must not be empty).
    void operator()() { ops_->invoke(storage_); }

private:
    struct Ops {
        void (*invoke)(void* storage);
        void (*move)(void* from, void* to) noexcept;  ///< leaves `from` destroyed
        void (*destroy)(void* storage) noexcept;
    };
    template <class D>
    static constexpr Ops kInlineOps{
        [](void* s) { (*static_cast<D*>(s))(); },
        [](void* from, void* to) noexcept {
            ::new (to) D(std::move(*static_cast<D*>(from)));
            static_cast<D*>(from)->~D();
        },
        [](void* s) noexcept { static_cast<D*>(s)->~D(); }};
    template <class D>
    static constexpr Ops kHeapOps{
        [](void* s) { (**static_cast<D**>(s))(); },
        [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* s) noexcept { delete *static_cast<D**>(s); }};

    void takeFrom(Block& other) noexcept {
        if (!other.ops_) return;
        other.ops_->move(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() noexcept {
        if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace platform::dispatch
