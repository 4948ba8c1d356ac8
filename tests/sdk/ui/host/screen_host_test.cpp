// The packaged screens as an application drives them: through the public screen host, the facade
// and the photo library's folder only, on the real clock, with the main queue drained by the test's
// own thread (one test posts main-queue work of its own through the kit's dispatch layer). What the
// screens show is read from the host's dump and picture; the files they make are read with ffprobe
// and ffmpeg.
#include <gtest/gtest.h>

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/WKJHProgressHUD.h>

#include <rapidjson/document.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "platform/dispatch/Dispatch.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Frame {
    double x = 0, y = 0, w = 0, h = 0;
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
};

// The facade's outcomes, as an application receives them.
class Outcomes : public MivoraVideoBaseDelegate {
public:
    void videoBaseRecordCompeleteWithRecordViewController(MivoraVideoBase&, MivoraRecordViewController&,
                                                          const std::string& videoPath) override {
        recorded.push_back(videoPath);
    }
    void videoBaseCutCompeleteWithCropViewController(MivoraVideoBase&, MivoraCropViewController&,
                                                     const std::string& videoPath) override {
        cut.push_back(videoPath);
    }
    void videoBasePhotoExitWithPhotoViewController(MivoraPhotoViewController&) override { ++pickerExits; }
    std::vector<std::string> recorded, cut;
    int pickerExits = 0;
};

class ScreenHost : public ::testing::Test {
protected:
    static constexpr double W = 375, H = 667;

    void SetUp() override {
        MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
        MivoraIConfig::setResourceRoot(mivora::screen_icons::kResourceRoot);
        auto ui = MivoraVideoUIConfig::create();
        ui->setImageBundleName(mivora::screen_icons::kBundleName);
        // Taps only: with "tap or hold" a tap that a slow start of the first segment stretches past
        // 1 s (a sanitizer build) would count as a hold and pause at once.
        ui->setRecordType(1);
        base = MivoraVideoBase::shared();
        base->registerWithMivoraIConfig(ui);
        outcomes = std::make_shared<Outcomes>();
        base->setDelegate(outcomes);
        host = MivoraScreenHost::create(W, H, 1);
        ASSERT_TRUE(host);
    }
    void TearDown() override {
        // An alert a failed test left showing would take the next test's touches: its first
        // button takes it away.
        for (int i = 0; i < 8; ++i) {
            const auto d = dump();
            if (!d.HasMember("alerts") || d["alerts"].Empty()) break;
            const auto& f = d["alerts"][d["alerts"].Size() - 1]["frame"];
            host->tap(f[0].GetDouble() + 10, f[1].GetDouble() + f[3].GetDouble() - 22);
        }
        host.reset();
        MivoraMainQueue::drain();
        base->setDelegate({});
        MivoraIConfig::setResourceRoot("");
        MivoraPhotoLibrary::setRoot("");
        MivoraPhotoLibrary::setAuthorization(MivoraPhotoLibrary::kNotDetermined);
    }

    rapidjson::Document dump() const {
        rapidjson::Document d;
        d.Parse(host->dumpJson().c_str());
        EXPECT_FALSE(d.HasParseError());
        return d;
    }
    /// The first view (depth first) for which `match` holds, or null.
    static const rapidjson::Value* find(const rapidjson::Value& node, const std::function<bool(const rapidjson::Value&)>& match) {
        if (match(node)) return &node;
        for (const auto& child : node["subviews"].GetArray())
            if (const auto* hit = find(child, match)) return hit;
        return nullptr;
    }
    static const rapidjson::Value* named(const rapidjson::Value& node, const std::string& name) {
        return find(node, [&](const rapidjson::Value& v) { return name == v["name"].GetString(); });
    }
    static Frame frameOf(const rapidjson::Value& v) {
        const auto& f = v["windowFrame"].GetArray();
        return {f[0].GetDouble(), f[1].GetDouble(), f[2].GetDouble(), f[3].GetDouble()};
    }
    /// The window frame of the view named `name`; fails the test when there is none.
    Frame frameNamed(const std::string& name) const {
        const auto d = dump();
        const auto* v = named(d, name);
        EXPECT_TRUE(v) << name;
        return v ? frameOf(*v) : Frame{};
    }
    std::string stringOf(const std::string& name, const char* key) const {
        const auto d = dump();
        const auto* v = named(d, name);
        return v && v->HasMember(key) && (*v)[key].IsString() ? (*v)[key].GetString() : std::string();
    }
    double numberOf(const std::string& name, const char* key) const {
        const auto d = dump();
        const auto* v = named(d, name);
        return v && v->HasMember(key) && (*v)[key].IsNumber() ? (*v)[key].GetDouble() : 0;
    }
    bool boolOf(const std::string& name, const char* key) const {
        const auto d = dump();
        const auto* v = named(d, name);
        return v && v->HasMember(key) && (*v)[key].GetBool();
    }
    /// The frame of the picker's first cell that carries a video's length, if one shows.
    std::optional<Frame> videoCell() const {
        const auto d = dump();
        const auto* cell = find(d, [](const rapidjson::Value& v) {
            if (std::string(v["class"].GetString()) != "MivoraPhotoListViewCell") return false;
            const auto* label = named(v, "durationLabel");
            return label && !(*label)["hidden"].GetBool() && std::string((*label)["text"].GetString()).size() > 0;
        });
        return cell ? std::optional<Frame>(frameOf(*cell)) : std::nullopt;
    }
    /// Drains the main queue until `done` holds (generous, real time).
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MivoraMainQueue::runUntil(done, 50ms);
        }
        return true;
    }

    mivora::test::TempDir dir{"mivora-screen-host"};
    std::shared_ptr<MivoraVideoBase> base;
    std::shared_ptr<Outcomes> outcomes;
    std::shared_ptr<MivoraScreenHost> host;
};

