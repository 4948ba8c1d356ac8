// Crops two seconds of a video into a 320x240 MP4 with a crop task (MivoraCrop) and receives the
// task's delegate calls on this thread, the application's main thread, by draining the kit's main
// queue (<mivora/MivoraMainQueue.h>) in one of two ways:
//
//   crop_main_queue input.mp4 output.mp4 run    the kit's own loop: MivoraMainQueue::runUntil
//   crop_main_queue input.mp4 output.mp4 poll   the application's own loop: poll() on
//                                               MivoraMainQueue::fileDescriptor(), then drain()
//
// Prints each delegate call as it arrives, then checks what an application relies on: every call
// came on this thread, progress only rose, and exactly one completion came last. Exit status 0
// when all of that holds and the task completed.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraCropDelegate.h>
#include <mivora/MivoraMainQueue.h>

namespace {

constexpr auto kTimeout = std::chrono::minutes(2);

class Delegate : public MivoraCropDelegate {
public:
    explicit Delegate(std::thread::id mainThread) : mainThread_(mainThread) {}

    void cropOnError(int32_t code) override {
        note("error " + std::to_string(code));
        ended_ = true;
        failed_ = true;
    }
    void cropTaskOnProgress(float progress) override {
        note("progress " + std::to_string(progress));
        if (progress <= lastProgress_ || ended_) failed_ = true;
        lastProgress_ = progress;
    }
    void cropTaskOnComplete() override {
        note("complete");
        if (ended_) failed_ = true;
        ended_ = true;
        completed_ = true;
    }
    void cropTaskOnCancel() override {
        note("cancel");
        ended_ = true;
        failed_ = true;
    }

    bool ended() const { return ended_; }
    bool completed() const { return completed_; }
    bool failed() const { return failed_; }
    int calls() const { return calls_; }

private:
    void note(const std::string& what) {
        ++calls_;
        const bool onMain = std::this_thread::get_id() == mainThread_;
        if (!onMain) failed_ = true;
        std::printf("delegate: %s%s\n", what.c_str(), onMain ? "" : " (NOT on the main thread)");
    }

    std::thread::id mainThread_;
    float lastProgress_ = 0;
    int calls_ = 0;
    bool ended_ = false, completed_ = false, failed_ = false;
};

// The application's own event loop: sleeps in poll() until the kit posts work, then drains it.
bool pollLoop(const Delegate& delegate) {
    const int fd = MivoraMainQueue::fileDescriptor();
    if (fd < 0) {
        std::fprintf(stderr, "no main-queue descriptor\n");
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int wakeups = 0;
    while (!delegate.ended()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0) return false;
        if (n == 0) continue;
        ++wakeups;
        if (MivoraMainQueue::drain() < 0) return false;
    }
    std::printf("poll loop: %d wake-ups\n", wakeups);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[3]) != "run" && std::string(argv[3]) != "poll")) {
        std::fprintf(stderr, "usage: %s input.mp4 output.mp4 run|poll\n", argv[0]);
        return 2;
    }
    const std::string output = argv[2];
    auto delegate = std::make_shared<Delegate>(std::this_thread::get_id());
    auto crop = MivoraCrop::createWithDelegate(delegate);
    crop->setInputPath(argv[1]);
    crop->setOutputPath(output);
    crop->setCachePath(output + ".part.mp4");
    crop->setOutputSize({320, 240});
    crop->setStartTime(0.5f);
    crop->setEndTime(2.5f);
    const int32_t started = crop->startCrop();
    if (started != 0) {
        std::fprintf(stderr, "startCrop: %d\n", started);
        return 1;
    }

    bool drained;
    if (std::string(argv[3]) == "run") {
        drained = MivoraMainQueue::runUntil([&] { return delegate->ended(); }, kTimeout) == MivoraMainQueue::kOk;
    } else {
        drained = pollLoop(*delegate);
    }
    // Anything posted after the last call would be a call after the completion.
    MivoraMainQueue::drain();
    if (!drained) {
        std::fprintf(stderr, "the task did not end within %lld s\n", static_cast<long long>(kTimeout.count() * 60));
        return 1;
    }
    if (delegate->failed() || !delegate->completed()) {
        std::fprintf(stderr, "the delegate calls were not progress in rising order, then one completion, on this thread\n");
        return 1;
    }
    std::printf("crop task: %d delegate calls on the main thread, in order, ending with its completion\n",
                delegate->calls());
    return 0;
}
