// Dispatcher, message blocks, link requests and synchronous requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <typeinfo>

#include "KorvaTestUtil.h"
#include "korva/MdfArchive.h"
#include "korva/MediaBuffer.h"
#include "korva/SourceSink.h"

namespace korva::test {

// Smallest possible request body: one number, so a test can tell requests apart and check the
// value after a round trip.
struct PingReq {
    // Must equal the mangled name of the type, in which each part follows its length: korva is 5,
    // test is 4, PingReq is 7. Renaming the struct or moving it to another namespace means
    // changing this string too.
    static constexpr const char* kTypeName = "N5korva4test7PingReqE";
    int32_t value = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & value; }
};

}  // namespace korva::test

// Stands at global scope with the full name and after the complete type, which is why the
// namespace is closed and opened again around it.
KORVA_MDF_REGISTER(korva::test::PingReq);

namespace korva::test {
namespace {

// 0xDEAD marks an unreadable body. It is 57005, far above the values the tests send, so a failed
// read cannot pass for a good one.
uint32_t PingValue(MdfMsg& msg) {
    PingReq req;
    return MdfReadBody(msg, req) ? static_cast<uint32_t>(req.value) : 0xDEAD;
}

/// A plain service whose Receive answers a fixed code and counts calls.
class FixedService : public IService {
public:
    // An id of 0 asks the dispatcher to assign one at registration; any other id is kept.
    explicit FixedService(uint32_t type, uint32_t id = 0, uint32_t code = 0) : code_(code) {
        SetAddrType(type);
        SetAddrId(id);
    }
    // Keeps the dispatcher from holding a pointer to a dead stack object when a test ends early.
    // Inside this body the object is still a FixedService with live counters, so an Exit call made
    // from here reaches the override below.
    ~FixedService() override { Dispatcher::Instance()->UnregService(this); }
    uint32_t Receive(MdfMsg& msg, bool) override {
        received.add();
        // Accepting a message means owning its block. With kMdfBadArgument the block stays with
        // the sender, which frees it, so freeing it here as well would be a double free.
        if (code_ != kMdfBadArgument) std::free(msg.buffer);
        return code_;
    }
    uint32_t Exit() override {
        exits.add();
        return 0;
    }
    Counter received;
    Counter exits;

private:
    uint32_t code_;
};

TEST(MdfMsg, BlockLayoutAndTypeIds) {
    PingReq ping{42};
    uint32_t length = 0;
    char* block = MdfMakeBlock(ping, length);
    ASSERT_NE(block, nullptr);
    std::string body;
    ASSERT_TRUE(MdfWriteBody(ping, body));
    // The extra byte is the NUL that ends the body, and it counts towards the length.
    EXPECT_EQ(length, kMdfHeaderSize + body.size() + 1);
    EXPECT_EQ(MdfHeader(block).length, length);
    // The header points at its own block, so whoever receives a header can free the block through
    // it.
    EXPECT_EQ(MdfHeader(block).buffer, block);
    // The literal 56 pins the offset of the body, apart from the header size constant used above.
    EXPECT_EQ(std::string(block + 56), body);
    EXPECT_EQ(block[length - 1], '\0');
    PingReq back;
    ASSERT_TRUE(MdfReadBody(MdfHeader(block), back));
    EXPECT_EQ(back.value, 42);
    std::free(block);

    // The type-name strings are the compiler's mangled names, hashed with the standard hash.
    EXPECT_STREQ(typeid(AddSourceReq).name(), AddSourceReq::kTypeName);
    EXPECT_STREQ(typeid(SetEventReq).name(), SetEventReq::kTypeName);
    EXPECT_STREQ(typeid(RemoveSinkReq).name(), RemoveSinkReq::kTypeName);
    // The type id is the hash of the name string, so both ends of a message must agree on that
    // string. It is compared with a freshly computed hash because std::hash values differ between
    // standard libraries.
    EXPECT_EQ(MdfTypeIdOf<AddSourceReq>(), std::hash<std::string>{}("N5korva12AddSourceReqE"));
}

TEST(MdfMsg, BodyReadingStopsAtTheBlockEnd) {
    char* header = MdfAllocHeaderOnly();
    ASSERT_NE(header, nullptr);
    PingReq req;
    EXPECT_FALSE(MdfReadBody(MdfHeader(header), req));  // header-only: no body
    std::free(header);

    // A block whose body has no NUL inside `length`, and one holding text that is no archive.
    uint32_t length = 0;
    char* block = MdfAllocBlock("22 serialization::archive 19 0 0 7", length);
    ASSERT_NE(block, nullptr);
    // The text itself is a well-formed archive holding 7, and only its closing NUL is overwritten.
    // A reader that looked for the NUL without minding the length would run past the block.
    block[length - 1] = 'x';
    EXPECT_FALSE(MdfReadBody(MdfHeader(block), req));
    std::free(block);
    // From nothing at all to almost right: empty, no archive, a signature with nothing after it,
    // and a full preamble whose value is not a number.
    for (const char* text : {"", "garbage", "22 serialization::archive", "22 serialization::archive 19 0 0 x"}) {
        SCOPED_TRACE(text);
        block = MdfAllocBlock(text, length);
        EXPECT_FALSE(MdfReadBody(MdfHeader(block), req));
        std::free(block);
    }
}

TEST(Dispatcher, AssignsIdsAndRoutesToTheFirstEqualAddress) {
    Dispatcher* d = Dispatcher::Instance();
    EXPECT_EQ(d->RegService(nullptr), kMdfBadArgument);
    EXPECT_EQ(d->UnregService(static_cast<IService*>(nullptr)), kMdfBadArgument);

    FixedService a(9001), b(9001);
    ASSERT_EQ(d->RegService(&a), 0u);
    ASSERT_EQ(d->RegService(&b), 0u);
    EXPECT_NE(a.Addr().id, 0u);
    // Holds only while nothing else registers a service between the two calls.
    EXPECT_EQ(b.Addr().id, a.Addr().id + 1);  // consecutive counter values

    // Two services may share one address. Registration accepts both, and their order decides which
    // one is served.
    FixedService preset(9002, 4242), twin(9002, 4242);
    ASSERT_EQ(d->RegService(&preset), 0u);
    ASSERT_EQ(d->RegService(&twin), 0u);
    EXPECT_EQ(preset.Addr().id, 4242u);

    MdfMsg header;
    header.dst = preset.Addr();
    // FixedService frees the block on receipt, so each post below needs a new one.
    header.buffer = MdfAllocHeaderOnly();
    EXPECT_EQ(d->PostMsg(header, false), 0u);
    EXPECT_EQ(preset.received.value(), 1);
    EXPECT_EQ(twin.received.value(), 0);

    // Unregistration takes the first one; the twin now receives.
    EXPECT_EQ(d->UnregService(MdfAddr{9002, 4242}), 0u);
    EXPECT_EQ(preset.exits.value(), 1);
    EXPECT_EQ(twin.exits.value(), 0);
    header.buffer = MdfAllocHeaderOnly();
    EXPECT_EQ(d->PostMsg(header, false), 0u);
    EXPECT_EQ(twin.received.value(), 1);

    // Unregistering an address nobody has: 0, no Exit anywhere.
    EXPECT_EQ(d->UnregService(MdfAddr{9002, 4242}), 0u);
    // The call above still found the twin and ran its single Exit; this one finds nobody and
    // answers 0 all the same.
    EXPECT_EQ(d->UnregService(MdfAddr{9002, 4242}), 0u);
    EXPECT_EQ(twin.exits.value(), 1);
    EXPECT_EQ(preset.exits.value(), 1);
}

// Registering initialises the service and unregistering takes it back to the constructed state,
// without the test calling either step itself.
TEST(Dispatcher, RegistrationAndUnregistrationDriveThePlainServiceLifecycle) {
    ClientService svc;
    EXPECT_EQ(svc.state(), IService::kConstructed);
    EXPECT_FALSE(svc.initialised());
    ASSERT_EQ(Dispatcher::Instance()->RegService(&svc), 0u);
    EXPECT_EQ(svc.state(), IService::kInitialised);
    EXPECT_TRUE(svc.initialised());
    ASSERT_EQ(Dispatcher::Instance()->UnregService(&svc), 0u);
    EXPECT_EQ(svc.state(), IService::kConstructed);
    EXPECT_FALSE(svc.initialised());
    // Exit itself answers 1, whatever state the service was in.
    svc.Start();
    // Called directly, not through the dispatcher, and from the started state.
    EXPECT_EQ(svc.Exit(), 1u);
    EXPECT_EQ(svc.state(), IService::kConstructed);
}

TEST(Dispatcher, UndeliveredBlocksStayWithTheCaller) {
    Dispatcher* d = Dispatcher::Instance();
    ClientService client;
    ASSERT_EQ(d->RegService(&client), 0u);
    // Refuses each message by its result code, so delivery fails although the address is
    // registered.
    FixedService refusing(9003, 0, kMdfBadArgument);
    ASSERT_EQ(d->RegService(&refusing), 0u);

    // Raw dispatcher: the caller keeps the block on 0x10000002.
    MdfMsg header;
    // No buffer is set in this header, so there is nothing to free after the two failed posts.
    header.dst = MdfAddr{9004, 1};
    EXPECT_EQ(d->PostMsg(header, false), kMdfNotDelivered);
    header.dst = refusing.Addr();
    EXPECT_EQ(d->PostMsg(header, false), kMdfNotDelivered);

    // IService::PostMsg frees it and clears the pointer (nothing leaks under ASan).
    struct Case {
        MdfAddr dst;
        const char* what;
    };
    // An unknown address and a refusing receiver must look the same to the sender.
    for (const Case& c : {Case{{9004, 1}, "unregistered"}, Case{refusing.Addr(), "refused"}}) {
        SCOPED_TRACE(c.what);
        uint32_t length = 0;
        char* buf = MdfMakeBlock(PingReq{1}, length);
        EXPECT_EQ(client.PostMsg(buf, length, false, MdfTypeIdOf<PingReq>(), c.dst, false), kMdfNotDelivered);
        EXPECT_EQ(buf, nullptr);
        // PostObj builds the block itself, so the caller has no pointer to clear and the block
        // must be freed inside.
        EXPECT_EQ(client.PostObj(PingReq{2}, c.dst), kMdfNotDelivered);
        // The short limit keeps the test quick should SendMsg wait for a reply in spite of the
        // failed delivery.
        CommSyncMsgRst rst(std::chrono::milliseconds(10));
        buf = MdfMakeBlock(PingReq{3}, length);
        EXPECT_EQ(client.SendMsg(buf, length, MdfTypeIdOf<PingReq>(), c.dst, false, &rst, true), kMdfNotDelivered);
        EXPECT_EQ(buf, nullptr);
        EXPECT_FALSE(rst.IsSucceed());
        // A request that was never delivered must not stay in the list of those waiting for a
        // reply.
        EXPECT_EQ(client.PendingCount(), 0u);
    }
}

TEST(SourceSink, LinkRequestsChangeTheLists) {
    RecordingThreadService svc;
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&svc), 0u);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    std::vector<uint32_t> results;
    std::mutex rm;
    // The handler runs on the service's thread, hence the lock around results. The qualified call
    // skips virtual dispatch, so the link handling of IService itself is what gets tested.
    svc.handler = [&](MdfMsg& msg) {
        const uint32_t r = svc.IService::OnServiceMsg(msg, false);
        std::lock_guard lock(rm);
        results.push_back(r);
        return r;
    };