TEST_F(ScreenHost, RefusesWhatIsNotAWindowOrAScreen) {
    const struct {
        double w, h, scale;
    } bad[] = {{0, 667, 2}, {375, -1, 2}, {375, 667, 0}, {NAN, 667, 2}, {375, INFINITY, 2}, {9000, 667, 2}, {375, 667, 5}};
    for (const auto& b : bad) EXPECT_FALSE(MivoraScreenHost::create(b.w, b.h, b.scale)) << b.w << " " << b.h << " " << b.scale;
    EXPECT_EQ(host->topScreen(), "");
    EXPECT_FALSE(host->present(nullptr));
    EXPECT_FALSE(host->present(std::make_shared<int>(7)));
    EXPECT_EQ(host->topScreen(), "");
    EXPECT_FALSE(host->makeView(0, 0, -1, 10));
    EXPECT_FALSE(host->makeView(NAN, 0, 1, 10));
    // An empty window is the screen's size at the host's scale, transparent.
    int w = 0, h = 0;
    const auto rgba = host->drawRGBA(w, h);
    EXPECT_EQ(w, 375);
    EXPECT_EQ(h, 667);
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
    EXPECT_EQ(rgba[3], 0);
}

// A recorder of the application's own shows its preview in a view the host made.
TEST_F(ScreenHost, RecorderPreviewShowsInAViewOfTheHost) {
    struct Quiet : MivoraIRecorderDelegate {
        void recorderDeviceAuthorization(int64_t) override {}
        void recorderDidStartPreview() override { started = true; }
        bool started = false;
    };
    auto delegate = std::make_shared<Quiet>();
    auto recorder = MivoraIRecorder::create(delegate, {360, 640});
    ASSERT_TRUE(recorder);
    auto view = host->makeView(100, 50, 180, 320);
    ASSERT_TRUE(view);
    recorder->setPreview(view);
    EXPECT_EQ(recorder->preview(), view);
    recorder->startPreview();
    ASSERT_TRUE(waitFor([&] { return delegate->started; }));
    // The moving test pattern's red and blue quadrants show inside the view, nothing outside it.
    const auto pixel = [](const std::vector<uint8_t>& rgba, int x, int y) {
        const size_t i = (size_t(y) * 375 + size_t(x)) * 4;
        return std::array<int, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    };
    // Some pixel of the view is opaque and near the colour (only `channel` lit).
    const auto shows = [&](const std::vector<uint8_t>& rgba, int channel) {
        for (int y = 50; y < 370; y += 4)
            for (int x = 100; x < 280; x += 4) {
                const auto p = pixel(rgba, x, y);
                bool near = p[3] == 255;
                for (int c = 0; c < 3; ++c) near = near && (c == channel ? p[c] > 200 : p[c] < 60);
                if (near) return true;
            }
        return false;
    };
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(waitFor([&] {
        int w = 0, h = 0;
        rgba = host->drawRGBA(w, h);
        return shows(rgba, 0) && shows(rgba, 2);
    })) << "no preview picture in the view";
    EXPECT_EQ(pixel(rgba, 50, 50)[3], 0);
    EXPECT_EQ(pixel(rgba, 300, 400)[3], 0);
    recorder->destroyRecorder();
}

