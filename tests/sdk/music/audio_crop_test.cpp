// The audio crop: cuts read back with ffprobe and decoded by ffmpeg, the delegate's calls on the
// main queue, and the endings that are not a success (set-up refused, job failed, stalled,
// cancelled, released) with what they leave on disk.
#include <mivora/MivoraAudioCrop.h>
#include <mivora/MivoraPathManager.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/WkErrorCode.h"
#include "platform/dispatch/Dispatch.h"
#include "sdk/music/MusicFixtures.h"
#include "sdk/record/AudioCropSettings.h"
#include "support/AudioCheck.h"
#include "support/EventLog.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
using mivora::record::AudioCropSettings;

namespace {

constexpr double kAacFrame = 1024.0 / 44100.0;

/// The crop's delegate calls, with whether each ran on the thread that drains the main queue.
struct CropListener : MivoraAudioCropDelegate {
    void cropTaskOnProgress(float p) override { record('p', p); }
    void cropTaskOnComplete() override { record('c', 0); }
    void cropOnError(int32_t code) override { record('e', static_cast<float>(code)); }
    void record(char kind, float value) {
        calls.push_back({kind, value});
        if (std::this_thread::get_id() != mainThread) offMain = true;
    }
    std::vector<float> values(char kind) const {
        std::vector<float> v;
        for (const auto& c : calls)
            if (c.first == kind) v.push_back(c.second);
        return v;
    }
    std::vector<std::pair<char, float>> calls;
    std::thread::id mainThread = std::this_thread::get_id();
    bool offMain = false;
};

/// Runs everything posted to the main queue so far.
void drainMainQueue() {
    bool done = false;
    dispatch::mainAsync([&] { done = true; });
    ASSERT_TRUE(dispatch::runUntil([&] { return done; }, kGenerousWait));
}

/// startCrop on a thread of its own while this (main) thread drains the main queue.
int32_t startCropOffMain(const std::shared_ptr<MivoraAudioCrop>& crop) {
    std::atomic<bool> done{false};
    int32_t rv = 0;
    std::thread cropping([&] {
        rv = crop->startCrop();
        done = true;
        dispatch::mainAsync([] {});  // posted after the result: the drain looks at it after each item
    });
    EXPECT_TRUE(dispatch::runUntil([&] { return done.load(); }, kGenerousWait));
    cropping.join();
    return rv;
}

class CropTest : public ::testing::Test {
protected:
    void SetUp() override { MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string()); }
    void TearDown() override {
        mivora::record::SetAudioCropSettings({});
        closeGate();
        MivoraPathManager::setDocumentsDirectory("");
    }

    std::shared_ptr<MivoraAudioCrop> crop(const fs::path& in, float start, float end) {
        auto c = MivoraAudioCrop::createWithDelegate(listener_);
        c->setInputPath(in.string());
        c->setOutputPath(out_.string());
        c->setStartTime(start);
        c->setEndTime(end);
        return c;
    }

    /// Jobs made through the crop's setting, with the events that pass. A completion that does not
    /// pass is held until openGate() (a job whose ending is late, or never comes).
    struct Passing {
        bool error = true, complete = true, progress = true;
    };
    void makeJobsWith(Passing pass, std::chrono::milliseconds limit = std::chrono::minutes(2),
                      std::function<void(TranscodeProgressFunction, void*)> onCreate = {}) {
        AudioCropSettings s;
        s.timeLimit = limit;
        s.createJob = [pass, onCreate, this](TranscodeErrorFunction e, TranscodeCompleteFunction c,
                                             TranscodeProgressFunction p, TranscodeElementFunction el,
                                             TranscodeRenderFunction r, void* ctx) {
            {
                std::lock_guard<std::mutex> l(gate().mu);
                gate().complete = c;
            }
            const int64_t h = transcodeCreate(pass.error ? e : nullptr, pass.complete ? c : HeldComplete,
                                              pass.progress ? p : nullptr, el, r, ctx);
            created_.push(h);
            if (onCreate) onCreate(p, ctx);
            return h;
        };
        mivora::record::SetAudioCropSettings(std::move(s));
    }

