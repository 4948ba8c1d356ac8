/*
 * Checks the fixed-size command record and the queue that carries it: the byte layout, bounds and
 * owning members of a record, then how the stack orders, holds back, hands over and discards
 * records. The queue tests build records with a tag in their arguments, post them and collect the
 * tags in the drain handler, so the collected list is the order of application. A record moves
 * from the poster into the stack and reaches the handler by reference, which may move it out. The
 * last test posts from several threads while one thread drains.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/OperationStack.h"
#include "render/RenderOperation.h"

using korva::render::OperationStack;
using korva::render::RenderOperation;
using korva::render::RenderOperationPtr;
namespace OpCode = korva::render::OpCode;
namespace OpField = korva::render::OpField;

namespace {

// Goes through bytes() and not get(), so an offset that is wrong in both a setter and its getter
// still shows.
template <class T>
T rawAt(const RenderOperation& op, size_t offset) {
    T v;
    // Copied because a cast pointer could be misaligned and would break the aliasing rules.
    std::memcpy(&v, op.bytes() + offset, sizeof(T));
    return v;
}

// Records from here share one operation code, so only the tag tells them apart.
RenderOperationPtr makeOp(int64_t time, uint32_t tag) {
    auto op = RenderOperation::create(OpCode::kSetPosition, time);
    op->set<uint32_t>(OpField::kArgs, tag);
    return op;
}

}  // namespace

// The header holds time at 0, duration at 8, code at 16, object id at 20 and target id at 24;
// arguments start at 28.
TEST(RenderOperation, HeaderFieldsSitAtTheirBytePositionsLittleEndian) {
    auto op = RenderOperation::create(0x1000007D, -5);
    op->setDuration(0x0102030405060708LL);
    op->setObjectId(0xAABBCCDD);
    op->setTargetId(7);
    EXPECT_EQ(rawAt<int64_t>(*op, 0), -5);
    EXPECT_EQ(op->bytes()[8], 0x08);  // little-endian
    EXPECT_EQ(op->bytes()[15], 0x01);
    EXPECT_EQ(rawAt<uint32_t>(*op, 16), 0x1000007Du);
    EXPECT_EQ(rawAt<uint32_t>(*op, 20), 0xAABBCCDDu);
    EXPECT_EQ(rawAt<uint32_t>(*op, 24), 7u);
    EXPECT_EQ(op->code(), 0x1000007Du);
    EXPECT_EQ(op->time(), -5);

    // Arguments are zero until written; written ones sit at their position.
    EXPECT_EQ(op->get<float>(28), 0.0f);
    EXPECT_EQ(op->get<int64_t>(240), 0);
    EXPECT_TRUE(op->set<float>(28, 0.25f));
    EXPECT_TRUE(op->set<int64_t>(OpField::kEffectStart, 1234567));
    EXPECT_EQ(rawAt<float>(*op, 28), 0.25f);
    EXPECT_EQ(rawAt<int64_t>(*op, 232), 1234567);
    // The eight-byte write at 232 ends at 239, so the tail of the record must still be zero.
    for (size_t i = 248; i < RenderOperation::kSize; ++i) ASSERT_EQ(op->bytes()[i], 0) << i;
}

TEST(RenderOperation, AccessOutsideTheRecordIsRefusedAndReadsZero) {
    auto op = RenderOperation::create(OpCode::kSetSize);
    constexpr size_t end = RenderOperation::kSize;
    // An eight-byte access fits up to end - 8. The huge offsets catch a check that adds before it
    // compares: size_t(-4) + 8 wraps round to 4, which looks well inside the record.
    struct Case {
        size_t offset;
        bool fits;
    } cases[] = {{end - 8, true}, {end - 4, false}, {end, false}, {end + 1, false}, {size_t(-1), false},
                 {size_t(-4), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(op->set<int64_t>(c.offset, 42), c.fits);
        // A refused write stores nothing, and a read at the same refused offset gives 0 and not
        // stray memory.
        EXPECT_EQ(op->get<int64_t>(c.offset), c.fits ? 42 : 0);
    }
    // Owning members are refused in the header, when misaligned, or when they do not fit.
    EXPECT_EQ(op->emplace<std::string>(16, "x"), nullptr);
    // 36 lies past the header but is not a multiple of eight, the alignment a shared_ptr needs
    // with 64-bit pointers.
    EXPECT_EQ(op->emplace<std::shared_ptr<int>>(36), nullptr);
    EXPECT_EQ(op->emplace<std::string>(end - 8, "x"), nullptr);
    EXPECT_EQ(op->memberCount(), 0u);
}

TEST(RenderOperation, OwningMembersLiveInTheRecordAndEndWithIt) {
    auto payload = std::make_shared<int>(5);
    bool called = false;
    {
        auto op = RenderOperation::create(OpCode::kDeleteAll);
        ASSERT_NE(op->emplace<std::function<void()>>(OpField::kCompletion, [&] { called = true; }), nullptr);
        ASSERT_NE(op->emplace<std::shared_ptr<int>>(64, payload), nullptr);
        // A hundred characters do not fit the inline buffer of the common string implementations,
        // so this member owns heap memory that its destructor has to free.
        ASSERT_NE(op->emplace<std::string>(80, std::string(100, 'p')), nullptr);
        EXPECT_EQ(payload.use_count(), 2);
        EXPECT_EQ(op->memberCount(), 3u);

        // The member's bytes are its own: plain writes over it are refused, plain reads give 0.
        EXPECT_FALSE(op->set<uint32_t>(64, 1));
        EXPECT_FALSE(op->set<uint64_t>(60, 1));  // straddles the start
        // 84 falls inside the string placed at 80.
        EXPECT_EQ(op->get<uint32_t>(84), 0u);
        // A member of another type at an overlapping position is refused.
        EXPECT_EQ(op->emplace<std::string>(72, "y"), nullptr);
        // The member is found only under its own type.
        EXPECT_EQ(op->member<std::string>(64), nullptr);
        ASSERT_NE(op->member<std::shared_ptr<int>>(64), nullptr);
        EXPECT_EQ(**op->member<std::shared_ptr<int>>(64), 5);
        EXPECT_EQ(*op->member<std::string>(80), std::string(100, 'p'));

        // Replacing a member at the same position ends the old one.
        ASSERT_NE(op->emplace<std::shared_ptr<int>>(64), nullptr);
        // The empty pointer took over the slot, so only the local `payload` still holds the int.
        EXPECT_EQ(payload.use_count(), 1);
        // Put back so that the count is 2 again; otherwise the check after the scope would pass
        // even if the record never destroyed its members.
        op->emplace<std::shared_ptr<int>>(64, payload);

        // take() moves the function out and frees its slot, so the caller can run it after the
        // record has given it up. A second take finds nothing and returns an empty function.
        auto fn = op->take<std::function<void()>>(OpField::kCompletion);
        ASSERT_TRUE(fn);
        fn();
        EXPECT_TRUE(called);
        EXPECT_EQ(op->member<std::function<void()>>(OpField::kCompletion), nullptr);
        EXPECT_EQ(op->get<uint64_t>(OpField::kCompletion), 0u);  // bytes zero again
        EXPECT_FALSE(op->take<std::function<void()>>(OpField::kCompletion));
    }
    // Freeing the record released the shared pointer and the string.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(RenderOperation, MemberCountIsBounded) {
    auto op = RenderOperation::create(OpCode::kFramesAnimation);
    // 32 is the first multiple of 16 past the header, and a shared_ptr fills 16 bytes with 64-bit
    // pointers, so the members lie side by side without overlap.
    for (size_t i = 0; i < RenderOperation::kMaxMembers; ++i) {
        ASSERT_NE(op->emplace<std::shared_ptr<int>>(32 + 16 * i), nullptr) << i;
    }
    // Refused for the count and not for the position: the same offset is accepted below once a
    // member has been released.
    EXPECT_EQ(op->emplace<std::shared_ptr<int>>(32 + 16 * RenderOperation::kMaxMembers), nullptr);
    // Replacing one in place still works when full.
    EXPECT_NE(op->emplace<std::shared_ptr<int>>(32, std::make_shared<int>(1)), nullptr);
    // 48 is the second slot. Releasing it reports true once, then false because no member is left
    // there.
    EXPECT_TRUE(op->release(48));
    EXPECT_FALSE(op->release(48));
    EXPECT_NE(op->emplace<std::shared_ptr<int>>(32 + 16 * RenderOperation::kMaxMembers), nullptr);
}

TEST(OperationStack, AppliesDueRecordsInPostingOrderAndKeepsLaterOnes) {
    OperationStack stack;
    stack.post(makeOp(100, 1));  // A
    stack.post(makeOp(100, 2));  // B, same time: after A
    stack.post(makeOp(101, 3));  // one microsecond later
    stack.post(makeOp(0, 4));    // time 0: applied in the next frame
    stack.post(makeOp(250, 5));
    stack.post(makeOp(101, 6));

    std::vector<uint32_t> applied;
    auto route = [&](RenderOperationPtr& op) {
        applied.push_back(op->get<uint32_t>(OpField::kArgs));
        return 0;
    };
    // A record is due when its time is not after the drain's, so tags 1, 2 and 4 go now while 3, 5
    // and 6 are set aside in their order.
    EXPECT_EQ(stack.drain(100, route), 3u);
    EXPECT_EQ(applied, (std::vector<uint32_t>{1, 2, 4}));

    applied.clear();
    // Its time of 50 is the earliest, yet it is applied last: due records follow posting order,
    // not their times.
    stack.post(makeOp(50, 7));  // posted after the records set aside
    EXPECT_EQ(stack.drain(101, route), 3u);
    EXPECT_EQ(applied, (std::vector<uint32_t>{3, 6, 7}));

    applied.clear();
    // One microsecond short of 250, so the record stays and the stack does not count as empty.
    EXPECT_EQ(stack.drain(249, route), 0u);
    EXPECT_FALSE(stack.empty());
    EXPECT_EQ(stack.drain(250, route), 1u);
    EXPECT_EQ(applied, (std::vector<uint32_t>{5}));
    EXPECT_TRUE(stack.empty());
}

TEST(OperationStack, PostingTakesTheRecordAndAHandlerMayKeepIt) {
    OperationStack stack;
    auto op = makeOp(0, 9);
    op->emplace<std::shared_ptr<int>>(64, std::make_shared<int>(3));
    stack.post(op);
    EXPECT_EQ(op, nullptr);

    RenderOperationPtr kept;
    // The handler gets the owning pointer by reference. Moving from it keeps the record and its
    // members alive after the drain.
    stack.drain(0, [&](RenderOperationPtr& rec) {
        kept = std::move(rec);
        return 0;
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(**kept->member<std::shared_ptr<int>>(64), 3);
    RenderOperationPtr none;
    stack.post(none);  // a null record is ignored
    EXPECT_TRUE(stack.empty());
}

TEST(OperationStack, RecordsPostedWhileDrainingWaitForTheNextDrain) {
    OperationStack stack;
    stack.post(makeOp(0, 1));
    int calls = 0;
    // The handler posts a due record each time it runs, so a drain that also took new arrivals
    // would never return. Posting from inside a handler must not block either.
    stack.drain(10, [&](RenderOperationPtr&) {
        ++calls;
        stack.post(makeOp(0, 2));
        return 0;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(stack.empty());
}

TEST(OperationStack, DiscardFreesWaitingRecordsWithTheirMembersButLaterBatchRecordsStillApply) {
    auto payload = std::make_shared<int>(1);
    OperationStack stack;
    stack.post(makeOp(500, 1));  // set aside, then discarded by the deletion record
    auto del = makeOp(0, 2);
    stack.post(std::move(del));
    auto after = makeOp(0, 3);
    after->emplace<std::shared_ptr<int>>(64, payload);
    stack.post(std::move(after));
    auto waiting = makeOp(900, 4);
    waiting->emplace<std::shared_ptr<int>>(64, payload);
    stack.post(std::move(waiting));
    // Held by the local, by record 3 and by record 4.
    EXPECT_EQ(payload.use_count(), 3);

    std::vector<uint32_t> applied;
    size_t discarded = 0;
    // The batch is walked in posting order: record 1 is not due and is set aside, record 2
    // discards it, record 3 is applied and record 4 is set aside.
    stack.drain(0, [&](RenderOperationPtr& op) {
        const uint32_t tag = op->get<uint32_t>(OpField::kArgs);
        applied.push_back(tag);
        if (tag == 2) discarded = stack.discard();
        return 0;
    });
    EXPECT_EQ(applied, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(discarded, 1u);  // record 1, set aside before the deletion record
    // Record 4 was set aside after the deletion and stays; its payload is held, record 3's freed.
    EXPECT_EQ(payload.use_count(), 2);
    // Outside a drain, discard drops what still waits, here record 4 with its share of the
    // payload.
    EXPECT_EQ(stack.discard(), 1u);
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(OperationStack, ManyThreadsPostWhileTheRenderThreadDrains) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    OperationStack stack;
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            // The poster's number sits in the upper 16 bits and the index in the lower: poster 2,
            // index 5 gives 0x20005. 2000 records per thread stay below 65536, so the halves never
            // mix.
            for (int i = 0; i < kPerThread; ++i) stack.post(makeOp(0, uint32_t(t << 16 | i)));
            ++done;
        });
    }
    // Only the draining thread touches these, so they need no lock. Each entry is the index
    // expected next from that poster.
    std::vector<int> next(kThreads, 0);
    int seen = 0;
    bool ordered = true;
    auto route = [&](RenderOperationPtr& op) {
        const uint32_t tag = op->get<uint32_t>(OpField::kArgs);
        const int t = int(tag >> 16), i = int(tag & 0xFFFF);
        // Order is promised per poster only; records of different threads may interleave freely.
        if (next[size_t(t)] != i) ordered = false;  // each poster's records arrive in its order
        next[size_t(t)] = i + 1;
        ++seen;
        return 0;
    };
    while (done.load() < kThreads) stack.drain(0, route);
    for (auto& p : posters) p.join();
    // Records posted after the loop's last drain began are still waiting, so one more drain after
    // the joins is needed before counting.
    stack.drain(0, route);
    EXPECT_EQ(seen, kThreads * kPerThread);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(stack.empty());
}
