// Live effects: pasters read back from the recorded file, face-sticker copies with a scripted face
// engine, filters and images on the presented picture, what a restart brings back, the music at
// the segment's tempo on the loopback device, and audio errors on the main queue.
#include "RecorderRig.h"

#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraErrorCode.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "../../native/panel/PreviewFixtures.h"
#include "native/speaker/Loopback.h"
#include "panel/AudioPlayer.h"
#include "sdk/music/MusicFixtures.h"
#include "sdk/record/AudioPlayerDevice.h"
#include "sdk/record/face/ScriptedFaceEngine.h"
#include "support/AudioCheck.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MvPackage.h"
#include "support/Process.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagenta = 0xFF00FF;
const std::array<int, 3> kMagentaRgb{255, 0, 255};

class EffectsTest : public RecorderTest {
protected:
    /// A one-frame paster package of `rgb` in the test's directory.
    std::string gifPackage(const std::string& name, uint32_t rgb) {
        const fs::path dir = docs_.path() / name;
        preview_test::writeGifPackage(dir, {{rgb, 0.0}}, 1.0);
        return dir.string();
    }
    /// A filter package whose picture is all red.
    std::string redFilter() {
        const fs::path dir = docs_.path() / "red-filter";
        fs::create_directories(dir);
        std::ofstream(dir / "config.json")
            << R"({"fragment": "precision mediump float;\nvarying vec2 textureCoordinate;\n)"
            << R"(uniform sampler2D inputImageTexture;\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }"})";
        return dir.string();
    }
    static std::shared_ptr<MivoraEffectPaster> paster(const std::string& path, int64_t type, MivoraPoint centre,
                                                      MivoraSize size) {
        auto p = MivoraEffectPaster::createWithFile(path);
        p->setType(type);
        p->setPosition(centre);
        p->setWidth(size.width);
        p->setHeight(size.height);
        return p;
    }
    /// The newest presented frame after a few more frames. The view draws on a thread of its
    /// own, which a loaded machine may hold back: the frames the step handed it are waited for.
    platform::gl::GlLayer::Frame presented(double seconds = 0.2) {
        step(seconds);
        in().view->waitForQueuedWork();
        return in().view->layer()->presentedFrame();
    }
    /// Steps frame by frame until the presented picture satisfies `shows`: a filter switch or its
    /// removal reaches the picture after the render has built its program, which a loaded machine
    /// may take longer over than a few frames of camera time.
    template <class Predicate>
    bool presentsWithin(Predicate&& shows) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            if (shows(presented(1.0 / 30))) return true;
        } while (!HasFatalFailure() && std::chrono::steady_clock::now() < deadline);
        return false;
    }
    /// A recorder previewing its task with face detection on `engine`, which finds face 3.
    void previewWithFace3(ScriptedFaceEngine& engine) {
        engine.result.count = 1;
        engine.result.faces[0].faceId = 3;
        ASSERT_TRUE(make());
        in().faceEngineFactory = FactoryFor(&engine);
        recorder_->setUseFaceDetect(true);
        attachHost();
        previewTask();
    }
    std::map<std::string, int32_t> faceCopies() {
        std::lock_guard<std::mutex> l(in().effectsMu);
        std::map<std::string, int32_t> out;
        for (const auto& [key, c] : in().faceEffectCache) out[key] = c->effectVid();
        return out;
    }
};

/// True when the presented colour at the normalised point (x, y) is near `rgb`.
bool ColourAt(const platform::gl::GlLayer::Frame& f, double x, double y, std::array<int, 3> rgb) {
    if (f.width <= 0 || f.height <= 0 || f.rgba.size() < size_t(f.width) * size_t(f.height) * 4) return false;
    return NearRgb(PresentedRgb(f, int(x * f.width), int(y * f.height)), rgb);
}

