// korva::render::RenderOperation: one timestamped command to the render engine.
//
// A record is a fixed byte image shared by every code: a 28-byte header (media time, duration,
// code, object id, target view id, little-endian) followed by the arguments of its code at fixed
// byte positions. Every record holds kSize bytes, zero-filled at creation, so each layout of every
// code fits and reading an argument the writer left alone yields zero. Plain arguments are read and
// written by position with get()/set(); owning arguments (strings, shared pointers, callables,
// sequences) are constructed in place at their position with emplace() and are destroyed with the
// record unless a handler takes them out first, so a record dropped anywhere (discarded, unknown
// code, missing view) releases what it carries. Every access is bounds-checked: a position outside
// the record, a misaligned owning member or a plain write over an owning member is refused.
//
// Ownership: records travel as RenderOperationPtr. Posting moves the pointer away from the writer;
// a handler gets the pointer by reference and may move it out to take the record over; when the
// handler returns with the pointer still set, the record is freed.
//
// Threading: a record is used by one thread at a time: its writer until it is posted, then the
// render thread. Nothing in it is synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace korva::render {

/// Operation codes, by family (the families are value ranges; routing reads bits 16 and 28).
namespace OpCode {
// View creation (canvas).
inline constexpr uint32_t kCreateCamView = 0x00100068;
inline constexpr uint32_t kCreatePlayerView = 0x00100069;
inline constexpr uint32_t kCreateParticleView = 0x0010006A;
inline constexpr uint32_t kImageGif = 0x0010006B;
// Animations (canvas, animation engine).
inline constexpr uint32_t kTransAnimation = 0x0100006D;
inline constexpr uint32_t kScaleAnimation = 0x0100006E;
inline constexpr uint32_t kRotateAnimation = 0x0100006F;
inline constexpr uint32_t kFramesAnimation = 0x01000070;
inline constexpr uint32_t kParticleAnimation = 0x01000071;
inline constexpr uint32_t kAlphaAnimation = 0x01000072;
inline constexpr uint32_t kDelAnimation = 0x01000073;
inline constexpr uint32_t kDisplayAnimation = 0x01000074;
inline constexpr uint32_t kCancelAnimation = 0x01000075;
// Passes and MV layers.
inline constexpr uint32_t kMvLayer = 0x1000007A;
inline constexpr uint32_t kImagePass = 0x1000007B;
inline constexpr uint32_t kFilterPass = 0x1000007C;
inline constexpr uint32_t kEffectPass = 0x1000007D;
inline constexpr uint32_t kDeleteAll = 0x1000007F;
inline constexpr uint32_t kClearMv = 0x10000080;
inline constexpr uint32_t kRemoveImagePass = 0x10000081;
inline constexpr uint32_t kMvStream = 0x10000082;
// View operations common to every view.
inline constexpr uint32_t kFilter = 0x00010037;
inline constexpr uint32_t kSetPosition = 0x00010059;
inline constexpr uint32_t kSetRotation = 0x0001005B;
inline constexpr uint32_t kSetSize = 0x0001005F;
inline constexpr uint32_t kFlip = 0x00010061;
inline constexpr uint32_t kDiscardWill = 0x00010064;
inline constexpr uint32_t kDiscard = 0x00010065;

/// Routing bits: view operations have bit 16 set, passes and MV layers bit 28.
inline constexpr uint32_t kViewBit = 0x00010000;
inline constexpr uint32_t kPassBit = 0x10000000;
}  // namespace OpCode

/// Results of applying a record (routing, canvas dispatcher, view and pass handlers).
namespace OpResult {
inline constexpr int32_t kApplied = 0;
inline constexpr int32_t kNotHandled = 2;  ///< not this handler's, or accepted without effect
inline constexpr int32_t kUnknownCode = 3;
inline constexpr int32_t kNoView = 5;  ///< the target view is missing or expired
}  // namespace OpResult

/// Byte positions shared by several codes.
namespace OpField {
inline constexpr size_t kTime = 0;
inline constexpr size_t kDuration = 8;
inline constexpr size_t kCode = 16;
inline constexpr size_t kObjectId = 20;
inline constexpr size_t kTargetId = 24;
inline constexpr size_t kArgs = 28;
/// The `i`-th 4-byte argument of a view operation (Arg(0) is kArgs).
constexpr size_t Arg(size_t i) { return kArgs + 4 * i; }
inline constexpr size_t kViewSlot = 32;        ///< shared_ptr<View3D> of 0x0010006B and 0x1000007B
inline constexpr size_t kCompletion = 32;      ///< std::function<void()> of 0x1000007F and 0x10000080
inline constexpr size_t kFilterViewSlot = 176; ///< shared_ptr<View3D> of 0x1000007C / 0x00010037
inline constexpr size_t kEffectKind = 208;     ///< uint32 of 0x1000007D
inline constexpr size_t kEffectViewSlot = 216; ///< shared_ptr<View3D> of 0x1000007D
inline constexpr size_t kEffectStart = 232;    ///< int64 of 0x1000007D
inline constexpr size_t kEffectDuration = 240; ///< int64 of 0x1000007D
}  // namespace OpField

class RenderOperation {
public:
    /// Bytes every record holds; the largest layout of any code ends well below.
    static constexpr size_t kSize = 512;
    static constexpr size_t kHeaderSize = 28;
    /// Owning members one record can carry at once.
    static constexpr size_t kMaxMembers = 16;

