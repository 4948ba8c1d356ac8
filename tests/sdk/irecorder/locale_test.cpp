// The recording road keeps sound with pictures at another rate, in the C locale and again in a
// child process under a locale with a decimal comma (where the sound's tempo once went unset:
// FFmpeg refused "atempo=1,500000" and the microphone kept its own speed under sped-up pictures).
#include "RecorderRig.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "support/FfmpegDecode.h"
#include "support/LocaleChild.h"
#include "support/Process.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {
namespace locale_tests {

/// A grey picture that flashes white for the first 0.1 s of every second of camera time.
class Flashes : public cap::PictureSource {
public:
    void draw(int64_t, int64_t elapsedNs, int width, int height, uint8_t* rgba) override {
        const uint8_t v = elapsedNs % kSecond < kSecond / 10 ? 255 : 32;
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
            rgba[4 * i + 3] = 255;
        }
    }
};

/// Silence with a 1 kHz beep over the first 60 ms of every second.
class Beeps : public cap::SoundSource {
public:
    void fill(int64_t first, int16_t* out, int count) override {
        for (int i = 0; i < count; ++i) {
            const int64_t at = (first + i) % cap::kSoundSampleRate;
            out[i] = at < cap::kSoundSampleRate * 6 / 100
                         ? int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(at) / cap::kSoundSampleRate)))
                         : int16_t(0);
        }
    }
};

/// Seconds at which each flash begins in a file's pictures (ffmpeg's decoding, ffprobe's times).
std::vector<double> FlashStarts(const fs::path& file) {
    const auto lumas = mivora::test::runChecked({"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough",
                                                 "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const auto times = mivora::test::runChecked({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "frame=pts_time", "-of", "csv=p=0", file.string()});
    std::vector<double> t;
    std::istringstream lines(times.out);
    for (std::string line; std::getline(lines, line);) {
        double v = 0;  // read as written, with a point, whatever this process's locale
        if (std::from_chars(line.data(), line.data() + line.size(), v).ec == std::errc()) t.push_back(v);
    }
    EXPECT_EQ(t.size(), lumas.out.size());
    std::vector<double> starts;
    for (size_t i = 0; i < std::min(t.size(), lumas.out.size()); ++i) {
        const bool lit = uint8_t(lumas.out[i]) > 128;
        const bool wasLit = i > 0 && uint8_t(lumas.out[i - 1]) > 128;
        if (lit && !wasLit) starts.push_back(t[i]);
    }
    return starts;
}

/// Seconds at which each beep begins in a file's sound: 2 ms windows loud after 100 ms of quiet.
std::vector<double> BeepStarts(const fs::path& file) {
    const auto pcm = mivora::test::ffmpegSoundMono16(file);
    constexpr size_t kWindow = 88;
    std::vector<double> starts;
    size_t quietSince = 0;
    for (size_t at = 0; at + kWindow <= pcm.size(); at += kWindow) {
        int peak = 0;
        for (size_t i = at; i < at + kWindow; ++i) peak = std::max(peak, std::abs(int(pcm[i])));
        if (peak < 1500) continue;
        if (at - quietSince >= 4410) starts.push_back(double(at) / 44100);
        quietSince = at + kWindow;
    }
    return starts;
}

class FlashBeepTest : public RecorderTest {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.picture = std::make_shared<Flashes>();
        s.sound = std::make_shared<Beeps>();
        return s;
    }
};

// 3.5 s of camera time at rate 1.5: the file's flashes and beeps come every 2/3 s, together,
// and nothing is reported wrong. Under the comma locale the beeps kept a second apart.
TEST_F(FlashBeepTest, AtRateOneAndAHalfTheSoundKeepsWithThePictures) {
    ASSERT_TRUE(make());
    recorder_->setTaskPath(task());
    recorder_->setRate(1.5);
    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(3.5));
    EXPECT_EQ(delegate_->count("error"), 0u);
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 1u);
    const auto flashes = FlashStarts(clips[0]);
    const auto beeps = BeepStarts(clips[0]);
    // Flashes at camera seconds 1, 2 and 3: 0.2 s and a frame or two of preview before the segment.
    ASSERT_EQ(flashes.size(), 3u);
    ASSERT_EQ(beeps.size(), flashes.size()) << "beeps at " << testing::PrintToString(beeps);
    for (size_t i = 0; i < flashes.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_NEAR(flashes[i] - flashes[i - 1], 1 / 1.5, 0.03);
            EXPECT_NEAR(beeps[i] - beeps[i - 1], 1 / 1.5, 0.03);
        }
        EXPECT_NEAR(beeps[i], flashes[i], 0.1);
    }
}

// The road again, with the project it writes, in a process whose C library formats numbers with
// a decimal comma.
TEST(CommaLocale, RecordingAtRateOneAndAHalf) {
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale,
                                             "FlashBeepTest.AtRateOneAndAHalfTheSoundKeepsWithThePictures", 1);
}

}  // namespace locale_tests
}  // namespace
