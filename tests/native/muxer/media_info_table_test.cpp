// Media-information table through the parser entry functions: every key for a table of files,
// checked against ffprobe, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "muxer/MediaInfoTable.h"
#include "native/muxer/PacketTestUtil.h"
#include "platform/av/MediaInput.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;

// Taken as std::string so that the checks compare the text itself.
std::string key(int64_t h, int k) { return fileParserValueForKey(h, k); }

// A duration ffprobe doesn't give becomes -1, so it can't pass for a real length of 0.
int64_t us(std::optional<double> seconds) { return seconds ? std::llround(*seconds * 1e6) : -1; }

// Ties the handle to a scope, so that it is destroyed even when an ASSERT leaves the test early.
// Don't copy a Parser: both copies would destroy the same handle.
struct Parser {
    Parser() : handle(fileParserCreate()) {}
    ~Parser() { fileParserDestroy(handle); }
    int64_t handle;
};

struct FileCase {
    const char* name;
    // A function and not a path, so that building the table when tests are registered makes no
    // media; the file is made when its test runs.
    std::function<fs::path()> make;
    const char* videoCodec;  // key 1; nullptr: no video
    // "no_audio" stands for a file that opened but has no sound. The spelling "unkown" is the
    // table's own and is matched letter by letter.
    const char* audioCodec;  // key 16: "unkown" for codecs without a name
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

fs::path mpeg2File() {
    const fs::path out = fixtureCacheDir() / "table-mpeg2.mpg";
    if (!fs::exists(out)) {
        // Written under a name with the process id and then renamed, so that another test process
        // never finds a half-written file under the final name. The temporary name keeps .mpg at
        // its end because ffmpeg picks the container from the extension.
        const fs::path tmp = fixtureCacheDir() / ("table-mpeg2." + std::to_string(::getpid()) + ".mpg");
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=176x144:r=25:d=0.5", "-f", "lavfi",
                    "-i", "sine=f=440:r=44100:d=0.5", "-c:v", "mpeg2video", "-c:a", "mp2", tmp.string()});
        fs::rename(tmp, out);
    }
    return out;
}

std::vector<FileCase> fileCases() {
    auto recipe = [](auto change) {
        // `change` is captured by value because the returned function outlives this call.
        return [change] {
            MediaRecipe s;
            s.seconds = 0.5;
            change(s);
            return makeMedia(s);
        };
    };
    return {
        {"h264_aac_mp4", recipe([](MediaRecipe& s) { s.rotation = 90; s.bFrames = 2; }), "h264", "aac"},
        {"h264_aac_mov_stereo", recipe([](MediaRecipe& s) { s.container = Container::MOV; s.channels = 2; }), "h264", "aac"},
        {"h263_3gp", recipe([](MediaRecipe& s) {
             s.container = Container::ThreeGP;
             s.video = VideoCodec::H263;
             s.width = 176;
             s.height = 144;
         }), "h263", "aac"},
        {"mpeg4_mp4", recipe([](MediaRecipe& s) { s.video = VideoCodec::MPEG4; }), "mpeg4", "aac"},
        {"mpeg2_mpg_by_its_own_name", mpeg2File, "mpeg2video", "unkown"},
        {"video_only", recipe([](MediaRecipe& s) { s.audio = AudioCodec::None; }), "h264", "no_audio"},
        {"m4a", recipe([](MediaRecipe& s) { s.video = VideoCodec::None; s.container = Container::M4A; }), nullptr, "aac"},
        {"mp3", recipe([](MediaRecipe& s) {
             s.video = VideoCodec::None;
             s.container = Container::MP3;
             s.audio = AudioCodec::MP3;
         }), nullptr, "mp3"},
        {"wav", recipe([](MediaRecipe& s) {
             s.video = VideoCodec::None;
             s.container = Container::WAV;
             s.audio = AudioCodec::PCM;
         }), nullptr, "pcm"},
        {"amr_nb", [] { return makeAmrNb(25); }, nullptr, "amr"},
    };
}

class MediaInfoKeys : public ::testing::TestWithParam<FileCase> {};

