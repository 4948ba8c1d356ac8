// The crop task given inputs it cannot read: each keeps its code and says, in one error line,
// which input it refused and why. Then files other tools write every day (program and transport
// streams, interlaced pictures, AVI, codecs the kit does not decode): each crop ends in bounded
// time, either complete with every picture and its sound (read back by ffmpeg and ffprobe) or
// refused with a listed code and one error line naming the input and what is not supported.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "CropCase.h"
#include "platform/dispatch/Dispatch.h"
#include "support/AudioCheck.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace crop_input_tests {

namespace fs = std::filesystem;
using namespace mivora::test;

enum class Input { kMissing, kDirectory, kEmpty, kText, kCutShort, kFifo };

struct InputCase {
    const char* name;
    Input input;
    std::string reason;  ///< what the error line says after the path
};

using CropInputTest = CropFilesTest<InputCase>;

// A missing file, a folder, an empty file, a text file, a video cut before its index and a FIFO
// (which must not be waited on): -700004 as before, nothing written, and exactly one error line
// holding the input's path and the reason.
TEST_P(CropInputTest, TheRefusedInputIsNamedWithItsReason) {
    const InputCase c = GetParam();
    const fs::path in = dir_ / "input.mp4";
    switch (c.input) {
        case Input::kMissing: break;
        case Input::kDirectory: fs::create_directory(in); break;
        case Input::kEmpty: std::ofstream(in).flush(); break;
        case Input::kText: std::ofstream(in) << "not a video, only words\n"; break;
        case Input::kCutShort: {
            MediaRecipe r;
            r.seconds = 1.0;
            fs::copy_file(makeMedia(r), in);
            fs::resize_file(in, 16);  // the first box's header: no index follows
            break;
        }
        case Input::kFifo: ASSERT_EQ(::mkfifo(in.c_str(), 0644), 0) << std::strerror(errno); break;
    }
    const fs::path out = dir_ / "out.mp4";
    auto crop = MivoraCrop::create();
    crop->setInputPath(in.string());
    crop->setOutputPath(out.string());
    crop->setStartTime(0.0f);
    crop->setEndTime(0.5f);
    crop->setOutputSize({160, 120});
    mivora_test::LogCapture log;
    EXPECT_EQ(crop->startCrop(), -700004);
    std::vector<std::string> lines;
    for (const auto& e : log.events())
        if (e.level == kWkLogError && e.message.find(in.string()) != std::string::npos) lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(crop->isCutting());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CropInputTest,
    testing::Values(InputCase{"Missing", Input::kMissing, std::strerror(ENOENT)},
                    InputCase{"Directory", Input::kDirectory, std::strerror(EISDIR)},
                    InputCase{"Empty", Input::kEmpty, "the file is empty"},
                    InputCase{"Text", Input::kText, "Invalid data found when processing input"},
                    InputCase{"CutShort", Input::kCutShort, "Invalid data found when processing input"},
                    InputCase{"Fifo", Input::kFifo, "FIFO"}),
    [](const testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

// ----- Files other tools write -----

/// A file made by ffmpeg from `seconds` of the moving pattern at 25 fps (320x240) and, when
/// `tone`, a 440 Hz tone; `args` are the output's codec and container options.
fs::path ToolFile(const std::string& name, double seconds, bool tone, const std::vector<std::string>& args) {
    return cachedFixture(name, [&](const fs::path& tmp) {
        std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"};
        if (tone) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000"});
        a.insert(a.end(), {"-t", std::to_string(seconds)});
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(tmp.string());
        runChecked(a);
    });
}

const std::vector<std::string> kInterlacedH264 = {"-c:v", "libx264", "-flags", "+ildct+ilme", "-x264-params",
                                                  "interlaced=1:tff=1", "-g", "25"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kX265 = {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"};

/// x265 in MP4 tagged "hvc1" whose hvcC box states configurationVersion 0, as older muxers wrote
/// it (FFmpeg reads such a record as hvcC and decodes every picture).
fs::path HvcCVersion0() {
    return cachedFixture("hevc-hvcc-version-0.mp4", [](const fs::path& tmp) {
        fs::copy_file(ToolFile("hevc-hvc1-aac.mp4", 2, true, Join(kX265, {"-tag:v", "hvc1", "-c:a", "aac", "-f", "mp4"})),
                      tmp, fs::copy_options::overwrite_existing);
        std::fstream f(tmp, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t box = bytes.find("hvcC");
        if (box == std::string::npos || bytes[box + 4] != 1) throw std::runtime_error("no hvcC record of version 1");
        f.seekp(static_cast<std::streamoff>(box + 4));
        f.put('\0');
    });
}

/// What an older phone writes: H.263 (176x144) with AMR sound in a 3GP, `seconds` long. AMR-NB is
/// sox's coding of the 440 Hz tone; AMR-WB, which neither sox nor this FFmpeg encodes, is written
/// frame by frame (the "#!AMR-WB\n" magic, then frames of 20 ms in mode 8 of noise-like payload).
fs::path PhoneThreeGp(bool wideBand, int seconds) {
    const std::string name = std::string("h263-") + (wideBand ? "amrwb" : "amrnb") + "-" + std::to_string(seconds) + "s";
    return cachedFixture(name + ".3gp", [&](const fs::path& tmp) {
        const fs::path sound = tmp.string() + (wideBand ? ".awb" : ".amr");
        if (wideBand) {
            std::ofstream out(sound, std::ios::binary);
            out << "#!AMR-WB\n";
            std::uint32_t state = 7;
            for (int frame = 0; frame < seconds * 50; ++frame) {
                out.put(static_cast<char>((8 << 3) | 0x04));  // mode 8 (23.85 kbit/s), quality bit set
                for (int i = 0; i < 60; ++i) {
                    state = state * 1664525u + 1013904223u;
                    out.put(static_cast<char>(state >> 24));
                }
            }
        } else {
            runChecked({"sox", "-n", "-r", "8000", "-c", "1", "-t", "amr-nb", sound.string(), "synth",
                        std::to_string(seconds), "sine", "440"});
        }
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-i",
                    sound.string(), "-t", std::to_string(seconds), "-c:v", "h263", "-c:a", "copy", "-f", "3gp",
                    tmp.string()});
        fs::remove(sound);
    });
}

struct ToolCase {
    const char* name;
    std::function<fs::path()> make;
    bool sound;            ///< the input has sound
    size_t pictures;       ///< the pictures a completed crop holds (the input's 150, or as noted)
    int32_t code;          ///< 0: the crop completes; else the code it is refused with
    std::string reason;    ///< what the one error line says after the input's path
    std::string copyTag{}; ///< the video's sample entry tag in a copy ("": not checked)
    bool tone = true;      ///< the sound is the 440 Hz tone, and so is the output's
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

using CropToolFiles = CropFilesTest<std::tuple<ToolCase, bool>>;

// Both roads (copying when `passthrough`, else decoding and encoding at the input's size): a file
// the crop reads comes out whole (all 150 pictures decode, its sound is there); one it does not is
// refused before any work with its code and exactly one error line naming it and the reason. A
// crop that never ends fails the bounded wait instead of holding the run.
TEST_P(CropToolFiles, EachCropEndsWholeOrIsRefusedWithOneLine) {
    const auto& [c, passthrough] = GetParam();
    const fs::path in = c.make();
    const fs::path out = dir_ / "out.mp4";
    auto delegate = std::make_shared<CropEnd>();
    auto crop = passthrough ? MivoraCrop::create() : MivoraCrop::createWithDelegate(delegate);
    crop->setDelegate(delegate);
    crop->setInputPath(in.string());
    crop->setOutputPath(out.string());
    crop->setStartTime(0.0f);
    crop->setEndTime(10.0f);  // the whole file, and past its end
    if (!passthrough) crop->setOutputSize({320, 240});
    mivora_test::LogCapture log;
    const int32_t started = crop->startCrop();
    if (c.code == 0) {
        ASSERT_EQ(started, 0) << log.text();
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return delegate->ended(); }, std::chrono::seconds(90)))
            << "the crop did not end within 90 s\n" << log.text();
        ASSERT_EQ(delegate->completes, 1) << log.text();
        EXPECT_EQ(ffmpegPictureDigests(out).size(), c.pictures);
        EXPECT_EQ(ffmpegDecodeErrors(out), "");
        const auto probed = probe(out);
        EXPECT_EQ(probed.first("audio") != nullptr, c.sound);
        if (passthrough && !c.copyTag.empty()) {
            ASSERT_NE(probed.video(), nullptr);
            EXPECT_EQ(probed.video()->codecTag, c.copyTag);
        }
        if (c.sound && c.tone) {
            // The sound decoded and kept: the tone throughout, at its pitch.
            const auto sound = ffmpegSoundMono16(out);
            const double seconds = static_cast<double>(c.pictures) / 25.0;
            EXPECT_NEAR(static_cast<double>(sound.size()) / 44100.0, seconds, 0.1);
            EXPECT_NEAR(ZeroCrossingHz(sound, 4410, sound.size() - 4410), 440.0, 2.0);
        }
        EXPECT_EQ(log.count(kWkLogError, ""), 0u) << log.text();
        return;
    }
    // Refused: now, or through the delegate once (the set-up failures), and never started.
    if (started == 0) {
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return delegate->ended(); }, std::chrono::seconds(90)));
        ASSERT_EQ(delegate->errors.size(), 1u);
        EXPECT_EQ(delegate->errors[0], c.code);
    } else {
        EXPECT_EQ(started, c.code);
    }
    const auto events = log.events();
    std::vector<std::string> lines;
    for (const auto& e : events)
        if (e.level == kWkLogError) lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(in.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(crop->isCutting());
}