    const MdfAddr x{5, 6}, y{5, 7};
    int sent = 0;
    // A failed ASSERT in a lambda leaves only the lambda, so the test would go on; sent then stays
    // lower, and the check for ten results catches it.
    auto post = [&](const auto& req) {
        ASSERT_EQ(client.PostObj(req, svc.Addr()), 0u);
        ++sent;
    };
    // Two links are the same only if both the address and the media type match.
    post(AddSourceReq{{x, kSrcSinkMedia0}});
    post(AddSourceReq{{x, kSrcSinkMedia0}});  // duplicate: ignored
    post(AddSourceReq{{x, kSrcSinkMedia1}});  // other media type: second link
    post(AddSinkReq{{y, kSrcSinkMedia0}});
    post(AddSinkReq{{x, kSrcSinkMedia0}});
    post(RemoveSinkReq{{y, kSrcSinkMedia0}});
    post(RemoveSinkReq{{y, kSrcSinkMedia0}});  // not there any more: nothing
    post(SetEventReq{3, 4});
    post(PingReq{1});  // not a link request: 0xFFFFFFFF from the default handler
    // A link request whose body is no archive changes nothing and is still answered 0.
    uint32_t length = 0;
    char* bad = MdfAllocBlock("not an archive", length);
    ASSERT_EQ(client.PostMsg(bad, length, false, MdfTypeIdOf<AddSinkReq>(), svc.Addr(), false), 0u);
    ++sent;
    // Posting only queues the requests, so the lists may be read only after all of them have been
    // handled.
    ASSERT_TRUE(svc.handled.waitFor(sent));