TEST_P(MediaInfoKeys, EveryKeyAnswersAsTheFileStatesIt) {
    const FileCase& c = GetParam();
    const fs::path file = c.make();
    const ProbeResult r = probe(file);
    Parser p;
    ASSERT_EQ(fileParserOpen(p.handle, file.c_str()), 0);

    if (c.videoCodec) {
        const ProbeStream* v = r.video();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(key(p.handle, 0), std::to_string(v->index));
        EXPECT_EQ(key(p.handle, 1), c.videoCodec);
        EXPECT_NEAR(std::stoll(key(p.handle, 3)), us(v->duration), 1);
        EXPECT_EQ(key(p.handle, 6), std::to_string(v->width));
        EXPECT_EQ(key(p.handle, 7), std::to_string(v->height));
        // Keys 8 and 9 give the coded size, which may be rounded up to whole 16-pixel blocks:
        // never below the visible width, and less than 16 above it.
        EXPECT_GE(std::stoi(key(p.handle, 8)), v->width);
        EXPECT_LT(std::stoi(key(p.handle, 8)), v->width + 16);
        EXPECT_GE(std::stoi(key(p.handle, 9)), v->height);
        EXPECT_EQ(key(p.handle, 10), v->pixFmt);
        EXPECT_EQ(key(p.handle, 14), std::to_string(v->rotation));
        // The frame rate is cut to a whole number, not rounded: 29.97 would read "29".
        EXPECT_EQ(key(p.handle, 13), std::to_string(static_cast<int>(v->avgFrameRate.value())));
        // A container that doesn't state its frame count shows up here as a negative nbFrames, and
        // there is then nothing to compare with.
        if (v->nbFrames >= 0) {
            EXPECT_EQ(key(p.handle, 4), std::to_string(v->nbFrames));
        }
        // Here it is enough that keys 11 and 12 have an answer; their exact values are checked in
        // KnownValuesOfAPlainFile, where the recipe fixes the group length and the B-frames.
        EXPECT_NE(key(p.handle, 11), "unkown");
        EXPECT_NE(key(p.handle, 12), "unkown");
    } else {
        for (int k = 0; k <= 14; ++k) EXPECT_EQ(key(p.handle, k), "unkown") << k;
    }

    // Checked outside the branch below because key 16 also answers for a file without sound, with
    // "no_audio". The list of unanswered keys further down leaves it out for the same reason.
    EXPECT_EQ(key(p.handle, 16), c.audioCodec);
    if (const ProbeStream* a = r.audio()) {
        EXPECT_EQ(key(p.handle, 15), std::to_string(a->index));
        EXPECT_EQ(key(p.handle, 21), std::to_string(a->channels));
        EXPECT_EQ(key(p.handle, 22), std::to_string(a->sampleRate));
        EXPECT_EQ(key(p.handle, 23), a->sampleFmt);
        if (a->duration) {
            EXPECT_NEAR(std::stoll(key(p.handle, 18)), us(a->duration), 1);
        }
    } else {
        for (int k : {15, 17, 18, 19, 20, 21, 22, 23, 24}) EXPECT_EQ(key(p.handle, k), "unkown") << k;
    }

    EXPECT_EQ(key(p.handle, 25), file.string());
    // rfind with position 0 is a starts-with test: the name in the table may be shorter than
    // ffprobe's, but must be its beginning.
    EXPECT_EQ(r.format.formatName.rfind(key(p.handle, 26), 0), 0u) << key(p.handle, 26);
    if (r.format.duration) {
        EXPECT_NEAR(std::stoll(key(p.handle, 28)), us(r.format.duration), 1);
    }
    if (r.format.bitRate >= 0) {
        EXPECT_EQ(key(p.handle, 29), std::to_string(r.format.bitRate));
    }
    // The keys run from 0 to 29; a number outside that range is answered like an unknown value.
    EXPECT_EQ(key(p.handle, 30), "unkown");
    EXPECT_EQ(key(p.handle, -1), "unkown");

    // An input opened once for several readers is named as the table names it.
    const auto names = MediaInfoTable::codecNames(platform::av::OpenMediaInputWithInfo(file.string()).get());
    EXPECT_EQ(names.video, key(p.handle, 1));
    EXPECT_EQ(names.audio, key(p.handle, 16));
}

INSTANTIATE_TEST_SUITE_P(Files, MediaInfoKeys, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaInfoTable, KnownValuesOfAPlainFile) {
    MediaRecipe s;
    s.seconds = 1.0;
    s.width = 1920;
    s.height = 1080;
    s.fps = 25;
    s.gop = 12;
    s.bFrames = 0;
    s.audio = AudioCodec::AAC;
    s.sampleRate = 48000;
    s.channels = 2;
    Parser p;
    ASSERT_EQ(fileParserOpen(p.handle, makeMedia(s).c_str()), 0);
    EXPECT_EQ(key(p.handle, 2), "0");
    EXPECT_EQ(key(p.handle, 3), "1000000");
    // 1 s at 25 frames per second.
    EXPECT_EQ(key(p.handle, 4), "25");
    EXPECT_EQ(key(p.handle, 8), "1920");
    // 1080 / 16 is 67.5, so 68 blocks of 16 lines are coded, which makes 1088. The width, 1920, is
    // exactly 120 blocks and stays as it is.
    EXPECT_EQ(key(p.handle, 9), "1088");  // whole macroblocks
    EXPECT_EQ(key(p.handle, 10), "yuv420p");
    EXPECT_EQ(key(p.handle, 11), "12");
    EXPECT_EQ(key(p.handle, 12), "0");
    EXPECT_EQ(key(p.handle, 13), "25");
    EXPECT_EQ(key(p.handle, 23), "fltp");
    // The number of samples in one AAC frame, for each channel.
    EXPECT_EQ(key(p.handle, 24), "1024");
    EXPECT_EQ(key(p.handle, 26), "mov,mp4,m4a,3gp,3g2,mj2");
}