// Main-queue work that posts itself again for ever (as the crop screen's player once did at a
// cut's end) holds no touch: a tap and a drag return once their time has passed and their touches
// have had a turn. The item gives up after many runs past that time, so that a touch that does
// not return fails here instead of hanging.
TEST_F(ScreenHost, TouchesReturnWhileMainQueueWorkKeepsComing) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        double seconds;
        std::function<void()> touch;
    } cases[] = {
        {"tap", 0.05, [&] { host->tap(W / 2, H / 2); }},
        {"drag", 0.08, [&] { host->drag(W / 2, H / 2, W / 2 + 40, H / 2, 0.08); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point due;
        int late = 0;
        bool stop = false;
        std::function<void()> again = [&] {
            if (Clock::now() > due) ++late;
            if (!stop && late < 10000) platform::dispatch::mainAsync(again);
        };
        platform::dispatch::mainAsync(again);
        // The touch's own time, and generous room for a busy machine.
        due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.seconds)) + 100ms;
        c.touch();
        // Past its time only the turn after the touch runs the item, a few times at most.
        EXPECT_LT(late, 50);
        stop = true;
        while (MivoraMainQueue::drain() > 0) {
        }
    }
}

// The progress HUD over a view of the application's: shown with its text and progress, hidden once,
// its delegate told after the fade.
TEST_F(ScreenHost, ProgressHudOverAViewOfTheHost) {
    EXPECT_FALSE(WKJHProgressHUD::showHUDAddedTo(nullptr, true));
    auto view = host->makeView(0, 0, W, H);
    ASSERT_TRUE(view);
    EXPECT_FALSE(WKJHProgressHUD::HUDForView(view));
    struct Hidden : WKJHProgressHUDDelegate {
        void hudWasHidden(WKJHProgressHUD& hud) override { seen = &hud; }
        WKJHProgressHUD* seen = nullptr;
    };
    auto hidden = std::make_shared<Hidden>();
    auto hud = WKJHProgressHUD::showHUDAddedTo(view, false);
    ASSERT_TRUE(hud);
    hud->setMode(WKJHProgressHUD::kAnnularDeterminate);
    hud->setMode(9);  // ignored
    EXPECT_EQ(hud->mode(), WKJHProgressHUD::kAnnularDeterminate);
    hud->setProgress(0.25f);
    hud->setLabelText("Loading");
    hud->setDelegate(hidden);
    ASSERT_TRUE(WKJHProgressHUD::HUDForView(view));
    EXPECT_EQ(WKJHProgressHUD::HUDForView(view)->view(), hud->view());

    MivoraMainQueue::drain();
    const auto d = dump();
    const auto* shown = find(d, [](const rapidjson::Value& v) { return std::string(v["class"].GetString()).ends_with("WKJHProgressHUD"); });
    ASSERT_TRUE(shown);
    const auto* label = named(*shown, "label");
    ASSERT_TRUE(label);
    EXPECT_STREQ((*label)["text"].GetString(), "Loading");
    EXPECT_DOUBLE_EQ(frameOf(*shown).w, W);

    EXPECT_TRUE(WKJHProgressHUD::hideHUDForView(view, true));
    ASSERT_TRUE(waitFor([&] { return hidden->seen != nullptr; }, 30s));
    EXPECT_EQ(hidden->seen, hud.get());
    EXPECT_FALSE(WKJHProgressHUD::HUDForView(view));
    EXPECT_FALSE(WKJHProgressHUD::hideHUDForView(view, false));
}

