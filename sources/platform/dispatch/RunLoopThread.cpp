#include "platform/dispatch/RunLoopThread.h"

#include "platform/dispatch/CurrentQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::dispatch {

struct RunLoopThread::State {
    std::string label;
    // The start condition, used only by the start handshake (stop() waits by joining).
    std::mutex conditionMutex;
    std::condition_variable condition;
    bool started = false;
    detail::WorkLoop loop;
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
        loop.run();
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

void RunLoopThread::perform(Block block, bool wait) {
    if (!block) return;
    if (!wait) {
        state_->loop.post(std::move(block));
    } else if (isCurrent()) {
        block();
    } else {
        detail::postAndWait([this](std::function<void()> wrapped) { return state_->loop.post(std::move(wrapped)); },
                            [&block] { block(); });
    }
}

void RunLoopThread::stop() {
    state_->loop.close();
    if (isCurrent()) return;
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.join();
}

bool RunLoopThread::isCurrent() const { return std::this_thread::get_id() == state_->id; }

bool RunLoopThread::isRunning() const {
    std::lock_guard lock(state_->loop.mutex);
    return !state_->loop.closed;
}

}  // namespace platform::dispatch
