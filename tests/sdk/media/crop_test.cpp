// The crop task on both roads, checked with ffprobe, the output's boxes, the delegate's calls and
// the usage events a loopback server receives.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKColor.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/asset/Asset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/AppNotifications.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace dispatch = platform::dispatch;

namespace {

constexpr auto kWait = std::chrono::seconds(60);

struct Recorder : MivoraCropDelegate {
    std::vector<float> progress;
    std::vector<int32_t> errors;
    int completes = 0;
    int cancels = 0;
    std::function<void()> onFirstProgress;
    void cropOnError(int32_t code) override { errors.push_back(code); }
    void cropTaskOnProgress(float p) override {
        progress.push_back(p);
        if (progress.size() == 1 && onFirstProgress) onFirstProgress();
    }
    void cropTaskOnComplete() override { ++completes; }
    void cropTaskOnCancel() override { ++cancels; }
    bool ended() const { return completes + cancels + int(errors.size()) > 0; }
    int calls() const { return completes + cancels + int(errors.size() + progress.size()); }
};

// Everything queued for the main queue so far has run.
void drainMainQueue() {
    bool done = false;
    dispatch::mainAsync([&] { done = true; });
    ASSERT_TRUE(dispatch::runUntil([&] { return done; }, kWait));
}

uint64_t bitwiseCrc(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t crc = 0;
    for (char c : d) {
        crc ^= static_cast<unsigned char>(c);
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
    }
    return crc;
}

std::filesystem::path clip(double seconds, int gop = 15, int rotation = 0) {
    MediaRecipe r;
    r.seconds = seconds;
    r.gop = gop;  // 30 fps: a key frame every 0.5 s
    r.rotation = rotation;
    return makeMedia(r);
}

class CropTest : public ::testing::Test {
protected:
    void SetUp() override {
        MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string());
        MivoraEventManager::setBaseURL(server_.base());
        platform::asset::ExportSession::setPacingForTesting(0);
        delegate_ = std::make_shared<Recorder>();
    }
    void TearDown() override {
        platform::asset::ExportSession::setPacingForTesting(0);
        MivoraEventManager::setBaseURL("");
        MivoraPathManager::setDocumentsDirectory("");
    }

    std::shared_ptr<MivoraCrop> task(const std::filesystem::path& in, float start, float end) {
        auto crop = MivoraCrop::create();
        crop->setDelegate(delegate_);
        crop->setInputPath(in.string());
        crop->setOutputPath((dir_ / "out.mp4").string());
        crop->setStartTime(start);
        crop->setEndTime(end);
        return crop;
    }
    bool waitEnd() { return dispatch::runUntil([&] { return delegate_->ended(); }, kWait); }
    std::string event(int code) {
        return server_.waitFor([code](const std::string& t) { return field(t, "e") == std::to_string(code); });
    }

    TempDir dir_;
    LoopbackServer server_;
    std::shared_ptr<Recorder> delegate_;
};

