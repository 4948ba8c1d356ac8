// The application lets a recording camera recorder go without destroyRecorder(), at points swept
// across the render and encoder threads' work, several recorders at once: once the drop has
// returned, no delegate method runs again. Each delegate writes into state that the test frees
// as soon as the drop returns (a write there after it is a heap use after free, which
// AddressSanitizer reports), and counts the calls that came after the drop. Some recorders are let
// go from inside their own delegate calls, on the render or encoder thread.
#include "RecorderRig.h"

#include <cstring>

#include "support/MediaProbe.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {
namespace drop_race_tests {

/// The application's state behind its delegate, freed once the recorder is let go.
struct AppState {
    char bytes[256];
};

enum class Trigger { kRawPicture, kDuration };

/// Counts what the recorder delivers and says when the drop is due; every call writes into the
/// application's state and notes whether the drop had returned.
class DroppedDelegate : public MivoraIRecorderDelegate {
public:
    DroppedDelegate(Trigger trigger, int after, bool dropInside)
        : trigger_(trigger), after_(after), dropInside_(dropInside), state_(new AppState) {}

    void recorderDeviceAuthorization(int64_t) override { touch(); }
    void recorderDidStartPreview() override {
        touch();
        started = true;
    }
    void recorderOutputVideoRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>&) override {
        touch();
        if (armed.load() && trigger_ == Trigger::kRawPicture && ++raw_ == after_) due();
    }
    void recorderOutputAudioRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>&) override { touch(); }
    int64_t recorderOutputVideoTextureName(int64_t texture, MivoraSize) override {
        touch();
        return texture;
    }
    int64_t recorderOutputVideoPixelBuffer(const std::shared_ptr<MivoraPixelBuffer>&, int64_t texture) override {
        touch();
        return texture;
    }
    int32_t customRender(int32_t texture, MivoraSize) override {
        touch();
        return texture;
    }
    void recorderVideoDuration(double) override {
        touch();
        if (armed.load() && trigger_ == Trigger::kDuration && ++durations_ == after_) {
            durationsSeen = after_;
            due();
        }
    }
    void recorderDidStopRecording() override { touch(); }
    void recorderDidStopWithMaxDuration() override { touch(); }
    void recoderError(const MivoraError&) override { touch(); }

    /// The application's only reference, when the delegate itself lets it go.
    std::shared_ptr<MivoraIRecorder> owner;
    std::atomic<bool> started{false};
    std::atomic<bool> armed{false};  ///< counting from the segment's start
    std::atomic<bool> isDue{false};
    std::atomic<bool> dropped{false};  ///< the drop has returned
    std::atomic<int> late{0};          ///< calls that began after it
    int durationsSeen = 0;

    /// Frees the application's state (after the drop).
    void freeState() { delete state_.load(); }

private:
    void touch() {
        if (dropped.load()) ++late;
        // A write through the C library, which AddressSanitizer checks in an uninstrumented suite
        // (the kit's threads take turns).
        std::lock_guard<std::mutex> l(stateMu_);
        volatile size_t n = sizeof(AppState::bytes);
        std::memset(state_.load()->bytes, 1, n);
    }
    void due() {
        if (dropInside_) {
            // The application lets its recorder go from inside this call, on the kit's thread.
            std::shared_ptr<MivoraIRecorder> r = std::move(owner);
            r.reset();
            dropped = true;
        }
        isDue = true;
    }

    const Trigger trigger_;
    const int after_;
    const bool dropInside_;
    int raw_ = 0, durations_ = 0;
    std::mutex stateMu_;
    std::atomic<AppState*> state_;
};

struct Subject {
    std::shared_ptr<DroppedDelegate> delegate;
    std::shared_ptr<MivoraIRecorder> recorder;
    std::weak_ptr<MivoraRender> render;
    std::weak_ptr<MivoraMediaRecorder> media;
    std::weak_ptr<MivoraCamera> camera;
    std::weak_ptr<MivoraIRecorder> core;
    std::string task;
    bool freed = false;
};

class DropRaceTest : public RecorderTest {};

