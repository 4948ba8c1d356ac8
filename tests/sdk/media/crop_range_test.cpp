// A crop of a range in fractions of a second on both roads, in the C locale and again in a child
// process whose C library writes and reads numbers with a decimal comma.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/AvSync.h"
#include "support/FfmpegDecode.h"
#include "support/LocaleChild.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace crop_range_tests {

namespace dispatch = platform::dispatch;

struct Ends : MivoraCropDelegate {
    std::atomic<int> completes{0}, errors{0}, cancels{0};
    std::atomic<int32_t> lastError{0};
    void cropOnError(int32_t code) override {
        lastError = code;
        ++errors;
    }
    void cropTaskOnProgress(float) override {}
    void cropTaskOnComplete() override { ++completes; }
    void cropTaskOnCancel() override { ++cancels; }
    bool ended() const { return completes + errors + cancels > 0; }
};

// 0.5 s to 1.75 s of a 4 s clip with a key frame every half second: the copy and the re-encoded
// crop both last 1.25 s, sound and pictures, and decode cleanly.
TEST(CropRange, FractionalRangeOnBothRoads) {
    mivora::test::TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    mivora::test::MediaRecipe recipe;
    recipe.seconds = 4;
    recipe.gop = 15;
    const auto in = mivora::test::makeMedia(recipe);
    for (const bool transcode : {false, true}) {
        SCOPED_TRACE(transcode ? "transcode" : "passthrough");
        auto ends = std::make_shared<Ends>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(ends);
        crop->setInputPath(in.string());
        const auto out = dir / (transcode ? "transcoded.mp4" : "copied.mp4");
        crop->setOutputPath(out.string());
        crop->setStartTime(0.5f);
        crop->setEndTime(1.75f);
        if (transcode) crop->setOutputSize({160, 120});
        crop->parseBasicInfo();
        EXPECT_EQ(crop->shouldPassthrough(), !transcode);
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(dispatch::runUntil([&] { return ends->ended(); }, std::chrono::seconds(60)));
        ASSERT_EQ(ends->completes.load(), 1);
        const auto p = mivora::test::probe(out);
        ASSERT_TRUE(p.video());
        ASSERT_TRUE(p.audio());
        EXPECT_NEAR(p.video()->duration.value_or(0), 1.25, 1.0 / 30 + 1e-3);
        EXPECT_NEAR(p.audio()->duration.value_or(0), 1.25, 0.05);
        EXPECT_EQ(mivora::test::ffmpegDecodeErrors(out), "");
    }
    MivoraPathManager::setDocumentsDirectory("");
}

