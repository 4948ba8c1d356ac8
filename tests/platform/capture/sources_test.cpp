// What the capture shows and plays from files: a looped media file, a PNG, and the set-up errors.
#include <cmath>
#include <filesystem>
#include <set>

#include "CameraHarness.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;

/// 2 s, 160 x 120 at 30 fps: red for the first second, blue from 1 s; an 880 Hz tone (cached).
fs::path redThenBlueFile() {
    const fs::path path = mivora::test::fixtureCacheDir() / "capture-red-blue-880.mp4";
    if (fs::exists(path)) return path;
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid()) + ".mp4";
    mivora::test::runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y",
                              "-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=1",
                              "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=30:d=1",
                              "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=2",
                              "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                              "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0",
                              "-c:a", "aac", "-ac", "1", tmp.string()});
    fs::rename(tmp, path);
    return path;
}

/// 2 s, 160 x 120 at 20 fps, frame n a flat grey of luma 16 + 4n; H.264 as ffmpeg makes it by
/// default (B-frames, so the first decode time is below zero) with a key frame every half second
/// (cached).
fs::path greyRampWithBFrames() {
    const fs::path path = mivora::test::fixtureCacheDir() / "capture-grey-ramp-bframes-q10.mp4";
    if (fs::exists(path)) return path;
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid()) + ".mp4";
    mivora::test::runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=black:s=160x120:r=20:d=2,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128",
                              "-c:v", "libx264", "-qp", "10", "-bf", "2", "-g", "10", "-keyint_min", "10",
                              "-sc_threshold", "0", "-pix_fmt", "yuv420p", tmp.string()});
    fs::rename(tmp, path);
    return path;
}

/// 64 x 32 RGB PNG: red in the top-right quarter, blue elsewhere (cached).
fs::path quarterPng() {
    const fs::path path = mivora::test::fixtureCacheDir() / "capture-quarter-red.png";
    if (fs::exists(path)) return path;
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid()) + ".png";
    mivora::test::runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=red:s=32x16,pad=w=64:h=32:x=32:y=0:color=blue", "-frames:v", "1",
                              "-pix_fmt", "rgb24", tmp.string()});
    fs::rename(tmp, path);
    return path;
}

class SourcesTest : public CameraTest {
protected:
    void TearDown() override {
        CameraTest::TearDown();
        MivoraCaptureSource::usePattern();
        MivoraCaptureSource::useTone();
    }
};

TEST_F(SourcesTest, MediaFileGivesItsPicturesByStampAndItsSound) {
    const fs::path file = redThenBlueFile();
    ASSERT_EQ(MivoraCaptureSource::usePictureFile(file.string()), kMivoraCaptureSourceOk);
    ASSERT_EQ(MivoraCaptureSource::useSoundFile(file.string()), kMivoraCaptureSourceOk);
    auto camera = makeCamera();
    camera->setType(2);
    const int64_t start = now();
    camera->startPreview();
    step(kSecond * 3 / 2);
    auto video = delegate_->videoCalls();
    ASSERT_GE(video.size(), 40u);
    for (const VideoCall& v : video) {
        const bool blue = v.pts >= start + kSecond;
        SCOPED_TRACE(v.pts - start);
        for (const Read& r : v.quadrant) {
            EXPECT_NEAR(r.r, blue ? 0 : 255, 24);
            EXPECT_NEAR(r.b, blue ? 255 : 0, 24);
            EXPECT_NEAR(r.g, 0, 24);
        }
    }
    std::vector<int16_t> samples;
    for (const auto& a : delegate_->audioCalls()) {
        // Leave out the encoder's priming at the very start.
        if (a.pts >= start + kSecond / 10) samples.insert(samples.end(), a.samples.begin(), a.samples.end());
    }
    ASSERT_GT(samples.size(), 44100u);
    EXPECT_NEAR(risingZeroCrossings(samples) / (double(samples.size()) / 44100), 880.0, 6.0);
}

// A 2 s file with B-frames and a key frame every half second, over 6 s of camera time: every
// picture is the file's frame for its time within the pass (each frame's grey tells which it is),
// through all three passes. (Seeking back to the smallest stamp once landed on the last key frame:
// the picture froze there for most of every later pass.)
TEST_F(SourcesTest, MediaFileLoopsItsPicturesPassAfterPass) {
    ASSERT_EQ(MivoraCaptureSource::usePictureFile(greyRampWithBFrames().string()), kMivoraCaptureSourceOk);
    auto camera = makeCamera();
    camera->setSessionPreset(cap::kPreset352x288);
    camera->setType(1);  // video range: the file's luma comes through as it is
    const int64_t start = now();
    camera->startPreview();
    step(6 * kSecond);
    const auto video = delegate_->videoCalls();
    ASSERT_GE(video.size(), 170u);
    constexpr int kFps = 20, frames = 2 * kFps;
    std::vector<std::set<int>> seen(3);
    for (const VideoCall& v : video) {
        const int64_t elapsed = v.pts - start;
        const int64_t pass = elapsed / (2 * kSecond);
        const int expected = int((elapsed % (2 * kSecond)) * kFps / kSecond);
        const int shown = int(std::lround((v.quadrant[0].y - 16) / 4.0));
        SCOPED_TRACE(testing::Message() << "at " << elapsed / 1e9 << " s");
        // A step either way at a frame's edge: the picture's stamp and the grey's rounding.
        const int off = (shown - expected + frames) % frames;
        EXPECT_TRUE(off <= 1 || off == frames - 1) << "frame " << shown << " shown, " << expected << " due";
        for (int q = 1; q < 4; ++q) EXPECT_NEAR(v.quadrant[q].y, v.quadrant[0].y, 2);
        if (pass < 3) seen[size_t(pass)].insert(shown);
    }
    for (const auto& pass : seen) EXPECT_GE(pass.size(), size_t(frames - 2));
}