    struct Gate {
        std::mutex mu;
        bool open = false;
        TranscodeCompleteFunction complete = nullptr;
        std::vector<void*> held;
    };
    static Gate& gate() {
        static Gate g;
        return g;
    }
    static void HeldComplete(void* ctx) {
        std::unique_lock<std::mutex> l(gate().mu);
        if (!gate().open) {
            gate().held.push_back(ctx);
            return;
        }
        const auto fn = gate().complete;
        l.unlock();
        fn(ctx);
    }
    /// Lets held and later completions through.
    static void openGate() {
        std::unique_lock<std::mutex> l(gate().mu);
        gate().open = true;
        const auto held = std::move(gate().held);
        const auto fn = gate().complete;
        l.unlock();
        for (void* ctx : held) fn(ctx);
    }
    static void closeGate() {
        std::lock_guard<std::mutex> l(gate().mu);
        gate().open = false;
        gate().held.clear();
    }

    TempDir dir_;
    fs::path out_ = dir_ / "cut.m4a";
    std::shared_ptr<CropListener> listener_ = std::make_shared<CropListener>();
    EventLog<int64_t> created_;
};

TEST_F(CropTest, CutsTheRangeIntoAacAndTellsTheDelegateOnTheMainQueue) {
    // 440 Hz up to 1.5 s, then 880 Hz: the cut must hold only the second tone, 2.75 s of it.
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 1.5}, {880, 3.5}});
    auto c = crop(in, 1.5f, 4.25f);
    EXPECT_EQ(c->trackType(), MivoraAudioCrop::kTrackSoundOnly);
    ASSERT_EQ(startCropOffMain(c), 0);
    drainMainQueue();

    const auto probed = probe(out_);
    ASSERT_TRUE(probed.audio());
    EXPECT_EQ(probed.video(), nullptr);
    EXPECT_EQ(probed.audio()->codecName, "aac");
    ASSERT_TRUE(probed.audio()->duration);
    EXPECT_NEAR(*probed.audio()->duration, 2.75, kAacFrame);
    const auto sound = ffmpegSoundMono16(out_);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, 2.75, kAacFrame);
    EXPECT_NEAR(ZeroCrossingHz(sound, 2048, sound.size() - 2048), 880.0, 2.0);
    EXPECT_LT(ToneLevel(sound, 0, 4096, 440.0), 300.0) << "the cut began before 1.5 s";

    EXPECT_FALSE(listener_->offMain);
    EXPECT_EQ(listener_->values('c').size(), 1u);
    EXPECT_TRUE(listener_->values('e').empty());
    for (float p : listener_->values('p')) {
        EXPECT_GT(p, 0.0f);
        EXPECT_LE(p, 1.0f);
        EXPECT_EQ(p, std::round(p * 100) / 100.0f);  // whole percents
    }
    EXPECT_FALSE(c->isCutting());
    EXPECT_EQ(c->handle(), 0);

    // The job's scratch file was the cut's own, beside the output, and went with the cut.
    EXPECT_EQ(c->cachePath(), "");
    for (const auto& e : fs::directory_iterator(out_.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// The output's extension names its container; the cut in each is the range asked for. (What
// lands on disk: the threads are those of the other cuts.)
using CropContainers = CropTest;

TEST_F(CropContainers, TheExtensionNamesTheContainer) {
    // 440 Hz up to 1.5 s, then 880 Hz: the cut of 1.5 - 2.5 s is 1 s of 880 Hz.
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 1.5}, {880, 2.0}});
    struct Case {
        const char* extension;
        const char* format;  ///< ffprobe's format name
        const char* codec;
    };
    std::vector<Case> cases = {
        {".m4a", "mov,mp4,m4a,3gp,3g2,mj2", "aac"}, {".MP4", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
        {".wav", "wav", "pcm_s16le"},                {".aac", "aac", "aac"},
        {".flac", "flac", "flac"},
    };
    if (avcodec_find_encoder(AV_CODEC_ID_MP3)) cases.push_back({".mp3", "mp3", "mp3"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        listener_->calls.clear();
        out_ = dir_ / (std::string("cut") + c.extension);
        auto cut = crop(in, 1.5f, 2.5f);  // alive until its delegate calls have run
        ASSERT_EQ(startCropOffMain(cut), 0);
        drainMainQueue();
        EXPECT_EQ(listener_->values('c').size(), 1u);
        EXPECT_TRUE(listener_->values('e').empty());
        const auto probed = probe(out_);
        EXPECT_EQ(probed.format.formatName, c.format);
        EXPECT_EQ(probed.video(), nullptr);
        ASSERT_TRUE(probed.audio());
        EXPECT_EQ(probed.audio()->codecName, c.codec);
        const auto sound = ffmpegSoundMono16(out_);
        // MP3 and ADTS carry the encoder's priming: up to two packets more.
        EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, 1.0, 3 * kAacFrame);
        EXPECT_NEAR(ZeroCrossingHz(sound, 4096, sound.size() - 4096), 880.0, 2.0);
    }
    // Nothing but the outputs: the intermediate cuts went with their crops.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// The cut holds the sound of its range at its times whatever the input's format: over the
// stepped tone (400 + 100 * floor(t) Hz), a cut of 2.5 - 4.5 s plays the source's 3 s step at
// 0.5 s and its 4 s step at 1.5 s, within 3 ms, in mono at 44.1 kHz. The inputs' own priming,
// rates and sample sizes used to move some cuts a whole AAC frame (23 ms) early. (What lands on
// disk: the threads are those of the other cuts.)
using CropTiming = CropTest;

TEST_F(CropTiming, TheRangeKeepsItsTimesWhateverTheInputsFormat) {
    const std::string tone = std::string("aevalsrc=0.5*") + SteppedToneExpression();
    struct Case {
        const char* file;
        std::vector<std::string> make;  ///< ffmpeg arguments between the inputs and the output
        const char* encoder;            ///< skipped where this FFmpeg lacks it
        std::string source = {};        ///< aevalsrc options: rate and channels
    };
    const std::vector<Case> cases = {
        {"stepped-aac.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "libx264"},
        {"stepped-aac.m4a", {"-c:a", "aac"}, "aac"},
        {"stepped-pcm.mov", {"-c:a", "pcm_s16le"}, "pcm_s16le"},
        {"stepped-8k.wav", {"-c:a", "pcm_s16le"}, "pcm_s16le", ":s=8000"},
        {"stepped-96k24.wav", {"-c:a", "pcm_s24le"}, "pcm_s24le", ":s=96000"},
        {"stepped-16k.wav", {"-c:a", "pcm_s16le"}, "pcm_s16le", ":s=16000"},
        {"stepped-22k-stereo.wav", {"-c:a", "pcm_s16le", "-ac", "2"}, "pcm_s16le", ":s=22050"},
        {"stepped-48k-stereo.mov", {"-c:a", "pcm_s16le", "-ac", "2"}, "pcm_s16le", ":s=48000"},
        {"stepped-aac48k.mp4", {"-c:v", "libx264", "-c:a", "aac"}, "libx264", ":s=48000"},
        {"stepped-cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "libmp3lame"},
        {"stepped-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, "libmp3lame"},
        {"stepped-opus.ogg", {"-c:a", "libopus"}, "libopus", ":s=48000"},
        {"stepped-51.m4a", {"-c:a", "aac", "-ac", "6"}, "aac"},
        // A program stream's clock starts at about 0.5 s: the range counts from the file's start.
        {"stepped-mp2.mpg", {"-c:v", "mpeg2video", "-r", "25", "-c:a", "mp2", "-b:a", "192k"}, "mp2", ":s=48000"},
        // A transport stream's at 1.4 s, its AAC in ADTS frames; one whose 33-bit clock wraps
        // 1.3 s in; two recordings end to end, the range in the second one.
        {"stepped-aac.ts", {"-c:v", "libx264", "-c:a", "aac"}, "libx264"},
        {"stepped-aac-wraps.ts", {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "95441.02"}, "libx264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!haveEncoder(c.encoder)) continue;
        const fs::path in = cachedFixture(c.file, [&](const fs::path& tmp) {
            std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          tone + (c.source.empty() ? ":s=44100" : c.source) + ":d=5"};
            if (std::string(c.encoder) == "libx264" || fs::path(c.file).extension() == ".mpg")
                args.insert(args.end(), {"-f", "lavfi", "-i", "color=s=64x64:r=5:d=5", "-pix_fmt", "yuv420p"});
            args.insert(args.end(), c.make.begin(), c.make.end());
            args.insert(args.end(), {"-f", fs::path(c.file).extension() == ".mov"   ? "mov"
                                           : fs::path(c.file).extension() == ".m4a" ? "ipod"
                                           : fs::path(c.file).extension() == ".ogg" ? "ogg"
                                           : fs::path(c.file).extension() == ".mp3" ? "mp3"
                                           : fs::path(c.file).extension() == ".wav" ? "wav"
                                           : fs::path(c.file).extension() == ".mpg" ? "mpeg"
                                           : fs::path(c.file).extension() == ".ts"  ? "mpegts"
                                                                                    : "mp4",
                                     tmp.string()});
            runChecked(args);
        });
        listener_->calls.clear();
        auto cut = crop(in, 2.5f, 4.5f);
        ASSERT_EQ(startCropOffMain(cut), 0);
        drainMainQueue();
        const auto probed = probe(out_);
        ASSERT_TRUE(probed.audio());
        EXPECT_EQ(probed.audio()->channels, 1);
        EXPECT_EQ(probed.audio()->sampleRate, 44100);
        const auto sound = ffmpegSoundMono16(out_);
        EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, 2.0, kAacFrame);
        // Against the source as ffmpeg decodes it: a codec whose delay the file does not state
        // (MP2) plays each step that much late in the source too.
        const auto whole = ffmpegSoundMono16(in);
        for (const auto& [at, source] : {std::pair{0.5, 3.0}, std::pair{1.5, 4.0}}) {
            double match = 0, sourceMatch = 0;
            const double played = WhereSteppedTonePlays(whole, source, source, 0.06, &sourceMatch);
            ASSERT_GT(sourceMatch, 0.9) << "the source's own " << source << " s";
            EXPECT_NEAR(WhereSteppedTonePlays(sound, at + played - source, source, 0.06, &match), at + played - source,
                        0.003)
                << "the source's " << source << " s";
            EXPECT_GT(match, 0.9);
        }
    }
}

// A range that begins before the file's sound does is silence up to it: the sound that starts at
// 1.5 s of a video stays at 1.5 s of a cut from 0 (it used to be moved to 0 and cut short).
TEST_F(CropTiming, ASoundThatBeginsLateIsSilenceUpToIt) {
    const fs::path in = cachedFixture("stepped-from-1.5s.mp4", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=64x64:r=5:d=4", "-itsoffset", "1.5",
                    "-f", "lavfi", "-i", std::string("aevalsrc=0.5*") + SteppedToneExpression() + ":s=44100:d=2.5",
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-f", "mp4", tmp.string()});
    });
    auto cut = crop(in, 0.0f, 3.0f);
    ASSERT_EQ(startCropOffMain(cut), 0);
    drainMainQueue();
    const auto sound = ffmpegSoundMono16(out_);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, 3.0, kAacFrame);
    EXPECT_LT(Rms(sound, 0, size_t(1.49 * 44100)), 30.0) << "sound before the file's sound begins";
    EXPECT_GT(Rms(sound, size_t(1.51 * 44100), size_t(2.9 * 44100)), 5000.0);
    double match = 0;
    EXPECT_NEAR(WhereSteppedTonePlays(sound, 2.5, 1.0, 0.06, &match), 2.5, 0.003);
    EXPECT_GT(match, 0.9);
}

// A range shorter than one sound packet is cut to the sample as well: 20 ms of the tone, in the
// one packet the encoder makes of it (it used to be lost whole, and the cut failed).
TEST_F(CropTiming, ARangeShorterThanASoundPacketKeepsItsSound) {
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    auto cut = crop(in, 1.0f, 1.02f);
    ASSERT_EQ(startCropOffMain(cut), 0);
    drainMainQueue();
    const auto sound = ffmpegSoundMono16(out_);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, kAacFrame, 0.002);
    const Extent e = SoundExtent(sound);
    EXPECT_NEAR(static_cast<double>(e.length()) / 44100.0, 0.02, 0.003);
}

