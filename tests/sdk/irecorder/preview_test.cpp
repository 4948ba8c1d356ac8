// Creating a recorder, the permission report, the preview start and what reaches the host view.
#include "RecorderRig.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "support/CameraPictures.h"

using namespace irecorder_test;

namespace {

TEST_F(RecorderTest, CreateRefusesSizesThatAreNotFiniteAndPositive) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const MivoraSize bad[] = {{0, 1280}, {720, 0}, {-720, 1280}, {nan, 1280}, {720, inf}};
    auto d = std::make_shared<RecordingDelegate>();
    for (const MivoraSize s : bad) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        EXPECT_EQ(MivoraIRecorder::create(d, s), nullptr);
    }
    EXPECT_TRUE(d->names().empty());
}

// An expired delegate gets nothing and the preview still runs.
TEST_F(RecorderTest, ExpiredDelegateGetsNothing) {
    auto d = std::make_shared<RecordingDelegate>();
    recorder_ = MivoraIRecorder::create(std::weak_ptr<RecordingDelegate>(d), {180, 320});
    ASSERT_TRUE(recorder_);
    recorder_->setBackCaptureSessionPreset(cap::kPreset352x288);
    d.reset();
    recorder_->startPreview();
    step(0.2);
    EXPECT_TRUE(camera()->outputVideoFormatDescription() != nullptr);
}

// Permission at the caller's thread, the start report once on the main queue after the first
// frame, and the camera's pattern upright in the host view.
TEST_F(RecorderTest, PreviewStartReportsAndShowsTheCamera) {
    // The camera's own 1280 x 720 (small pictures under ThreadSanitizer).
    ASSERT_TRUE(make(mivora::test::LightUnderTsan(MivoraSize{720, 1280}, MivoraSize{180, 320}),
                     mivora::test::LightUnderTsan<const char*>(nullptr, cap::kPreset352x288)));
    EXPECT_EQ(recorder_->authorizationStatus(), 0);
    attachHost();
    auto layer = in().view->layer();
    ASSERT_TRUE(layer);
    recorder_->startPreview();
    ASSERT_EQ(delegate_->count("authorization"), 1u);
    EXPECT_EQ(delegate_->named("authorization")[0].thread, "caller");
    EXPECT_EQ(delegate_->named("authorization")[0].value, 0);
    EXPECT_EQ(delegate_->count("didStartPreview"), 0u);
    step(0.2);
    ASSERT_TRUE(layer->waitForPresent(0, std::chrono::seconds(30)));
    step(0.1);
    ASSERT_EQ(delegate_->count("didStartPreview"), 1u);
    EXPECT_EQ(delegate_->named("didStartPreview")[0].thread, "main");

    const auto f = layer->presentedFrame();
    ASSERT_GT(f.width, 0);
    const int x1 = f.width / 4, x2 = 3 * f.width / 4, y1 = f.height / 4, y2 = 3 * f.height / 4;
    EXPECT_TRUE(NearRgb(PresentedRgb(f, x1, y1), {255, 0, 0}));
    EXPECT_TRUE(NearRgb(PresentedRgb(f, x2, y1), {0, 255, 0}));
    EXPECT_TRUE(NearRgb(PresentedRgb(f, x1, y2), {0, 0, 255}));
    EXPECT_TRUE(NearRgb(PresentedRgb(f, x2, y2), {255, 255, 255}));

    // A stop and a new start report again, and the pipeline is set up again.
    recorder_->stopPreview();
    recorder_->startPreview();
    step(0.2);
    EXPECT_EQ(delegate_->count("authorization"), 2u);
    EXPECT_EQ(delegate_->count("didStartPreview"), 2u);
}

