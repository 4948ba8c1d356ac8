#include "platform/dispatch/RunLoopThread.h"

#include "platform/dispatch/CurrentQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::dispatch {

struct RunLoopThread::State {
    std::string label;
    // The start/stop condition: only the two handshakes use it.
    std::mutex conditionMutex;
    std::condition_variable condition;
    bool started = false;
    // The loop's queue.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool stopRequested = false;
    std::thread::id id;
    std::thread thread;
    std::mutex joinMutex;

    void signal() {
        std::lock_guard lock(conditionMutex);
        started = true;
        condition.notify_all();
    }

    void run() {
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        detail::CurrentQueueScope scope(this, &label);
        signal();
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopRequested || !blocks.empty(); });
            if (blocks.empty()) break;
            auto block = std::move(blocks.front());
            blocks.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }
};

RunLoopThread::RunLoopThread(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->label = label_;
    // Hold the condition while the thread starts: its signal cannot come before we wait.
    std::unique_lock lock(state_->conditionMutex);
    state_->thread = std::thread([state = state_] { state->run(); });
    state_->id = state_->thread.get_id();
    state_->condition.wait(lock, [this] { return state_->started; });
}

RunLoopThread::~RunLoopThread() {
    stop();
    std::lock_guard lock(state_->joinMutex);
    // Destroyed by one of its own blocks: the loop ends on its own after that block.
    if (state_->thread.joinable()) state_->thread.detach();
}

void RunLoopThread::perform(std::function<void()> block, bool wait) {
    if (!block) return;
    if (wait && isCurrent()) {
        block();
        return;
    }
    if (!wait) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopRequested) return;
            state_->blocks.push_back(std::move(block));
        }
        state_->wake.notify_one();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopRequested) return;
        state_->blocks.push_back([&] {
            block();
            std::lock_guard g(m);
            done = true;
            cv.notify_all();
        });
    }
    state_->wake.notify_one();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void RunLoopThread::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->wake.notify_all();
    if (isCurrent()) return;
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.join();
}

bool RunLoopThread::isCurrent() const { return std::this_thread::get_id() == state_->id; }

bool RunLoopThread::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->stopRequested;
}

}  // namespace platform::dispatch