TEST_F(CropTest, AnExtensionOfNoKnownContainerIsRefusedBeforeAnythingIsWritten) {
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    for (const char* name : {"cut.txt", "cut", "cut.ogg", "cut.m4a.part"}) {
        SCOPED_TRACE(name);
        listener_->calls.clear();
        out_ = dir_ / name;
        auto cut = crop(in, 0.0f, 1.0f);
        const int32_t rv = startCropOffMain(cut);
        EXPECT_EQ(rv, static_cast<int32_t>(WkErrorCode::kOutputFormatCreateFailed));
        drainMainQueue();
        EXPECT_EQ(listener_->values('e'), std::vector<float>{static_cast<float>(rv)});
        EXPECT_EQ(listener_->calls.size(), 1u);
        EXPECT_FALSE(fs::exists(out_));
    }
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.rfind("cut", 0) != 0 && name.find(".part-") == std::string::npos) << name;
    }
}

// The cut onto a full disk: its writer cannot finish the file, so the cut fails (never a
// completion), and the muxer's error line gives the system's reason.
TEST_F(CropTest, AFullDiskFailsTheCutWithItsReason) {
    FailingOutput full(dir_ / "full", OutputFailure::kDiskFull, "cut.m4a");
    if (!full.available()) GTEST_SKIP() << full.why();
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 3.0}});
    out_ = full.path();
    auto c = crop(in, 0.0f, 3.0f);
    mivora_test::LogCapture log;
    // The file fails where the disk runs out: at its header (the muxer's write code) or, once
    // the header fit, where the file could not be finished.
    const int32_t rv = startCropOffMain(c);
    EXPECT_TRUE(rv == static_cast<int32_t>(WkErrorCode::kHeaderWriteFailed) ||
                rv == static_cast<int32_t>(WkErrorCode::kOutputFileOpenFailed))
        << std::hex << rv;
    drainMainQueue();
    EXPECT_TRUE(listener_->values('c').empty());
    ASSERT_EQ(listener_->values('e').size(), 1u);
    EXPECT_EQ(listener_->values('e')[0], static_cast<float>(rv));
    EXPECT_NE(log.text().find(OutputFailureReason(OutputFailure::kDiskFull)), std::string::npos) << log.text();
}

