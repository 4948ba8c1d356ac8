// Recordings made through the recorder entry functions, read by other tools: the display rotation
// as ffprobe and ffmpeg's autorotation see it and as the kit reads it back, and the picture at the
// default bit rate.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "decoder/Decoder.h"
#include "muxer/Demuxer.h"
#include "muxer/MediaInfoTable.h"
#include "native/decoder/Collector.h"
#include "panel/RecorderInterface.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/RecorderAppend.h"
#include "support/RecorderWaiter.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

using Done = RecorderWaiter;

/// BGRA: a left-to-right ramp with a bright square in one corner (so every turn looks different)
/// and, with `detail`, a fine checker moving a few pixels per picture.
std::vector<uint8_t> Picture(int w, int h, int index, bool detail) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = 16 + 200 * x / w;
            if (x < w / 4 && y < h / 4) v = 235;
            if (detail && (((x + 3 * index) / 8 + y / 8) % 2) == 0) v = 255 - v;
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = px[1] = px[2] = static_cast<uint8_t>(v);
            px[3] = 255;
        }
    return p;
}

/// Records `frames` muted pictures at 25 fps; the parameters are set before recorderInit.
int64_t Record(const std::filesystem::path& path, int w, int h, int frames, bool detail,
               const std::vector<std::pair<int32_t, int32_t>>& params) {
    Done done;
    const int64_t rec = recorderCreate();
    recorderSetCallback(rec, &done);
    recorderSetMute(rec);
    for (const auto& [key, value] : params) recorderSetParam(rec, key, value);
    int64_t result = -1;
    if (recorderInit(rec, path.c_str(), w, h) == 0 && recorderStart(rec) == 0) {
        for (int i = 0; i < frames; ++i) {
            const int64_t pts = static_cast<int64_t>(i) * 40000;
            done.waitCaughtUp(pts);
            const auto pic = Picture(w, h, i, detail);
            if (recorderAppendVideo(rec, pts, w * 4, pic.data()) != 0) break;
        }
        recorderFinish(rec);
        result = done.wait();
    }
    recorderDestroy(rec);
    return result;
}

double MeanDifference(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(static_cast<uint8_t>(a[i])) - int(static_cast<uint8_t>(b[i])));
    return sum / static_cast<double>(a.size());
}

double LumaDeviation(const std::string& y) {
    double sum = 0, squares = 0;
    for (const char c : y) {
        const double v = static_cast<uint8_t>(c);
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(y.size());
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

}  // namespace

TEST(RecorderOutput, RotationRoundTripsThroughFfprobeFfmpegAndTheKit) {
    struct Case {
        int degrees;
        const char* turn;  // the filter that shows the stored picture as it is meant to be seen
    };
    const Case cases[] = {{0, ""},
                          {90, "transpose=clock"},
                          {180, "transpose=clock,transpose=clock"},
                          {270, "transpose=cclock"}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const auto path = dir / ("turned" + std::to_string(c.degrees) + ".mp4");
        ASSERT_EQ(Record(path, 64, 48, 5, false,
                         {{Wk::encoder::kParamBitRate, 500000}, {Wk::encoder::kParamRotation, c.degrees}}),
                  0);

        // ffprobe prints the counter-clockwise angle of the display matrix.
        const auto probed = probe(path);
        ASSERT_NE(probed.video(), nullptr);
        if (c.degrees == 0) {
            EXPECT_FALSE(probed.video()->matrixRotation.has_value());
        } else {
            ASSERT_TRUE(probed.video()->matrixRotation.has_value());
            const long shown = std::lround(*probed.video()->matrixRotation);
            EXPECT_EQ(((shown + c.degrees) % 360 + 360) % 360, 0) << "ffprobe rotation " << shown;
        }
        // ffmpeg's autorotation turns the stored picture clockwise by the angle.
        const std::string shown = ffmpegPicture(path, 0, "gray", {}, true);
        const std::string stored = ffmpegPicture(path, 0, "gray", c.turn);
        ASSERT_EQ(shown.size(), 64u * 48u);
        EXPECT_TRUE(shown == stored) << "autorotation differs from " << (c.degrees ? c.turn : "no turn");

        // The kit reads the same angle back: key 14 and the decoder's picture descriptor.
        MediaInfoTable table;
        ASSERT_EQ(table.parse(path.c_str()), 0);
        ASSERT_NE(table.getValue(14), nullptr);
        EXPECT_EQ(std::string(table.getValue(14)), std::to_string(c.degrees));

        Collector collector;
        Wk::muxer::Demuxer demuxer;
        demuxer.setPath(path.string());
        {
            Wk::decoder::Decoder decoder;
            decoder.setCallback(&collector);
            decoder.setInput(&demuxer);
            decoder.setStreams(true, false, 800000);
            ASSERT_EQ(decoder.init(false), 0);
            decoder.start();
            ASSERT_TRUE(collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); }));
        }
        collector.stopConsumers();
        const auto pictures = collector.pictures();
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.front().desc.rotation, static_cast<uint32_t>(c.degrees));
    }
}