TEST_F(CropTest, PassthroughCopiesTheRangeWithIndexFirstAndReportsRisingProgressThenOneCompletion) {
    const auto in = clip(4.0);
    platform::asset::ExportSession::setPacingForTesting(0.25);  // progress ticks can be seen
    auto crop = task(in, 1.0f, 3.0f);
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(waitEnd());
    drainMainQueue();
    EXPECT_EQ(delegate_->completes, 1);
    EXPECT_EQ(delegate_->cancels, 0);
    EXPECT_TRUE(delegate_->errors.empty());
    ASSERT_GE(delegate_->progress.size(), 2u);
    for (size_t i = 1; i < delegate_->progress.size(); ++i) EXPECT_GT(delegate_->progress[i], delegate_->progress[i - 1]);

    const auto out = dir_ / "out.mp4";
    const auto probe = mivora::test::probe(out);
    ASSERT_TRUE(probe.video());
    ASSERT_TRUE(probe.format.duration);
    EXPECT_NEAR(*probe.format.duration, 2.0, 1.0 / 30 + 1e-3);
    EXPECT_NEAR(probe.video()->duration.value_or(0), 2.0, 1.0 / 30 + 1e-3);
    ASSERT_TRUE(probe.audio());
    const auto boxes = topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);

    // 8001 names the submodule and carries the 21 fields in order; 8004 fingerprints the output.
    const std::string start = event(8001);
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(field(start, "sm"), "cut");
    std::vector<std::string> keys;
    const auto args = splitQuery(percentDecode(field(start, "args")));
    for (const auto& [k, v] : args) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"dr", "ip", "wd", "ht", "vf", "af", "sz", "cw", "ch", "cs", "cd", "cm",
                                              "rx", "ry", "rw", "rh", "qa", "fps", "gop", "sbr", "obr"}));
    EXPECT_EQ(args[2].second, "320");   // a double of 320.0 prints "320"
    EXPECT_EQ(args[4].second, "h264");
    EXPECT_EQ(args[9].second, "1000000");
    EXPECT_EQ(args[10].second, "2000000");
    const std::string finish = event(8004);
    ASSERT_FALSE(finish.empty());
    const auto fin = splitQuery(percentDecode(field(finish, "args")));
    ASSERT_EQ(fin.size(), 13u);
    EXPECT_EQ(fin.back().first, "crc64");
    EXPECT_EQ(fin.back().second, std::to_string(bitwiseCrc(out)));
}

TEST_F(CropTest, PassthroughKeepsTheDisplayRotation) {
    const auto in = clip(2.0, 15, 90);
    auto crop = task(in, 0.5f, 1.5f);
    crop->parseBasicInfo();
    EXPECT_EQ(crop->videoSize(), (MivoraSize{240, 320}));
    crop->setRect({{0, 0}, {240, 320}});  // the whole displayed picture
    ASSERT_TRUE(crop->shouldPassthrough());
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(delegate_->completes, 1);
    const auto probe = mivora::test::probe(dir_ / "out.mp4");
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->rotation, 90);
    EXPECT_EQ(probe.video()->width, 320);
}

TEST_F(CropTest, RoadChoice) {
    const auto landscape = clip(1.0);
    MediaRecipe audioOnly;
    audioOnly.video = VideoCodec::None;
    audioOnly.container = Container::M4A;
    const auto audio = makeMedia(audioOnly);
    struct Case {
        const char* name;
        std::filesystem::path in;
        bool optimize;
        MivoraRect rect;
        MivoraSize size;
        bool passthrough;
    };
    const Case cases[] = {
        {"all zero", landscape, true, {}, {}, true},
        {"whole picture and same size", landscape, true, {{0, 0}, {320, 240}}, {320, 240}, true},
        {"rect one pixel smaller", landscape, true, {{0, 0}, {319, 240}}, {}, false},
        {"other size", landscape, true, {}, {160, 120}, false},
        {"not optimising", landscape, false, {}, {}, false},
        {"audio only", audio, true, {}, {}, false},
        {"NaN size", landscape, true, {}, {std::nan(""), 240}, false},
    };
    for (const auto& c : cases) {
        auto crop = task(c.in, 0, 1);
        crop->setShouldOptimize(c.optimize);
        crop->setRect(c.rect);
        crop->setOutputSize(c.size);
        crop->parseBasicInfo();
        EXPECT_EQ(crop->shouldPassthrough(), c.passthrough) << c.name;
    }
    EXPECT_FALSE(MivoraCrop::createWithDelegate(delegate_)->shouldOptimize());
}

// An output that cannot be written, on both roads: one cropOnError (none of the other calls),
// one error line naming the output and the reason, nothing at the path or beside it; the same
// task then crops into a good path. A failure that needs a mount skips where mounts are refused.
class CropUnwritableOutput : public CropTest,
                             public ::testing::WithParamInterface<std::tuple<bool, OutputFailure>> {};