TEST_F(CropTest, AVideoFileGivesItsSoundAlone) {
    // Music may come as a video file (an MV's): only its sound is cut.
    MediaRecipe r;
    r.seconds = 2.0;
    auto c = crop(makeMedia(r), 0.5f, 1.5f);
    EXPECT_EQ(c->trackType(), MivoraAudioCrop::kTrackVideoAndSound);
    ASSERT_EQ(startCropOffMain(c), 0);
    const auto probed = probe(out_);
    EXPECT_EQ(probed.video(), nullptr);
    ASSERT_TRUE(probed.audio());
    ASSERT_TRUE(probed.audio()->duration);
    EXPECT_NEAR(*probed.audio()->duration, 1.0, kAacFrame);
}

TEST_F(CropTest, ARangeShorterThanOneSoundPacketIsCutToo) {
    // 20 ms of a 2 s tone: the cut holds those 20 ms (its one AAC frame filled up with silence).
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    auto c = crop(in, 1.0f, 1.02f);
    ASSERT_EQ(startCropOffMain(c), 0);
    drainMainQueue();
    EXPECT_EQ(listener_->values('c').size(), 1u);
    const auto sound = ffmpegSoundMono16(out_);
    ASSERT_GE(sound.size(), 882u);
    EXPECT_LE(sound.size(), 2048u);
    EXPECT_GT(ToneLevel(sound, 100, 800, 440.0), 1000.0) << "the 20 ms of tone";
}