    /// A zero-filled record with its code and media time set.
    static std::unique_ptr<RenderOperation> create(uint32_t code, int64_t time = 0);

    ~RenderOperation();
    RenderOperation(const RenderOperation&) = delete;
    RenderOperation& operator=(const RenderOperation&) = delete;

    int64_t time() const { return get<int64_t>(OpField::kTime); }
    void setTime(int64_t t) { set(OpField::kTime, t); }
    int64_t duration() const { return get<int64_t>(OpField::kDuration); }
    void setDuration(int64_t d) { set(OpField::kDuration, d); }
    uint32_t code() const { return get<uint32_t>(OpField::kCode); }
    void setCode(uint32_t c) { set(OpField::kCode, c); }
    uint32_t objectId() const { return get<uint32_t>(OpField::kObjectId); }
    void setObjectId(uint32_t id) { set(OpField::kObjectId, id); }
    uint32_t targetId() const { return get<uint32_t>(OpField::kTargetId); }
    void setTargetId(uint32_t id) { set(OpField::kTargetId, id); }

    /// The plain value at `offset`; zero when [offset, offset + sizeof(T)) leaves the record or
    /// touches an owning member.
    template <class T>
    T get(size_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (!inside(offset, sizeof(T)) || overlapsMember(offset, sizeof(T))) return value;
        std::memcpy(&value, bytes_ + offset, sizeof(T));
        return value;
    }

    /// Writes a plain value at `offset`. False (nothing written) when it would leave the record
    /// or cover an owning member.
    template <class T>
    bool set(size_t offset, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!inside(offset, sizeof(T)) || overlapsMember(offset, sizeof(T))) return false;
        std::memcpy(bytes_ + offset, &value, sizeof(T));
        return true;
    }

    /// Constructs an owning member of type T at `offset`, replacing a member that already sits
    /// exactly there. nullptr when it does not fit, is misaligned, would overlap another member
    /// or the header, or the record carries kMaxMembers already.
    template <class T, class... Args>
    T* emplace(size_t offset, Args&&... args) {
        static_assert(alignof(T) <= kAlign);
        if (offset < kHeaderSize || !inside(offset, sizeof(T)) || offset % alignof(T) != 0) return nullptr;
        if (overlapsMember(offset, sizeof(T), offset)) return nullptr;
        if (!release(offset) && count_ == kMaxMembers) return nullptr;
        std::memset(bytes_ + offset, 0, sizeof(T));
        T* obj = ::new (static_cast<void*>(bytes_ + offset)) T(std::forward<Args>(args)...);
        members_[count_++] = Member{static_cast<uint16_t>(offset), static_cast<uint16_t>(sizeof(T)),
                                    &typeTag<T>, [](void* p) { static_cast<T*>(p)->~T(); }};
        return obj;
    }

    /// The owning member of type T at `offset`, or nullptr when none of that type is there.
    template <class T>
    T* member(size_t offset) {
        const Member* m = find(offset);
        if (!m || m->tag != &typeTag<T>) return nullptr;
        return std::launder(reinterpret_cast<T*>(bytes_ + offset));
    }
    template <class T>
    const T* member(size_t offset) const {
        return const_cast<RenderOperation*>(this)->member<T>(offset);
    }

    /// Moves the member of type T at `offset` out and ends it; T{} when there is none.
    template <class T>
    T take(size_t offset) {
        T* obj = member<T>(offset);
        if (!obj) return T{};
        T out(std::move(*obj));
        release(offset);
        return out;
    }

    /// Destroys the owning member at `offset` (its bytes read zero again). False when none.
    bool release(size_t offset);

    /// Number of owning members the record carries.
    size_t memberCount() const { return count_; }

    /// The record's bytes (owning members appear as their object representation).
    const uint8_t* bytes() const { return bytes_; }

private:
    static constexpr size_t kAlign = 16;
    struct Member {
        uint16_t offset;
        uint16_t size;
        const void* tag;
        void (*destroy)(void*);
    };
    template <class T>
    static inline const char typeTag = 0;

    RenderOperation() = default;

    static bool inside(size_t offset, size_t size) { return offset <= kSize && size <= kSize - offset; }
    // True when [offset, offset + size) meets a member other than one starting at `except`.
    bool overlapsMember(size_t offset, size_t size, size_t except = kSize) const {
        for (size_t i = 0; i < count_; ++i) {
            if (members_[i].offset == except) continue;
            if (offset < size_t(members_[i].offset) + members_[i].size && members_[i].offset < offset + size)
                return true;
        }
        return false;
    }
    const Member* find(size_t offset) const {
        for (size_t i = 0; i < count_; ++i) {
            if (members_[i].offset == offset) return &members_[i];
        }
        return nullptr;
    }

    alignas(kAlign) uint8_t bytes_[kSize] = {};
    Member members_[kMaxMembers] = {};
    size_t count_ = 0;
};

using RenderOperationPtr = std::unique_ptr<RenderOperation>;

/// True for the codes the routing sends to a view first (bit 16), and for passes and MV layers
/// (bit 28).
inline bool isViewOperation(uint32_t code) { return (code & OpCode::kViewBit) != 0; }
inline bool isPassOperation(uint32_t code) { return (code & OpCode::kPassBit) != 0; }

}  // namespace korva::render
