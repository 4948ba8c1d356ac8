// VideoStitcher: every part's sound stays with its pictures, measured on what ffmpeg decodes from
// the joined file (flashes against beeps, tests/support/AvSync.h): parts whose AAC priming an edit
// list hides, at every rate and channel count, sound starting late or ending early, and parts
// from a container without decoding times.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "muxer/VideoStitcher.h"
#include "support/AvSync.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {
namespace stitch_sync {

namespace fs = std::filesystem;

int join(const std::vector<fs::path>& files, const fs::path& out, std::string* reason = nullptr) {
    std::vector<std::string> names;
    for (const fs::path& f : files) names.push_back(f.string());
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    std::string why;
    const int rv = videoStitch(list.data(), static_cast<int32_t>(list.size()), out.string().c_str(), why);
    if (reason) *reason = why;
    return rv;
}

/// `source` with its sound re-encoded and cut at `seconds`: pictures that outlast their sound.
fs::path soundCutAt(const fs::path& source, double seconds) {
    return cachedFixture("soundcut-" + std::to_string(int(seconds * 1000)) + "-" + source.filename().string(),
                         [&](const fs::path& tmp) {
                             runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-map",
                                         "0", "-c:v", "copy", "-af", "atrim=end=" + std::to_string(seconds), "-c:a",
                                         "aac", "-f", "mp4", tmp.string()});
                         });
}

/// `source` copied into Matroska, as editors and screen recorders keep their files.
fs::path inMatroska(const fs::path& source) {
    return cachedFixture(source.stem().string() + ".mkv", [&](const fs::path& tmp) {
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-map", "0", "-c", "copy",
                    "-f", "matroska", tmp.string()});
    });
}

std::vector<std::string> thrice(const std::vector<std::string>& one) {
    std::vector<std::string> all;
    for (int i = 0; i < 3; ++i) all.insert(all.end(), one.begin(), one.end());
    return all;
}

/// Each flash's beep, part by part: `perPart` flashes a part, each within 5 ms of `lead`.
void expectInSync(const fs::path& out, size_t parts, size_t perPart, double lead = 0) {
    const SyncReading r = readSync(out);
    const std::vector<double> leads = beepLeads(r);
    ASSERT_EQ(leads.size(), parts * perPart);
    for (size_t p = 0; p < parts; ++p) {
        const double first = leads[p * perPart], last = leads[p * perPart + perPart - 1];
        std::printf("part %zu: beep %+.1f ms at its first flash (%.3f s), %+.1f ms at its last\n", p + 1,
                    first * 1e3, r.flashes[p * perPart], last * 1e3);
        for (size_t k = 0; k < perPart; ++k)
            EXPECT_NEAR(leads[p * perPart + k], lead, 0.005)
                << "part " << p + 1 << ", flash at " << r.flashes[p * perPart + k];
    }
}