TEST_F(ScreenHost, RecordingScreenLaysOutRecordsAndFinishes) {
    auto param = MivoraVideoRecordParam::create();
    param->setOutputPath((dir / "recorded.mp4").string());
    param->setMinDuration(0.5);
    ASSERT_TRUE(host->present(base->createRecordViewControllerWithRecordParam(param)));
    EXPECT_EQ(host->topScreen(), "MivoraRecordViewController");

    // The top bar: back at x 22, flash, camera and beauty from the right edge, 44 points apart,
    // all on the bar's middle line; the ratio button in its slot, hidden.
    const Frame bar = frameNamed("topBar");
    const struct {
        const char* name;
        double x;
    } slots[] = {{"back", 22}, {"flash", W - 22}, {"camera", W - 66}, {"beauty", W - 110}, {"ratio", W - 154}};
    for (const auto& s : slots) {
        const Frame f = frameNamed(s.name);
        EXPECT_DOUBLE_EQ(f.midX(), s.x) << s.name;
        EXPECT_DOUBLE_EQ(f.midY(), bar.midY()) << s.name;
        EXPECT_EQ(f.w, 40) << s.name;
        EXPECT_EQ(boolOf(s.name, "hidden"), std::string(s.name) == "ratio") << s.name;
    }
    // The record button on the bottom bar's row of buttons, in its middle.
    const Frame bottom = frameNamed("bottomBar"), record = frameNamed("record"), library = frameNamed("library");
    EXPECT_DOUBLE_EQ(record.midX(), bottom.midX());
    EXPECT_DOUBLE_EQ(record.midY(), library.midY());
    EXPECT_GT(record.midY(), bottom.y);
    EXPECT_LT(record.midY(), bottom.y + bottom.h);

    // Each shown icon of the top bar is drawn, and no two look alike.
    int w = 0, h = 0;
    const auto rgba = host->drawRGBA(w, h);
    ASSERT_EQ(w, 375);
    std::set<std::vector<uint8_t>> looks;
    for (const auto& s : slots) {
        if (std::string(s.name) == "ratio") continue;
        const Frame f = frameNamed(s.name);
        std::vector<uint8_t> crop;
        for (int y = int(f.y); y < int(f.y + f.h); ++y)
            for (int x = int(f.x); x < int(f.x + f.w); ++x)
                crop.insert(crop.end(), rgba.begin() + (y * w + x) * 4, rgba.begin() + (y * w + x) * 4 + 4);
        looks.insert(crop);
    }
    EXPECT_EQ(looks.size(), 4u);

    // Once the camera's picture shows in the preview, a tap records and a second one pauses; the
    // segment is long enough to finish.
    const Frame preview = frameNamed("preview");
    ASSERT_TRUE(waitFor([&] {
        int pw = 0, ph = 0;
        const auto now = host->drawRGBA(pw, ph);
        const size_t at = (size_t(preview.midY()) * size_t(pw) + size_t(preview.midX())) * 4;
        return now.size() > at + 3 && now[at + 3] == 255 && (now[at] > 200 || now[at + 1] > 200 || now[at + 2] > 200);
    })) << "no camera picture in the preview";
    EXPECT_EQ(stringOf("record", "currentBackgroundImage"), "record_btn_normal");
    host->tap(record.midX(), record.midY());
    EXPECT_EQ(stringOf("record", "currentBackgroundImage"), "record_btn_suspend");
    EXPECT_FALSE(boolOf("finish", "enabled"));
    // The finish button follows the recorded time while the segment runs: it enables once the
    // pictures appended reach the minimum (a loaded machine appends fewer in a given time).
    ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); })) << "the segment never reached the minimum";
    host->tap(record.midX(), record.midY());
    EXPECT_EQ(stringOf("record", "currentBackgroundImage"), "record_btn_normal");
    ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); })) << "the segment never completed";
    EXPECT_FALSE(boolOf("delete", "hidden"));

    // Leaving the foreground ends a running segment, or drops a tap kept while the last segment
    // still completes; back in front, the button is ready again.
    // (waitFor evaluates its condition more than once a round: the taps stay out of it, or a
    // second tap would pause what the first started.)
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;;) {
        host->tap(record.midX(), record.midY());
        if (stringOf("record", "currentBackgroundImage") == "record_btn_suspend") break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no tap started the second segment";
        MivoraMainQueue::runFor(50ms);
    }
    host->setActive(false);
    host->setActive(false);  // no second notice
    host->setActive(true);
    EXPECT_EQ(stringOf("record", "currentBackgroundImage"), "record_btn_normal");
    ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); }));
    ASSERT_TRUE(host->writePng((dir / "record.png").string()));

    const Frame finish = frameNamed("finish");
    host->tap(finish.midX(), finish.midY());
    ASSERT_TRUE(waitFor([&] { return !outcomes->recorded.empty(); }));
    EXPECT_EQ(outcomes->recorded.front(), param->outputPath());
    const auto probed = mivora::test::probe(outcomes->recorded.front());
    ASSERT_TRUE(probed.format.duration);
    EXPECT_GT(*probed.format.duration, 0.5);
    EXPECT_LT(*probed.format.duration, 2.5);
}