// A paster centred at (W/2, H/2) of size (W/2, H/2) covers (0.25, 0.25, 0.5, 0.5) of the recorded
// pictures, read back by ffmpeg; the camera shows around it.
TEST_F(EffectsTest, PasterCoversItsRectangleInTheRecording) {
    const MivoraSize size{180, 320};
    ASSERT_TRUE(make(size));
    attachHost();
    previewTask();
    auto p = paster(gifPackage("magenta", kMagenta), 2, {90, 160}, {90, 160});
    ASSERT_EQ(recorder_->applyPaster(p), 0);
    EXPECT_EQ(Arg(events("2007")[0], "path"), *p->path());
    step(0.1);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.5));
    const auto clips = recorder_->clipManager()->partCount();
    ASSERT_EQ(clips, 1);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(task()) / "video")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string rgb = mivora::test::ffmpegPicture(files[0], 5, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180) * 320 * 3);
    auto at = [&](int x, int y) {
        const size_t k = (size_t(y) * 180 + size_t(x)) * 3;
        return std::array<int, 3>{uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
    };
    int inside = 0, outside = 0;
    for (int y = 4; y < 320; y += 12)
        for (int x = 4; x < 180; x += 9) {
            const double nx = (x + 0.5) / 180, ny = (y + 0.5) / 320;
            const double m = 0.03;  // chroma subsampling and scaling blur the edges
            const bool in = nx > 0.25 + m && nx < 0.75 - m && ny > 0.25 + m && ny < 0.75 - m;
            const bool out = nx < 0.25 - m || nx > 0.75 + m || ny < 0.25 - m || ny > 0.75 + m;
            if (in) {
                ++inside;
                EXPECT_TRUE(NearRgb(at(x, y), kMagentaRgb, 48)) << x << "," << y;
            } else if (out) {
                ++outside;
                EXPECT_FALSE(NearRgb(at(x, y), kMagentaRgb, 48)) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 100);

    // Deleted, it leaves the picture and gets a fresh id.
    const int32_t vid = p->effectVid();
    recorder_->deletePaster(p);
    EXPECT_NE(p->effectVid(), vid);
    EXPECT_FALSE(ColourAt(presented(), 0.5, 0.5, kMagentaRgb));
}

// Refusals: the public code, and nothing kept or drawn.
// An application applies its effects when the preview has started: by then the render has its
// panel, so the filter is taken (not refused) and shows.
TEST_F(EffectsTest, AFilterAppliedAtThePreviewsStartIsTaken) {
    ASSERT_TRUE(make());
    attachHost();
    auto red = MivoraEffect::createWithFile(redFilter());
    std::optional<int32_t> result;
    delegate_->onStartPreview = [&] { result = recorder_->applyFilter(red); };
    previewTask();
    ASSERT_TRUE(dispatch::runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*result, 0);
    EXPECT_TRUE(presentsWithin([](const auto& f) { return ColourAt(f, 0.5, 0.5, {255, 0, 0}); }));
}

TEST_F(EffectsTest, RefusedEffectsChangeNothing) {
    ASSERT_TRUE(make());
    attachHost();
    previewTask();
    step(0.4);  // past the effects' renewal after the preview start, which would switch the filter again
    const std::string missing = (docs_.path() / "missing").string();
    const fs::path noConfig = docs_.path() / "no-config";
    fs::create_directories(noConfig);
    auto withoutPath = MivoraEffectPaster::createWithFile(gifPackage("g", kMagenta));
    withoutPath->setPath(std::nullopt);
    struct Case {
        const char* name;
        std::shared_ptr<MivoraEffectPaster> paster;
        int32_t code;
    };
    const Case cases[] = {
        {"no path", withoutPath, -700011},
        {"paster package missing", paster(missing, 2, {90, 160}, {90, 160}), -700011},
        {"sticker package missing", paster(missing, 1, {0, 0}, {90, 90}), -700011},
        {"sticker without config", paster(noConfig.string(), 1, {0, 0}, {90, 90}), -700012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorder_->applyPaster(c.paster), c.code);
    }
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_TRUE(in().effectCache.empty());
    }

    // A refused filter keeps the one shown, in the cache and on the picture.
    auto red = MivoraEffect::createWithFile(redFilter());
    ASSERT_EQ(recorder_->applyFilter(red), 0);
    ASSERT_TRUE(presentsWithin([](const auto& f) { return ColourAt(f, 0.5, 0.5, {255, 0, 0}); }));
    for (const std::string& bad : {missing, noConfig.string()})
        EXPECT_EQ(recorder_->applyFilter(MivoraEffect::createWithFile(bad)), -700014) << bad;
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        ASSERT_EQ(in().filterCache.size(), 1u);
        EXPECT_EQ(in().filterCache[0], red);
    }
    EXPECT_TRUE(ColourAt(presented(), 0.5, 0.5, {255, 0, 0}));
    EXPECT_TRUE(ColourAt(presented(), 0.1, 0.9, {255, 0, 0}));

    // Animated filter and MV packages that are missing: the cache keeps what it had.
    EXPECT_EQ(recorder_->applyAnimationFilter(MivoraEffect::createWithFile(missing)), -700014);
    EXPECT_EQ(recorder_->applyMV(MivoraEffect::createWithFile(missing)), 0);  // answered at once
    in().mvQueue->sync([] {});
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_TRUE(in().animtionFilterCache.empty());
        EXPECT_TRUE(in().mvCache.empty());
    }
    recorder_->deleteFilter();
    EXPECT_TRUE(presentsWithin([](const auto& f) { return !ColourAt(f, 0.75, 0.75, {255, 0, 0}); }));
    EXPECT_TRUE(ColourAt(presented(), 0.25, 0.25, {255, 0, 0}));  // the camera's red quarter
}

