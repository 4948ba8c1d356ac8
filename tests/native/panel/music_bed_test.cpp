// The finish's beds written directly: the music's passes are decided by the sound decoded, not by
// the length the music's header claims; a bed is as long as asked or the writer fails; joined
// files' sound keeps each file's place to the sample. Beds are decoded with ffmpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/WkErrorCode.h"
#include "panel/MusicBed.h"
#include "support/AudioCheck.h"
#include "support/AvSync.h"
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

// The sound of files joined picture after picture, made again as one bed: each file's sound from
// its own time 0 at its place, to the sample, cut where the next begins, silence where a file's
// sound starts late or is missing, the whole as long as asked. Files ffmpeg made: the stepped
// tone at 44.1 kHz mono; at 48 kHz stereo starting 50 ms after its pictures; pictures alone.
TEST(JoinedSoundBed, EveryFilesSoundIsAtItsPlaceAndEndsWhereTheNextBegins) {
    SyncRecipe first;
    first.seconds = 3;
    first.steps = true;
    SyncRecipe late = first;
    late.sampleRate = 48000;
    late.channels = 2;
    late.soundDelay = 0.05;
    SyncRecipe silent = first;
    silent.audio = AudioCodec::None;
    const std::vector<Wk::panel::BedPiece> pieces = {
        {makeSyncSource(first).string(), 0, 1500000},
        {makeSyncSource(late).string(), 1500000, 3200000},
        {makeSyncSource(silent).string(), 3200000, 3600000},
    };
    TempDir dir;
    const fs::path bed = dir / "bed.m4a";
    std::string reason;
    ASSERT_EQ(Wk::panel::WriteJoinedSoundBed(pieces, 3600000, bed.string(), reason), 0) << reason;
    const auto sound = ffmpegSoundMono16(bed);
    // As long as asked, but for the padding of the encoder's last frame.
    EXPECT_GE(sound.size(), size_t(3.6 * 44100));
    EXPECT_LT(sound.size(), size_t(3.6 * 44100) + 1024);
    // The tone's step at each file's 1 s plays where it plays in the file itself (as ffmpeg
    // decodes it), moved by the file's place.
    for (size_t i = 0; i < 2; ++i) {
        const double own = WhereSteppedTonePlays(readSync(pieces[i].path).sound, 1.05, 1.0);
        const double expected = double(pieces[i].atUs) / 1e6 + own;
        double match = 0;
        const double at = WhereSteppedTonePlays(sound, expected, 1.0, 0.06, &match);
        std::printf("file %zu: its 1 s step plays at %.5f s in it, at %.5f s in the bed (match %.2f)\n", i + 1, own,
                    at, match);
        EXPECT_GT(match, 0.9);
        EXPECT_NEAR(at, expected, 0.0003);
    }
    // The first file's sound stops where the second begins; the second's starts 50 ms later (the
    // coder smears an onset up to a frame, 21 ms, ahead); the third has none.
    const auto quiet = [&](double from, double to) { return LongestQuietRun(sound, size_t(from * 44100), size_t(to * 44100)); };
    EXPECT_GT(quiet(1.5, 1.56), size_t(0.025 * 44100));
    EXPECT_GT(quiet(3.2, 3.6), size_t(0.39 * 44100));
    EXPECT_LT(quiet(0.1, 1.49), size_t(0.001 * 44100));
    EXPECT_LT(quiet(1.56, 3.19), size_t(0.001 * 44100));
}

TEST(JoinedSoundBed, FilesWithoutSoundGiveNoBed) {
    SyncRecipe silent;
    silent.seconds = 1;
    silent.audio = AudioCodec::None;
    TempDir dir;
    std::string reason;
    EXPECT_EQ(Wk::panel::WriteJoinedSoundBed({{makeSyncSource(silent).string(), 0, 1000000}}, 1000000,
                                             (dir / "bed.m4a").string(), reason),
              static_cast<int32_t>(WkErrorCode::kNoAudioStreamFound));
    EXPECT_NE(reason.find("has sound"), std::string::npos) << reason;
}

}  // namespace
}  // namespace mivora::test
