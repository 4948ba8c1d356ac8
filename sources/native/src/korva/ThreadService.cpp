/*
 * Runs a service on its own thread, fed by a bounded ring that ringMutex_ guards. Receive queues a
 * message and wakes the thread, OnRun pops and handles messages with the mutex released, and
 * OnIdle sleeps once the ring is empty. Exit queues a stop message behind the normal ones; on
 * reaching it OnRun calls OnExit for the leftovers, and Exit joins the thread.
 */
#include "korva/ThreadService.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/Log.h"
#include "korva/Dispatcher.h"

namespace korva {

MsgRing::MsgRing() : slots_(new MdfMsg[kSlots]()) {}

int32_t MsgRing::PushBack(const MdfMsg& msg) {
    if (count_ == kSlots) return -1;
    slots_[tail_] = msg;
    tail_ = (tail_ + 1) % kSlots;
    return static_cast<int32_t>(++count_);
}

int32_t MsgRing::PushFront(const MdfMsg& msg) {
    if (count_ == kSlots) return -1;
    // Adding kSlots - 1 steps back without going below zero: from head 0 the slot is (0 + 1023) %
    // 1024 = 1023. Of several urgent messages, the newest is therefore popped first.
    head_ = (head_ + kSlots - 1) % kSlots;
    slots_[head_] = msg;
    return static_cast<int32_t>(++count_);
}

int32_t MsgRing::Pop(MdfMsg& out) {
    if (count_ == 0) return -1;
    out = slots_[head_];
    head_ = (head_ + 1) % kSlots;
    return static_cast<int32_t>(--count_);
}

ThreadService::ThreadService(std::string threadName) : threadName_(std::move(threadName)) {}

ThreadService::~ThreadService() {
    Dispatcher::Instance()->Forget(this);
    stopThread();
    // Nothing runs any more: free whatever is still queued.
    MdfMsg msg;
    while (ring_.Pop(msg) >= 0) std::free(msg.buffer);
}

uint32_t ThreadService::Init() {
    std::lock_guard lock(ringMutex_);
    if (thread_.joinable()) return kMdfBadArgument;
    thread_ = std::thread(&ThreadService::threadMain, this);
    return 0;
}

void ThreadService::threadMain() {
    // Linux accepts at most 16 bytes with the terminating null; a longer name makes the call fail
    // and leaves the name unset.
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    OnInit();
    OnRun();
}

void ThreadService::stopThread() {
    {
        std::lock_guard lock(ringMutex_);
        if (!thread_.joinable()) return;
    }
    // A thread cannot join itself, so the call returns without queuing a stop.
    if (thread_.get_id() == std::this_thread::get_id()) {
        WK_LOG("%s: Exit called on its own thread\n", threadName_.c_str());
        return;
    }
    MdfMsg stop;
    stop.type = kMdfTypeStop;
    // The mutex is released between tries so that the service thread can pop messages and make
    // room.
    for (;;) {
        int32_t pushed;
        {
            std::lock_guard lock(ringMutex_);
            pushed = ring_.PushBack(stop);
        }
        if (pushed > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cond_.notify_all();
    thread_.join();
}

uint32_t ThreadService::Exit() {
    stopThread();
    return 0;
}

uint32_t ThreadService::Receive(MdfMsg& msg, bool urgent) {
    // Awaited replies are handled here on the delivering thread; a service thread blocked waiting
    // for one could not pop it from the ring.
    if (IService::Receive(msg, urgent) == kMdfReplyConsumed) return 0;
    int32_t count;
    {
        std::lock_guard lock(ringMutex_);
        count = urgent ? ring_.PushFront(msg) : ring_.PushBack(msg);
    }
    if (count > 0) cond_.notify_all();
    return static_cast<uint32_t>(count);
}

uint32_t ThreadService::Flush() {
    std::vector<MdfMsg> flushed;
    {
        std::lock_guard lock(ringMutex_);
        std::vector<MdfMsg> kept;
        MdfMsg msg;
        while (ring_.Pop(msg) >= 0) ((msg.flush & 0xFF) ? flushed : kept).push_back(msg);
        // The kept messages fit again, since they came out of this ring and the mutex has been
        // held throughout.
        for (const MdfMsg& m : kept) ring_.PushBack(m);
    }
    for (MdfMsg& m : flushed) OnServiceMsg(m, true);
    return 0;
}

uint32_t ThreadService::OnInit() { return 0; }

uint32_t ThreadService::OnRun() {
    for (;;) {
        for (;;) {
            MdfMsg msg;
            {
                std::lock_guard lock(ringMutex_);
                const int32_t left = ring_.Pop(msg);
                // This leaves only the inner loop and unlocks the mutex, which OnIdle locks again.
                if (left < 0) break;
                lastCount_.store(left);
            }
            if (msg.type == kMdfTypeStop) return OnExit();
            OnServiceMsg(msg, false);
        }
        OnIdle();
    }
}

uint32_t ThreadService::OnIdle() {
    if (!timerEnabled_.load()) {
        std::unique_lock lock(ringMutex_);
        // The count is checked under the mutex before sleeping, so a message queued since the last
        // Pop is not missed.
        cond_.wait(lock, [this] { return ring_.Count() != 0; });
        return 0;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() / 1000;
    if (now - lastTimer_ > timerPeriod_) {
        OnTimer(now);
        lastTimer_ = now;
    }
    std::unique_lock lock(ringMutex_);
    // The wait, not timerPeriod_, sets the pace on an empty ring: with a period of 10 ms the timer
    // still runs about every 500 ms.
    cond_.wait_for(lock, std::chrono::milliseconds(500), [this] { return ring_.Count() != 0; });
    return 0;
}

uint32_t ThreadService::OnTimer(int64_t nowMs) {
    if (Monitor()) Monitor()->OnTimer(nowMs);
    return 0;
}

uint32_t ThreadService::OnExit() {
    IService::OnExit();
    std::vector<MdfMsg> left;
    {
        std::lock_guard lock(ringMutex_);
        MdfMsg msg;
        while (ring_.Pop(msg) >= 0) left.push_back(msg);
    }
    for (MdfMsg& m : left) {
        if (m.type == kMdfTypeStop) continue;  // a second stop message carries no block
        if (m.flush & 0xFF)
            OnServiceMsg(m, true);
        else
            OnDiscardMsg(m);
    }
    return 0;
}

void ThreadService::OnDiscardMsg(MdfMsg& msg) { std::free(msg.buffer); }

uint32_t ThreadService::QueuedCount() {
    std::lock_guard lock(ringMutex_);
    return ring_.Count();
}

}  // namespace korva