// Face stickers: one copy per face id, made when the face comes and dropped when it goes; a face
// that returns gets a new copy with a new id; deleting the sticker removes every copy.
TEST_F(EffectsTest, FaceStickerCopiesFollowTheFaces) {
    ScriptedFaceEngine engine;
    ASSERT_TRUE(make());
    in().faceEngineFactory = FactoryFor(&engine);
    recorder_->setUseFaceDetect(true);
    recorder_->setFaceDetectCount(3);
    previewTask();
    step(0.4);  // past the effects' renewal after the preview start, which redraws the copies
    auto sticker = paster(gifPackage("sticker", kMagenta), 1, {0, 0}, {60, 60});
    ASSERT_EQ(recorder_->applyPaster(sticker), 0);
    auto faces = [&](std::vector<int32_t> ids) {
        engine.result.count = int32_t(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) engine.result.faces[i].faceId = ids[i];
        step(0.1);
    };
    auto ids = [&] {
        std::vector<int64_t> out;
        for (const auto& f : recorder_->preFacePoints()) out.push_back(f.faceId);
        return out;
    };

    faces({});
    EXPECT_TRUE(faceCopies().empty());
    EXPECT_TRUE(ids().empty());

    faces({7, 9});
    auto two = faceCopies();
    ASSERT_EQ(two.size(), 2u);
    ASSERT_TRUE(two.count("7") && two.count("9"));
    EXPECT_NE(two["7"], two["9"]);
    EXPECT_NE(two["7"], sticker->effectVid());
    EXPECT_EQ(ids(), (std::vector<int64_t>{7, 9}));

    faces({7});
    auto one = faceCopies();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one["7"], two["7"]);  // the face that stayed keeps its copy

    faces({7, 9});
    auto back = faceCopies();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back["7"], two["7"]);
    EXPECT_NE(back["9"], two["9"]);

    recorder_->deletePaster(sticker);
    EXPECT_TRUE(faceCopies().empty());
    EXPECT_TRUE(recorder_->preFacePoints().empty());
    faces({7, 9});
    EXPECT_TRUE(faceCopies().empty());  // no template: nothing is drawn any more
    recorder_->destroyRecorder();
    in().faceQueue->sync([] {});
}

// After a restart the new render gets the filter, the animated filter, the MV and the face copies
// again after 0.5 s; images are not kept.
TEST_F(EffectsTest, RestartBringsTheKeptEffectsBack) {
    ScriptedFaceEngine engine;
    ASSERT_NO_FATAL_FAILURE(previewWithFace3(engine));
    ASSERT_EQ(recorder_->applyFilter(MivoraEffect::createWithFile(redFilter())), 0);
    const fs::path png = docs_.path() / "blue.png";
    ASSERT_TRUE(render_test::writeRgbaPng(png, 8, 8, render_test::flatRgba(8, 8, 0, 0, 255, 255)));
    auto image = MivoraEffectImage::create();
    image->setPath(png.string());
    image->setFrame({{0, 0}, {90, 80}});  // the top left quarter's upper half
    ASSERT_EQ(recorder_->applyImage(image), 0);
    ASSERT_EQ(recorder_->applyPaster(paster(gifPackage("sticker", kMagenta), 1, {0, 0}, {40, 40})), 0);
    // The render may lag the camera's clock on a loaded machine: each state is waited for.
    EXPECT_TRUE(presentsWithin([](const platform::gl::GlLayer::Frame& f) {
        return ColourAt(f, 0.1, 0.1, {0, 0, 255}) && ColourAt(f, 0.9, 0.9, {255, 0, 0});
    })) << "the image and the filter";
    const auto copies = faceCopies();
    ASSERT_EQ(copies.size(), 1u);

    recorder_->reStartPreviewWithVideoSize({360, 640});
    EXPECT_FALSE(ColourAt(presented(0.2), 0.9, 0.9, {255, 0, 0})) << "the filter came back before its time";
    step(0.3);
    EXPECT_TRUE(presentsWithin([](const platform::gl::GlLayer::Frame& f) {
        return ColourAt(f, 0.9, 0.9, {255, 0, 0}) && ColourAt(f, 0.1, 0.1, {255, 0, 0});
    })) << "the filter back, without the image";
    const auto renewed = faceCopies();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_NE(renewed.at("3"), copies.at("3")) << "the face copy was not drawn again";
    recorder_->destroyRecorder();
    in().faceQueue->sync([] {});
}