TEST_P(CropUnwritableOutput, FailsOnceAndLeavesNothing) {
    const auto [transcode, f] = GetParam();
    const auto in = clip(1.0);
    TempDir scratch("mivora-crop-out");
    FailingOutput bad(scratch.path(), f, "cut.mp4");
    if (!bad.available()) GTEST_SKIP() << bad.why();
    auto crop = task(in, 0.0f, 1.0f);
    if (transcode) crop->setOutputSize({160, 120});
    crop->parseBasicInfo();
    ASSERT_EQ(crop->shouldPassthrough(), !transcode);
    crop->setOutputPath(bad.path().string());
    {
        mivora_test::LogCapture log;
        const int32_t rv = crop->startCrop();
        ASSERT_TRUE(waitEnd());
        drainMainQueue();
        ASSERT_EQ(delegate_->errors.size(), 1u);
        EXPECT_TRUE(rv == 0 || rv == delegate_->errors[0]) << rv;
        EXPECT_EQ(delegate_->completes + delegate_->cancels, 0);
        EXPECT_EQ(bad.leftovers(), "");
        size_t lines = 0;
        for (const auto& e : log.events())
            if (e.level == kWkLogError && e.message.find(bad.path().string()) != std::string::npos) {
                ++lines;
                EXPECT_NE(e.message.find(OutputFailureReason(f)), std::string::npos) << e.message;
            }
        EXPECT_EQ(lines, 1u) << log.text();
    }
    delegate_ = std::make_shared<Recorder>();
    crop->setDelegate(delegate_);
    crop->setOutputPath((scratch.path() / "good.mp4").string());
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(delegate_->completes, 1);
    EXPECT_NEAR(probe(scratch.path() / "good.mp4").format.duration.value_or(0), 1.0, 0.1);
}

// A fast-start input cut short inside its media data (its index still says 4 s, its data ends
// near 2 s): a crop whose range runs past the end of the data fails on both roads, with one error
// line naming the input and where its data ends, and leaves no file; a range that ends before it
// is cropped whole.
TEST_F(CropTest, ACutShortInputFailsOnBothRoadsWhereTheRangePassesItsData) {
    MediaRecipe r;
    r.seconds = 4;
    r.gop = 15;
    r.faststart = true;
    const auto cut = dir_ / "cut.mp4";
    cutInMediaData(makeMedia(r), cut, 0.5);
    for (const bool transcode : {false, true}) {
        SCOPED_TRACE(transcode ? "transcode" : "passthrough");
        delegate_ = std::make_shared<Recorder>();
        auto crop = task(cut, 0.5f, 3.5f);
        if (transcode) crop->setOutputSize({160, 120});
        {
            mivora_test::LogCapture log;
            const int32_t rv = crop->startCrop();
            ASSERT_TRUE(waitEnd());
            drainMainQueue();
            EXPECT_EQ(delegate_->completes, 0);
            ASSERT_EQ(delegate_->errors.size(), 1u);
            EXPECT_TRUE(rv == 0 || rv == delegate_->errors[0]) << rv;
            std::vector<std::string> lines;
            for (const auto& e : log.events())
                if (e.level == kWkLogError && e.message.find(cut.string()) != std::string::npos) lines.push_back(e.message);
            ASSERT_EQ(lines.size(), 1u) << log.text();
            const auto at = lines[0].find("ends at ");
            ASSERT_NE(at, std::string::npos) << lines[0];
            const double end = std::stod(lines[0].substr(at + 8));
            EXPECT_GT(end, 1.2) << lines[0];
            EXPECT_LT(end, 2.5) << lines[0];
        }
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.mp4"));
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            EXPECT_EQ(e.path().filename().string().find(".out.part"), std::string::npos) << e.path();

        delegate_ = std::make_shared<Recorder>();
        crop = task(cut, 0.5f, 1.5f);
        if (transcode) crop->setOutputSize({160, 120});
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(waitEnd());
        ASSERT_EQ(delegate_->completes, 1) << (delegate_->errors.empty() ? 0 : delegate_->errors[0]);
        const auto p = mivora::test::probe(dir_ / "out.mp4", {.countFrames = true});
        ASSERT_TRUE(p.video());
        EXPECT_NEAR(p.format.duration.value_or(0), 1.0, 0.1);
        if (!transcode) {
            EXPECT_EQ(p.video()->nbReadFrames, 30);
        }
        EXPECT_EQ(ffmpegDecodeErrors(dir_ / "out.mp4"), "");
        std::filesystem::remove(dir_ / "out.mp4");
    }
}