    const auto sources = svc.Sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0], (SrcSinkLink{x, kSrcSinkMedia0}));
    EXPECT_EQ(sources[1], (SrcSinkLink{x, kSrcSinkMedia1}));
    const auto sinks = svc.Sinks();
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(sinks[0], (SrcSinkLink{x, kSrcSinkMedia0}));
    EXPECT_EQ(svc.Event(), (MdfAddr{3, 4}));
    std::lock_guard lock(rm);
    // Nine posts and the damaged block make ten answers in sending order: index 8 is the PingReq
    // and index 9 the damaged block.
    ASSERT_EQ(results.size(), 10u);
    EXPECT_EQ(results[8], kMdfBadArgument);
    EXPECT_EQ(results[9], 0u);
}

TEST(SyncRequest, ConcurrentRequestsEachGetTheirOwnReply) {
    RecordingThreadService echo("korva.EchoService");
    // Tripling makes an answer differ from its request, so a value that is merely passed back is
    // not taken for a reply (0 aside).
    echo.handler = [](MdfMsg& msg) { return PingValue(msg) * 3; };
    RecordingThreadService requester;  // a thread service: replies must never reach its queue
    ASSERT_EQ(Dispatcher::Instance()->RegService(&echo), 0u);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&requester), 0u);

    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0}, failed{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Unique for each request because i stays below 1000: thread 7 sends 7000 to 7024.
                // A reply that reaches the wrong waiter therefore shows as a wrong result.
                const int v = t * 1000 + i;
                CommSyncMsgRst rst(std::chrono::seconds(20));
                const uint32_t code = requester.SendObj(PingReq{v}, echo.Addr(), &rst);
                // Lost or late replies count as failed and mixed-up ones as wrong, so a failure
                // tells which of the two happened.
                if (code != 0 || !rst.IsSucceed()) ++failed;
                else if (rst.result() != static_cast<uint32_t>(v * 3)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(requester.PendingCount(), 0u);
    EXPECT_EQ(requester.QueuedCount(), 0u);
    EXPECT_TRUE(requester.seen().empty());
    EXPECT_TRUE(echo.handled.waitFor(kThreads * kEach));
    // Every request arrived with its own non-zero sync id.
    std::set<uint32_t> ids;
    for (const auto& s : echo.seen()) ids.insert(s.syncId);
    // The set drops duplicates, so 200 entries for 8 x 25 requests mean that no id was used twice.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(SyncRequest, NoReplyTimesOutAndALateReplyIsNotConsumed) {
    // The service keeps the requests and answers only when the test says so.
    RecordingThreadService silent("korva.SilentService");
    // Turns off the recorder's own answers, so that a reply goes out only where the test calls
    // Reply.
    silent.autoReply = false;
    std::mutex km;
    std::vector<MdfMsg> kept;
    silent.handler = [&](MdfMsg& msg) {
        std::lock_guard lock(km);
        kept.push_back(msg);  // header copy; the block itself is freed by the recorder
        return 0u;
    };
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&silent), 0u);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);

    // Two synchronous requests from two threads on one service: the first gives up quickly.
    CommSyncMsgRst shortRst(std::chrono::milliseconds(50));
    CommSyncMsgRst longRst(std::chrono::seconds(20));
    uint32_t shortCode = 99, longCode = 99;
    std::thread first([&] { shortCode = client.SendObj(PingReq{1}, silent.Addr(), &shortRst); });
    // Waiting here before the second thread starts fixes the order: kept[0] is the request with
    // the 50 ms limit and kept[1] the one with 20 s.
    ASSERT_TRUE(silent.handled.waitFor(1));
    std::thread second([&] { longCode = client.SendObj(PingReq{2}, silent.Addr(), &longRst); });
    ASSERT_TRUE(silent.handled.waitFor(2));
    first.join();
    EXPECT_EQ(shortCode, 0u);  // delivered ...
    EXPECT_FALSE(shortRst.IsSucceed());  // ... but no reply in time
    // The first request has taken itself off the list on timing out, without disturbing the
    // second.
    EXPECT_EQ(client.PendingCount(), 1u);  // the second request is still waiting

    MdfMsg firstReq, secondReq;
    {
        std::lock_guard lock(km);
        ASSERT_EQ(kept.size(), 2u);
        firstReq = kept[0];
        secondReq = kept[1];
    }
    // The late reply to the first request matches nothing: it is not consumed.
    silent.Reply(firstReq, 5);
    // Read without waiting, so the reply has to be delivered by the time Reply returns.
    EXPECT_EQ(client.unmatched.value(), 1);
    // The reply to the second completes it.
    silent.Reply(secondReq, 77);
    // Only after the join may longCode be read, since the thread writes it.
    second.join();
    EXPECT_EQ(longCode, 0u);
    EXPECT_TRUE(longRst.IsSucceed());
    EXPECT_EQ(longRst.result(), 77u);
    EXPECT_EQ(client.PendingCount(), 0u);
}