TEST(MediaInfoTable, OpeningTwiceKeepsTheFirstFileAndCloseEmptiesTheTable) {
    MediaRecipe a;
    a.seconds = 0.5;
    MediaRecipe b = a;
    b.width = 160;
    b.height = 120;
    // The two files differ in picture size, so key 6 tells which of them the table describes.
    const fs::path first = makeMedia(a), second = makeMedia(b);
    Parser p;
    ASSERT_EQ(fileParserOpen(p.handle, first.c_str()), 0);
    EXPECT_EQ(fileParserOpen(p.handle, second.c_str()), 0x40003022);
    EXPECT_EQ(key(p.handle, 6), "320");
    EXPECT_EQ(key(p.handle, 25), first.string());
    fileParserClose(p.handle);
    // After close even key 16 reads "unkown" and not "no_audio": nothing is open that could be
    // said to have no sound.
    for (int k = 0; k < 30; ++k) EXPECT_EQ(key(p.handle, k), "unkown") << k;
    fileParserClose(p.handle);  // harmless
    ASSERT_EQ(fileParserOpen(p.handle, second.c_str()), 0);
    EXPECT_EQ(key(p.handle, 6), "160");
}

TEST(MediaInfoTable, RefusalsAndDamagedFiles) {
    ErrorRecorder errors;
    Parser p;
    // A missing path and a missing handle have codes of their own. Handle 0 is accepted by all the
    // entry functions: the open is refused, a key reads "unkown", and close and destroy do nothing
    // harmful.
    EXPECT_EQ(fileParserOpen(p.handle, nullptr), 0x40003020);
    EXPECT_EQ(fileParserOpen(0, "x.mp4"), 0x40003021);
    EXPECT_TRUE(errors.saw(0x40003020));
    EXPECT_TRUE(errors.saw(0x40003021));
    EXPECT_EQ(fileParserValueForKey(0, 1), std::string("unkown"));
    fileParserClose(0);
    fileParserDestroy(0);

    TempDir dir;
    MediaRecipe s;
    s.seconds = 0.5;
    writeEmptyFile(dir / "empty.mp4");
    writeRandomFile(dir / "random.mp4", 2048, 1);
    truncatedCopy(makeMedia(s), dir / "cut.mp4", 0.5);
    fs::create_directory(dir / "folder.mp4");
    for (const char* name : {"missing.mp4", "empty.mp4", "random.mp4", "cut.mp4", "folder.mp4"}) {
        SCOPED_TRACE(name);
        // The same handle goes through all these failures. Each failed open must leave it closed,
        // or the next one would be refused with 0x40003022 instead of this code.
        EXPECT_EQ(fileParserOpen(p.handle, (dir / name).c_str()), 0x40003023);
        for (int k = 0; k < 30; ++k) EXPECT_EQ(key(p.handle, k), "unkown") << k;
        const auto names = MediaInfoTable::codecNames(platform::av::OpenMediaInputWithInfo((dir / name).string()).get());
        EXPECT_EQ(names.video, "unkown");
        // An input that can't be opened gives "unkown" for the sound as well, which keeps it apart
        // from a file that opened and has none.
        EXPECT_EQ(names.audio, "unkown");
    }
    // The handle still opens a good file afterwards.
    ASSERT_EQ(fileParserOpen(p.handle, makeMedia(s).c_str()), 0);
    EXPECT_EQ(key(p.handle, 1), "h264");

    // A second parser, because `p` still holds the good file and would refuse another open.
    Parser empty;
    writeNoStreamsMp4(dir / "nostreams.mp4");
    ASSERT_EQ(fileParserOpen(empty.handle, (dir / "nostreams.mp4").c_str()), 0);
    EXPECT_EQ(key(empty.handle, 0), "unkown");
    EXPECT_EQ(key(empty.handle, 16), "no_audio");
    const auto names = MediaInfoTable::codecNames(platform::av::OpenMediaInputWithInfo((dir / "nostreams.mp4").string()).get());
    EXPECT_EQ(names.video, "unkown");
    EXPECT_EQ(names.audio, "no_audio");
    // The path is known as soon as the open succeeds, with or without streams.
    EXPECT_EQ(key(empty.handle, 25), (dir / "nostreams.mp4").string());
}

}  // namespace
}  // namespace mivora::test