struct SyncCase {
    const char* name;
    int sampleRate;
    int channels;
    double soundDelay = 0;  ///< the sound starts this late in every part (and so each beep)
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class StitchedSoundTest : public testing::TestWithParam<SyncCase> {};

// Three copies of one file whose AAC priming its edit list hides (the layout of the kit's own
// segments and of ffmpeg's MP4s): each part's beeps sound on its flashes, from its first to its
// last, and ffmpeg decodes every picture without a word.
TEST_P(StitchedSoundTest, EveryPartsSoundIsOnItsPictures) {
    const SyncCase c = GetParam();
    SyncRecipe recipe;
    recipe.seconds = 3;
    recipe.sampleRate = c.sampleRate;
    recipe.channels = c.channels;
    recipe.soundDelay = c.soundDelay;
    const fs::path source = makeSyncSource(recipe);
    TempDir dir;
    const fs::path out = dir / "joined.mp4";
    ASSERT_EQ(join({source, source, source}, out), 0);
    EXPECT_EQ(ffmpegPictureDigests(out), thrice(ffmpegPictureDigests(source)));
    expectInSync(out, 3, 3, c.soundDelay);
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, StitchedSoundTest,
                         testing::Values(SyncCase{"44100_Hz_mono", 44100, 1}, SyncCase{"44100_Hz_stereo", 44100, 2},
                                         SyncCase{"48000_Hz_8_channels", 48000, 8},
                                         SyncCase{"96000_Hz_stereo", 96000, 2},
                                         SyncCase{"sound_starting_late", 48000, 1, 0.05}),
                         [](const testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

// Pictures that outlast their sound leave a hole in the joined track: frames of silence fill it,
// so that the next part's sound still starts with its pictures; the silence is silent, and the
// encoder that made it was drained (nothing left in its queue when it closed).
TEST(StitchedSound, SoundEndingBeforeThePicturesIsFollowedBySilence) {
    for (const auto& [rate, channels] : {std::pair{44100, 1}, std::pair{48000, 8}}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        SyncRecipe recipe;
        recipe.seconds = 3;
        recipe.sampleRate = rate;
        recipe.channels = channels;
        const fs::path source = makeSyncSource(recipe);
        const fs::path shortSound = soundCutAt(source, 2.5);
        TempDir dir;
        const fs::path out = dir / "joined.mp4";
        mivora_test::LogCapture log;
        ASSERT_EQ(join({shortSound, source, shortSound, source}, out), 0);
        EXPECT_EQ(log.text().find("left in the queue"), std::string::npos) << log.text();
        expectInSync(out, 4, 3);
        // Nothing sounds in the hole (2.5 s to 3 s of the first part).
        const SyncReading r = readSync(out);
        ASSERT_GT(r.sound.size(), size_t(3 * 44100));
        int loudest = 0;
        for (size_t i = size_t(2.2 * 44100); i < size_t(3.0 * 44100); ++i)
            loudest = std::max(loudest, std::abs(int(r.sound[i])));
        EXPECT_LT(loudest, 300);
    }
}

// Matroska stores presentation times only (in milliseconds): the decoding times are worked out
// from them, and the parts join with every picture and their sound in time.
TEST(StitchedSound, MatroskaPartsJoin) {
    SyncRecipe recipe;
    recipe.seconds = 3;
    recipe.sampleRate = 48000;
    recipe.channels = 2;
    const fs::path mp4 = makeSyncSource(recipe);
    const fs::path mkv = inMatroska(mp4);
    MediaRecipe bframes;
    bframes.seconds = 1.0;
    bframes.container = Container::MKV;
    const fs::path reordered = makeMedia(bframes);
    ASSERT_GT(probe(reordered).video()->hasBFrames, 0);
    TempDir dir;
    {
        SCOPED_TRACE("flash and beep");
        const fs::path out = dir / "joined.mp4";
        ASSERT_EQ(join({mkv, mp4, mkv}, out), 0);
        EXPECT_EQ(ffmpegPictureDigests(out), thrice(ffmpegPictureDigests(mp4)));
        expectInSync(out, 3, 3, 0);
    }
    {
        SCOPED_TRACE("B-frames");
        const fs::path out = dir / "bframes.mp4";
        std::string why;
        ASSERT_EQ(join({reordered, reordered}, out, &why), 0) << why;
        const std::vector<std::string> one = ffmpegPictureDigests(reordered);
        std::vector<std::string> expected = one;
        expected.insert(expected.end(), one.begin(), one.end());
        EXPECT_EQ(ffmpegPictureDigests(out), expected);
    }
}

// Transport streams as cameras and recorders write them (a clock from 1.4 s or 11.4 s, one that
// wraps 1.3 s in, HEVC; AAC in ADTS frames): the parts join on their own clocks, every picture
// decoded (as ffmpeg reads them, one after the other) and every part's beeps on its flashes. They used to fail with hundreds of "audio packet"
// errors, leaving pictures without sound and a 1.46 s hold between the parts.
TEST(StitchedSound, TransportStreamPartsJoin) {
    SyncRecipe recipe;
    recipe.seconds = 2;
    std::vector<std::pair<const char*, std::vector<fs::path>>> cases = {
        {"two copies", {makeSyncTransportStream(recipe, TransportStream::kCopy),
                        makeSyncTransportStream(recipe, TransportStream::kCopy)}},
        {"clocks from 11.4 s, wrapping and from 1.4 s",
         {makeSyncTransportStream(recipe, TransportStream::kOffset10),
          makeSyncTransportStream(recipe, TransportStream::kWraps),
          makeSyncTransportStream(recipe, TransportStream::kCopy)}},
    };
    if (haveEncoder("libx265")) {
        const fs::path hevc = makeSyncTransportStream(recipe, TransportStream::kHevc);
        cases.push_back({"HEVC", {hevc, hevc}});
    }
    for (const auto& [name, parts] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path out = dir / "joined.mp4";
        std::string why;
        ASSERT_EQ(join(parts, out, &why), 0) << why;
        const SyncReading r = readSync(out);
        EXPECT_EQ(r.pictures.size(), parts.size() * size_t(recipe.seconds * recipe.fps));
        // A transport stream's sound begins with the encoder's priming frame, which no edit list
        // hides there: each part's pictures start that late on its own clock, and so in the join.
        expectInSync(out, parts.size(), 2);
    }
}

// Sound whose set-up no MP4 can carry (ADTS frames naming their channels in a program config
// element) is refused before anything is written, in one error line naming the file.
TEST(StitchedSound, SoundWithoutACarriableSetUpIsRefusedBeforeWriting) {
    const fs::path ts = cachedFixture("aac-pce.ts", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1",
                    "-c:v", "libx264", "-c:a", "aac", "-aac_pce", "1", "-ac", "2", "-f", "mpegts", tmp.string()});
    });
    TempDir dir;
    const fs::path out = dir / "joined.mp4";
    mivora_test::LogCapture log;
    std::string why;
    EXPECT_EQ(join({ts, ts}, out, &why), -3);
    std::vector<std::string> lines;
    for (const auto& e : log.events())
        if (e.level == kWkLogError) lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(ts.string()), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace stitch_sync
}  // namespace
}  // namespace mivora::test