TEST(SyncRequest, InjectedDefaultLimitBoundsTheWait) {
    // The limit is shared by the whole process, so it is saved here and put back at the end for
    // the tests that follow.
    const auto saved = ISyncMsgRst::DefaultWaitLimit();
    ISyncMsgRst::SetDefaultWaitLimit(std::chrono::milliseconds(30));
    RecordingThreadService silent("korva.SilentService");
    silent.handler = [](MdfMsg&) { return 0u; };
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&silent), 0u);
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    CommSyncMsgRst rst;  // takes the injected limit
    // needReply false: the service never answers.
    EXPECT_EQ(client.SendObj(PingReq{1}, silent.Addr(), &rst, false, false), 0u);
    EXPECT_FALSE(rst.IsSucceed());
    EXPECT_EQ(client.PendingCount(), 0u);
    ISyncMsgRst::SetDefaultWaitLimit(saved);
    EXPECT_EQ(ISyncMsgRst::DefaultWaitLimit(), ISyncMsgRst::kWaitLimit);
}

TEST(SyncRequest, CommResultMatchesOnlyItsOwnReply) {
    CommSyncMsgRst a, b;
    EXPECT_NE(a.Id(), 0u);
    // Ids come from a counter, so this holds while no other thread creates a result object in
    // between.
    EXPECT_EQ(b.Id(), a.Id() + 1);
    MdfMsg msg;
    msg.type = kMdfTypeReply;
    msg.syncId = b.Id();
    msg.result = 9;
    EXPECT_EQ(a.Result(msg), kMdfBadArgument);
    EXPECT_EQ(b.Result(msg), kMdfReplyConsumed);
    EXPECT_EQ(b.result(), 9u);
    // The sync id still matches here; the type alone is wrong, and that must be enough for a
    // refusal.
    msg.type = 3;
    EXPECT_EQ(b.Result(msg), kMdfBadArgument);
}