TEST_F(DropRaceTest, NoDelegateCallAfterTheLastReferenceGoes) {
    // Recorders at work at once in each round, and the rounds' drop points: after the k-th camera
    // picture on the render thread (or the face queue) or the k-th duration report on the
    // encoder thread, let go on the main thread or inside that very call.
    // (Two at once under ThreadSanitizer, where each picture costs many times more.)
    constexpr int kAtOnce = mivora::test::LightUnderTsan(4, 2);
    struct Point {
        Trigger trigger;
        int after;
        bool inside;
        bool faceSync;
    };
    const std::vector<std::vector<Point>> rounds = {
        {{Trigger::kRawPicture, 1, false, true}, {Trigger::kRawPicture, 4, false, false},
         {Trigger::kDuration, 1, false, true}, {Trigger::kDuration, 3, false, true}},
        {{Trigger::kRawPicture, 7, false, true}, {Trigger::kRawPicture, 12, true, true},
         {Trigger::kDuration, 2, true, true}, {Trigger::kDuration, 5, false, false}},
        {{Trigger::kRawPicture, 2, true, false}, {Trigger::kRawPicture, 18, false, true},
         {Trigger::kDuration, 4, true, false}, {Trigger::kDuration, 6, false, true}},
    };
    int round = 0;
    for (const auto& points : rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Subject> subjects;
        for (int i = 0; i < kAtOnce; ++i) {
            const Point& p = points[size_t(i)];
            Subject s;
            s.delegate = std::make_shared<DroppedDelegate>(p.trigger, p.after, p.inside);
            s.recorder = MivoraIRecorder::create(s.delegate, {180, 320});
            ASSERT_TRUE(s.recorder);
            s.recorder->setBackCaptureSessionPreset(cap::kPreset352x288);
            s.recorder->setFrontCaptureSessionPreset(cap::kPreset352x288);
            s.recorder->setFaceDectectSync(p.faceSync);
            auto& in = Access::in(*s.recorder);
            {
                std::lock_guard<std::mutex> l(in.mu);
                in.camera->setSessionPreset(cap::kPreset352x288);
                s.render = in.render;
                s.media = in.mediaRecorder;
                s.camera = in.camera;
                s.core = in.self;
            }
            s.task = (docs_.path() / ("task-" + std::to_string(round) + "-" + std::to_string(i))).string();
            s.recorder->setTaskPath(s.task);
            s.recorder->startPreview();
            subjects.push_back(std::move(s));
        }
        // One camera picture's time at a time, until each camera has handed it on (its session
        // started first: the start queued by startPreview has run).
        auto frame = [&] {
            for (auto& s : subjects)
                if (auto c = s.camera.lock()) c->sessionQueue()->sync([] {});
            (*clock_)->advance(std::chrono::nanoseconds(kSecond / 30));
            for (auto& s : subjects)
                if (auto c = s.camera.lock()) {
                    ASSERT_TRUE(c->captureSession()->waitCaughtUp(std::chrono::seconds(30)));
                    c->videoOutputQueue()->sync([] {});
                    c->audioOutputQueue()->sync([] {});
                }
        };
        // Previewing, as each delegate heard: the first picture of each camera sets its render
        // up on the render thread, which then tells the main queue.
        const auto allStarted = [&] {
            return std::all_of(subjects.begin(), subjects.end(),
                               [](const Subject& s) { return s.delegate->started.load(); });
        };
        for (int i = 0; i < 30 && !allStarted(); ++i) {
            ASSERT_NO_FATAL_FAILURE(frame());
            dispatch::runUntil(allStarted, std::chrono::seconds(2));
        }
        for (auto& s : subjects) {
            ASSERT_TRUE(s.delegate->started.load());
            ASSERT_EQ(s.recorder->startRecording(), 0);
            if (points[&s - subjects.data()].inside) s.delegate->owner = std::move(s.recorder);
            s.delegate->armed = true;
        }
        // Frames go on while the recorders are let go one by one, each as soon as its point came.
        for (int i = 0; i < 600; ++i) {
            bool left = false;
            for (auto& s : subjects) {
                if (!s.delegate->isDue.load()) {
                    left = true;
                    continue;
                }
                if (s.recorder) {
                    s.recorder.reset();
                    s.delegate->dropped = true;
                }
                if (s.delegate->dropped.load() && !s.freed) {
                    s.delegate->freeState();
                    s.freed = true;
                }
            }
            if (!left) break;
            ASSERT_NO_FATAL_FAILURE(frame());
            dispatch::drainMain();
        }
        // Every recorder ends: its render thread and encoder go, so any late call would have come.
        // The last working reference goes on whatever thread held it (a global worker).
        for (auto& s : subjects) {
            ASSERT_TRUE(s.freed);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const auto gone = [&] { return s.core.expired() && s.render.expired() && s.media.expired(); };
            while (!gone() && std::chrono::steady_clock::now() < deadline) {
                dispatch::drainMain();
                std::this_thread::yield();
            }
            ASSERT_TRUE(gone()) << "recorder " << (&s - subjects.data());
        }
        dispatch::drainMain();
        for (size_t i = 0; i < subjects.size(); ++i) {
            EXPECT_EQ(subjects[i].delegate->late.load(), 0) << "recorder " << i;
            // The segment ended as destroyRecorder() ends it: a segment that recorded a few
            // reports' worth is a clip.
            if (subjects[i].delegate->durationsSeen >= 3) {
                const auto clips = mivora::test::projectClips(subjects[i].task);
                ASSERT_EQ(clips.size(), 1u) << "recorder " << i;
                const auto p = mivora::test::probe(clips[0].src);
                EXPECT_NE(p.video(), nullptr) << "recorder " << i;
            }
        }
        ++round;
    }
}

}  // namespace drop_race_tests
}  // namespace
