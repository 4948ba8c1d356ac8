// Service addresses, message blocks and the framework's return codes.
//
// A message is one malloc'ed block. It starts with the 56-byte MdfMsg header; a message with a
// body carries, from byte 56, the message object written by a Boost.Serialization text archive,
// terminated by a NUL (length = 56 + body length + 1). A header-only message (stop, reply) is 56
// bytes long. `buffer` in the header points at the block itself.
//
// Ownership of a block: whoever gets a non-zero code back from the dispatcher still owns it and
// frees it; otherwise the receiver owns it and the handler that finally processes it frees it
// (with `free`). A reply consumed by a waiting request is freed by the consuming service.
//
// Message type ids: 1 stop, 2 reply; every other id is the standard library's string hash of the
// message class's mangled type name ("N5korva12AddSourceReqE"). Ids never leave the process.
//
// Bodies: MdfWriteBody / MdfReadBody are defined once per message type (explicit instantiations
// in the .cpp that owns the type, see MdfArchive.h). Instantiating them there builds Boost's
// serialiser singletons during static initialisation, i.e. every message type's serialiser is
// registered when the library is loaded, not lazily from whichever thread first sends one.
//
// Threading: plain values and functions without shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korva {

/// Address of a framework service. Services of one kind share `type`; `id` tells them apart.
struct MdfAddr {
    uint32_t type = 0;
    uint32_t id = 0;

    friend bool operator==(const MdfAddr&, const MdfAddr&) = default;
};

/// The header at the start of every message block (byte offsets in the comments).
struct MdfMsg {
    MdfAddr src;              ///< 0: sender
    MdfAddr dst;              ///< 8: receiver
    uint64_t type = 0;        ///< 16: message type id
    uint32_t syncId = 0;      ///< 24: id of the waiting synchronous request; 0 when posted
    uint32_t length = 0;      ///< 28: bytes of the whole block
    char* buffer = nullptr;   ///< 32: the block itself; the receiver frees it with `free`
    uint32_t needReply = 0;   ///< 40: non-zero: answer with a reply message
    uint32_t result = 0;      ///< 44: in a reply, the handler's result
    uint32_t flush = 0;       ///< 48: low byte: must reach its handler on flush / exit
    uint32_t reserved = 0;    ///< 52: not used
};
static_assert(sizeof(MdfAddr) == 8);
static_assert(offsetof(MdfMsg, dst) == 8 && offsetof(MdfMsg, type) == 16 && offsetof(MdfMsg, syncId) == 24 &&
              offsetof(MdfMsg, length) == 28 && offsetof(MdfMsg, buffer) == 32 &&
              offsetof(MdfMsg, needReply) == 40 && offsetof(MdfMsg, result) == 44 &&
              offsetof(MdfMsg, flush) == 48 && sizeof(MdfMsg) == 56,
              "the message header layout is fixed");

inline constexpr uint32_t kMdfHeaderSize = 56;

/// Framework return codes.
inline constexpr uint32_t kMdfOk = 0;
inline constexpr uint32_t kMdfStopped = 0x10000001;        ///< the stop message was taken
inline constexpr uint32_t kMdfNotDelivered = 0x10000002;   ///< no such address / refused / no body
inline constexpr uint32_t kMdfReplyConsumed = 0x10000003;  ///< a reply completed a waiting request
inline constexpr uint32_t kMdfBadArgument = 0xFFFFFFFF;    ///< null service, or message not recognised

/// Reserved message type ids.
inline constexpr uint64_t kMdfTypeStop = 1;
inline constexpr uint64_t kMdfTypeReply = 2;

/// Type id of a message class from its mangled type-name string.
uint64_t MdfTypeId(const char* typeName);

/// Type id of message class T (its `kTypeName`), computed once.
template <class T>
uint64_t MdfTypeIdOf() {
    static const uint64_t id = MdfTypeId(T::kTypeName);
    return id;
}

/// A new block of 56 + body.size() + 1 bytes with a zeroed header, `buffer` set, the body copied
/// to byte 56 and NUL-terminated; `length` receives the block length. Null when out of memory.
char* MdfAllocBlock(const std::string& body, uint32_t& length);

/// A new zeroed header-only block (length 56, `buffer` set). Null when out of memory.
char* MdfAllocHeaderOnly();

/// The header at the start of `block`.
inline MdfMsg& MdfHeader(char* block) { return *reinterpret_cast<MdfMsg*>(block); }

/// The body text of `msg` (from byte 56 up to its NUL, never past `length`). False for a
/// header-only or malformed block.
bool MdfBodyText(const MdfMsg& msg, std::string& out);

/// Writes `obj` as a text archive. False when serialisation fails. Defined for each message type.
template <class T>
bool MdfWriteBody(const T& obj, std::string& out) noexcept;

/// Reads the body of `msg` into `obj` (constructed with its defaults by the caller). False when
/// the block has no body or the archive cannot be read; `obj` may then be partly written.
template <class T>
bool MdfReadBody(const MdfMsg& msg, T& obj) noexcept;

/// A message block holding `obj`: null (nothing allocated) when the body cannot be made.
template <class T>
char* MdfMakeBlock(const T& obj, uint32_t& length) {
    std::string body;
    if (!MdfWriteBody(obj, body)) return nullptr;
    return MdfAllocBlock(body, length);
}

}  // namespace korva