TEST_F(CropTest, ProgressReachesTheDelegateAsAFractionOnTheMainQueue) {
    // The job's own reports are held back; one of 37 is given from the cutting thread.
    makeJobsWith({.progress = false}, std::chrono::minutes(2),
                 [](TranscodeProgressFunction progress, void* ctx) { progress(ctx, 37); });
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    const auto job = crop(in, 0.5f, 1.5f);  // held until its reports have been drained
    ASSERT_EQ(startCropOffMain(job), 0);
    drainMainQueue();
    EXPECT_EQ(listener_->values('p'), std::vector<float>{0.37f});
    EXPECT_FALSE(listener_->offMain);
}

TEST_F(CropTest, AStalledJobGivesMinusOneAfterTheLimitAndLeavesNoFile) {
    // The job runs and writes, but its ending never reaches the crop.
    makeJobsWith({.error = false, .complete = false, .progress = false}, std::chrono::milliseconds(400));
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 3.0}});
    auto c = crop(in, 0.0f, 3.0f);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(startCropOffMain(c), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(c->isCutting());
    EXPECT_EQ(c->handle(), 0);
    drainMainQueue();
    EXPECT_TRUE(listener_->calls.empty());
}

TEST_F(CropTest, InputsTheJobCannotCutEndOnceThroughTheErrorPath) {
    MediaRecipe silentVideo;
    silentVideo.audio = AudioCodec::None;
    const auto tone = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    struct Case {
        std::string name;
        fs::path input;
        float start, end;
        int32_t code;  ///< 0: any native code
    };
    const std::vector<Case> cases = {
        {"missing input", dir_ / "none.m4a", 0.0f, 1.0f, 0},
        {"video only", makeMedia(silentVideo), 0.0f, 0.5f, static_cast<int32_t>(WkErrorCode::kNoVideoOrAudioOutput)},
        {"end equals start", tone, 1.0f, 1.0f, static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong)},
        {"end before start", tone, 1.5f, 0.5f, static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong)},
        {"negative start", tone, -1.0f, 0.5f, static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong)},
        {"not a number", tone, std::nanf(""), 1.0f, static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        listener_->calls.clear();
        auto c = crop(tc.input, tc.start, tc.end);
        const auto began = std::chrono::steady_clock::now();
        const int32_t rv = c->startCrop();  // on the main thread: it must not wait for the main queue
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "not at once";
        if (tc.code != 0) {
            EXPECT_EQ(rv, tc.code);
        } else {
            EXPECT_TRUE(WkErrorCode::Contains(static_cast<uint32_t>(rv))) << rv;
        }
        drainMainQueue();
        EXPECT_EQ(listener_->values('e'), std::vector<float>{static_cast<float>(rv)});
        EXPECT_EQ(listener_->calls.size(), 1u);
        EXPECT_FALSE(fs::exists(out_));
        EXPECT_FALSE(c->isCutting());
        EXPECT_EQ(c->handle(), 0);
    }
}