TEST_F(ScreenHost, PickerCropsTheRangeOfTheDraggedHandles) {
    // A 3 s video whose picture n is a flat grey of luma 16 + 4n (10 pictures a second), and a
    // photo beside it.
    const fs::path library = dir / "Pictures";
    fs::create_directories(library);
    fs::copy_file(mivora::test::makeGreyRamp({.seconds = 3, .width = 320, .height = 180, .fps = 10, .gop = 10}),
                  library / "ramp.mp4");
    fs::copy_file(mivora::test::makeQuadrantJpeg(64, 48), library / "photo.jpg");
    MivoraPhotoLibrary::setRoot(library.string());
    EXPECT_EQ(MivoraPhotoLibrary::root(), library.string());

    auto param = MivoraVideoCropParam::create();
    param->setOutputPath((dir / "cut.mp4").string());
    param->setMinDuration(1.0);
    ASSERT_TRUE(host->present(base->createPhotoViewControllerCropParam(param)));
    EXPECT_EQ(host->topScreen(), "MivoraPhotoViewController");

    ASSERT_TRUE(waitFor([&] { return videoCell().has_value(); })) << host->dumpJson();
    const Frame cell = *videoCell();
    host->tap(cell.midX(), cell.midY());
    ASSERT_TRUE(waitFor([&] { return host->topScreen() == "MivoraCropViewController" && stringOf("durationLabel", "text") == "3.00"; }))
        << host->topScreen();

    // Handles dragged to 0.5 s and 2.5 s: a handle moves the range by its travel over the strip
    // (the strip's width less both handles) times the source's length.
    const Frame left = frameNamed("cutBarLeft"), right = frameNamed("cutBarRight");
    const double travel = W - left.w - right.w;
    host->drag(left.midX(), left.midY(), left.midX() + travel * 0.5 / 3, left.midY(), 0.3);
    host->drag(right.midX(), right.midY(), right.midX() - travel * 0.5 / 3, right.midY(), 0.3);
    EXPECT_EQ(stringOf("durationLabel", "text"), "2.00");
    ASSERT_TRUE(host->writePng((dir / "crop.png").string()));

    const Frame check = frameNamed("check");
    host->tap(check.midX(), check.midY());
    ASSERT_TRUE(waitFor([&] { return !outcomes->cut.empty(); }, 120s));
    EXPECT_EQ(outcomes->cut.front(), param->outputPath());

    const auto probed = mivora::test::probe(outcomes->cut.front());
    ASSERT_TRUE(probed.format.duration);
    EXPECT_NEAR(*probed.format.duration, 2.0, 0.1);
    // The first picture is the source's at 0.5 s, picture 5, and not one of its neighbours: the
    // middle of the output (where the picture fills it) against the middle of the source's
    // pictures, both decoded by ffmpeg.
    const auto* video = probed.first("video");
    ASSERT_TRUE(video);
    const auto middle = [](const std::string& grey, int width, int height) {
        return int(static_cast<unsigned char>(grey.at(size_t(height / 2) * size_t(width) + size_t(width / 2))));
    };
    const int first = middle(mivora::test::ffmpegPicture(outcomes->cut.front(), 0, "gray"), video->width, video->height);
    int source[7] = {};
    for (int n = 4; n <= 6; ++n) source[n] = middle(mivora::test::ffmpegPicture(library / "ramp.mp4", n, "gray"), 320, 180);
    EXPECT_LT(std::abs(first - source[5]), std::abs(first - source[4])) << first;
    EXPECT_LT(std::abs(first - source[5]), std::abs(first - source[6])) << first;
    EXPECT_NEAR(first, source[5], 1);
}


// Raw touches that never end hold back no screen that follows: the fingers left down on a picker
// (one on a cell, one that began scrolling the grid) are taken away when a new picker is
// presented, five times over, and when the application goes to the background; the newest
// picker's first tap on the video's cell then opens the crop screen.
TEST_F(ScreenHost, FingersLeftDownHoldBackNoPickerThatFollows) {
    const fs::path library = dir / "Pictures";
    fs::create_directories(library);
    fs::copy_file(mivora::test::makeGreyRamp({.seconds = 2, .width = 160, .height = 90, .fps = 10, .gop = 10}),
                  library / "ramp.mp4");
    fs::copy_file(mivora::test::makeQuadrantJpeg(64, 48), library / "photo.jpg");
    MivoraPhotoLibrary::setRoot(library.string());
    const auto presentPicker = [&] {
        auto param = MivoraVideoCropParam::create();
        param->setOutputPath((dir / "cut.mp4").string());
        ASSERT_TRUE(host->present(base->createPhotoViewControllerCropParam(param)));
        ASSERT_TRUE(waitFor([&] { return videoCell().has_value(); })) << host->dumpJson();
    };
    int finger = 0;
    // A finger on the video's cell and one dragged across the grid, neither ever lifted.
    const auto leaveFingersDown = [&] {
        const Frame cell = *videoCell();
        host->touch(MivoraScreenHost::kTouchBegan, finger, cell.midX(), cell.midY());
        host->touch(MivoraScreenHost::kTouchBegan, finger + 1, W / 2, H / 2);
        host->touch(MivoraScreenHost::kTouchMoved, finger + 1, W / 2, H / 2 - 60);
        finger += 2;
    };
    const auto tapOpensTheCropScreen = [&] {
        const Frame cell = *videoCell();
        host->tap(cell.midX(), cell.midY());
        EXPECT_TRUE(waitFor([&] { return host->topScreen() == "MivoraCropViewController"; })) << host->topScreen();
    };
    for (int round = 0; round < 5; ++round) {
        presentPicker();
        leaveFingersDown();
    }
    presentPicker();
    tapOpensTheCropScreen();

    // The application going to the background takes the fingers away too; their numbers may go
    // down anew.
    presentPicker();
    finger = 0;
    leaveFingersDown();
    host->setActive(false);
    host->setActive(true);
    host->touch(MivoraScreenHost::kTouchBegan, 0, 1, H - 1);
    host->touch(MivoraScreenHost::kTouchCancelled, 0, 1, H - 1);
    tapOpensTheCropScreen();
}