// A position other than front (0) or back (1) starts no camera, but the rest of a start happens:
// the position is kept, rendering is on again, the permission is reported and, 0.5 s later, the
// kept effects are applied again.
TEST_F(EffectsTest, UnknownPositionStillReportsAndReplaysTheEffects) {
    ScriptedFaceEngine engine;
    ASSERT_NO_FATAL_FAILURE(previewWithFace3(engine));
    ASSERT_EQ(recorder_->applyPaster(paster(gifPackage("sticker", kMagenta), 1, {0, 0}, {40, 40})), 0);
    step(0.4);
    const auto copies = faceCopies();
    ASSERT_EQ(copies.size(), 1u);
    recorder_->stopPreview();
    ASSERT_FALSE(in().gpuRenderEnabled.load());
    const size_t reports = delegate_->count("authorization");
    const size_t starts = delegate_->count("didStartPreview");

    recorder_->startPreviewWithPositon(2);
    EXPECT_EQ(recorder_->cameraPosition(), 2);
    EXPECT_TRUE(in().gpuRenderEnabled.load());
    EXPECT_EQ(delegate_->count("authorization"), reports + 1);
    step(0.3);
    EXPECT_EQ(faceCopies(), copies) << "replayed before its time";
    step(0.3);
    const auto renewed = faceCopies();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_NE(renewed.at("3"), copies.at("3")) << "the face copy was not drawn again";
    EXPECT_EQ(delegate_->count("didStartPreview"), starts) << "a camera was started";
    EXPECT_FALSE(camera()->captureSession()->isRunning());
    recorder_->destroyRecorder();
    in().faceQueue->sync([] {});
}

// The music: refusals leave no item; accepted, it plays while recording at tempo 1 / rate.
class MusicTest : public EffectsTest {
protected:
    // Players open the default device (the null driver under ctest) unless a test installs the
    // loopback device, which then plays only as far as the test renders it.
    void TearDown() override {
        EffectsTest::TearDown();
        mivora::record::SetAudioPlayerSpeakerDevice({});
    }
    static std::shared_ptr<MivoraEffectMusic> music(const std::string& path, double start, double duration) {
        auto m = MivoraEffectMusic::create();
        m->setPath(path);
        m->setStartTime(start);
        m->setDuration(duration);
        return m;
    }
    std::optional<MivoraAudioPlayItem> item() {
        std::lock_guard<std::mutex> l(in().effectsMu);
        return in().playItem;
    }
    mivora::test::Loopback loopback_;
};

