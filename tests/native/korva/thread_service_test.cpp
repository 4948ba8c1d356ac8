// Thread service: the message ring, ordering, flush, stop and the thread's name.
#include <gtest/gtest.h>

#include <pthread.h>

#include "KorvaTestUtil.h"
#include "korva/MdfArchive.h"

namespace korva::test {

// Carries a single number, so that a test can tell from the recorded bodies which messages were
// handled and in what order.
struct TagReq {
    static constexpr const char* kTypeName = "N5korva4test6TagReqE";
    int32_t tag = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & tag; }
};

}  // namespace korva::test

KORVA_MDF_REGISTER(korva::test::TagReq);

namespace korva::test {
namespace {

// Turns a recorded body back into its tag by wrapping it in a fresh block, since MdfReadBody works
// on a block's header. The tag starts at -1 so that a body that leaves it unread does not pass for
// tag 0. The block belongs to this function and is released with std::free.
int32_t TagOf(const std::string& body) {
    MdfMsg h;
    uint32_t length = 0;
    char* block = MdfAllocBlock(body, length);
    TagReq t;
    t.tag = -1;
    MdfReadBody(MdfHeader(block), t);
    std::free(block);
    return t.tag;
}

std::vector<int32_t> Tags(const std::vector<RecordingThreadService::Seen>& seen) {
    std::vector<int32_t> out;
    for (const auto& s : seen) out.push_back(TagOf(s.body));
    return out;
}

TEST(MsgRing, WrapsAndBounds) {
    MsgRing ring;
    MdfMsg m, out;
    EXPECT_EQ(ring.Pop(out), -1);
    m.syncId = 1;
    EXPECT_EQ(ring.PushFront(m), 1);  // head steps back from 0 to 1023
    m.syncId = 2;
    EXPECT_EQ(ring.PushBack(m), 2);
    m.syncId = 0;
    EXPECT_EQ(ring.PushFront(m), 3);
    // Each push returned the new fill count, while Pop returns how many messages remain and -1
    // when there was none to take. A result of 0 is therefore a successful pop of the last
    // message, which is why the check is for 0 or more.
    for (uint32_t want : {0u, 1u, 2u}) {
        ASSERT_GE(ring.Pop(out), 0);
        EXPECT_EQ(out.syncId, want);
    }
    for (uint32_t i = 0; i < MsgRing::kSlots; ++i) {
        m.syncId = i;
        ASSERT_EQ(ring.PushBack(m), static_cast<int32_t>(i + 1));
    }
    // A full ring refuses at both ends. The drain below also shows that the refused pushes
    // overwrote nothing: ids 0 to 1023 still come out in order.
    EXPECT_EQ(ring.PushBack(m), -1);
    EXPECT_EQ(ring.PushFront(m), -1);
    for (uint32_t i = 0; i < MsgRing::kSlots; ++i) {
        ASSERT_EQ(ring.Pop(out), static_cast<int32_t>(MsgRing::kSlots - i - 1));
        ASSERT_EQ(out.syncId, i);
    }
}

class ThreadServiceTest : public ::testing::Test {
protected:
    // The hold flag is set before registration because registering the service starts its thread,
    // and the first message must already find it set.
    void SetUp() override {
        svc.hold = true;
        ASSERT_EQ(Dispatcher::Instance()->RegService(&svc), 0u);
        ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    }
    /// Posts a message and waits until the service thread is held inside its handler.
    void holdThread() {
        // Tag -100 lies outside the tags the tests post, so it is easy to spot in the results.
        // Once its handler has been entered it no longer takes a slot in the ring.
        ASSERT_EQ(client.PostObj(TagReq{-100}, svc.Addr()), 0u);
        ASSERT_TRUE(svc.entered.wait());
    }
    uint32_t post(int32_t tag, bool flush = false, bool urgent = false) {
        return client.PostObj(TagReq{tag}, svc.Addr(), flush, urgent);
    }

