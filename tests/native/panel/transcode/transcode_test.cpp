/*
 * Drives transcoding jobs through their handle-based C functions and checks the return codes, the
 * events reported and the files written. A typical test creates a job around a JobEvents, adds
 * inputs with cut, fade and crop, sets the output, starts, waits for the end event and then probes
 * or decodes the result with ffmpeg. That order matters: setting the output uses up the added
 * inputs, and starting needs an accepted output. Events arrive as kinds: 'p' for progress, 'i' for
 * a change of element, 'c' for complete and 'e' for error. Several tests run on both the software
 * and the GPU road, chosen per job before the output is set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TranscodeTestUtil.h"
#include "common/WkErrorCode.h"
#include "native/encoder/FakePacketOutput.h"
#include "panel/transcode/Transcode.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

using namespace transcode_test;
using mivora::test::TempDir;

namespace {

// The fill colour, written 0xRRGGBB. In the crop tests it differs from both colours of the clip,
// so a rectangle that spills onto the background cannot pass as picture.
constexpr uint32_t kRed = 0xff0000;

// Releases the job when the scope ends, also when an ASSERT leaves the test early. Declare it
// after the JobEvents the job reports to: locals are destroyed in reverse order, so the job is
// gone before its context.
struct JobGuard {
    int64_t handle;
    ~JobGuard() { transcodeRelease(handle); }
};

// Compares one packed RGB pixel with a colour, channel by channel. The tolerance is inclusive and
// absorbs what lossy encoding and the conversion from YUV change: with tol 40, a green of 128
// passes from 88 to 168.
bool Near(const uint8_t* px, int r, int g, int b, int tol) {
    return std::abs(px[0] - r) <= tol && std::abs(px[1] - g) <= tol && std::abs(px[2] - b) <= tol;
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(TranscodeInput, AddInputTakesSixtyFourAndRefusesNullPaths) {
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    // A refused path takes no slot in the table, which is why 64 more adds still succeed below.
    EXPECT_EQ(transcodeAddInput(job.handle, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(transcodeAddInput(job.handle, "a.mp4", 0, 0, 0, 0, 0, 0, 0, 0), 0) << i;
    EXPECT_EQ(transcodeAddInput(job.handle, "a.mp4", 0, 0, 0, 0, 0, 0, 0, 0), -1);
    // The handle is the job object's address, so a test can cast it back to look inside. The
    // refused 65th add must leave the count at 64.
    EXPECT_EQ(reinterpret_cast<Wk::Transcode*>(job.handle)->inputCount(), 64u);
}

TEST(TranscodeInput, NullHandleIsRefusedOrIgnored) {
    // Functions with a return value answer -1 for handle 0. The four at the end return nothing, so
    // for them the check is simply that the calls come back.
    EXPECT_EQ(transcodeSetParam(0, 1, 1), -1);
    EXPECT_EQ(transcodeAddInput(0, "a.mp4", 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(transcodeSetOutput(0, 1, 1, 16, 16, "o.mp4", "c"), -1);
    EXPECT_EQ(transcodeStart(0), -1);
    transcodeSetFillColor(0, 1);
    transcodeSetUseHardware(0, true);
    transcodeCancel(0);
    transcodeRelease(0);
}

// One way to have the output refused, with the code it must give. Each row breaks a single
// condition and keeps the rest valid, so the code can come from nothing else.
struct OutputCase {
    const char* name;
    uint32_t expected;
    // What the output should hold and its picture size. The size counts only when video is wanted.
    int hasVideo, hasAudio, width, height;
    bool withOutput, withCache;
    std::string input;  // "", "clip", "random", "silent", "mute" (a clip without sound)
    // The cut of the input in microseconds. An end of 0 means up to the end of the clip.
    int64_t start, end;
    // Mode 1 crops to the rectangle x, y, w, h; mode 0 takes the whole picture, and its rows leave
    // the rectangle at zero.
    int mode, x, y, w, h;
};

class TranscodeSetOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(TranscodeSetOutput, RefusesWithItsCode) {
    const OutputCase c = GetParam();
    TempDir dir;
    // Stays empty for the "" case, so that job gets no input at all.
    std::filesystem::path input;
    if (c.input == "clip") input = FlatClip("green", 1.0, 320, 240, 440);
    // The file exists and can be read but holds no media, so the refusal comes from trying to
    // decode it and not from a missing file.
    if (c.input == "random") {
        input = dir / "random.mp4";
        mivora::test::writeRandomFile(input, 4096, 7);
    }
    // "silent" is a file with sound and no pictures, the opposite of "mute". Asking for both
    // streams must fail with a different code for each.
    if (c.input == "silent") {
        mivora::test::MediaRecipe r;
        r.video = mivora::test::VideoCodec::None;
        r.container = mivora::test::Container::M4A;
        input = mivora::test::makeMedia(r);
    }
    if (c.input == "mute") {
        mivora::test::MediaRecipe r;
        r.audio = mivora::test::AudioCodec::None;
        input = mivora::test::makeMedia(r);
    }
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    if (!input.empty()) {
        // Adding accepts inputs that cannot work, such as a negative crop or an undecodable file.
        // They are judged when the output is set, where all inputs and the output are known.
        ASSERT_EQ(transcodeAddInput(job.handle, input.c_str(), c.start, c.end, 0, c.mode, c.x, c.y, c.w, c.h), 0);
    }
    const std::string out = (dir / "out.mp4").string(), cache = (dir / "cache").string();
    // A false withOutput or withCache passes a null path, not an empty string.
    const int rv = transcodeSetOutput(job.handle, c.hasVideo, c.hasAudio, c.width, c.height,
                                      c.withOutput ? out.c_str() : nullptr, c.withCache ? cache.c_str() : nullptr);
    EXPECT_EQ(static_cast<uint32_t>(rv), c.expected);
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written before start";
    // The inputs were consumed: a second try has none.
    if (!input.empty() && c.expected != WkErrorCode::kNoVideoOrAudioOutput && c.expected != WkErrorCode::kVideoOutputSizeUnset &&
        c.withOutput) {
        // The arguments are now complete and valid, so the only thing left to refuse is the empty
        // input table. A caller must add the inputs again after a refusal of this kind.
        EXPECT_EQ(static_cast<uint32_t>(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str())),
                  WkErrorCode::kNoInputVideos);
    }
    EXPECT_EQ(ev.snapshot().size(), 0u) << "a refused set output reports no event";
}

// The crop and cut rows sit just past a limit of the 320 x 240, 1 s clip. CropOutsideWidth ends at
// 200 + 121 = 321, CropOutsideHeight at 100 + 141 = 241. StartPastEnd begins at 1.5 s, and
// StartAtEnd cuts from 0.5 s to 0.5 s, which is an empty range. A missing output path gives the
// same code as having no input, while a missing cache path has its own.
INSTANTIATE_TEST_SUITE_P(
    Codes, TranscodeSetOutput,
    ::testing::Values(
        OutputCase{"NoWork", 0x40003002, 0, 0, 320, 240, true, true, "clip", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"NoSize", 0x40003003, 1, 1, 0, 240, true, true, "clip", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"NoInput", 0x40003005, 1, 1, 320, 240, true, true, "", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"NoOutputPath", 0x40003005, 1, 1, 320, 240, false, true, "clip", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"NoCachePath", 0x40003083, 1, 1, 320, 240, true, false, "clip", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"CropNegative", 0x40003084, 1, 1, 320, 240, true, true, "clip", 0, 0, 1, -2, 0, 100, 100},
        OutputCase{"CropEmpty", 0x40003084, 1, 1, 320, 240, true, true, "clip", 0, 0, 1, 0, 0, 0, 100},
        OutputCase{"CropOutsideWidth", 0x40003084, 1, 1, 320, 240, true, true, "clip", 0, 0, 1, 200, 0, 121, 100},
        OutputCase{"CropOutsideHeight", 0x40003084, 1, 1, 320, 240, true, true, "clip", 0, 0, 1, 0, 100, 100, 141},
        OutputCase{"Undecodable", 0x40003085, 1, 1, 320, 240, true, true, "random", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"StartPastEnd", 0x40003086, 1, 1, 320, 240, true, true, "clip", 1500000, 0, 0, 0, 0, 0, 0},
        OutputCase{"StartAtEnd", 0x40003086, 1, 1, 320, 240, true, true, "clip", 500000, 500000, 0, 0, 0, 0, 0},
        OutputCase{"NoVideoStream", 0x40003089, 1, 1, 320, 240, true, true, "silent", 0, 0, 0, 0, 0, 0, 0},
        OutputCase{"NoAudioStream", 0x40003090, 1, 1, 320, 240, true, true, "mute", 0, 0, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// A fade belongs to the element it leads out of and must fit into the next one as well. The first
// clip is long enough at 1.0 s, so the failure comes from the second, cut to 0.6 s.
TEST(TranscodeInput, FadesThatDoNotFitAndTheConsumedTable) {
    const auto clip = FlatClip("green", 1.0, 320, 240, 440);
    TempDir dir;
    const std::string out = (dir / "out.mp4").string(), cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    // The second element (0.6 s) is shorter than the 0.8 s fade into it.
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 800000, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 600000, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str())),
              WkErrorCode::kTransitionDurationWrong);
    // A single element never fails on its fade (it is dropped); a second set output finds no inputs.
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 5000000, 0, 0, 0, 0, 0), 0);
    // The fade of 5 s is longer than the 1 s clip, yet this succeeds. Success empties the input
    // table just as a refusal does, so the same call right after it is refused.
    EXPECT_EQ(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
    EXPECT_EQ(static_cast<uint32_t>(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str())),
              WkErrorCode::kNoInputVideos);
}

TEST(TranscodeInput, StartNeedsOutputAndHappensOnce) {
    // The job survives each wrong call below: an early cancel and an early start must not spoil
    // the run that follows.
    const auto clip = FlatClip("green", 1.0, 160, 120, 440);
    TempDir dir;
    const std::string out = (dir / "out.mp4").string(), cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    transcodeCancel(job.handle);  // before start: nothing happens
    // Without a successful set output there is nothing to run, and the answer is the code for
    // missing inputs. The failed attempt does not count as the one allowed start, since the start
    // further down succeeds.
    EXPECT_EQ(static_cast<uint32_t>(transcodeStart(job.handle)), WkErrorCode::kNoInputVideos);
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    // The refusal is only a return value. The running job goes on undisturbed and still ends in
    // one complete and no error.
    EXPECT_EQ(static_cast<uint32_t>(transcodeStart(job.handle)), WkErrorCode::kStartCalledTwice);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('c'), 1);
    EXPECT_EQ(ev.count('e'), 0);
    transcodeCancel(job.handle);  // after the end: nothing more
    transcodeCancel(job.handle);
    EXPECT_EQ(ev.count('c'), 1);
}

TEST(TranscodeInput, AnOutputThatCannotBeCreatedFailsTheStart) {
    const auto clip = FlatClip("green", 1.0, 160, 120, 440);
    TempDir dir;
    // The folder "missing" does not exist. Setting the output does not touch the file system for
    // this path and answers 0; the failure shows when the start tries to create the file.
    const std::string out = (dir / "missing" / "out.mp4").string(), cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str()), 0);
    EXPECT_EQ(static_cast<uint32_t>(transcodeStart(job.handle)), 0x40003035u);
    // The failed start is reported through its return value alone, so a caller must not wait for
    // an end event. Cancelling such a job must not produce one either.
    transcodeCancel(job.handle);
    EXPECT_EQ(ev.snapshot().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The main road: a wide picture into a tall output on a band of the fill colour

class TranscodePath : public ::testing::TestWithParam<bool> {};

TEST_P(TranscodePath, WidePictureFitsTallOutputOnAFillBand) {
    const bool gpu = GetParam();
    const auto clip = FlatClip("green", 3.0, 1280, 720, 440);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeSetParam(job.handle, 8, 25), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    transcodeSetUseHardware(job.handle, gpu);
    transcodeSetFillColor(job.handle, kRed);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 540, 960, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());

    // Events: progress rises strictly within 1..100, then exactly one complete, last.
    const auto events = ev.snapshot();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, 'c');
    EXPECT_EQ(ev.count('c'), 1);
    EXPECT_EQ(ev.count('e'), 0);
    // Progress must rise strictly, so a repeated value fails as well as a falling one. The last
    // value need not be 100, because the complete event is what marks the end.
    const auto progress = ev.values('p');
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], 0);
        EXPECT_LE(progress[i], 100);
        if (i) {
            EXPECT_GT(progress[i], progress[i - 1]);
        }
    }
    EXPECT_GE(progress.back(), 90);

    const auto p = mivora::test::probe(out);
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.video()->codecName, "h264");
    EXPECT_EQ(p.audio()->codecName, "aac");
    EXPECT_EQ(p.video()->width, 540);
    EXPECT_EQ(p.video()->height, 960);
    ASSERT_TRUE(p.format.duration);
    // The tolerance of 0.1 s leaves room for the sound, whose length is rounded to whole AAC
    // frames.
    EXPECT_NEAR(*p.format.duration, 3.0, 0.1);

    // The 540 x 304 picture sits on rows 328-631; red above and below (a few rows' margin).
    // Rows at full height; columns squeezed to 32 (only rows matter here).
    const auto frames = DecodeFrames(out, 32, 960);
    // At 25 pictures a second, 3 s make 75; the lower bound allows a few to be missing at the
    // ends.
    ASSERT_GE(frames.size(), 70u);
    // The first, middle and last pictures, so that a band drawn only at the start or a final
    // picture that is wrong would show.
    for (size_t f : {size_t(0), frames.size() / 2, frames.size() - 1}) {
        const auto& px = frames[f];
        for (int row = 0; row < 960; row += 4) {
            // Three bytes per pixel and 32 pixels per row. Column 16 is the middle and column 1
            // lies near the left border, so the pair shows that the picture fills the full width.
            const uint8_t* mid = &px[(size_t(row) * 32 + 16) * 3];
            const uint8_t* edge = &px[(size_t(row) * 32 + 1) * 3];
            // The height is 540 x 720 / 1280 = 303.75, rounded to 304, and (960 - 304) / 2 = 328
            // rows remain above it. Sampled rows within about four of the two borders are skipped,
            // since scaling and compression mix the colours there.
            if (row < 324 || row > 635) {
                EXPECT_TRUE(Near(mid, 255, 0, 0, 40) && Near(edge, 255, 0, 0, 40))
                    << "frame " << f << " row " << row << ": " << int(mid[0]) << "," << int(mid[1]) << "," << int(mid[2]);
            } else if (row > 332 && row < 627) {
                EXPECT_TRUE(Near(mid, 0, 128, 0, 40) && Near(edge, 0, 128, 0, 40))
                    << "frame " << f << " row " << row << ": " << int(mid[0]) << "," << int(mid[1]) << "," << int(mid[2]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CpuAndGpu, TranscodePath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Cpu"; });

// ---------------------------------------------------------------------------------------------
// Two inputs with a cross-fade

class TranscodeCrossFade : public ::testing::TestWithParam<bool> {};

// On both paths the second input's timestamps continue after the first's.
TEST_P(TranscodeCrossFade, RedIntoBlueBlendsPicturesAndSound) {
    // The clips differ in both colour and tone, 440 Hz against 2000 Hz, so the decoded file tells
    // which input is playing at any moment.
    const auto red = FlatClip("red", 2.0, 320, 240, 440);
    const auto blue = FlatClip("blue", 2.0, 320, 240, 2000);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    // The first element carries the fade of 1 s into the second. The two overlap from 1 s to 2 s
    // of the output, which is 2 + 2 - 1 = 3 s long.
    ASSERT_EQ(transcodeAddInput(job.handle, red.c_str(), 0, 0, 1000000, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, blue.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    transcodeSetUseHardware(job.handle, GetParam());
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('c'), 1);
    EXPECT_EQ(ev.count('e'), 0);
    // The change to the second element is reported once, with its index counted from 0. The first
    // element starts without such an event.
    EXPECT_EQ(ev.values('i'), std::vector<int>{1});

    // Summed length minus the fade.
    const auto p = mivora::test::probe(out, {.packets = true});
    ASSERT_TRUE(p.format.duration && p.video() && p.audio());
    EXPECT_NEAR(*p.format.duration, 3.0, 0.15);
    ASSERT_TRUE(p.audio()->duration);
    EXPECT_NEAR(*p.audio()->duration, 3.0, 0.15);
    // Starts below zero so that a first timestamp of 0 passes. Packets come in file order, so a
    // restart of the timestamps at the second input shows as a fall.
    double lastPts = -1;
    for (const auto& pk : p.packetsOf(p.video()->index)) {
        ASSERT_TRUE(pk.ptsTime);
        EXPECT_GT(*pk.ptsTime, lastPts);
        lastPts = *pk.ptsTime;
    }

    // Pictures: red, then a blend whose blue share grows, then blue.
    const auto frames = DecodeFrames(out, 8, 8);
    ASSERT_GE(frames.size(), 65u);
    // Returns the pixel at row 3, column 3 (3 x 8 + 3 = 27) of the 8 x 8 picture shown at the
    // given second. The index is held to the last picture because the file may be a few pictures
    // short.
    const auto colour = [&](double seconds) { return &frames[std::min(frames.size() - 1, size_t(seconds * 25))][27 * 3]; };
    EXPECT_TRUE(Near(colour(0.2), 255, 0, 0, 40));
    EXPECT_TRUE(Near(colour(2.8), 0, 0, 255, 40));
    int previousBlue = -1;
    bool sawBlend = false;
    // Samples every 0.1 s strictly inside the fade, away from its edges at 1 s and 2 s.
    for (double t = 1.05; t < 1.95; t += 0.1) {
        const uint8_t* c = colour(t);
        // Blue may dip by up to 12 levels between samples, which covers compression noise but not
        // a blend running backwards.
        EXPECT_GE(c[2] + 12, previousBlue) << "blue share falls at " << t;
        previousBlue = c[2];
        // A hard cut would also satisfy the rising blue check. Only a picture with both colours
        // well above black proves a real blend.
        sawBlend = sawBlend || (c[0] > 60 && c[2] > 60);
    }
    EXPECT_TRUE(sawBlend) << "no picture mixes red and blue";

    // Sound: the low tone, then both, then the high tone, without a silent gap.
    const auto s = mivora::test::ffmpegSoundMono16(out);
    ASSERT_GT(s.size(), size_t(2.8 * 44100));
    // Sample positions at 44100 Hz: 4410 to 35280 is 0.1 s to 0.8 s, before the fade. A sine
    // crosses zero twice per period, so 440 Hz gives 880 crossings a second.
    EXPECT_NEAR(CrossingRate(s, 4410, 35280), 880, 60);
    // From 2.4 s to 2.8 s, after the fade, where 2000 Hz gives 4000 crossings a second.
    EXPECT_NEAR(CrossingRate(s, 2 * 44100 + 17640, 2 * 44100 + 35280), 4000, 200);
    // Windows of 0.1 s, starting at 0.05 s and laid end to end, must each be clearly audible. A
    // gap where the second input's sound is joined on would pull one of them down.
    for (size_t at = 2205; at + 4410 < size_t(2.8 * 44100); at += 4410) EXPECT_GT(Rms(s, at, at + 4410), 1000) << at;
    // In the fade's middle both tones sound: the crossing rate lies between theirs.
    const double mid = CrossingRate(s, size_t(1.4 * 44100), size_t(1.6 * 44100));
    EXPECT_GT(mid, 950);
    EXPECT_LT(mid, 3900);
}

INSTANTIATE_TEST_SUITE_P(CpuAndGpu, TranscodeCrossFade, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Cpu"; });

// A cross-fade cache that cannot be written whole: on a disk with room for a few of the fade's
// pictures (one comes out short), or in a read-only folder (it cannot be made). The job fails with
// 0x40003037 and never completes, an error line names the cache and the reason, and the job's
// write failure gives the reason, so that a short picture never shifts the blend.
class TranscodeCacheFailure : public ::testing::TestWithParam<mivora::test::OutputFailure> {};

TEST_P(TranscodeCacheFailure, FailsTheJobWithItsReason) {
    const auto failure = GetParam();
    const auto red = FlatClip("red", 2.0, 320, 240, 440);
    const auto blue = FlatClip("blue", 2.0, 320, 240, 2000);
    TempDir dir;
    // Both are declared before the job, so the disk or read-only folder is still in place when the
    // guard releases the job. Only the one the case needs is created.
    std::optional<mivora::test::SmallDisk> disk;
    std::optional<mivora::test::FailingOutput> readOnly;
    std::string cache;
    if (failure == mivora::test::OutputFailure::kDiskFull) {
        disk.emplace(dir / "disk", size_t(1) << 20);
        // Skips where the machine cannot provide such a disk, because the test would then prove
        // nothing.
        if (!disk->available()) GTEST_SKIP() << disk->why();
        ASSERT_TRUE(disk->fill());
        // In 4:2:0 a picture takes 320 x 240 x 1.5 = 115200 bytes. The 307200 bytes left hold two
        // whole pictures and part of a third, so the failure is a short write in the middle of the
        // fade.
        ASSERT_TRUE(disk->leave(300 << 10));  // two and a half pictures of 320 x 240
        cache = (disk->folder() / "cache").string();
    } else {
        readOnly.emplace(dir.path(), failure, "cache");
        if (!readOnly->available()) GTEST_SKIP() << readOnly->why();
        cache = readOnly->path().string();
    }
    // The output stays off the small disk, so that the cache is what runs out of room and not the
    // file being written.
    const auto out = dir / "out.mp4";
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, red.c_str(), 0, 0, 1000000, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, blue.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
    // Capturing begins after the output was set, so the count below covers what the run itself
    // logs.
    mivora_test::LogCapture log;
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    const std::string reason = mivora::test::OutputFailureReason(failure);
    EXPECT_EQ(ev.values('e'), std::vector<int>{int(WkErrorCode::kRecordVideoWriteFailed)});
    EXPECT_EQ(ev.count('c'), 0);
    // One line, however many pictures of the fade could not be stored. A repeated message per
    // picture would fail here.
    EXPECT_EQ(log.count(kWkLogError, cache + ": " + reason), 1u) << log.text();
    EXPECT_EQ(transcodeWriteFailure(job.handle), reason);
}

INSTANTIATE_TEST_SUITE_P(Failures, TranscodeCacheFailure,
                         ::testing::Values(mivora::test::OutputFailure::kDiskFull, mivora::test::OutputFailure::kReadOnly),
                         [](const ::testing::TestParamInfo<mivora::test::OutputFailure>& i) {
                             return std::string(mivora::test::OutputFailureName(i.param));
                         });

// ---------------------------------------------------------------------------------------------
// Crop rectangles

struct CropCase {
    const char* name;
    int rotation;           // display rotation of the input, clockwise
    int x, y, w, h;         // on the displayed picture
    bool gpu = false;
};

class TranscodeCrop : public ::testing::TestWithParam<CropCase> {};

// The rectangle is chosen to cover blue only, and the output has exactly its size, so nothing is
// scaled. Green in the result means the rectangle was taken from the wrong place, red that it
// missed part of the picture.
TEST_P(TranscodeCrop, TheRectangleOfTheDisplayedPictureIsWhatComesOut) {
    const CropCase c = GetParam();
    // Stored picture: green with a blue top-right quadrant.
    mivora::test::MediaRecipe r;
    r.seconds = 0.6;
    r.width = 320;
    r.height = 240;
    r.fps = 25;
    r.rotation = c.rotation;
    // The blue box covers columns 160 to 319 and rows 0 to 119 of the stored picture.
    r.extraArgs = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=green:t=fill,drawbox=x=160:y=0:w=160:h=120:color=blue:t=fill"};
    const auto clip = mivora::test::makeMedia(r);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 1, c.x, c.y, c.w, c.h), 0);
    transcodeSetFillColor(job.handle, kRed);
    transcodeSetUseHardware(job.handle, c.gpu);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 0, c.w, c.h, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    ASSERT_EQ(ev.count('c'), 1);
    const auto frames = DecodeFrames(out, c.w, c.h);
    ASSERT_FALSE(frames.empty());
    const auto& px = frames[frames.size() / 2];
    // Samples a grid of every eighth pixel and leaves out a border of four, where compression may
    // bleed colours in from outside the block.
    for (int y = 4; y < c.h - 4; y += 8)
        for (int x = 4; x < c.w - 4; x += 8)
            ASSERT_TRUE(Near(&px[(size_t(y) * c.w + x) * 3], 0, 0, 255, 24)) << x << "," << y;
}

// A clockwise quarter turn makes the displayed picture 240 x 320 and moves the stored pixel (x, y)
// to (239 - y, x). Columns 160-319 and rows 0-119 thus become columns 120-239 and rows 160-319,
// the rectangle 120, 160, 120, 160 of the rotated rows.
INSTANTIATE_TEST_SUITE_P(
    Rects, TranscodeCrop,
    ::testing::Values(CropCase{"Unrotated", 0, 160, 0, 160, 120}, CropCase{"UnrotatedInner", 0, 200, 20, 80, 60},
                      // Turned 90 degrees clockwise for display, the stored top-right quadrant is
                      // the displayed bottom-right one.
                      CropCase{"Rotated90", 90, 120, 160, 120, 160},
                      CropCase{"GpuInner", 0, 200, 20, 80, 60, true},
                      CropCase{"GpuRotated90", 90, 120, 160, 120, 160, true}),
    [](const ::testing::TestParamInfo<CropCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The GPU road draws what the software road draws, with or without a render function

struct GpuCase {
    const char* name;
    bool renderFunction;  // false: the job makes its own context
    int mode, x, y, w, h;  // the crop (mode 1) on the 320 x 240 input
    int outW, outH;
    // In decibels, higher meaning closer. 60 allows a mean squared error of about 0.065, which is
    // nearly every sample equal; 34 allows about 26, or roughly five levels per sample.
    double minPsnr;  // per plane, GPU road against software road
};

/// PSNR of two equal-sized planes of 8-bit samples (99 when they are equal).
double PlanePsnr(const std::string& a, const std::string& b, size_t offset, size_t size) {
    double sum = 0;
    for (size_t i = offset; i < offset + size; ++i) {
        // The cast through uint8_t matters: char may be signed, and a sample of 200 would then
        // read as -56.
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // Equal planes would divide by zero, so they get a fixed high value. As a scale, planes that
    // differ by 1 in every sample come out at about 48.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(size) / sum);
}

class TranscodeGpuRoad : public ::testing::TestWithParam<GpuCase> {};

TEST_P(TranscodeGpuRoad, DrawsThePicturesOfTheSoftwareRoad) {
    const GpuCase c = GetParam();
    mivora::test::MediaRecipe r;  // testsrc2: fine detail, colour bars and gradients
    r.seconds = 1.0;
    r.fps = 25;
    r.audio = mivora::test::AudioCodec::None;
    const auto clip = mivora::test::makeMedia(r);
    TempDir dir;
    // Runs one whole job and returns its file. The events and the guard live inside, so the first
    // job is released before the second begins. Everything but the road and the render function is
    // the same for both, so a difference in the files comes from the drawing.
    const auto run = [&](bool gpu) {
        const auto out = dir / (gpu ? "gpu.mp4" : "cpu.mp4");
        JobEvents ev;
        // Only the GPU run may go without a render function; the software run always gets the
        // usual job.
        JobGuard job{gpu && !c.renderFunction
                         ? transcodeCreate(OnError, OnComplete, OnProgress, OnElement, nullptr, &ev)
                         : CreateJob(ev)};
        transcodeSetParam(job.handle, 8, 25);
        transcodeSetParam(job.handle, 7, 8000000);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a lambda that returns the path.
        EXPECT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, c.mode, c.x, c.y, c.w, c.h), 0);
        transcodeSetUseHardware(job.handle, gpu);
        transcodeSetFillColor(job.handle, kRed);
        EXPECT_EQ(transcodeSetOutput(job.handle, 1, 0, c.outW, c.outH, out.c_str(), (dir / "cache").c_str()), 0);
        EXPECT_EQ(transcodeStart(job.handle), 0);
        EXPECT_TRUE(ev.waitEnd());
        EXPECT_EQ(ev.count('e'), 0);
        EXPECT_EQ(ev.count('c'), 1);
        return out;
    };
    const auto cpu = run(false), gpu = run(true);
    // In yuv420p each chroma plane has half the width and half the height. For 320 x 240 that is
    // 76800 bytes of Y followed by 19200 each of U and V.
    const size_t luma = size_t(c.outW) * size_t(c.outH), chroma = luma / 4;
    // The first, middle and last of the 25 pictures that 1 s at 25 a second gives.
    for (int index : {0, 12, 24}) {
        const std::string a = mivora::test::ffmpegPicture(cpu, index, "yuv420p");
        const std::string b = mivora::test::ffmpegPicture(gpu, index, "yuv420p");
        ASSERT_EQ(a.size(), luma + 2 * chroma) << index;
        ASSERT_EQ(b.size(), a.size()) << index;
        EXPECT_GE(PlanePsnr(a, b, 0, luma), c.minPsnr) << "Y of picture " << index;
        EXPECT_GE(PlanePsnr(a, b, luma, chroma), c.minPsnr) << "U of picture " << index;
        EXPECT_GE(PlanePsnr(a, b, luma + chroma, chroma), c.minPsnr) << "V of picture " << index;
    }
}

// Placed 1:1 the planes come back sample for sample (the two files hold the same pictures); a
// picture scaled into a band differs only by the filters' kernels.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeGpuRoad,
    ::testing::Values(GpuCase{"WholeWithoutRenderFunction", false, 0, 0, 0, 0, 0, 320, 240, 60},
                      GpuCase{"CropWithoutRenderFunction", false, 1, 80, 60, 160, 120, 160, 120, 60},
                      GpuCase{"CropWithRenderFunction", true, 1, 80, 60, 160, 120, 160, 120, 60},
                      GpuCase{"ScaledOntoABandWithoutRenderFunction", false, 0, 0, 0, 0, 0, 180, 320, 34}),
    [](const ::testing::TestParamInfo<GpuCase>& i) { return std::string(i.param.name); });

// Run by GpuRoadWithoutAnyContextIsRefusedAtSetUp in a process where EGL finds no driver: says
// what transcodeSetOutput answered and whether the job's files were left alone.
TEST(TranscodeGpuRoadChild, DISABLED_SetsUpWithoutEgl) {
    // The parent test passes its temporary folder here. The DISABLED_ prefix keeps this test out
    // of a normal run, where the variable is not set.
    const char* dir = std::getenv("MIVORA_TRANSCODE_GPU_CHILD");
    ASSERT_NE(dir, nullptr);
    const auto clip = FlatClip("green", 0.5, 160, 120, 440);
    const std::string out = std::string(dir) + "/out.mp4", cache = std::string(dir) + "/cache";
    JobEvents ev;
    // Without a render function the job has to make its own context, which is the step that must
    // fail here.
    JobGuard job{transcodeCreate(OnError, OnComplete, OnProgress, OnElement, nullptr, &ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    transcodeSetUseHardware(job.handle, true);
    mivora_test::LogCapture log;
    const int rv = transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str());
    char line[96];
    // The parent compares this line as a whole, so its wording and the expected text there must
    // change together.
    std::snprintf(line, sizeof line, "0x%x %s, %zu error line saying why", static_cast<unsigned>(rv),
                  std::filesystem::exists(out) ? "written" : "nothing",
                  log.count(kWkLogError, "the GPU road cannot make an OpenGL ES context"));
    mivora::test::childLine(line);
}

TEST(TranscodeGpuRoad, WithoutAnyContextIsRefusedAtSetUp) {
    TempDir dir;
    // A separate process is needed because the choice of EGL driver is made through the
    // environment, and changing it here could affect the other GPU tests of this process.
    mivora::test::SelfChild child;
    mivora::test::SelfChildOptions o;
    o.test = "TranscodeGpuRoadChild.DISABLED_SetsUpWithoutEgl";
    // libglvnd then finds no EGL driver: no context can be made in the child.
    o.set = {"MIVORA_TRANSCODE_GPU_CHILD=" + dir.path().string(), "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"};
    o.output = dir / "child.log";
    ASSERT_TRUE(child.start(o)) << child.why();
    // Reads as three findings: set output itself refuses, no output file appears, and the log
    // names the cause once. A caller therefore learns of the missing GPU before starting the job.
    EXPECT_EQ(child.nextLine(), "0x40003037 nothing, 1 error line saying why") << child.output();
    child.wait();
}

// ---------------------------------------------------------------------------------------------
// Audio only, errors, cancel, release, two jobs

TEST(TranscodeJob, AnOddSizedPictureIsTakenWhole) {
    // Decoded 4:2:0 pictures lose the odd last column and row; the whole-frame crop follows.
    mivora::test::MediaRecipe r;
    r.seconds = 0.6;
    r.video = mivora::test::VideoCodec::MPEG4;
    r.width = 321;
    r.height = 241;
    r.fps = 25;
    r.extraArgs = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=green:t=fill"};
    const auto clip = mivora::test::makeMedia(r);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('e'), 0);
    ASSERT_EQ(ev.count('c'), 1);
    // The 4:3 picture of 320 x 240 fits 160 x 120 exactly, so no fill band is expected and green
    // must reach all sides.
    const auto frames = DecodeFrames(out, 160, 120);
    ASSERT_GE(frames.size(), 10u);
    const auto& px = frames[frames.size() / 2];
    for (int y = 4; y < 116; y += 8)
        for (int x = 4; x < 156; x += 8) ASSERT_TRUE(Near(&px[(size_t(y) * 160 + x) * 3], 0, 128, 0, 24)) << x << "," << y;
}

TEST(TranscodeJob, AudioOnlyNeedsNoSize) {
    const auto clip = FlatClip("green", 1.0, 160, 120, 440);
    TempDir dir;
    const auto out = dir / "out.m4a";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    // The cut from 0.2 s to 0.8 s also applies without video and leaves 0.6 s of sound.
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 200000, 800000, 0, 0, 0, 0, 0, 0), 0);
    // Width and height of 0 are accepted because no video is asked for. With video, a width of 0
    // is refused, as the NoSize case shows.
    ASSERT_EQ(transcodeSetOutput(job.handle, 0, 1, 0, 0, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('c'), 1);
    const auto p = mivora::test::probe(out);
    EXPECT_EQ(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    ASSERT_TRUE(p.audio()->duration);
    EXPECT_NEAR(*p.audio()->duration, 0.6, 0.1);
    const auto s = mivora::test::ffmpegSoundMono16(out);
    // 0.05 s to 0.5 s of the output, clear of both ends, still holds the 440 Hz tone of the clip.
    EXPECT_NEAR(CrossingRate(s, 2205, 22050), 880, 60);
}

TEST(TranscodeJob, ASoundTrackThatNeverDecodesLeavesEveryPicture) {
    // Every sound packet of the input is damaged: no sound ever reaches the encoder, for longer
    // than the muxer holds pictures back waiting for it. The pictures still make the file.
    mivora::test::MediaRecipe r;
    r.seconds = 8.0;
    r.width = 160;
    r.height = 120;
    r.fps = 25;
    r.extraArgs = {"-bsf:a", "noise=amount=1"};  // every byte of every sound packet replaced
    const auto clip = mivora::test::makeMedia(r);
    // Checks the fixture first: ffmpeg must get no samples at all from it. If some sound still
    // decoded, the test below would pass without meeting the case it is for.
    ASSERT_TRUE(mivora::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", clip.string(), "-vn", "-f", "s16le", "-"})
                    .out.empty())
        << "the fixture's sound must not decode";
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('e'), 0);
    EXPECT_EQ(ev.count('c'), 1);
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(out), "");
    mivora::test::ProbeOptions options;
    // Counts the pictures by decoding them, so a frame number that only stands in the header does
    // not satisfy the check.
    options.countFrames = true;
    const auto p = mivora::test::probe(out, options);
    ASSERT_NE(p.video(), nullptr);
    // 8 s at 25 pictures a second are 200. A muxer that gave up on the pictures it held back would
    // fall far short.
    EXPECT_NEAR(p.video()->nbReadFrames, 200, 2);
    ASSERT_TRUE(p.format.duration.has_value());
    EXPECT_NEAR(*p.format.duration, 8.0, 0.15);
    // No sound came out of the input; the decoder's closing padding may still make a buffer of
    // silence, which is all a sound track may hold.
    if (p.audio()) {
        for (const int16_t sample : mivora::test::ffmpegSoundMono16(out)) ASSERT_EQ(sample, 0);
    }
}

TEST(TranscodeJob, AFilterErrorEndsInErrorNeverComplete) {
    const auto clip = FlatClip("green", 4.0, 320, 240, 440);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    // Waits until the job is well under way, so the error meets running decoders and a file that
    // already has content, with enough of the 4 s clip left that the job has not ended.
    ASSERT_TRUE(ev.waitProgress(50));
    // What a failing conversion on the worker reports.
    reinterpret_cast<Wk::Transcode*>(job.handle)->groupDecoder().filterCallback().filterError(-3);
    ASSERT_TRUE(ev.waitEnd());
    // The number given to the filter's error callback reaches the caller unchanged, and once.
    EXPECT_EQ(ev.values('e'), std::vector<int>{-3});
    EXPECT_EQ(ev.count('c'), 0);
    // The recorder has closed what it wrote.
    EXPECT_NO_THROW(mivora::test::probe(out));
}

TEST(TranscodeJob, CancelMidwayEndsInOneCompleteAfterTheFileIsClosed) {
    const auto clip = FlatClip("green", 8.0, 640, 360, 440);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "gpu" : "cpu");
        JobEvents ev;
        // Held without a guard, because the release is itself a step of the test: the events are
        // compared before and after it.
        const int64_t handle = CreateJob(ev);
        ASSERT_EQ(transcodeAddInput(handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
        transcodeSetUseHardware(handle, gpu);
        ASSERT_EQ(transcodeSetOutput(handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
        ASSERT_EQ(transcodeStart(handle), 0);
        ASSERT_TRUE(ev.waitProgress(50));
        transcodeCancel(handle);
        ASSERT_TRUE(ev.waitEnd());
        // A cancel after the end must be harmless, and the events counted next include anything it
        // might add.
        transcodeCancel(handle);
        const auto events = ev.snapshot();
        EXPECT_EQ(ev.count('c'), 1);
        EXPECT_EQ(ev.count('e'), 0);
        EXPECT_EQ(events.back().kind, 'c') << "nothing after the complete";
        // Shows that the cancel really cut the job short and did not arrive after all the work was
        // done.
        EXPECT_LT(ev.values('p').back(), 100);
        // The file was closed before the complete: it reads as a shorter video.
        const auto p = mivora::test::probe(out);
        ASSERT_NE(p.video(), nullptr);
        ASSERT_TRUE(p.format.duration);
        EXPECT_LT(*p.format.duration, 7.5);
        transcodeRelease(handle);
        // The release of a finished job reports nothing more.
        EXPECT_EQ(ev.snapshot().size(), events.size());
    }
}

TEST(TranscodeJob, CancelRightAfterStartAndWhileTheDecoderWaitsOnAFullQueue) {
    const auto clip = FlatClip("green", 8.0, 640, 360, 440);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "full queue" : "at once");
        JobEvents ev;
        // Blocked: the GPU worker waits in the render function until the cancel has begun, so the
        // decoder fills the filter's input queue and waits for room.
        ev.renderGateClosed = blocked;
        JobGuard job{CreateJob(ev)};
        ASSERT_EQ(transcodeAddInput(job.handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
        // The gate sits in the render function, which belongs to the GPU road, so only the blocked
        // round uses that road.
        transcodeSetUseHardware(job.handle, blocked);
        ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
        ASSERT_EQ(transcodeStart(job.handle), 0);
        if (blocked) {
            // Looks into the running job to learn when the queue is full. No event reports this,
            // and a fixed sleep would make the test depend on the speed of the machine.
            auto& filter = reinterpret_cast<Wk::Transcode*>(job.handle)->groupDecoder().videoFilter();
            // Turns a queue that never fills into a failed test instead of an endless loop.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (filter.freeCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_EQ(filter.freeCount(), 0u) << "the input queue never filled";
            // The gate is opened from a second thread because the cancel may itself wait for a
            // worker that stands at the gate. Opening it only after the cancel returned could then
            // hang both.
            std::thread opener([&] { OpenRenderGate(ev); });
            transcodeCancel(job.handle);
            // The thread uses ev and has to finish before this round's ev goes out of scope.
            opener.join();
        } else {
            transcodeCancel(job.handle);
        }
        ASSERT_TRUE(ev.waitEnd());
        EXPECT_EQ(ev.count('c'), 1);
        EXPECT_EQ(ev.count('e'), 0);
        EXPECT_EQ(ev.snapshot().back().kind, 'c') << "nothing after the complete";
    }
}

TEST(TranscodeJob, ReleaseWithoutCancelEndsEverythingSilently) {
    const auto clip = FlatClip("green", 8.0, 640, 360, 440);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    // Released at once, after some progress, and right after a cancel: the context dies with the
    // release, so a later event would touch freed memory.
    for (int when : {0, 1, 2}) {
        // On the heap so that it can be destroyed at a chosen point, right after the release,
        // while the test goes on.
        auto ev = std::make_unique<JobEvents>();
        const int64_t handle = CreateJob(*ev);
        ASSERT_EQ(transcodeAddInput(handle, clip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
        ASSERT_EQ(transcodeSetOutput(handle, 1, 1, 320, 240, out.c_str(), cache.c_str()), 0);
        ASSERT_EQ(transcodeStart(handle), 0);
        if (when >= 1) {
            ASSERT_TRUE(ev->waitProgress(5));
        }
        if (when == 2) transcodeCancel(handle);
        transcodeRelease(handle);
        // Completes are not counted, because a cancelled job reports one. An error, however, would
        // mean that the teardown was mistaken for a failure.
        EXPECT_EQ(ev->count('e'), 0) << when;
        ev.reset();
    }
}

TEST(TranscodeJob, TwoJobsAtOnceReportToTheirOwnContexts) {
    // Different lengths and colours, so that results landing in the wrong job's file would show in
    // the durations at the end.
    const auto shortClip = FlatClip("red", 1.0, 320, 240, 440);
    const auto longClip = FlatClip("blue", 2.0, 320, 240, 440);
    TempDir dir;
    JobEvents a, b;
    JobGuard jobA{CreateJob(a)};
    JobGuard jobB{CreateJob(b)};
    const std::string outA = (dir / "a.mp4").string(), outB = (dir / "b.mp4").string();
    ASSERT_EQ(transcodeAddInput(jobA.handle, shortClip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(jobB.handle, longClip.c_str(), 0, 0, 0, 0, 0, 0, 0, 0), 0);
    // Each job gets its own cache path, so the two running at once do not write to the same one.
    ASSERT_EQ(transcodeSetOutput(jobA.handle, 1, 1, 160, 120, outA.c_str(), (dir / "ca").c_str()), 0);
    ASSERT_EQ(transcodeSetOutput(jobB.handle, 1, 1, 160, 120, outB.c_str(), (dir / "cb").c_str()), 0);
    ASSERT_EQ(transcodeStart(jobA.handle), 0);
    ASSERT_EQ(transcodeStart(jobB.handle), 0);
    ASSERT_TRUE(a.waitEnd());
    ASSERT_TRUE(b.waitEnd());
    EXPECT_EQ(a.count('c'), 1);
    EXPECT_EQ(b.count('c'), 1);
    EXPECT_EQ(a.count('e') + b.count('e'), 0);
    // Each context saw one rising progress sequence: two jobs' reports mixed would fall back.
    for (JobEvents* ev : {&a, &b}) {
        const auto p = ev->values('p');
        ASSERT_FALSE(p.empty());
        for (size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
    }
    EXPECT_NEAR(*mivora::test::probe(outA).format.duration, 1.0, 0.1);
    EXPECT_NEAR(*mivora::test::probe(outB).format.duration, 2.0, 0.1);
}

}  // namespace