// Pictures nobody can see are not drawn: with the host hidden, the view hidden or taken out of
// its host, the view presents nothing; seen again, it draws the next pictures.
TEST_F(RecorderTest, TheOnScreenViewDrawsOnlyWhatCanBeSeen) {
    ASSERT_TRUE(make(MivoraSize{180, 320}, cap::kPreset352x288));
    attachHost();
    auto layer = in().view->layer();
    ASSERT_TRUE(layer);
    recorder_->startPreview();
    step(0.2);
    ASSERT_TRUE(layer->waitForPresent(0, std::chrono::seconds(30)));
    struct Case {
        const char* name;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        {"host hidden", [&] { host_->setHidden(true); }, [&] { host_->setHidden(false); }},
        {"view hidden", [&] { in().view->setHidden(true); }, [&] { in().view->setHidden(false); }},
        {"no host", [&] { recorder_->setPreview(nullptr); }, [&] { recorder_->setPreview(host_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide();
        step(0.1);  // what was handed to the view before is drawn
        const uint64_t seen = layer->presentCount();
        step(0.3);  // nine camera pictures, rendered and not shown
        EXPECT_EQ(layer->presentCount(), seen);
        c.show();
        step(0.1);
        EXPECT_TRUE(layer->waitForPresent(seen, std::chrono::seconds(30)));
    }
}

// A host view that notes, for each view leaving it, whether that happened on the main thread.
class WatchedHost : public platform::ui::View {
public:
    using View::View;
    void willRemoveSubview(View*) override {
        std::lock_guard<std::mutex> l(mu_);
        onMain_.push_back(dispatch::isMainQueueThread());
    }
    std::vector<bool> removals() {
        std::lock_guard<std::mutex> l(mu_);
        return onMain_;
    }

private:
    std::mutex mu_;
    std::vector<bool> onMain_;
};

// Lets the recorder go from inside its stop report, as an application closing its screen would.
class DroppingDelegate : public RecordingDelegate {
public:
    std::shared_ptr<MivoraIRecorder> owner;
    void recorderDidStopRecording() override {
        RecordingDelegate::recorderDidStopRecording();
        owner.reset();
    }
};

// Whichever thread lets the recorder go, its on-screen view leaves the host view on the main
// thread: at once for a drop there, and through the main queue for a drop inside a delegate call
// (the rest of that teardown runs on a global queue) or on another thread. Neither of those waits
// for the main queue: the view leaves when the main thread next drains.
TEST_F(RecorderTest, TheViewLeavesItsHostOnTheMainThreadWhoeverLetsTheRecorderGo) {
    enum class Drop { kMainThread, kOtherThread, kInsideStopReport };
    const struct {
        const char* name;
        Drop drop;
    } cases[] = {
        {"on the main thread", Drop::kMainThread},
        {"on another thread", Drop::kOtherThread},
        {"inside recorderDidStopRecording", Drop::kInsideStopReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dropping = std::make_shared<DroppingDelegate>();
        delegate_ = dropping;
        recorder_ = MivoraIRecorder::create(delegate_, {180, 320});
        ASSERT_TRUE(recorder_);
        usePreset(cap::kPreset352x288);
        auto host = std::make_shared<WatchedHost>(platform::ui::Rect{{0, 0}, {90, 160}});
        recorder_->setPreview(host);
        ASSERT_EQ(host->subviews().size(), 1u);
        previewTask();
        switch (c.drop) {
            case Drop::kMainThread:
                recorder_.reset();
                // At once, nothing drained.
                EXPECT_EQ(host->removals(), std::vector<bool>{true});
                break;
            case Drop::kOtherThread:
                std::thread([r = std::move(recorder_)]() mutable { r.reset(); }).join();
                EXPECT_TRUE(host->removals().empty());
                EXPECT_EQ(host->subviews().size(), 1u);
                dispatch::drainMain();
                break;
            case Drop::kInsideStopReport:
                ASSERT_NO_FATAL_FAILURE(startSegment());
                step(0.2);
                dropping->owner = std::move(recorder_);
                dropping->owner->stopRecording();
                ASSERT_TRUE(dispatch::runUntil([&] { return !host->removals().empty(); }, std::chrono::seconds(60)));
                break;
        }
        EXPECT_EQ(host->removals(), std::vector<bool>{true});
        EXPECT_TRUE(host->subviews().empty());
        EXPECT_FALSE(dropping->owner);
    }
}

struct Denied {
    int64_t camera, microphone;
    int64_t status;
};

class DeniedTest : public RecorderTest, public testing::WithParamInterface<Denied> {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.cameraStatus = GetParam().camera;
        s.microphoneStatus = GetParam().microphone;
        return s;
    }
};

// Without the camera every start reports its status, nothing is rendered and no start report
// comes; without the microphone alone the status is 1.
TEST_P(DeniedTest, EveryStartReportsTheStatus) {
    ASSERT_TRUE(make());
    EXPECT_EQ(recorder_->authorizationStatus(), GetParam().status);
    EXPECT_EQ(camera(), nullptr);
    attachHost();
    for (int i = 0; i < 2; ++i) {
        recorder_->startPreviewWithPositon(1);
        step(0.2);
    }
    const auto reports = delegate_->named("authorization");
    ASSERT_EQ(reports.size(), 2u);
    for (const Call& c : reports) EXPECT_EQ(c.value, GetParam().status);
    EXPECT_EQ(delegate_->count("didStartPreview"), 0u);
    EXPECT_EQ(in().view->layer()->presentCount(), 0u);
    EXPECT_FALSE(recorder_->hasTorch());
    recorder_->setTaskPath(task());
    // No picture can come: a segment is refused rather than left unable to complete.
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
}

// A restart makes a new camera whatever the permissions say; a denied camera still shows
// nothing, and a segment is still refused.
TEST_P(DeniedTest, RestartMakesACameraThatShowsOnlyWhatIsPermitted) {
    ASSERT_TRUE(make());
    attachHost();
    recorder_->reStartPreviewWithVideoSize({360, 640});
    ASSERT_NE(camera(), nullptr);
    step(0.3);
    EXPECT_EQ(delegate_->count("authorization"), 1u);
    const bool cameraPermitted = GetParam().camera == cap::kAuthAuthorized;
    EXPECT_EQ(delegate_->count("didStartPreview"), cameraPermitted ? 1u : 0u);
    EXPECT_EQ(in().view->layer()->presentCount() > 0, cameraPermitted);
    recorder_->setTaskPath(task());
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Permissions, DeniedTest,
                         testing::Values(Denied{cap::kAuthDenied, cap::kAuthAuthorized, 2},
                                         Denied{cap::kAuthDenied, cap::kAuthDenied, 2},
                                         Denied{cap::kAuthAuthorized, cap::kAuthDenied, 1}));


// A delegate that renders every frame itself, handing out the buffers the test queued.
class CustomRender : public RecordingDelegate {
public:
    std::optional<std::shared_ptr<MivoraPixelBuffer>> customRenderedPixelBufferWithRawSampleBuffer(
        const std::shared_ptr<const MivoraSampleBuffer>&) override {
        std::lock_guard<std::mutex> l(queueMu);
        if (queue.empty()) return std::shared_ptr<MivoraPixelBuffer>();
        auto b = queue.front();
        queue.erase(queue.begin());
        return b;
    }
    std::mutex queueMu;
    std::vector<std::shared_ptr<MivoraPixelBuffer>> queue;
};

// Two frames rendered while the main queue is held: only the second is drawn, once.
TEST_F(RecorderTest, OnlyTheNewestBufferIsDisplayed) {
    auto d = std::make_shared<CustomRender>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    recorder_->setBackCaptureSessionPreset(cap::kPreset352x288);
    attachHost();
    auto layer = in().view->layer();
    recorder_->startPreview();
    step(0.1);  // set-up frame and a few dropped ones (no buffer queued)
    const uint64_t before = layer->presentCount();
    std::weak_ptr<MivoraPixelBuffer> first;
    {
        std::lock_guard<std::mutex> l(d->queueMu);
        d->queue = {mivora::test::makeSolidPicture(180, 320, platform::media::kPixelFormatBGRA, {255, 0, 0}),
                    mivora::test::makeSolidPicture(180, 320, platform::media::kPixelFormatBGRA, {0, 255, 0})};
        first = d->queue[0];
    }
    holdMain_ = true;
    step(0.07);  // two frames at 30 fps
    {
        std::lock_guard<std::mutex> l(d->queueMu);
        ASSERT_TRUE(d->queue.empty());
    }
    // The replaced buffer is let go before the main queue runs: nothing is left to draw it.
    EXPECT_TRUE(first.expired());
    holdMain_ = false;
    dispatch::drainMain();
    ASSERT_TRUE(layer->waitForPresent(before, std::chrono::seconds(30)));
    render()->renderThread()->perform([] {}, true);
    dispatch::drainMain();
    EXPECT_EQ(layer->presentCount(), before + 1);
    const auto f = layer->presentedFrame();
    EXPECT_TRUE(NearRgb(PresentedRgb(f, f.width / 2, f.height / 2), {0, 255, 0}));
}

}  // namespace

// The camera starts and stops on its session queue, in the order asked: the calls return while
// it is busy, the last of them wins, each start reports the permission on the caller's thread,
// and a camera left running sets the preview up, reported on the main queue.
TEST_F(RecorderTest, StartsAndStopsTakeEffectInTheOrderAskedWithoutWaiting) {
    const struct {
        const char* name;
        std::vector<bool> starts;  // true: startPreview, false: stopPreview
    } cases[] = {{"start", {true}},
                 {"start, stop", {true, false}},
                 {"start, stop, start", {true, false, true}},
                 {"start, start, stop", {true, true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make());
        auto cam = camera();
        ASSERT_TRUE(cam);
        auto hold = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::atomic<bool>>(true);
        cam->sessionQueue()->async([f = hold->get_future().share(), held] {
            held->store(f.wait_for(std::chrono::minutes(1)) != std::future_status::ready);
        });
        for (const bool start : c.starts) {
            if (start) recorder_->startPreview();
            else recorder_->stopPreview();
        }
        EXPECT_FALSE(cam->captureSession()->isRunning());
        EXPECT_EQ(delegate_->count("authorization"), size_t(std::count(c.starts.begin(), c.starts.end(), true)));
        for (const auto& call : delegate_->named("authorization")) EXPECT_EQ(call.thread, "caller");
        hold->set_value();
        cam->sessionQueue()->sync([] {});
        EXPECT_FALSE(held->load()) << "a call waited for the camera";
        const bool running = c.starts.back();
        EXPECT_EQ(cam->captureSession()->isRunning(), running);
        step(0.3);
        EXPECT_EQ(cam->captureSession()->isRunning(), running);
        EXPECT_EQ(cam->outputVideoFormatDescription() != nullptr, running);
        if (running) {
            EXPECT_GE(delegate_->count("didStartPreview"), 1u);
        }
        for (const auto& call : delegate_->named("didStartPreview")) EXPECT_EQ(call.thread, "main");
        recorder_->destroyRecorder();
        recorder_.reset();
        dispatch::drainMain();
    }
}