// The re-encoded crop of a range that starts after 0 keeps every beep on its flash (within 5 ms),
// read back from ffmpeg's decoding, whatever the frame rate and the sound's format; its pictures
// and sound both cover the range.
TEST(CropRange, TheSoundKeepsItsTimeAgainstThePictures) {
    struct Case {
        const char* name;
        int fps, rate, channels;
        mivora::test::AudioCodec audio;
        float start, end;
        bool soundOnly = false;  ///< the source's sound alone, copied into an M4A
    };
    const Case cases[] = {
        {"30 fps, AAC 44.1 kHz mono", 30, 44100, 1, mivora::test::AudioCodec::AAC, 0.5f, 3.5f},
        {"60 fps, AAC 48 kHz stereo", 60, 48000, 2, mivora::test::AudioCodec::AAC, 0.52f, 3.52f},
        {"30 fps, PCM 48 kHz in MOV", 30, 48000, 2, mivora::test::AudioCodec::PCM, 1.7f, 3.7f},
        {"sound only, AAC 44.1 kHz", 30, 44100, 1, mivora::test::AudioCodec::AAC, 0.5f, 3.5f, true},
        {"sound only, AAC 48 kHz 5.1", 30, 48000, 6, mivora::test::AudioCodec::AAC, 1.7f, 3.7f, true},
    };
    mivora::test::TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mivora::test::SyncRecipe recipe;
        recipe.fps = c.fps;
        recipe.sampleRate = c.rate;
        recipe.channels = c.channels;
        recipe.audio = c.audio;
        if (c.audio == mivora::test::AudioCodec::PCM) recipe.container = mivora::test::Container::MOV;
        auto in = mivora::test::makeSyncSource(recipe);
        if (c.soundOnly) {
            const auto both = in;
            in = mivora::test::cachedFixture("sound-of-" + both.stem().string() + ".m4a", [&](const std::filesystem::path& tmp) {
                mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-i", both.string(), "-vn", "-c:a", "copy", "-f",
                                          "ipod", tmp.string()});
            });
        }
        auto ends = std::make_shared<Ends>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(ends);
        crop->setInputPath(in.string());
        const auto out = dir / (std::to_string(c.fps) + "_" + std::to_string(c.rate) + ".mp4");
        crop->setOutputPath(out.string());
        crop->setStartTime(c.start);
        crop->setEndTime(c.end);
        crop->setOutputSize({128, 96});  // another size: the transcode road
        crop->setFps(c.fps);             // every picture kept
        EXPECT_FALSE(crop->shouldPassthrough());
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(dispatch::runUntil([&] { return ends->ended(); }, std::chrono::seconds(60)));
        ASSERT_EQ(ends->completes.load(), 1);
        const auto r = mivora::test::readSync(out);
        const double length = double(c.end) - double(c.start);
        if (c.soundOnly) {
            // Each beep at its second of the source, counted from the start.
            ASSERT_EQ(r.beeps.size(), size_t(std::floor(c.end) - std::ceil(c.start) + 1));
            for (size_t k = 0; k < r.beeps.size(); ++k)
                EXPECT_NEAR(r.beeps[k], std::ceil(c.start) + double(k) - c.start, 0.005) << "beep " << k;
            EXPECT_GE(r.soundSeconds, length - 0.001);
            EXPECT_LE(r.soundSeconds, length + 2048.0 / 44100);
            continue;
        }
        ASSERT_EQ(r.flashes.size(), size_t(std::floor(c.end) - std::ceil(c.start) + 1));
        for (const double lead : mivora::test::beepLeads(r)) EXPECT_LE(std::fabs(lead), 0.005) << lead * 1000 << " ms";
        EXPECT_EQ(r.pictures.size(), size_t(std::lround(length * c.fps)));
        EXPECT_GE(r.soundSeconds, length - 0.001);
        EXPECT_LE(r.soundSeconds, length + 2048.0 / 44100);
    }
    MivoraPathManager::setDocumentsDirectory("");
}