// The crop's output on a disk it fills exactly, and on a disk that another writer fills once the
// crop has written its file but before the task has heard so: the file is whole, so the crop
// completes and keeps it, on both roads.
TEST_F(CropTest, AFileThatFitsOrADiskFilledAfterTheWriteIsKeptOnBothRoads) {
    using mivora::test::OutputFailure;
    const auto in = clip(1.0);
    for (const bool transcode : {false, true}) {
        SCOPED_TRACE(transcode ? "transcode" : "passthrough");
        const auto crop1s = [&](const std::filesystem::path& out) {
            delegate_ = std::make_shared<Recorder>();
            auto crop = task(in, 0.0f, 1.0f);
            if (transcode) crop->setOutputSize({160, 120});
            crop->setOutputPath(out.string());
            return crop;
        };
        auto sizing = crop1s(dir_ / "sizing.mp4");
        ASSERT_EQ(sizing->startCrop(), 0);
        ASSERT_TRUE(waitEnd());
        ASSERT_EQ(delegate_->completes, 1);
        const auto bytes = std::filesystem::file_size(dir_ / "sizing.mp4");
        const std::uintmax_t pages = (bytes + 4095) / 4096;

        FailingOutput exact(dir_ / (transcode ? "exact-t" : "exact-p"), OutputFailure::kDiskFull, "cut.mp4", pages * 4096);
        if (!exact.available()) GTEST_SKIP() << exact.why();
        auto crop = crop1s(exact.path());
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(waitEnd());
        ASSERT_EQ(delegate_->completes, 1) << (delegate_->errors.empty() ? 0 : delegate_->errors[0]);
        EXPECT_EQ(std::filesystem::file_size(exact.path()), bytes);
        EXPECT_NEAR(mivora::test::probe(exact.path()).format.duration.value_or(0), 1.0, 0.1);
        EXPECT_EQ(ffmpegDecodeErrors(exact.path()), "");

        // The writer's last close of its file is the moment the file is written; the task hears of
        // it on the main queue, which this thread drains only once the disk is full.
        FailingOutput later(dir_ / (transcode ? "later-t" : "later-p"), OutputFailure::kDiskFull, "cut.mp4",
                            (pages + 8) * 4096);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, later.folder().c_str(), IN_CLOSE_WRITE), 0);
        crop = crop1s(later.path());
        ASSERT_EQ(crop->startCrop(), 0);
        // The output's temporary is closed by its writer once it holds the whole file (the stage
        // keeps its own descriptor open, and a transcode's cache beside it is another name).
        bool written = false;
        while (!written) {
            pollfd p{watch, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())), 1) << "the writer never closed its file";
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                std::error_code ec;
                if (ev->len > 0 && ev->name[0] == '.' && std::filesystem::file_size(later.folder() / ev->name, ec) == bytes)
                    written = true;
                at += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        ::close(watch);
        {
            std::ofstream filler(later.folder() / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), std::streamsize(block.size()))) {
            }
        }
        ASSERT_TRUE(waitEnd());
        ASSERT_EQ(delegate_->completes, 1) << (delegate_->errors.empty() ? 0 : delegate_->errors[0]);
        EXPECT_EQ(std::filesystem::file_size(later.path()), bytes);
        EXPECT_EQ(ffmpegDecodeErrors(later.path()), "");
        std::filesystem::remove(dir_ / "sizing.mp4");
    }
}
INSTANTIATE_TEST_SUITE_P(Roads, CropUnwritableOutput,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(OutputFailure::kParentIsFile, OutputFailure::kIsDirectory,
                                                              OutputFailure::kReadOnly, OutputFailure::kDiskFull)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Transcode" : "Passthrough") +
                                    OutputFailureName(std::get<1>(info.param));
                         });