    RecordingThreadService svc;
    ClientService client;
};

TEST_F(ThreadServiceTest, FullRingRefusesThe1025thMessage) {
    holdThread();
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(post(i), 0u) << i;
    EXPECT_EQ(svc.QueuedCount(), 1024u);
    EXPECT_EQ(post(1024), kMdfNotDelivered);  // refused; the block was freed by the poster
    // Being urgent changes a message's place in the queue but does not get it past the limit.
    EXPECT_EQ(post(1025, false, true), kMdfNotDelivered);
    svc.release.set();
    // The 1024 queued messages plus the one held in the handler make 1025, and tag i is therefore
    // found at index i + 1.
    ASSERT_TRUE(svc.handled.waitFor(1025));
    const auto tags = Tags(svc.seen());
    ASSERT_EQ(tags.size(), 1025u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(tags[i + 1], i);
    EXPECT_EQ(svc.LastCount(), 0);
}

TEST_F(ThreadServiceTest, UrgentMessagesOvertakeTheQueue) {
    holdThread();
    ASSERT_EQ(post(1), 0u);
    ASSERT_EQ(post(2), 0u);
    ASSERT_EQ(post(3, false, true), 0u);
    ASSERT_EQ(post(4, false, true), 0u);
    svc.release.set();
    ASSERT_TRUE(svc.handled.waitFor(5));
    // Each urgent message goes to the very front, so urgent ones come out in reverse order of
    // posting: 1 2 becomes 3 1 2, then 4 3 1 2. Message -100 was already in the handler and cannot
    // be overtaken.
    EXPECT_EQ(Tags(svc.seen()), (std::vector<int32_t>{-100, 4, 3, 1, 2}));
}

TEST_F(ThreadServiceTest, FlushHandsOutOnlyFlushMarkedMessagesOnTheCallingThread) {
    holdThread();
    ASSERT_EQ(post(1), 0u);
    ASSERT_EQ(post(2, true), 0u);
    ASSERT_EQ(post(3), 0u);
    EXPECT_EQ(svc.Flush(), 0u);
    auto seen = svc.seen();
    // The held message is not in the list yet, because it is recorded after its release. That is
    // also why tag 2 precedes -100 in the final order.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(TagOf(seen[0].body), 2);
    EXPECT_TRUE(seen[0].flushing);
    EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(svc.QueuedCount(), 2u);
    svc.release.set();
    ASSERT_TRUE(svc.handled.waitFor(4));
    seen = svc.seen();
    EXPECT_EQ(Tags(seen), (std::vector<int32_t>{2, -100, 1, 3}));
    EXPECT_FALSE(seen[2].flushing);
    EXPECT_NE(seen[2].thread, std::this_thread::get_id());
}

TEST_F(ThreadServiceTest, MessagesBehindTheStopAreFlushedOrFreed) {
    holdThread();
    MdfMsg stop;  // header-only stop message: no block
    stop.type = kMdfTypeStop;
    stop.dst = svc.Addr();
    ASSERT_EQ(Dispatcher::Instance()->PostMsg(stop, false), 0u);
    ASSERT_EQ(post(1, true), 0u);
    ASSERT_EQ(post(2, false), 0u);
    svc.release.set();
    ASSERT_TRUE(svc.exited.wait());
    const auto seen = svc.seen();
    // The two entries are the held message and tag 1. The stop itself leaves no record.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(TagOf(seen[1].body), 1);
    EXPECT_TRUE(seen[1].flushing);
    EXPECT_EQ(svc.discarded.value(), 1);  // tag 2: its block freed without a handler
    EXPECT_FALSE(svc.initialised());
}

TEST_F(ThreadServiceTest, UnregisterStopsAndJoinsTheThread) {
    // Unregistering joins the service thread, so a handler still held at that point would block
    // the test for good.
    svc.release.set();  // the first message passes at once
    holdThread();
    ASSERT_EQ(Dispatcher::Instance()->UnregService(&svc), 0u);
    EXPECT_TRUE(svc.exited.isSet());
    EXPECT_EQ(post(5), kMdfNotDelivered);
    // Registered again, it runs a new thread.
    svc.SetAddrId(0);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&svc), 0u);
    ASSERT_EQ(post(6), 0u);
    // The count runs on across both threads: one message from the first run and tag 6 from the
    // second. Tag 5 was refused and adds nothing.
    ASSERT_TRUE(svc.handled.waitFor(2));
}

TEST(ThreadService, ThreadCarriesTheFirst15CharactersOfItsLabel) {
    std::string osName;
    RecordingThreadService svc("korva.VideoDecoderService");
    // The handler runs on the service's own thread, so pthread_self names that thread. The
    // synchronous SendObj below makes sure osName is written before the test reads it.
    svc.handler = [&](MdfMsg&) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        osName = name;
        return 0u;
    };
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&svc), 0u);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    EXPECT_EQ(svc.Init(), kMdfBadArgument);  // one thread per service
    CommSyncMsgRst rst;
    ASSERT_EQ(client.SendObj(TagReq{1}, svc.Addr(), &rst), 0u);
    ASSERT_TRUE(rst.IsSucceed());
    EXPECT_EQ(svc.ThreadName(), "korva.VideoDecoderService");
    // Linux keeps 16 bytes for a thread name including the final zero, so 15 characters remain,
    // while ThreadName still returns the full label.
    EXPECT_EQ(osName, "korva.VideoDeco");
}

TEST(ThreadService, DestroyingARegisteredServiceUnregistersIt) {
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    MdfAddr addr;
    {
        auto svc = std::make_unique<RecordingThreadService>();
        ASSERT_EQ(Dispatcher::Instance()->RegService(svc.get()), 0u);
        // The address is copied out because the service is gone when it is checked below. The
        // posted message may still be queued at destruction, so the destructor has to cope with
        // both cases.
        addr = svc->Addr();
        ASSERT_EQ(client.PostObj(TagReq{1}, addr), 0u);
    }
    EXPECT_FALSE(Dispatcher::Instance()->IsRegistered(addr));
    EXPECT_EQ(client.PostObj(TagReq{2}, addr), kMdfNotDelivered);
}

}  // namespace
}  // namespace korva::test