// The copied crop (same size, same pictures) keeps every beep on its flash too, read back from
// ffmpeg's decoding, whatever the frame rate and the start between pictures or sound packets: it
// begins with the picture on screen at the start, its sound begins with it and covers the range,
// running past its end by no more than a packet. Sound MP4 cannot hold (PCM) is refused at once.
TEST(CropRange, TheCopiedCropKeepsTheSoundAgainstThePictures) {
    struct Case {
        const char* name;
        int fps, rate, channels;
        mivora::test::AudioCodec audio;
        mivora::test::Container container;
        float start, end;
        double packet;  ///< the sound's packet length, seconds
    };
    using mivora::test::AudioCodec;
    using mivora::test::Container;
    const Case cases[] = {
        {"60 fps, AAC 44.1 kHz mono", 60, 44100, 1, AudioCodec::AAC, Container::MP4, 0.52f, 3.52f, 1024.0 / 44100},
        {"60 fps, AAC 48 kHz stereo", 60, 48000, 2, AudioCodec::AAC, Container::MP4, 0.52f, 3.52f, 1024.0 / 48000},
        {"30 fps, AAC 44.1 kHz mono from a key frame", 30, 44100, 1, AudioCodec::AAC, Container::MP4, 1.0f, 3.5f,
         1024.0 / 44100},
        {"30 fps, AAC 48 kHz to the end", 30, 48000, 1, AudioCodec::AAC, Container::MP4, 0.77f, 4.0f, 1024.0 / 48000},
    };
    mivora::test::TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mivora::test::SyncRecipe recipe;
        recipe.fps = c.fps;
        recipe.sampleRate = c.rate;
        recipe.channels = c.channels;
        recipe.audio = c.audio;
        recipe.container = c.container;
        const auto in = mivora::test::makeSyncSource(recipe);
        auto ends = std::make_shared<Ends>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(ends);
        crop->setInputPath(in.string());
        const auto out = dir / ("copied_" + std::to_string(c.fps) + "_" + std::to_string(c.rate) + ".mp4");
        crop->setOutputPath(out.string());
        crop->setStartTime(c.start);
        crop->setEndTime(c.end);
        crop->parseBasicInfo();
        ASSERT_TRUE(crop->shouldPassthrough());
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(dispatch::runUntil([&] { return ends->ended(); }, std::chrono::seconds(60)));
        ASSERT_EQ(ends->completes.load(), 1);
        const auto r = mivora::test::readSync(out);
        // The pictures shown: from the one on screen at the start (the task asks whole
        // milliseconds) to the last one before the end.
        const double firstPicture = std::floor(std::floor(double(c.start) * 1000) / 1000 * c.fps + 1e-6);
        const double lastPicture = std::ceil(std::min(double(c.end), recipe.seconds) * c.fps - 1e-6);
        const double length = std::min(double(c.end), recipe.seconds) - firstPicture / c.fps;
        ASSERT_EQ(r.flashes.size(), size_t(std::floor(c.end - 0.001) - std::ceil(c.start) + 1));
        for (const double lead : mivora::test::beepLeads(r)) EXPECT_LE(std::fabs(lead), 0.005) << lead * 1000 << " ms";
        ASSERT_FALSE(r.pictures.empty());
        EXPECT_NEAR(r.pictures.front().time, 0.0, 1e-3);
        EXPECT_EQ(r.pictures.front().code, int(firstPicture) % mivora::test::kSyncCodeModulus);
        EXPECT_EQ(r.pictures.size(), size_t(lastPicture - firstPicture));
        EXPECT_NEAR(r.soundStart, 0.0, 0.001);
        EXPECT_GE(r.soundStart + r.soundSeconds, length - 0.001);
        EXPECT_LE(r.soundStart + r.soundSeconds, length + c.packet + 0.001);
    }
    {
        SCOPED_TRACE("PCM in MOV");
        mivora::test::SyncRecipe recipe;
        recipe.sampleRate = 48000;
        recipe.channels = 2;
        recipe.audio = AudioCodec::PCM;
        recipe.container = Container::MOV;
        const auto in = mivora::test::makeSyncSource(recipe);
        mivora_test::LogCapture log;
        auto ends = std::make_shared<Ends>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(ends);
        crop->setInputPath(in.string());
        const auto out = dir / "copied_pcm.mp4";
        crop->setOutputPath(out.string());
        crop->setStartTime(0.52f);
        crop->setEndTime(3.7f);
        crop->parseBasicInfo();
        ASSERT_TRUE(crop->shouldPassthrough());
        ASSERT_EQ(crop->startCrop(), 0);
        ASSERT_TRUE(dispatch::runUntil([&] { return ends->ended(); }, std::chrono::seconds(60)));
        EXPECT_EQ(ends->errors.load(), 1);
        EXPECT_EQ(ends->lastError.load(), -11800);
        EXPECT_FALSE(std::filesystem::exists(out));
        const auto lines = log.events();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& e) {
            return e.level == kWkLogError && e.text.find(in.string()) != std::string::npos &&
                   e.text.find("pcm_s16le sound cannot be copied into an MP4") != std::string::npos;
        }));
    }
    MivoraPathManager::setDocumentsDirectory("");
}

TEST(CommaLocale, CropOfAFractionalRange) {
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale, "CropRange.FractionalRangeOnBothRoads", 1);
}

}  // namespace crop_range_tests
}  // namespace