TEST(RecorderOutput, TheDefaultBitRateStillShowsThePictureAndAMeetableRateIsMet) {
    TempDir dir;
    const int w = 640, h = 480, frames = 75;
    const std::string source = [&] {
        const auto bgra = Picture(w, h, frames / 2, true);
        std::string y(static_cast<size_t>(w) * h, '\0');
        // The recorder stores pictures bottom row first.
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                y[static_cast<size_t>(h - 1 - row) * w + x] = static_cast<char>(bgra[(static_cast<size_t>(row) * w + x) * 4]);
        return y;
    }();
    const double sourceSpread = LumaDeviation(source);

    // Only size and frame rate: the table's defaults (1000 bit/s, rate-control mode 0).
    const auto defaults = dir / "defaults.mp4";
    ASSERT_EQ(Record(defaults, w, h, frames, true, {{Wk::encoder::kParamFrameRate, 25}}), 0);
    const std::string middle = ffmpegPicture(defaults, frames / 2, "gray");
    ASSERT_EQ(middle.size(), source.size());
    // Coarse but the scene: its spread, and close to what was given (a starved encoder leaves
    // a flat field, or an old picture that no longer matches).
    EXPECT_GT(LumaDeviation(middle), 0.85 * sourceSpread) << "source spread " << sourceSpread;
    EXPECT_LT(MeanDifference(middle, source), 12.0);

    const auto asked = dir / "rate.mp4";
    ASSERT_EQ(Record(asked, w, h, frames, true,
                     {{Wk::encoder::kParamFrameRate, 25}, {Wk::encoder::kParamBitRate, 1500000}}),
              0);
    const auto probed = probe(asked);
    ASSERT_NE(probed.video(), nullptr);
    EXPECT_NEAR(static_cast<double>(probed.video()->bitRate), 1500000.0, 0.15 * 1500000.0);
}

TEST(RecorderOutput, SoundThatNeverStartsLosesNoPicture) {
    // A recording with sound enabled whose sound does not come (a denied or silent microphone,
    // a mute set during the take) or comes late: 8 s of pictures, longer than the muxer holds
    // pictures back waiting for the sound, all reach a playable file.
    constexpr int kW = 64, kH = 48, kFrames = 200;
    constexpr int64_t kSoundFromUs = 6000000;
    struct Case {
        const char* name;
        bool muteAfterStart;
        bool lateSound;
    } cases[] = {
        {"no sound appended", false, false},
        {"muted during the take", true, false},
        {"sound from 6 s on", false, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "take.mp4";
        Done done;
        const int64_t rec = recorderCreate();
        recorderSetCallback(rec, &done);
        ASSERT_EQ(recorderInit(rec, path.c_str(), kW, kH), 0);
        ASSERT_EQ(recorderStart(rec), 0);
        if (c.muteAfterStart) recorderSetMute(rec);
        const auto picture = Picture(kW, kH, 0, false);
        const std::vector<int16_t> tone(1764, 1000);  // 40 ms at 44100 Hz
        for (int i = 0; i < kFrames; ++i) {
            const int64_t pts = static_cast<int64_t>(i) * 40000;
            ASSERT_EQ(AppendVideoWhenRoom(rec, pts, kW * 4, picture.data()), 0) << i;
            if (c.muteAfterStart || (c.lateSound && pts >= kSoundFromUs)) {
                ASSERT_EQ(recorderAppendAudio(rec, pts, static_cast<int32_t>(tone.size() * 2),
                                              reinterpret_cast<const uint8_t*>(tone.data())),
                          0);
            }
        }
        ASSERT_EQ(recorderFinish(rec), 0);
        EXPECT_EQ(done.wait(), 0);
        recorderDestroy(rec);

        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(ffmpegDecodeErrors(path), "");
        ProbeOptions options;
        options.countFrames = true;
        const auto probe = mivora::test::probe(path, options);
        ASSERT_NE(probe.video(), nullptr);
        EXPECT_EQ(probe.video()->nbReadFrames, kFrames);
        ASSERT_TRUE(probe.format.duration.has_value());
        EXPECT_NEAR(*probe.format.duration, kFrames * 0.04, 0.1);
        if (c.lateSound) {
            ASSERT_NE(probe.audio(), nullptr);
            ASSERT_TRUE(probe.audio()->startTime.has_value());
            EXPECT_NEAR(*probe.audio()->startTime, kSoundFromUs / 1e6, 0.1) << "the sound stays where it starts";
        } else {
            EXPECT_EQ(probe.audio(), nullptr);
        }
    }
}