// The sound of that file loops with its pictures: every 2 s to the sample, although its AAC
// track decodes to whole frames of 1024 samples beyond the file's end.
TEST_F(SourcesTest, MediaFileSoundLoopsOverTheFilesDuration) {
    std::shared_ptr<cap::SoundSource> sound;
    ASSERT_EQ(cap::openSoundFile(redThenBlueFile().string(), &sound), cap::kSourceOk);
    ASSERT_NE(sound, nullptr);
    constexpr int64_t kPass = 2 * cap::kSoundSampleRate;
    std::vector<int16_t> first(4096), later(4096);
    for (int64_t pass : {1, 7}) {
        sound->fill(0, first.data(), int(first.size()));
        sound->fill(pass * kPass, later.data(), int(later.size()));
        EXPECT_EQ(first, later) << "pass " << pass;
    }
    // And the end of a pass is the end of the file's tone, not silence or the next pass early.
    sound->fill(kPass - 4096, later.data(), int(later.size()));
    EXPECT_NEAR(risingZeroCrossings(later) * double(cap::kSoundSampleRate) / later.size(), 880.0, 30.0);
}

TEST_F(SourcesTest, PngIsShownWholeAtEverySize) {
    ASSERT_EQ(MivoraCaptureSource::usePictureFile(quarterPng().string()), kMivoraCaptureSourceOk);
    auto camera = makeCamera();
    camera->setType(2);
    camera->startPreview();
    step(kSecond / 5);
    camera->switchCameraPosition();  // 480 x 640 now
    step(kSecond / 5);
    auto video = delegate_->videoCalls();
    ASSERT_GE(video.size(), 8u);
    EXPECT_EQ(video.front().width, 720);
    EXPECT_EQ(video.back().width, 480);
    for (const VideoCall& v : video) {
        EXPECT_EQ(v.barSlot, -1);
        for (int q = 0; q < 4; ++q) {
            const bool red = q == 1;
            // ffmpeg's colour source goes through YUV: its pure colours come out a step or two off.
            EXPECT_NEAR(v.quadrant[q].r, red ? 255 : 0, 4) << q;
            EXPECT_NEAR(v.quadrant[q].g, 0, 4);
            EXPECT_NEAR(v.quadrant[q].b, red ? 0 : 255, 4) << q;
        }
    }
}

TEST_F(SourcesTest, FilesThatCannotServeFailAtSetUpAndKeepTheLastChoice) {
    mivora::test::TempDir dir;
    mivora::test::writeEmptyFile(dir / "empty.mp4");
    mivora::test::MediaRecipe audioOnly;
    audioOnly.video = mivora::test::VideoCodec::None;
    audioOnly.container = mivora::test::Container::M4A;
    const fs::path soundOnly = mivora::test::makeMedia(audioOnly);
    struct Case {
        fs::path path;
        int32_t picture, sound;
    };
    const Case cases[] = {
        {dir / "missing.png", kMivoraCaptureSourceFileMissing, kMivoraCaptureSourceFileMissing},
        {dir / "empty.mp4", kMivoraCaptureSourceFileUnreadable, kMivoraCaptureSourceFileUnreadable},
        {dir.path(), kMivoraCaptureSourceFileMissing, kMivoraCaptureSourceFileMissing},
        {soundOnly, kMivoraCaptureSourceNoVideo, kMivoraCaptureSourceOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(MivoraCaptureSource::usePictureFile(c.path.string()), c.picture);
        if (c.sound != kMivoraCaptureSourceOk) {
            EXPECT_EQ(MivoraCaptureSource::useSoundFile(c.path.string()), c.sound);
        }
    }
    // Nothing fell back: the pattern (with its bar) and the tone are still what is captured.
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    auto video = delegate_->videoCalls();
    ASSERT_FALSE(video.empty());
    EXPECT_GE(video.back().barSlot, 0);
    EXPECT_FALSE(delegate_->audioCalls().empty());
}

TEST_F(SourcesTest, FileWithoutSoundGivesNoMicrophoneBuffers) {
    mivora::test::MediaRecipe silent;
    silent.audio = mivora::test::AudioCodec::None;
    ASSERT_EQ(MivoraCaptureSource::useSoundFile(mivora::test::makeMedia(silent).string()), kMivoraCaptureSourceOk);
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 5);
    EXPECT_FALSE(delegate_->videoCalls().empty());
    EXPECT_TRUE(delegate_->audioCalls().empty());
}

TEST_F(SourcesTest, SilenceIsZeroes) {
    MivoraCaptureSource::useSilence();
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    auto audio = delegate_->audioCalls();
    ASSERT_FALSE(audio.empty());
    for (const auto& a : audio)
        for (int16_t s : a.samples) ASSERT_EQ(s, 0);
}

}  // namespace
}  // namespace capture_test