// A cut that fails removes only what it made: what stood at the output path (an empty folder, an
// earlier file of the user's) is there afterwards as it was, and nothing else is left beside it.
TEST_F(CropTest, AFailedCutLeavesWhatStoodAtTheOutputPath) {
    const auto tone = ToneSteps(dir_ / "music.m4a", {{440, 2.0}});
    struct Case {
        const char* name;
        fs::path input;
        bool folder;  ///< an empty folder at the output path, else a file of the user's
    };
    for (const Case& c : {Case{"a folder at the path", tone, true}, Case{"a file, a missing input", dir_ / "none.m4a", false},
                          Case{"a folder, a missing input", dir_ / "none.m4a", true}}) {
        SCOPED_TRACE(c.name);
        TempDir out;
        out_ = out / "cut.m4a";
        if (c.folder) fs::create_directory(out_);
        else std::ofstream(out_) << "the user's earlier cut";
        listener_->calls.clear();
        // Held until its error has been drained: a crop that has gone tells no one.
        const auto job = crop(c.input, 0.0f, 1.0f);
        const int32_t rv = startCropOffMain(job);
        EXPECT_NE(rv, 0);
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(out_));
        } else {
            std::ifstream in(out_);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "the user's earlier cut");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
        drainMainQueue();
        EXPECT_EQ(listener_->values('e'), std::vector<float>{static_cast<float>(rv)});
    }
}

TEST_F(CropTest, CancelAndReleaseEndARunningCutWithoutAnotherEvent) {
    const auto in = ToneSteps(dir_ / "music.m4a", {{440, 3.0}});
    {
        auto idle = crop(in, 0.0f, 1.0f);
        idle->cancel();  // nothing runs: nothing happens
        idle->releaseTranscode();
        EXPECT_FALSE(idle->isCutting());
    }
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "cancel");
        created_.clear();
        listener_->calls.clear();
        // The job runs on but its ending is held: only the cancel or release can end the cut.
        closeGate();
        makeJobsWith({.error = false, .complete = false, .progress = false});
        auto c = crop(in, 0.0f, 3.0f);
        auto result = std::async(std::launch::async, [c] { return c->startCrop(); });
        ASSERT_TRUE(created_.waitUntil([](const auto& v) { return !v.empty(); }, kGenerousWait));
        // A second start while the first runs is refused (it waits for the first's set-up).
        EXPECT_EQ(c->startCrop(), static_cast<int32_t>(WkErrorCode::kStartCalledTwice));
        EXPECT_TRUE(c->isCutting());
        if (release) {
            c->releaseTranscode();
            EXPECT_EQ(c->handle(), 0);
        } else {
            c->cancel();
            openGate();  // the job's completion (its own, or the cancel's) now arrives
        }
        ASSERT_EQ(result.wait_for(kGenerousWait), std::future_status::ready);
        EXPECT_EQ(result.get(), -1);
        EXPECT_FALSE(fs::exists(out_));
        EXPECT_FALSE(c->isCutting());
        drainMainQueue();
        EXPECT_TRUE(listener_->calls.empty());
    }
}

}  // namespace