TEST_F(CropTest, TranscodeGivesTheRequestedSize) {
    const auto in = clip(1.0);
    auto crop = task(in, 0.0f, 1.0f);
    crop->setRect({{0, 0}, {319, 240}});
    crop->setCropMode(1);
    crop->setOutputSize({320, 240});
    ASSERT_EQ(crop->startCrop(), 0);
    EXPECT_TRUE(crop->isCutting());
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(delegate_->completes, 1) << (delegate_->errors.empty() ? 0 : delegate_->errors[0]);
    EXPECT_FALSE(crop->isCutting());
    EXPECT_EQ(crop->handle(), 0);
    const auto probe = mivora::test::probe(dir_ / "out.mp4");
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->width, 320);
    EXPECT_EQ(probe.video()->height, 240);
    EXPECT_NEAR(probe.format.duration.value_or(0), 1.0, 0.1);
    // The job's cache was the run's own, beside the output, and went with the run.
    EXPECT_EQ(crop->cachePath(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Documents/com.tolvek.sdk/cut"));
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// Two transcodes at once into one folder, each with its own size: each file is its own, and
// neither leaves a temporary or its job's cache behind.
TEST_F(CropTest, TwoTranscodesAtOnceIntoOneFolder) {
    const auto in = clip(1.0);
    const std::vector<MivoraSize> sizes = {{160, 120}, {240, 176}};
    std::vector<std::shared_ptr<Recorder>> delegates;
    std::vector<std::shared_ptr<MivoraCrop>> crops;
    for (size_t i = 0; i < sizes.size(); ++i) {
        delegates.push_back(std::make_shared<Recorder>());
        auto crop = task(in, 0.0f, 1.0f);
        crop->setDelegate(delegates.back());
        crop->setOutputPath((dir_ / ("cut-" + std::to_string(i) + ".mp4")).string());
        crop->setOutputSize(sizes[i]);
        crops.push_back(crop);
    }
    for (auto& crop : crops) ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(dispatch::runUntil([&] { return delegates[0]->ended() && delegates[1]->ended(); }, kWait));
    for (size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(delegates[i]->completes, 1) << i;
        const auto probe = mivora::test::probe(dir_ / ("cut-" + std::to_string(i) + ".mp4"));
        ASSERT_TRUE(probe.video());
        EXPECT_EQ(probe.video()->width, int(sizes[i].width));
        EXPECT_EQ(probe.video()->height, int(sizes[i].height));
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(CropTest, CancelAtTheFirstProgressGivesOnlyTheCancelOnBothRoads) {
    const auto in = clip(8.0);
    for (bool passthrough : {true, false}) {
        SCOPED_TRACE(passthrough ? "passthrough" : "transcode");
        delegate_ = std::make_shared<Recorder>();
        platform::asset::ExportSession::setPacingForTesting(passthrough ? 1.0 : 0);
        auto crop = task(in, 0.0f, 8.0f);
        if (!passthrough) crop->setOutputSize({160, 120});
        delegate_->onFirstProgress = [&] {
            crop->setShouldOptimize(!crop->shouldOptimize());  // cancel stops the road that was taken
            crop->cancel();
            crop->cancel();  // a second cancel changes nothing
        };
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(waitEnd());
        crop.reset();  // whatever was still on its way is dropped with the task
        drainMainQueue();
        EXPECT_EQ(delegate_->cancels, 1);
        EXPECT_EQ(delegate_->completes, 0);
        EXPECT_TRUE(delegate_->errors.empty());
        ASSERT_FALSE(event(8002).empty());
        for (const auto& t : server_.targets()) EXPECT_NE(field(t, "e"), "8004");
    }
}

TEST_F(CropTest, WillResignActiveCancels) {
    platform::asset::ExportSession::setPacingForTesting(1.0);
    auto crop = task(clip(8.0), 0.0f, 8.0f);
    crop->addNotification();
    delegate_->onFirstProgress = [] { platform::ui::postWillResignActive(); };
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(delegate_->cancels, 1);
    EXPECT_EQ(delegate_->completes, 0);
}

// Refused at the start, before either road: nothing reaches the delegate.
TEST_F(CropTest, UnsupportedCodecsAreRefusedWithoutADelegateCall) {
    MediaRecipe mp2;
    mp2.container = Container::MOV;  // an MP4 would label MPEG-1 layer II as mp3
    mp2.extraArgs = {"-c:a", "mp2"};
    MediaRecipe vp9;  // a codec the kit cannot decode, on the transcode road where it would fail late
    vp9.container = Container::WebM;
    vp9.video = VideoCodec::VP9;
    vp9.audio = AudioCodec::None;
    vp9.seconds = 0.5;
    const struct {
        MediaRecipe recipe;
        int32_t code;
    } cases[] = {{mp2, -100003}, {vp9, -100002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        delegate_ = std::make_shared<Recorder>();
        auto crop = task(makeMedia(c.recipe), 0.0f, 0.5f);
        crop->setOutputSize({160, 120});
        EXPECT_EQ(crop->startCrop(), c.code);
        const std::string ev = server_.waitFor([&](const std::string& t) {
            return field(t, "e") == "8003" && percentDecode(field(t, "args")) == "ec=" + std::to_string(c.code);
        });
        EXPECT_FALSE(ev.empty());
        drainMainQueue();
        EXPECT_EQ(delegate_->calls(), 0);
        EXPECT_FALSE(crop->isCutting());
    }
}

// Matroska streams carry no durations of their own: the container's length stands for them.
TEST_F(CropTest, MatroskaCropsOnTheTranscodeRoad) {
    MediaRecipe r;
    r.container = Container::MKV;
    auto crop = task(makeMedia(r), 0.0f, 1.0f);
    crop->setCropMode(1);
    crop->setRect({{0, 0}, {318, 240}});
    crop->setOutputSize({320, 240});
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(delegate_->completes, 1) << (delegate_->errors.empty() ? 0 : delegate_->errors[0]);
    const auto probed = mivora::test::probe(dir_ / "out.mp4");
    ASSERT_TRUE(probed.video());
    ASSERT_TRUE(probed.audio());
    EXPECT_NEAR(probed.format.duration.value_or(0), 1.0, 0.1);
}

TEST_F(CropTest, BadInputGivesItsCode) {
    const auto good = clip(1.0);
    std::ofstream(dir_ / "text.mp4") << "not media";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::filesystem::path in;
        float start, end;
        bool transcode;      // force the transcode road with a smaller rect
        MivoraSize size;
        MivoraRect rect;
        std::string out;     // empty: the usual output
        int32_t returned;    // startCrop()'s result; 1: any non-zero
        std::optional<int32_t> reported;
    };
    const std::string unwritable = (dir_ / "no/such/dir/out.mp4").string();
    const Case cases[] = {
        {"empty input path", "", 0, 1, false, {}, {}, "", -700002, std::nullopt},
        {"missing input", dir_ / "missing.mp4", 0, 1, false, {}, {}, "", -700004, -700004},
        {"not media", dir_ / "text.mp4", 0, 1, false, {}, {}, "", -700004, -700004},
        {"transcode end before start", good, 0.8f, 0.2f, true, {320, 240}, {}, "", -700009, -700009},
        {"transcode range past the end", good, 5, 6, true, {320, 240}, {}, "", -700009, -700009},
        {"transcode NaN size", good, 0, 1, false, {nan, nan}, {}, "", -700004, -700004},
        {"transcode NaN rect", good, 0, 1, false, {320, 240}, {{nan, 0}, {nan, 240}}, "", -700009, -700009},
        {"transcode unwritable output", good, 0, 1, true, {320, 240}, {}, unwritable, 1, std::nullopt},
        {"passthrough end before start", good, 0.8f, 0.2f, false, {}, {}, "", 0, platform::asset::kExportInvalidRange},
        {"passthrough range past the end", good, 5, 6, false, {}, {}, "", 0, platform::asset::kExportInvalidRange},
        {"passthrough unwritable output", good, 0, 1, false, {}, {}, unwritable, 0, platform::asset::kExportCannotWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<Recorder>();
        auto crop = task(c.in, c.start, c.end);
        crop->setOutputSize(c.size);
        crop->setRect(c.rect);
        if (c.transcode) {
            crop->setCropMode(1);
            crop->setRect({{0, 0}, {318, 240}});
        }
        if (!c.out.empty()) crop->setOutputPath(c.out);
        const int32_t rv = crop->startCrop();
        if (c.returned == 1) {
            EXPECT_NE(rv, 0);
        } else {
            EXPECT_EQ(rv, c.returned);
        }
        if (c.reported) {
            ASSERT_TRUE(waitEnd());
            ASSERT_EQ(delegate_->errors.size(), 1u);
            EXPECT_EQ(delegate_->errors[0], *c.reported);
        }
        if (rv != 0 && !c.reported) {
            // A start that failed at once may still report through the queue; nothing else.
            drainMainQueue();
            EXPECT_EQ(delegate_->completes + delegate_->cancels, 0);
        }
        EXPECT_FALSE(crop->isCutting());
        EXPECT_EQ(crop->handle(), 0);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
    }
}

TEST_F(CropTest, DoubleStartAndDroppingARunningTask) {
    const auto in = clip(8.0);
    for (bool passthrough : {true, false}) {
        SCOPED_TRACE(passthrough ? "passthrough" : "transcode");
        delegate_ = std::make_shared<Recorder>();
        platform::asset::ExportSession::setPacingForTesting(1.0);
        auto crop = task(in, 0.0f, 8.0f);
        if (!passthrough) crop->setOutputSize({160, 120});
        ASSERT_EQ(crop->startCrop(), 0);
        EXPECT_EQ(crop->startCrop(), -500005);
        crop.reset();  // stops the job and waits for its threads
        drainMainQueue();
        EXPECT_EQ(delegate_->completes + delegate_->cancels + int(delegate_->errors.size()), 0);
    }
}

// A crop task as an application runs it with no paths set and telemetry off (the kit's
// crop_main_queue example): its output and scratch file where it said, and nothing under the
// user's home. In a process of its own, so that no earlier test has made the device id.
TEST(CropTaskDeathTest, WithTelemetryOffNothingIsWrittenUnderHome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in = clip(3.0);
    auto run = [&in] {
        namespace fs = std::filesystem;
        const TempDir home, out;
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("MIVORA_TELEMETRY_URL");
        auto delegate = std::make_shared<Recorder>();
        auto crop = MivoraCrop::createWithDelegate(delegate);
        crop->setInputPath(in.string());
        crop->setOutputPath((out / "out.mp4").string());
        crop->setCachePath((out / "out.mp4.part.mp4").string());
        crop->setOutputSize({320, 240});
        crop->setStartTime(0.5f);
        crop->setEndTime(2.5f);
        int status = 2;
        if (crop->startCrop() == 0 && dispatch::runUntil([&] { return delegate->ended(); }, kWait) &&
            delegate->completes == 1) {
            status = 0;
            for (const auto& e : fs::recursive_directory_iterator(home.path())) {
                std::fprintf(stderr, "written under home: %s\n", e.path().c_str());
                status = 1;
            }
        }
        crop.reset();
        std::error_code ec;  // exit() skips the destructors
        fs::remove_all(home.path(), ec);
        fs::remove_all(out.path(), ec);
        std::exit(status);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(CropHelpers, ColourAndFormats) {
    struct Case {
        MivoraColor color;
        int32_t rounded;   // colorRGB
        int64_t truncated; // colorToDecimal
    };
    const Case cases[] = {
        {{0, 1, 0, 1}, 0x00FF00, 0x00FF00},
        {{0.5, 0.5, 0.5, 1}, 0x808080, 0x7F7F7F},
        {{1, 128 / 255.0 - 1e-9, 0, 0.2}, 0xFF8000, 0xFF7F00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MivoraCrop::colorRGB(c.color), c.rounded);
        EXPECT_EQ(colorToDecimal(c.color), c.truncated);
    }
    EXPECT_TRUE(MivoraCrop::isVideoSupport("hevc"));
    EXPECT_FALSE(MivoraCrop::isVideoSupport("H264"));
    EXPECT_FALSE(MivoraCrop::isVideoSupport(std::nullopt));
    EXPECT_TRUE(MivoraCrop::isAudioSupport("amr"));
    EXPECT_FALSE(MivoraCrop::isAudioSupport("unkown"));
    EXPECT_EQ(MivoraCrop::version(), "3.5.0");
}

}  // namespace