using ToolParam = testing::TestParamInfo<std::tuple<ToolCase, bool>>;
std::string ToolCaseName(const ToolParam& i) {
    return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_Passthrough" : "_Transcode");
}

INSTANTIATE_TEST_SUITE_P(
    Files, CropToolFiles,
    testing::Combine(
        testing::Values(
            ToolCase{"ProgramStreamInterlacedH264NoSound",
                     [] { return ToolFile("ps-interlaced-h264.mpg", 6, false, Join(kInterlacedH264, {"-an", "-f", "mpeg"})); },
                     // Its last picture's pack carries no time: libavformat's length (5.96 s)
                     // ends at the picture before it, and the crop must still keep all 150.
                     false, 150, 0, ""},
            // The same coded on three threads, as a two-core machine codes it: in most runs its
            // last stamped picture is not its latest shown and two unstamped ones follow it
            // (libavformat's length: 5.88 s); the length must still reach the 150th picture.
            ToolCase{"ProgramStreamUnstampedAfterReorderedTail",
                     [] {
                         return ToolFile("ps-interlaced-h264-3threads.mpg", 6, false,
                                         Join(kInterlacedH264, {"-threads", "3", "-an", "-f", "mpeg"}));
                     },
                     false, 150, 0, ""},
            ToolCase{"TransportStreamInterlacedH264",
                     [] {
                         return ToolFile("ts-interlaced-h264-aac.ts", 6, true,
                                         Join(kInterlacedH264, {"-c:a", "aac", "-ac", "2", "-f", "mpegts"}));
                     },
                     true, 150, 0, ""},
            // As cameras and recorders write them: HEVC (its parameter sets behind start codes),
            // a 33-bit clock wrapping 1.3 s in, two recordings end to end (`cat a.ts b.ts`), AC-3.
            // They used to fail with -1, lose the pictures before the wrap, and lose the second
            // recording's pictures while completing.
            ToolCase{"TransportStreamHevcAac",
                     [] {
                         return ToolFile("ts-hevc-aac.ts", 2, true,
                                         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                          "-c:a", "aac", "-f", "mpegts"});
                     },
                     true, 50, 0, ""},
            ToolCase{"TransportStreamClockWraps",
                     [] {
                         return ToolFile("ts-h264-aac-wraps.ts", 2, true,
                                         {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "95441.02", "-f", "mpegts"});
                     },
                     true, 50, 0, ""},
            ToolCase{"TwoTransportStreamsEndToEnd",
                     [] {
                         const fs::path one =
                             ToolFile("ts-h264-aac.ts", 2, true, {"-c:v", "libx264", "-c:a", "aac", "-f", "mpegts"});
                         return cachedFixture("ts-h264-aac-twice.ts", [&one](const fs::path& tmp) {
                             std::ifstream a(one, std::ios::binary), b(one, std::ios::binary);
                             std::ofstream out(tmp, std::ios::binary);
                             out << a.rdbuf() << b.rdbuf();
                         });
                     },
                     true, 100, 0, ""},
            ToolCase{"TransportStreamH264Ac3",
                     [] { return ToolFile("ts-h264-ac3.ts", 1, true, {"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts"}); },
                     true, 0, -100003, "its sound is ac3"},
            ToolCase{"TransportStreamMpeg2Ac3",
                     [] {
                         return ToolFile("ts-mpeg2-ac3.ts", 1, true,
                                         {"-c:v", "mpeg2video", "-q:v", "4", "-c:a", "ac3", "-f", "mpegts"});
                     },
                     true, 0, -100002, "its video is mpeg2video"},
            ToolCase{"Avi",
                     [] { return ToolFile("mpeg4-mp3.avi", 1, true, {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"}); },
                     true, 0, -700004, "a container the kit does not read"},
            ToolCase{"Vp9",
                     [] {
                         return ToolFile("vp9.mp4", 1, false,
                                         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "mp4"});
                     },
                     false, 0, -100002, "its video is vp9"},
            ToolCase{"Av1",
                     [] { return ToolFile("av1.mp4", 1, false, {"-c:v", "libsvtav1", "-preset", "12", "-f", "mp4"}); },
                     false, 0, -100002, "its video is av1"},
            ToolCase{"ProRes",
                     [] { return ToolFile("prores.mov", 1, false, {"-c:v", "prores_ks", "-profile:v", "0", "-f", "mov"}); },
                     false, 0, -100002, "its video is prores"},
            ToolCase{"DnxHd",
                     [] {
                         return ToolFile("dnxhd.mov", 1, false,
                                         {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", "-f", "mov"});
                     },
                     false, 0, -100002, "its video is dnxhd"},
            ToolCase{"Mp4HevcWhoseHvcCStatesVersion0", HvcCVersion0, true, 50, 0, "", "hvc1"},
            ToolCase{"Mp4HevcTaggedHev1",
                     [] { return ToolFile("hevc-hev1.mp4", 2, false, Join(kX265, {"-tag:v", "hev1", "-f", "mp4"})); },
                     false, 50, 0, "", "hev1"},
            ToolCase{"ThreeGpH263AmrNb", [] { return PhoneThreeGp(false, 2); }, true, 50, 0, ""},
            // Noise-like sound: only its presence and length are checked.
            ToolCase{"ThreeGpH263AmrWb", [] { return PhoneThreeGp(true, 2); }, true, 50, 0, "", "", false},
            ToolCase{"Flac",
                     [] { return ToolFile("h264-flac.mkv", 1, true, {"-c:v", "libx264", "-c:a", "flac", "-f", "matroska"}); },
                     true, 0, -100003, "its sound is flac"}),
        testing::Bool()),
    ToolCaseName);

// Pictures whose data does not decode (the index whole): every picture's (the decoder refuses each
// one and none comes out), or one picture's NAL length running past its sample (FFmpeg decodes
// the other 49 of 50; the kit lost the rest of that picture's group and completed). Each crop
// fails with 0x40003079 in bounded time, with one error line naming the input and what was lost,
// instead of waiting for pictures for ever or completing without them.
TEST_F(CropToolFiles, ACropThatLosesPicturesFailsNamingTheInput) {
    MediaRecipe r;
    r.seconds = 2.0;
    r.fps = 25;
    r.gop = 25;
    r.bFrames = 0;
    r.audio = AudioCodec::None;
    const fs::path source = makeMedia(r);
    const auto samples = [&] {
        // Each picture's place and size in the file.
        std::vector<std::pair<std::int64_t, std::int64_t>> places;
        const auto out = runChecked({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                     "packet=pos,size", "-of", "csv=p=0", source.string()}).out;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t comma = line.find(',');
            places.emplace_back(std::stoll(line.substr(comma + 1)), std::stoll(line.substr(0, comma)));
        }
        return places;
    }();
    ASSERT_EQ(samples.size(), 50u);
    struct Case {
        const char* name;
        std::function<void(std::fstream&)> damage;
        std::string reason;
    };
    const Case cases[] = {
        {"every picture",
         [&](std::fstream& f) {
             for (const auto& [pos, size] : samples) {
                 f.seekp(pos);
                 f << std::string(static_cast<size_t>(size), '\xff');  // every sample's length and bytes
             }
         },
         "no picture of its range could be decoded"},
        {"one picture's NAL length",
         [&](std::fstream& f) {
             f.seekp(samples[10].first);
             f << std::string("\x7f\xff\xff\xff", 4);
         },
         "pictures of its range could not be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir_ / "damaged.mp4";
        fs::copy_file(source, in, fs::copy_options::overwrite_existing);
        {
            std::fstream f(in, std::ios::in | std::ios::out | std::ios::binary);
            c.damage(f);
        }
        const fs::path out = dir_ / "out.mp4";
        auto delegate = std::make_shared<CropEnd>();
        auto crop = MivoraCrop::createWithDelegate(delegate);
        crop->setInputPath(in.string());
        crop->setOutputPath(out.string());
        crop->setStartTime(0.0f);
        crop->setEndTime(2.0f);
        crop->setOutputSize({320, 240});
        mivora_test::LogCapture log;
        ASSERT_EQ(crop->startCrop(), 0) << log.text();
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return delegate->ended(); }, std::chrono::seconds(90)))
            << "the crop did not end within 90 s\n" << log.text();
        ASSERT_EQ(delegate->errors.size(), 1u) << log.text();
        EXPECT_EQ(delegate->errors[0], static_cast<int32_t>(0x40003079));
        // FFmpeg's own words about each damaged sample aside, the kit says it once.
        std::vector<std::string> lines;
        for (const auto& e : log.events())
            if (e.level == kWkLogError && e.file != "libav") lines.push_back(e.message);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        EXPECT_NE(lines[0].find(in.string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(out));
        // Neither the output's temporary nor the job's cache is left behind.
        for (const auto& e : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    }
}

}  // namespace crop_input_tests
}  // namespace