TEST_F(MusicTest, RefusedMusicLeavesNoItem) {
    ASSERT_TRUE(make());
    previewTask();
    const auto tune = mivora::test::ToneSteps(docs_.path() / "tune.m4a", {{440, 1.0}});
    const fs::path text = docs_.path() / "notes.m4a";
    std::ofstream(text) << "not sound";
    mivora::test::MediaRecipe silent;
    silent.audio = mivora::test::AudioCodec::None;
    const fs::path video = mivora::test::makeMedia(silent);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::string path;
        double start, duration;
        std::optional<int32_t> code;  ///< with a warning naming the file
    };
    const Case bad[] = {
        {"missing", (docs_.path() / "missing.m4a").string(), 0, 1, std::nullopt},
        {"negative start", tune.string(), -0.5, 1, std::nullopt},
        {"no duration", tune.string(), 0, 0, std::nullopt},
        {"NaN duration", tune.string(), 0, nan, std::nullopt},
        {"NaN start", tune.string(), nan, 1, std::nullopt},
        {"start past the end", tune.string(), 1.5, 1, -100012},
        {"start at the end", tune.string(), 1.0, 360000, -100012},
        {"video without sound", video.string(), 0, 1, MivoraErrorCode::kAudioCodecNotSupported},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        mivora_test::LogCapture log;
        const int32_t rv = recorder_->applyMusic(music(c.path, c.start, c.duration));
        EXPECT_LT(rv, 0);
        EXPECT_FALSE(item().has_value());
        if (!c.code) continue;
        EXPECT_EQ(rv, *c.code);
        EXPECT_GE(log.count(kWkLogWarning, c.path), 1u) << log.text();
    }
    // The panel's source id is success.
    EXPECT_EQ(recorder_->applyMusic(music(tune.string(), 0.25, 0.5)), 0);
    ASSERT_TRUE(item().has_value());
    EXPECT_EQ(item()->musicPath(), tune.string());
    EXPECT_FLOAT_EQ(item()->startTime(), 0.25f);
    EXPECT_FALSE(item()->isFrontMV());
    // A file the panel refuses drops the music: finishing would dub nothing.
    EXPECT_LT(recorder_->applyMusic(music(text.string(), 0, 1)), 0);
    EXPECT_FALSE(item().has_value());
    EXPECT_GE(events("2008").size(), 1u);
}

// Every kind of music file FFmpeg here decodes is taken, whatever its sample kind and rate.
TEST_F(MusicTest, EveryKindOfMusicIsTaken) {
    ASSERT_TRUE(make());
    previewTask();
    for (const auto& k : mivora::test::MusicKinds()) {
        SCOPED_TRACE(k.file);
        const auto file = mivora::test::ToneFile(docs_.path() / k.file, 880, 0.5, k.codec, k.rate, k.channels);
        EXPECT_EQ(recorder_->applyMusic(music(file.string(), 0, 1)), 0);
        ASSERT_TRUE(item().has_value());
        EXPECT_EQ(item()->musicPath(), file.string());
    }
}

// Music refused after an accepted one: the finish copies the segment as it is, with nothing dubbed.
TEST_F(MusicTest, RefusedMusicFinishesUndubbed) {
    ASSERT_TRUE(make());
    previewTask();
    const std::string output = (docs_.path() / "out" / "final.mp4").string();
    recorder_->setOutputPath(output);
    const auto tune = mivora::test::ToneSteps(docs_.path() / "tune.m4a", {{440, 1.0}});
    const fs::path text = docs_.path() / "notes.m4a";
    std::ofstream(text) << "not sound";
    ASSERT_EQ(recorder_->applyMusic(music(tune.string(), 0, 1)), 0);
    ASSERT_LT(recorder_->applyMusic(music(text.string(), 0, 1)), 0);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.5));
    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") + delegate_->count("error") > 0; },
                                   std::chrono::seconds(60)));
    ASSERT_EQ(delegate_->count("didFinish"), 1u);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(task()) / "video")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(mivora::test::runProcess({"cmp", files[0].string(), output}).ok()) << "the output was dubbed";
}

TEST_F(MusicTest, RateTwoPlaysTheMusicAtHalfTempo) {
    mivora::record::SetAudioPlayerSpeakerDevice(loopback_.device());
    ASSERT_TRUE(make());
    previewTask();
    // 0.5 s of 440 Hz, then 880 Hz: at tempo 0.5 the first tone lasts a second at its pitch.
    const auto tune = mivora::test::ToneSteps(docs_.path() / "steps.m4a", {{440, 0.5}, {880, 0.5}});
    ASSERT_EQ(recorder_->applyMusic(music(tune.string(), 0, 1.0)), 0);
    recorder_->setRate(2.0);
    ASSERT_NO_FATAL_FAILURE(startSegment());
    std::shared_ptr<MivoraAudioPlayer> player;
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        player = in().musicPlayer;
    }
    ASSERT_NE(player, nullptr);
    auto* speaker = reinterpret_cast<AudioPlayer*>(player->handle())->speaker();
    ASSERT_NE(speaker, nullptr);
    std::vector<int16_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < 44100 * 2 && std::chrono::steady_clock::now() < deadline) {
        if (speaker->pendingBuffers() < 2) {
            std::this_thread::yield();  // the mixing thread is queueing the next buffer
            continue;
        }
        const auto chunk = loopback_.render(1024);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    ASSERT_GE(out.size(), 44100u * 2);
    const auto sound = mivora::test::SoundExtent(out);
    ASSERT_LT(sound.begin, 4096u) << "nothing played";
    size_t at = sound.begin;
    while (at + 512 <= out.size() &&
           mivora::test::ToneLevel(out, at, at + 512, 440) > mivora::test::ToneLevel(out, at, at + 512, 880))
        at += 512;
    EXPECT_NEAR(double(at - sound.begin), 44100.0, 2048.0);
    EXPECT_NEAR(mivora::test::ZeroCrossingHz(out, sound.begin + 2048, at - 2048), 440.0, 3.0);
    step(0.3);
    ASSERT_TRUE(stopSegment());
    std::lock_guard<std::mutex> l(in().effectsMu);
    EXPECT_EQ(in().musicPlayer, nullptr);  // the segment's end stops the music
}

