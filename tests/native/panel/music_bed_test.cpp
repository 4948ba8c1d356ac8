// The finish's music bed written directly: its passes are decided by the sound decoded, not by
// the length the music's header claims; a bed is as long as asked or the writer fails. Beds are
// decoded with ffmpeg.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/WkErrorCode.h"
#include "panel/MusicBed.h"
#include "support/AudioCheck.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;

/// A VBR-like MP3 without a Xing header: the stepped tone's first second at 32 kb/s, then nine
/// more seconds at 128 kb/s. Its header reads as a 32 kb/s file: ffprobe gives about 21 s for its
/// 10 s of sound.
fs::path musicThatClaimsMoreThanItHolds() {
    return cachedFixture("stepped-10s-claims-21s.mp3", [](const fs::path& tmp) {
        TempDir parts;
        const auto part = [&](const char* name, const std::string& expression, const char* seconds, const char* rate) {
            runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=0.5*" + expression + ":s=44100:d=" + seconds, "-c:a", "libmp3lame", "-b:a", rate,
                        "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", (parts / name).string()});
        };
        part("a.mp3", SteppedToneExpression(), "1", "32k");
        part("b.mp3", "sin(2*PI*(400+100*floor(t+1))*(t+1))", "9", "128k");
        std::ofstream out(tmp, std::ios::binary);
        for (const char* name : {"a.mp3", "b.mp3"}) out << std::ifstream(parts / name, std::ios::binary).rdbuf();
    });
}

TEST(MusicBed, AMusicThatEndsBeforeItsHeaderSaysIsLoopedFromWhatWasDecoded) {
    const fs::path music = musicThatClaimsMoreThanItHolds();
    const ProbeResult claimed = probe(music);
    ASSERT_GT(claimed.format.duration.value_or(0), 18.0) << "the fixture must claim far more than it holds";
    // What the music holds, as ffmpeg decodes it, with the quiet its encoder left at its start
    // and end (no header says how much).
    const auto own = ffmpegSoundMono16(music);
    const double holds = double(own.size()) / 44100;
    const size_t ownQuiet = LongestQuietRun(own, 0, 22050) + LongestQuietRun(own, own.size() - 22050, own.size());
    ASSERT_NEAR(holds, 10.0, 0.2);

    TempDir dir;
    const fs::path bed = dir / "bed.m4a";
    std::string reason;
    ASSERT_EQ(Wk::panel::WriteMusicBed(music.string(), 0, 100000000, 15000000, bed.string(), reason), 0) << reason;
    const auto sound = ffmpegSoundMono16(bed);
    EXPECT_NEAR(double(sound.size()) / 44100, 15.0, 0.03) << "the bed as long as asked";
    // The second pass follows the first where the music's sound ends: its last step (1300 Hz)
    // just before, its first (400 Hz) just after, and its third second (600 Hz) two seconds on.
    const auto hzAt = [&](double from, double to) {
        return ZeroCrossingHz(sound, size_t(from * 44100), size_t(to * 44100));
    };
    EXPECT_NEAR(hzAt(holds - 0.3, holds - 0.06), 1300, 5);
    EXPECT_NEAR(hzAt(holds + 0.06, holds + 0.3), 400, 5);
    EXPECT_NEAR(hzAt(holds + 2.2, holds + 2.8), 600, 5);
    // (The music itself has a quiet run where its two parts meet, at 1 s.)
    EXPECT_LT(LongestQuietRun(sound, size_t((holds - 0.5) * 44100), size_t((holds + 0.5) * 44100)), ownQuiet + 44)
        << "a gap between the passes";
}

// A window the header places inside the music but the sound does not reach gives an error, not a
// bed of silence reported as made.
TEST(MusicBed, AWindowPastWhatTheMusicHoldsIsAnError) {
    const fs::path music = musicThatClaimsMoreThanItHolds();
    TempDir dir;
    std::string reason;
    EXPECT_EQ(Wk::panel::WriteMusicBed(music.string(), 15000000, 3000000, 5000000, (dir / "bed.m4a").string(), reason),
              static_cast<int32_t>(WkErrorCode::kAudioInputParamsInvalid));
    EXPECT_NE(reason.find("no sound from 15"), std::string::npos) << reason;
}

}  // namespace
}  // namespace mivora::test