// A screen pushed from inside a touch leaves nothing of the screen it covers pressed: with one
// finger holding the picker's cancel button and another dragging its grid, a third taps the album
// button, whose action pushes the album list without animation. Once the list is closed the
// picker's cancel button is not highlighted and answers the next tap, and the grid scrolls under a
// new drag.
TEST_F(ScreenHost, AlbumListPushedWhileFingersHoldThePickerLeavesNothingPressed) {
    const fs::path library = dir / "Pictures";
    fs::create_directories(library);
    fs::copy_file(mivora::test::makeGreyRamp({.seconds = 2, .width = 160, .height = 90, .fps = 10, .gop = 10}),
                  library / "ramp.mp4");
    for (int i = 0; i < 24; ++i)  // enough cells for the grid to scroll
        fs::copy_file(mivora::test::makeQuadrantJpeg(64, 48), library / ("photo" + std::to_string(i) + ".jpg"));
    MivoraPhotoLibrary::setRoot(library.string());
    auto param = MivoraVideoCropParam::create();
    param->setOutputPath((dir / "cut.mp4").string());
    ASSERT_TRUE(host->present(base->createPhotoViewControllerCropParam(param)));
    ASSERT_TRUE(waitFor([&] { return videoCell().has_value(); })) << host->dumpJson();
    const auto offsetY = [&] {
        const auto d = dump();
        const auto* grid = named(d, "photoCollectionView");
        return grid ? (*grid)["offsetY"].GetDouble() : -1.0;
    };
    const Frame back = frameNamed("buttonBack");
    const Frame album = frameNamed("buttonTitle");

    host->touch(MivoraScreenHost::kTouchBegan, 1, back.midX(), back.midY());
    ASSERT_TRUE(boolOf("buttonBack", "highlighted"));
    host->touch(MivoraScreenHost::kTouchBegan, 2, W / 2, H / 2);
    host->touch(MivoraScreenHost::kTouchMoved, 2, W / 2, H / 2 - 30);
    host->touch(MivoraScreenHost::kTouchMoved, 2, W / 2, H / 2 - 60);
    host->tap(album.midX(), album.midY());
    ASSERT_EQ(host->topScreen(), "MivoraAlbumViewController");
    // The held fingers lift over the list: they were taken away and reach nothing.
    host->touch(MivoraScreenHost::kTouchMoved, 2, W / 2, H / 2 - 90);
    host->touch(MivoraScreenHost::kTouchEnded, 2, W / 2, H / 2 - 90);
    host->touch(MivoraScreenHost::kTouchEnded, 1, back.midX(), back.midY());
    ASSERT_EQ(host->topScreen(), "MivoraAlbumViewController");

    // The list's title closes it without a choice.
    host->tap(album.midX(), album.midY());
    ASSERT_TRUE(waitFor([&] { return host->topScreen() == "MivoraPhotoViewController" && videoCell().has_value(); }))
        << host->topScreen();
    EXPECT_FALSE(boolOf("buttonBack", "highlighted"));
    const double before = offsetY();
    ASSERT_GT(before, 0);  // the first drag scrolled it
    host->drag(W / 2, H / 2 - 100, W / 2, H / 2, 0.3);
    EXPECT_TRUE(waitFor([&] { return offsetY() != before; })) << before;
    EXPECT_EQ(outcomes->pickerExits, 0);
    host->tap(back.midX(), back.midY());
    EXPECT_EQ(outcomes->pickerExits, 1);
}