TEST(MediaMonitor, CountsRatesAndIgnoredTypes) {
    MediaMonitor m;
    for (int i = 0; i < 5; ++i) m.ProduceOne(MediaMonitor::kType0);
    m.ConsumeOne(0);
    m.ConsumeOne(MediaMonitor::kType1);
    // Type 2 is not a known type, so this count goes nowhere and its remainder below stays 0.
    m.ProduceOne(static_cast<MediaMonitor::MonitorType>(2));
    EXPECT_EQ(m.GetRemainCount(MediaMonitor::kType0), 4u);
    // One consumed and none produced gives 0 - 1, which wraps.
    EXPECT_EQ(m.GetRemainCount(MediaMonitor::kType1), 0xFFFFFFFFu);  // unsigned arithmetic
    EXPECT_EQ(m.GetRemainCount(static_cast<MediaMonitor::MonitorType>(2)), 0u);
    EXPECT_EQ(m.GetProduceFps(MediaMonitor::kType0), 0u);  // no timer yet: rates stay 0

    m.OnTimer(1000);  // less than 1001 ms since 0: nothing
    EXPECT_EQ(m.GetProduceFps(MediaMonitor::kType0), 0u);
    // The rates change only when more than 1000 ms have passed since the last change. This call
    // closes the first span with 5 produced and 1 consumed, and the next span starts at 1001.
    m.OnTimer(1001);
    EXPECT_EQ(m.GetProduceFps(MediaMonitor::kType0), 5u);
    EXPECT_EQ(m.GetConsumeFps(MediaMonitor::kType0), 1u);
    m.ProduceOne(MediaMonitor::kType0);
    m.OnTimer(2001);  // 1000 ms later: unchanged
    EXPECT_EQ(m.GetProduceFps(MediaMonitor::kType0), 5u);
    m.OnTimer(2002);
    // Only the single picture since 1001 counts, so the counters behind the rates start again with
    // each span while the remainder keeps its totals.
    EXPECT_EQ(m.GetProduceFps(MediaMonitor::kType0), 1u);
    EXPECT_EQ(m.GetConsumeFps(MediaMonitor::kType0), 0u);

    m.SetHighWater(MediaMonitor::kType1, 12);
    // Setting a mark for an unknown type is ignored, and reading it back gives 0.
    m.SetLowWater(static_cast<MediaMonitor::MonitorType>(7), 3);
    EXPECT_EQ(m.GetHighWater(MediaMonitor::kType1), 12u);
    EXPECT_EQ(m.GetLowWater(static_cast<MediaMonitor::MonitorType>(7)), 0u);
}