// An MV's music becomes the recorder's when the MV starts; music applied then replaces it; no MV
// stops the music.
TEST_F(MusicTest, MvMusicPlaysUntilReplacedOrStopped) {
    ASSERT_TRUE(make());
    previewTask();
    const fs::path media = docs_.path() / "media";
    fs::create_directories(media);
    const fs::path grey = media / "grey.mp4";
    mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x808080:s=32x32:r=25:d=2",
                              "-c:v", "libx264", "-pix_fmt", "yuv420p", grey.string()});
    const auto song = mivora::test::ToneSteps(media / "song.m4a", {{440, 2.0}});
    const fs::path mvDir = docs_.path() / "mv";
    mivora::test::writeMvPackage(mvDir, "music.m4a", song, {{"a.mp4", grey}}, {mivora::test::mvEffect(2, "1", "Screen")});
    auto mv = MivoraEffect::createWithFile(mvDir.string());
    ASSERT_EQ(recorder_->applyMV(mv), 0);
    auto playing = [&] {
        std::lock_guard<std::mutex> l(in().effectsMu);
        return in().playItem && in().playItem->isFrontMV() && in().musicPlayer;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!playing() && std::chrono::steady_clock::now() < deadline) step(1.0 / 30);
    ASSERT_TRUE(playing());
    EXPECT_EQ(item()->musicPath(), (mvDir / "music.m4a").string());
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        ASSERT_EQ(in().mvCache.size(), 1u);
        EXPECT_EQ(in().mvCache[0], mv);
    }

    const auto tune = mivora::test::ToneSteps(docs_.path() / "tune.m4a", {{880, 1.0}});
    EXPECT_EQ(recorder_->applyMusic(music(tune.string(), 0, 1)), 0);
    ASSERT_TRUE(item().has_value());
    EXPECT_FALSE(item()->isFrontMV());
    EXPECT_EQ(item()->musicPath(), tune.string());
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_NE(in().musicPlayer, nullptr);
    }

    EXPECT_EQ(recorder_->applyMV(nullptr), 0);
    in().mvQueue->sync([] {});
    dispatch::drainMain();
    EXPECT_FALSE(item().has_value());
    std::lock_guard<std::mutex> l(in().effectsMu);
    EXPECT_EQ(in().musicPlayer, nullptr);
    EXPECT_TRUE(in().mvCache.empty());
}