// A finish that cannot write its output is told to the person: the recording screen's alert,
// with the path and the reason, is drawn over the dimmed window and listed in the dump with its
// box. A tap beside the box reaches nothing; a tap on its button takes it away, and the screen
// then finishes into the path once it can be written.
TEST_F(ScreenHost, AFailedFinishShowsAnAlertThatItsButtonTakesAway) {
    std::ofstream(dir / "afile") << "not a folder";
    auto param = MivoraVideoRecordParam::create();
    param->setOutputPath((dir / "afile" / "recorded.mp4").string());
    param->setMinDuration(0.5);
    ASSERT_TRUE(host->present(base->createRecordViewControllerWithRecordParam(param)));
    const Frame record = frameNamed("record");
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;;) {
        host->tap(record.midX(), record.midY());
        if (stringOf("record", "currentBackgroundImage") == "record_btn_suspend") break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no tap started a segment";
        MivoraMainQueue::runFor(50ms);
    }
    ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); })) << "the segment never reached the minimum";
    host->tap(record.midX(), record.midY());
    ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); })) << "the segment never completed";
    EXPECT_EQ(dump()["alerts"].Size(), 0u);

    const auto picture = [&] {
        int w = 0, h = 0;
        auto rgba = host->drawRGBA(w, h);
        EXPECT_EQ(w, int(W));
        return rgba;
    };
    const auto before = picture();
    const Frame finish = frameNamed("finish");
    host->tap(finish.midX(), finish.midY());
    ASSERT_TRUE(waitFor([&] { return dump()["alerts"].Size() > 0; })) << host->dumpJson();
    const auto d = dump();
    ASSERT_EQ(d["alerts"].Size(), 1u);
    const auto& alert = d["alerts"][0];
    EXPECT_STREQ(alert["title"].GetString(), "视频合成失败");
    const std::string message = alert["message"].GetString();
    EXPECT_NE(message.find(param->outputPath()), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
    ASSERT_EQ(alert["buttons"].Size(), 1u);
    EXPECT_STREQ(alert["buttons"][0].GetString(), "知道了");
    const auto& f = alert["frame"].GetArray();  // in the form of "windowFrame"
    const Frame boxFrame{f[0].GetDouble(), f[1].GetDouble(), f[2].GetDouble(), f[3].GetDouble()};
    EXPECT_EQ(boxFrame.w, 270);
    EXPECT_NEAR(boxFrame.midX(), W / 2, 1);
    EXPECT_NEAR(boxFrame.midY(), H / 2, 1);
    EXPECT_GT(boxFrame.h, 44 + 40);
    EXPECT_TRUE(waitFor([&] { return boolOf("finish", "enabled"); }));
    EXPECT_TRUE(outcomes->recorded.empty());
    EXPECT_FALSE(std::filesystem::exists(param->outputPath()));

    // Drawn: the box near-white in its margin, dark title text at its top, the button's blue title
    // in its bottom row; the window beneath at 60 % where it did not change on its own.
    const auto shown = picture();
    const auto at = [](const std::vector<uint8_t>& rgba, double x, double y) {
        const size_t i = (size_t(y) * size_t(W) + size_t(x)) * 4;
        return std::array<int, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    };
    const auto margin = at(shown, boxFrame.x + 6, boxFrame.midY());
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(margin[c], 247, 2) << c;
    EXPECT_EQ(margin[3], 255);
    const auto count = [&](double x0, double y0, double x1, double y1, auto&& match) {
        int n = 0;
        for (double y = y0; y < y1; ++y)
            for (double x = x0; x < x1; ++x) n += match(at(shown, x, y));
        return n;
    };
    EXPECT_GT(count(boxFrame.x, boxFrame.y + 15, boxFrame.x + boxFrame.w, boxFrame.y + 45,
                    [](const std::array<int, 4>& p) { return p[0] + p[1] + p[2] < 150; }),
              40);
    EXPECT_GT(count(boxFrame.x, boxFrame.y + boxFrame.h - 44, boxFrame.x + boxFrame.w, boxFrame.y + boxFrame.h,
                    [](const std::array<int, 4>& p) { return p[2] > 200 && p[0] < 100; }),
              20);

    // Beside the box, on the record button: nothing happens, and the alert stays.
    host->tap(record.midX(), record.midY());
    EXPECT_EQ(dump()["alerts"].Size(), 1u);
    EXPECT_NE(stringOf("record", "currentBackgroundImage"), "record_btn_suspend");

    host->tap(boxFrame.midX(), boxFrame.y + boxFrame.h - 22);
    EXPECT_EQ(dump()["alerts"].Size(), 0u);
    const auto after = picture();
    // The camera's picture moves on its own between the three pictures (its bar may stand in
    // the same place before and after, and elsewhere while the alert shows): the window around it
    // is what is compared.
    const Frame camera = frameNamed("preview");
    int still = 0, dimmed = 0;
    for (double y = 0; y < H; ++y)
        for (double x = 0; x < W; ++x) {
            const bool inBox = (x >= boxFrame.x && x < boxFrame.x + boxFrame.w && y >= boxFrame.y &&
                                y < boxFrame.y + boxFrame.h) ||
                               (x >= camera.x && x < camera.x + camera.w && y >= camera.y && y < camera.y + camera.h);
            const auto a = at(before, x, y), b = at(after, x, y), s = at(shown, x, y);
            if (inBox || a != b || a[3] != 255 || a[0] + a[1] + a[2] < 90) continue;
            ++still;
            bool ok = s[3] == 255;
            for (int c = 0; c < 3; ++c) ok = ok && std::abs(s[c] - a[c] * 0.6) <= 2;
            dimmed += ok;
        }
    EXPECT_GT(still, 5000);
    EXPECT_GE(dimmed, still * 99 / 100) << dimmed << " of " << still;

    // The screen works again: with the place writable the finish goes through.
    fs::remove(dir / "afile");
    fs::create_directories(dir / "afile");
    host->tap(finish.midX(), finish.midY());
    ASSERT_TRUE(waitFor([&] { return !outcomes->recorded.empty(); }, 120s));
    EXPECT_EQ(outcomes->recorded.front(), param->outputPath());
    EXPECT_GT(mivora::test::probe(param->outputPath()).format.duration.value_or(0), 0.4);
    EXPECT_EQ(dump()["alerts"].Size(), 0u);
}