TEST(MediaBuffer, ReferencesAndMonitors) {
    // Static because a local struct cannot use the function's automatic variables. It is reset
    // below so that a repeated run in the same process starts from 0.
    static int destroyed = 0;
    struct Item : MediaBuffer {
        ~Item() override { ++destroyed; }
    };
    destroyed = 0;
    auto* item = new Item;
    EXPECT_EQ(item->GetLatestMonitor(), nullptr);
    auto m1 = std::make_shared<MediaMonitor>(), m2 = std::make_shared<MediaMonitor>();
    // AddMonitor answers the position of the new monitor, and the last one added is the latest.
    EXPECT_EQ(item->AddMonitor(m1), 0);
    EXPECT_EQ(item->AddMonitor(m2), 1);
    EXPECT_EQ(item->GetLatestMonitor(), m2);
    EXPECT_EQ(m2.use_count(), 2);  // the test's and the buffer's (the copy above is gone)
    // A new buffer starts with one reference, so this makes two, and it takes two releases to
    // destroy it.
    EXPECT_EQ(item->AddRef(), 2);
    EXPECT_EQ(item->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    // The last release deletes the item, so the pointer must not be used after this.
    EXPECT_EQ(item->Release(), 0);
    EXPECT_EQ(destroyed, 1);
    // Destroying the buffer also gives up its hold on the monitors, leaving only the test's own
    // pointer.
    EXPECT_EQ(m2.use_count(), 1);
}

}  // namespace
}  // namespace korva::test