// The music heard while previewing ends with the preview: stopPreview() stops and lets go of the
// player, whether the music came with an MV, was applied over an MV's, or plays with a segment.
// Each player sounds on the loopback device first, so that the reading is known to work.
TEST_F(MusicTest, StopPreviewStopsTheMusic) {
    enum class From { kMv, kAppliedOverMv, kSegment };
    for (const From from : {From::kMv, From::kAppliedOverMv, From::kSegment}) {
        SCOPED_TRACE(from == From::kMv ? "MV" : from == From::kAppliedOverMv ? "applied over an MV" : "segment");
        mivora::record::SetAudioPlayerSpeakerDevice(loopback_.device());
        ASSERT_TRUE(make());
        previewTask();
        const fs::path media = docs_.path() / ("media" + std::to_string(int(from)));
        fs::create_directories(media);
        const auto song = mivora::test::ToneSteps(media / "song.m4a", {{440, 3.0}});
        const auto tune = mivora::test::ToneSteps(media / "tune.m4a", {{440, 3.0}});
        auto player = [&] {
            std::lock_guard<std::mutex> l(in().effectsMu);
            return in().musicPlayer;
        };
        if (from == From::kSegment) {
            ASSERT_EQ(recorder_->applyMusic(music(tune.string(), 0, 3.0)), 0);
            ASSERT_NO_FATAL_FAILURE(startSegment());
        } else {
            const fs::path grey = media / "grey.mp4";
            mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=0x808080:s=32x32:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                      grey.string()});
            const fs::path mvDir = media / "mv";
            mivora::test::writeMvPackage(mvDir, "music.m4a", song, {{"a.mp4", grey}},
                                         {mivora::test::mvEffect(2, "1", "Screen")});
            ASSERT_EQ(recorder_->applyMV(MivoraEffect::createWithFile(mvDir.string())), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!player() && std::chrono::steady_clock::now() < deadline) step(1.0 / 30);
            if (from == From::kAppliedOverMv) {
                ASSERT_EQ(recorder_->applyMusic(music(tune.string(), 0, 3.0)), 0);
            }
        }
        auto playing = player();
        ASSERT_NE(playing, nullptr);
        auto* native = reinterpret_cast<AudioPlayer*>(playing->handle());
        ASSERT_NE(native->speaker(), nullptr);
        // The tone while the preview runs.
        std::vector<int16_t> heard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (heard.size() < 8192 && std::chrono::steady_clock::now() < deadline) {
            if (native->speaker()->pendingBuffers() < 2) {
                std::this_thread::yield();  // the mixing thread is queueing the next buffer
                continue;
            }
            const auto chunk = loopback_.render(1024);
            heard.insert(heard.end(), chunk.begin(), chunk.end());
        }
        ASSERT_GT(mivora::test::ToneLevel(heard, 0, heard.size(), 440), 1000.0) << "nothing played";

        recorder_->stopPreview();
        EXPECT_EQ(player(), nullptr) << "the recorder keeps its music player";
        // The player held here is stopped and has closed its device; one still open plays nothing.
        if (Wk::sound::ISpeaker* speaker = native->speaker()) {
            std::vector<int16_t> after;
            for (int i = 0; i < 16; ++i) {
                const auto chunk = loopback_.render(1024);
                after.insert(after.end(), chunk.begin(), chunk.end());
            }
            EXPECT_LT(mivora::test::ToneLevel(after, 0, after.size(), 440), 100.0) << "the music plays on";
            EXPECT_NE(speaker->sourceState(), AL_PLAYING);
        }
        playing.reset();
        if (from == From::kSegment) {
            ASSERT_TRUE(stopSegment());
        }
        recorder_->destroyRecorder();
        recorder_.reset();
        dispatch::drainMain();
        mivora::record::SetAudioPlayerSpeakerDevice({});
    }
}

// Errors of the audio panel and the music player come on their mixing threads: the delegate hears
// them on the main queue, with their domains.
class DomainDelegate : public RecordingDelegate {
public:
    void recoderError(const MivoraError& e) override { add("error " + e.domain, double(e.code)); }
};

TEST_F(EffectsTest, AudioErrorsReachTheDelegateOnTheMainQueue) {
    auto d = std::make_shared<DomainDelegate>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    ASSERT_TRUE(recorder_);
    std::thread mixing([&] {
        in().panelEvents.lock()->panelOnError(0x40003080);
        in().playerEvents.lock()->playerOnError(0x40003090);
    });
    mixing.join();
    EXPECT_TRUE(d->names().empty()) << "reported on the mixing thread";
    ASSERT_TRUE(waitCalls("error AudioPlayer"));
    ASSERT_EQ(d->count("error AudioPanel"), 1u);
    const Call panel = d->named("error AudioPanel")[0], player = d->named("error AudioPlayer")[0];
    EXPECT_EQ(panel.thread, "main");
    EXPECT_EQ(player.thread, "main");
    EXPECT_EQ(panel.value, double(0x40003080));
    EXPECT_EQ(player.value, double(0x40003090));

    // Nothing reaches a destroyed recorder's delegate.
    std::thread late([&] { in().panelEvents.lock()->panelOnError(1); });
    late.join();
    recorder_->destroyRecorder();
    dispatch::drainMain();
    EXPECT_EQ(d->count("error AudioPanel"), 1u);
}

}  // namespace