// Two segments, delete marked, finish pressed; 5 ms later a finger confirms the delete and 50 ms
// after the finish a finger presses finish again, as a person's fingers do. The progress HUD
// covers the screen from the finish's touch until the report; the delete and the second finish
// change nothing: one report, its file holding both segments (decoded), both clips kept.
TEST_F(ScreenHost, TouchesWhileTheRecordingScreenFinishesChangeNothing) {
    auto param = MivoraVideoRecordParam::create();
    param->setOutputPath((dir / "recorded.mp4").string());
    param->setMinDuration(0.5);
    ASSERT_TRUE(host->present(base->createRecordViewControllerWithRecordParam(param)));
    const Frame record = frameNamed("record");
    for (int segment = 0; segment < 2; ++segment) {
        SCOPED_TRACE(segment);
        // (A tap while the last segment still completes is kept: its segment starts after that one.)
        const double before = numberOf("progress", "progress");
        host->tap(record.midX(), record.midY());
        ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled") && numberOf("progress", "progress") >= before + 0.6; }))
            << "the segment never reached the minimum";
        host->tap(record.midX(), record.midY());
        ASSERT_TRUE(waitFor([&] { return boolOf("finish", "enabled") && !boolOf("delete", "hidden"); }));
    }
    const std::string task = MivoraPathManager::createRecrodDir();
    ASSERT_TRUE(waitFor([&] { return mivora::test::projectClips(task).size() == 2; }));
    const Frame finish = frameNamed("finish"), del = frameNamed("delete");
    host->tap(del.midX(), del.midY());
    ASSERT_TRUE(boolOf("delete", "selected"));
    const auto hud = [&] {
        const auto d = dump();
        return find(d, [](const rapidjson::Value& v) { return std::string(v["class"].GetString()).ends_with("WKJHProgressHUD"); }) != nullptr;
    };

    host->touch(MivoraScreenHost::kTouchBegan, 1, finish.midX(), finish.midY());
    host->touch(MivoraScreenHost::kTouchEnded, 1, finish.midX(), finish.midY());
    EXPECT_TRUE(hud());
    MivoraMainQueue::runFor(5ms);
    host->touch(MivoraScreenHost::kTouchBegan, 2, del.midX(), del.midY());
    host->touch(MivoraScreenHost::kTouchEnded, 2, del.midX(), del.midY());
    MivoraMainQueue::runFor(45ms);
    host->touch(MivoraScreenHost::kTouchBegan, 3, finish.midX(), finish.midY());
    host->touch(MivoraScreenHost::kTouchEnded, 3, finish.midX(), finish.midY());
    ASSERT_TRUE(waitFor([&] { return !outcomes->recorded.empty(); }));
    ASSERT_TRUE(waitFor([&] { return !hud(); })) << "the HUD stayed";
    EXPECT_EQ(outcomes->recorded.size(), 1u);
    EXPECT_EQ(dump()["alerts"].Size(), 0u);
    const auto clips = mivora::test::projectClips(task);
    ASSERT_EQ(clips.size(), 2u);
    double total = 0;
    for (const auto& c : clips) {
        EXPECT_TRUE(fs::exists(c.src)) << c.src;
        total += c.duration;
    }
    const auto decoded = mivora::test::probe(param->outputPath(), {.countFrames = true});
    ASSERT_TRUE(decoded.video() && decoded.audio());
    EXPECT_NEAR(decoded.format.duration.value_or(0), total, 0.1);
    EXPECT_GT(decoded.video()->nbReadFrames, 0);
}

}  // namespace
