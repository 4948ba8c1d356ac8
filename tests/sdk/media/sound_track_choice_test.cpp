// Files with two sound tracks, as FFmpeg writes them: every road that reads sound from a file
// (both roads of the crop, the audio crop, the dub) takes the same track, the one marked default,
// or the first where none is. The output's sound is decoded by ffmpeg and told by its pitch.
#include <mivora/MivoraAudioCrop.h>
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoDub.h>

#include <gtest/gtest.h>

#include "CropCase.h"
#include "platform/dispatch/Dispatch.h"
#include "support/AudioCheck.h"
#include "support/FfmpegDecode.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace sound_track_tests {

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
using namespace mivora::test;

constexpr double kFirstHz = 1000;  // the first sound track
constexpr double kSecondHz = 440;  // the second

/// 2 s of 160x120 H.264 with two mono AAC tracks (1 kHz, then 440 Hz), their default flags as
/// given; Matroska keeps the flags as they are (no track marked when neither is).
fs::path TwoTrackFile(bool mkv, bool firstDefault, bool secondDefault) {
    const std::string name = std::string("two-sound-tracks-") + (firstDefault ? "d" : "0") + (secondDefault ? "d" : "0") +
                             (mkv ? ".mkv" : ".mp4");
    return cachedFixture(name, [&](const fs::path& tmp) {
        std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y",
                                      "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
                                      "-f", "lavfi", "-i", "sine=f=1000:r=44100",
                                      "-f", "lavfi", "-i", "sine=f=440:r=44100",
                                      "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                                      "-c:v", "libx264", "-g", "15", "-c:a", "aac", "-ac", "1",
                                      "-disposition:a:0", firstDefault ? "default" : "0",
                                      "-disposition:a:1", secondDefault ? "default" : "0"};
        if (mkv) a.insert(a.end(), {"-default_mode", "passthrough", "-f", "matroska"});
        else a.insert(a.end(), {"-f", "mp4"});
        a.push_back(tmp.string());
        runChecked(a);
    });
}

enum class Road { kCropTranscode, kCropPassthrough, kAudioCrop, kDub };

struct TrackCase {
    const char* name;
    bool mkv, firstDefault, secondDefault;
    double hz;  ///< the track every road must take
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Road r, std::ostream* os) { *os << static_cast<int>(r); }

class SoundTrackChoice : public CropFilesTest<std::tuple<TrackCase, Road>> {
protected:

    /// The road's output from `in`; fails the test when the road did not complete.
    fs::path Run(Road road, const fs::path& in) {
        switch (road) {
            case Road::kCropTranscode:
            case Road::kCropPassthrough: {
                const fs::path out = dir_ / "crop.mp4";
                auto delegate = std::make_shared<CropEnd>();
                auto crop = road == Road::kCropPassthrough ? MivoraCrop::create() : MivoraCrop::createWithDelegate(delegate);
                crop->setDelegate(delegate);
                crop->setInputPath(in.string());
                crop->setOutputPath(out.string());
                crop->setStartTime(0.5f);
                crop->setEndTime(1.5f);
                if (road == Road::kCropTranscode) crop->setOutputSize({160, 120});
                EXPECT_EQ(crop->shouldOptimize(), road == Road::kCropPassthrough);
                EXPECT_EQ(crop->startCrop(), 0);
                EXPECT_TRUE(dispatch::runUntil([&] { return delegate->ended(); }, std::chrono::seconds(60)))
                    << "the crop never ended";
                EXPECT_EQ(delegate->completes, 1);
                EXPECT_TRUE(delegate->errors.empty());
                return out;
            }
            case Road::kAudioCrop: {
                const fs::path out = dir_ / "cut.m4a";
                auto crop = MivoraAudioCrop::createWithDelegate({});
                crop->setInputPath(in.string());
                crop->setOutputPath(out.string());
                crop->setStartTime(0.5f);
                crop->setEndTime(1.5f);
                EXPECT_EQ(crop->startCrop(), 0);
                return out;
            }
            case Road::kDub: {
                const fs::path out = dir_ / "dubbed.mp4";
                MediaRecipe video;
                video.seconds = 1.0;
                video.audio = AudioCodec::None;
                auto dub = MivoraVideoDub::create();
                EXPECT_EQ(dub->setVideoPath(makeMedia(video).string()), 0);
                EXPECT_EQ(dub->setDubPath(in.string(), 0.5, 1.0), 0);
                EXPECT_EQ(dub->start(out.string()), 0);
                return out;
            }
        }
        return {};
    }

};

// The default track, or the first where none is marked, whichever road reads it: its pitch fills
// the output's sound and the other track's is absent.
TEST_P(SoundTrackChoice, EveryRoadTakesTheDefaultTrack) {
    const auto& [c, road] = GetParam();
    const fs::path out = Run(road, TwoTrackFile(c.mkv, c.firstDefault, c.secondDefault));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(fs::exists(out));
    const auto sound = ffmpegSoundMono16(out);
    ASSERT_GT(sound.size(), 44100u / 2) << "the output holds too little sound";
    // The middle of the output, clear of the AAC frames at either end.
    const size_t begin = 4096, end = sound.size() - 4096;
    const double other = c.hz == kFirstHz ? kSecondHz : kFirstHz;
    EXPECT_GT(ToneLevel(sound, begin, end, c.hz), 1000.0) << "the " << c.hz << " Hz track is not what was written";
    EXPECT_LT(ToneLevel(sound, begin, end, other), 100.0) << "the " << other << " Hz track was written";
}

using TrackParam = testing::TestParamInfo<std::tuple<TrackCase, Road>>;
std::string TrackCaseName(const TrackParam& i) {
    static const char* const roads[] = {"CropTranscode", "CropPassthrough", "AudioCrop", "Dub"};
    return std::string(std::get<0>(i.param).name) + "_" + roads[static_cast<int>(std::get<1>(i.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundTrackChoice,
    testing::Combine(testing::Values(TrackCase{"Mp4FirstDefault", false, true, false, kFirstHz},
                                     TrackCase{"Mp4SecondDefault", false, false, true, kSecondHz},
                                     TrackCase{"MkvFirstDefault", true, true, false, kFirstHz},
                                     TrackCase{"MkvSecondDefault", true, false, true, kSecondHz},
                                     TrackCase{"MkvNoneMarked", true, false, false, kFirstHz}),
                     testing::Values(Road::kCropTranscode, Road::kCropPassthrough, Road::kAudioCrop, Road::kDub)),
    TrackCaseName);

}  // namespace sound_track_tests
}  // namespace
