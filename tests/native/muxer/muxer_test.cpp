// Muxer: files it writes are read back with ffprobe (codecs, sizes, rotation, box order, time
// bases, creation time); the hold-back of packets until both streams are ready; the packet
// record's turn-taking; and every refusal with its code.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"
#include "native/muxer/PacketTestUtil.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;
using Wk::common::MediaStreamInfo;
using Wk::common::PacketDescriptor;
using Wk::muxer::Demuxer;
using Wk::muxer::Muxer;

// Recipe for the source clips: H.264 without B-frames, so decode order and presentation order are
// the same and a packet list sorted by arrival is also sorted by pts. Several tests below rely on
// that when they take the last picture of a list as the latest one.
MediaRecipe clip(double seconds = 1.0) {
    MediaRecipe s;
    s.seconds = seconds;
    s.bFrames = 0;
    return s;
}

// Commits one packet through the video or audio face of the muxer.
int put(Muxer& m, uint32_t kind, const std::vector<uint8_t>& bytes, int64_t pts, int64_t dts, int64_t duration) {
    // Odd kinds (1, 5, 9, 17, 19) go through the video face and even ones (2, 6, 10, 18) through
    // the audio face. A kind that does not exist, such as 3, is routed by the same rule.
    const bool video = (kind & 1) != 0 || kind == 17;
    // A request for zero bytes gets no record at all, so an empty packet asks for one byte and
    // then sets pending to 0. That is how the tests get an empty packet as far as commit.
    const int32_t size = bytes.empty() ? 1 : static_cast<int32_t>(bytes.size());
    PacketDescriptor* p = video ? m.obtainVideoPacket(size) : m.obtainAudioPacket(size);
    // -100 is a value that no test expects from commit, so a missing record cannot be taken for a
    // refusal.
    if (!p) return -100;
    p->kind = kind;
    p->pending = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p->data);
    p->pts = pts;
    p->dts = dts;
    p->duration = duration;
    // From a successful obtain on, the record is held. Each path from there has to reach commit
    // (or drop), because the next blocking obtain would otherwise wait for a record that never
    // comes back.
    return video ? m.commitVideoPacket() : m.commitAudioPacket();
}

int put(Muxer& m, const PacketCopy& c) { return put(m, c.kind, c.bytes, c.pts, c.dts, c.duration); }

// Everything a remux needs, copied out of the demuxer. The two flags tell whether the matching
// stream info was filled in or is still the default.
struct Source {
    std::vector<PacketCopy> packets;
    MediaStreamInfo video;
    MediaStreamInfo audio;
    bool hasVideo = false;
    bool hasAudio = false;
};

Source readSource(const fs::path& file) {
    Demuxer d;
    d.setPath(file.string());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(d.open(true), 0);
    Source s;
    // The infos are copied by value since the demuxer is a local and is gone when the function
    // returns.
    if (auto* v = d.videoInfo()) s.video = *v, s.hasVideo = true;
    if (auto* a = d.audioInfo()) s.audio = *a, s.hasAudio = true;
    s.packets = readAll(d);
    return s;
}

// Counts the packets of one stream that should show up in a written file. The media test is needed
// as well as the stream test: configuration records are in the list too, but ffprobe reports no
// packet for them.
size_t mediaCount(const std::vector<PacketCopy>& packets, bool video) {
    size_t n = 0;
    for (const PacketCopy& p : packets) n += isMediaKind(p.kind) && (video ? isVideoKind(p.kind) : isAudioKind(p.kind));
    return n;
}

// Copies a file through the muxer the way the remux jobs do: stream records first, then every
// packet (parameter sets included).
void remux(const Source& src, const fs::path& out) {
    Muxer m;
    ASSERT_EQ(m.init(out.string()), 0);
    if (src.hasVideo) {
        ASSERT_EQ(m.setVideoParams(src.video), 0);
    }
    if (src.hasAudio) {
        ASSERT_EQ(m.setAudioParams(src.audio), 0);
    }
    // The sound flag comes first and the picture flag second. With both named, the muxer knows
    // which streams to wait for before it writes.
    m.setStreams(src.hasAudio, src.hasVideo);
    for (const PacketCopy& p : src.packets) {
        // A parameter-set packet without bytes has nothing to hand over, and the stream is already
        // described by setVideoParams.
        if (p.kind == 9 && p.bytes.empty()) continue;
        ASSERT_EQ(put(m, p), 0) << "kind " << p.kind << " pts " << p.pts;
    }
    ASSERT_EQ(m.close(), 0);
    EXPECT_FALSE(m.isOpen());
}

// Seconds since the epoch, or -1 when the text does not parse, which then fails the lower bound in
// the callers. Parsing stops after the seconds, so a fraction or a trailing Z is ignored. timegm
// reads the fields as UTC; mktime would apply the local zone and spoil the tests that change TZ.
int64_t parseIsoUtc(const std::string& s) {
    std::tm tm{};
    if (!strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    return timegm(&tm);
}

// ---- files read back independently --------------------------------------------------------------

struct OutCase {
    const char* name;
    const char* file;
    const char* brand;  // major_brand prefix
    int rotation;
};

// gtest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const OutCase& c, std::ostream* os) { *os << c.name; }

class MuxerOutputs : public ::testing::TestWithParam<OutCase> {};

// One full trip: made clip, demuxer, muxer, then ffprobe as the independent reader. The counts are
// compared with the source packets rather than with fixed numbers, so the clip may change without
// touching the test.
TEST_P(MuxerOutputs, RemuxedFileReadsBackWithTheSameStreams) {
    const OutCase& c = GetParam();
    MediaRecipe recipe = clip();
    recipe.rotation = c.rotation;
    // Stereo, since the default recipe gives mono and a channel count that was lost on the way
    // would otherwise not show.
    recipe.channels = 2;
    const fs::path in = makeMedia(recipe);
    const Source src = readSource(in);
    TempDir dir;
    const fs::path out = dir / c.file;
    // Taken on both sides of the remux so that the stored creation time can be checked against a
    // window and not against one exact second.
    const int64_t before = std::time(nullptr);
    remux(src, out);
    const int64_t after = std::time(nullptr);

    const ProbeResult r = probe(out, ProbeOptions{.packets = true});
    // rfind with position 0 is a "starts with" test. It lets the short prefixes in the cases match
    // brands that carry padding or a version after them.
    EXPECT_EQ(r.format.tags.at("major_brand").rfind(c.brand, 0), 0u) << r.format.tags.at("major_brand");
    ASSERT_NE(r.video(), nullptr);
    ASSERT_NE(r.audio(), nullptr);
    EXPECT_EQ(r.video()->codecName, "h264");
    EXPECT_EQ(r.video()->width, 320);
    EXPECT_EQ(r.video()->height, 240);
    EXPECT_EQ(r.video()->rotation, c.rotation);
    EXPECT_EQ(readSource(out).video.rotation, c.rotation);  // and the demuxer agrees
    EXPECT_EQ(r.video()->timeBase.num, 1);
    // Pictures are stored in microseconds, the unit the packets come in, while the sound track
    // counts in samples (1/44100 here).
    EXPECT_EQ(r.video()->timeBase.den, 1000000);
    EXPECT_EQ(r.audio()->codecName, "aac");
    EXPECT_EQ(r.audio()->sampleRate, 44100);
    EXPECT_EQ(r.audio()->channels, 2);
    EXPECT_EQ(r.audio()->timeBase.num, 1);
    EXPECT_EQ(r.audio()->timeBase.den, 44100);
    EXPECT_EQ(r.packetsOf(r.video()->index).size(), mediaCount(src.packets, true));
    EXPECT_EQ(r.packetsOf(r.audio()->index).size(), mediaCount(src.packets, false));

    const std::vector<std::string> boxes = topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    // The iterators point into the same vector, so comparing them compares the positions of the
    // boxes in the file.
    EXPECT_LT(moov, mdat) << "fast start puts moov first";

    // The stored instant is the moment of writing, whatever the local zone.
    const int64_t created = parseIsoUtc(r.format.tags.at("creation_time"));
    // One second of slack on each side, because both the clock readings and the parsed time are
    // whole seconds.
    EXPECT_GE(created, before - 1);
    EXPECT_LE(created, after + 1);

    // Decodes completely: every picture is there.
    const ProbeResult counted = probe(out, ProbeOptions{.countFrames = true});
    EXPECT_EQ(counted.video()->nbReadFrames, static_cast<int64_t>(mediaCount(src.packets, true)));
}

// The extension picks the container and its case matters: "out.mov" gives qt, "out.MOV" falls back
// to isom like any unknown ending. The four rotations are spread over the cases so each is tested
// once beyond the plain 0. The last argument names the cases; gtest accepts letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Containers, MuxerOutputs,
                         ::testing::Values(OutCase{"mp4", "out.mp4", "isom", 0}, OutCase{"mov", "out.mov", "qt", 90},
                                           OutCase{"3gp", "out.3gp", "3gp", 270},
                                           OutCase{"upper_case_MOV_is_mp4", "out.MOV", "isom", 180},
                                           OutCase{"other_extension_is_mp4", "out.bin", "isom", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output path is the bare word "mov": it has the letters of an extension but no dot, so it
// must not select the QuickTime container.
TEST(Muxer, AShortPathGivesMp4) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    // The muxer gets a relative path here, so the working directory decides where the file lands.
    // It belongs to the whole process and has to be put back for the tests that follow.
    fs::current_path(dir.path());
    const Source src = readSource(makeMedia(clip()));
    remux(src, "mov");
    // Reached even when an ASSERT inside remux fails, since that returns from remux alone.
    fs::current_path(cwd);
    EXPECT_EQ(probe(dir / "mov").format.tags.at("major_brand"), "isom");
}

// ---- streams from configuration packets (the encoder's way) -------------------------------------

// avcC -> Annex B parameter sets, and length-prefixed pictures -> start codes.
std::vector<uint8_t> avccToAnnexB(const std::vector<uint8_t>& a) {
    std::vector<uint8_t> out;
    size_t pos = 5;
    for (int set = 0; set < 2; ++set) {
        // The SPS count shares its byte with three reserved bits, so 0xE1 has to be masked to 1.
        // The PPS count has a byte of its own.
        const int count = set == 0 ? (a.at(pos) & 0x1F) : a.at(pos);
        ++pos;
        for (int i = 0; i < count; ++i) {
            const size_t len = (size_t(a.at(pos)) << 8) | a.at(pos + 1);
            pos += 2;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), a.begin() + pos, a.begin() + pos + len);
            pos += len;
        }
    }
    return out;
}

// Swaps each 4-byte big-endian length for a start code: 00 00 00 02 65 88 becomes 00 00 00 01 65
// 88. It expects 4-byte lengths that stay within the buffer. An empty input gives an empty output,
// and fewer than four bytes left over end the loop.
std::vector<uint8_t> lengthPrefixedToAnnexB(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos + 4 <= in.size()) {
        const size_t len = (size_t(in[pos]) << 24) | (size_t(in[pos + 1]) << 16) | (size_t(in[pos + 2]) << 8) | in[pos + 3];
        pos += 4;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), in.begin() + pos, in.begin() + pos + len);
        pos += len;
    }
    return out;
}

// Neither the stream setters nor setStreams is called, so size, rate and channels can come from
// nowhere but the configuration packets. The same clip is sent in both H.264 packings and must
// give the same file.
TEST(Muxer, StreamsFromConfigurationPacketsTakeTheirSizeAndRateFromThem) {
    for (bool annexB : {false, true}) {
        SCOPED_TRACE(annexB ? "annex b" : "avcC");
        MediaRecipe recipe = clip();
        // Size and rate differ from the 320x240 and 44100 Hz of the other tests, so a built-in
        // default could not pass by chance.
        recipe.width = 352;
        recipe.height = 288;
        recipe.sampleRate = 22050;
        const Source src = readSource(makeMedia(recipe));
        TempDir dir;
        Muxer m;
        ASSERT_EQ(m.init((dir / "c.mp4").string()), 0);
        size_t pictures = 0;
        // By value on purpose: the bytes are rewritten for the Annex B pass while the source list
        // stays as it was read.
        for (PacketCopy p : src.packets) {
            if (annexB && p.kind == 9) p.bytes = avccToAnnexB(p.bytes);
            if (annexB && (p.kind == 1 || p.kind == 5)) p.bytes = lengthPrefixedToAnnexB(p.bytes);
            // Counts the pictures by kind while sending them; after the file is finished this must
            // equal the number of frames ffprobe decodes.
            pictures += p.kind == 1 || p.kind == 5;
            ASSERT_EQ(put(m, p), 0);
        }
        ASSERT_EQ(put(m, 19, {0}, 0, 0, 0), 0);  // the end packet finishes the file
        EXPECT_FALSE(m.isOpen());
        const ProbeResult r = probe(dir / "c.mp4", ProbeOptions{.countFrames = true});
        ASSERT_NE(r.video(), nullptr);
        ASSERT_NE(r.audio(), nullptr);
        EXPECT_EQ(r.video()->width, 352);
        EXPECT_EQ(r.video()->height, 288);
        EXPECT_EQ(r.video()->nbReadFrames, static_cast<int64_t>(pictures));
        EXPECT_EQ(r.audio()->sampleRate, 22050);
        EXPECT_EQ(r.audio()->channels, 1);
    }
}

// 0x12 0x10 is 00010 0100 0010 000 in bits: object type 2 (AAC-LC), frequency index 4 (44100 Hz),
// channel configuration 2. Two channels in the result show that the muxer read the record, since
// the clip itself is mono.
TEST(Muxer, AudioSpecificConfig1210IsStereo44100) {
    const Source src = readSource(makeMedia(clip()));
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "a.m4a.mp4").string()), 0);
    // Sound alone is expected, so nothing has to wait for a picture configuration.
    m.setStreams(true, false);
    ASSERT_EQ(put(m, 10, {0x12, 0x10}, 0, 0, 0), 0);
    // Stereo silence: AAC-LC frames from a real file are mono, but any payload is stored as is.
    int64_t t = 0;
    for (const PacketCopy& p : src.packets) {
        if (p.kind != 2 && p.kind != 6) continue;
        // 23220 microseconds is one AAC frame: 1024 samples at 44100 Hz, rounded. The times are
        // rebuilt from 0 and do not use those of the source.
        ASSERT_EQ(put(m, p.kind, p.bytes, t, t, 23220), 0);
        t += 23220;
    }
    ASSERT_EQ(put(m, 18, {0}, 0, 0, 0), 0);  // audio end, video never configured: finished
    EXPECT_FALSE(m.isOpen());
    const ProbeResult r = probe(dir / "a.m4a.mp4");
    EXPECT_EQ(r.video(), nullptr);
    ASSERT_NE(r.audio(), nullptr);
    EXPECT_EQ(r.audio()->sampleRate, 44100);
    EXPECT_EQ(r.audio()->channels, 2);
}

// ---- hold-back ----------------------------------------------------------------------------------

TEST(Muxer, VideoAloneIsWrittenAtOnceAndItsEndFinishesTheFile) {
    const Source src = readSource(makeMedia(clip()));
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "v.mp4").string()), 0);
    m.setStreams(false, true);
    for (const PacketCopy& p : src.packets) {
        if (isVideoKind(p.kind)) {
            ASSERT_EQ(put(m, p), 0);
        }
    }
    // The last picture does not finish the file; the end marker that follows does.
    EXPECT_TRUE(m.isOpen());
    ASSERT_EQ(put(m, 17, {0}, 0, 0, 0), 0);
    EXPECT_FALSE(m.isOpen());
    const ProbeResult r = probe(dir / "v.mp4", ProbeOptions{.packets = true});
    EXPECT_EQ(r.audio(), nullptr);
    ASSERT_NE(r.video(), nullptr);
    EXPECT_EQ(r.packets.size(), mediaCount(src.packets, true));
}

// Sound is configured and sent first, while the picture stream is still unknown. Those packets
// have to be accepted, kept and written ahead of the first picture once the picture configuration
// arrives.
TEST(Muxer, EarlyAudioIsHeldAndWrittenInOrderBeforeTheFirstLaterPacket) {
    const Source src = readSource(makeMedia(clip()));
    std::vector<PacketCopy> audio, video;
    PacketCopy videoConfig, audioConfig;
    for (const PacketCopy& p : src.packets) {
        if (p.kind == 9) videoConfig = p;
        else if (p.kind == 10) audioConfig = p;
        else (isVideoKind(p.kind) ? video : audio).push_back(p);
    }
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "h.mp4").string()), 0);
    ASSERT_EQ(put(m, audioConfig), 0);
    const size_t early = 10;
    for (size_t i = 0; i < early; ++i) ASSERT_EQ(put(m, audio[i]), 0);
    ASSERT_EQ(put(m, videoConfig), 0);
    for (const PacketCopy& p : video) ASSERT_EQ(put(m, p), 0);
    // The rest of the sound follows after all the pictures, far out of time order. The total at
    // the end checks that these late packets are written too.
    for (size_t i = early; i < audio.size(); ++i) ASSERT_EQ(put(m, audio[i]), 0);
    ASSERT_EQ(m.close(), 0);

    const ProbeResult r = probe(dir / "h.mp4", ProbeOptions{.packets = true});
    ASSERT_NE(r.audio(), nullptr);
    ASSERT_GE(r.packets.size(), early + 1);
    // File order: the held audio first, in arrival order, then the first picture.
    for (size_t i = 0; i < early; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.packets[i].streamIndex, r.audio()->index);
        // The payload sizes serve as a fingerprint of the arrival order, as ffprobe lists the
        // packets in file order.
        EXPECT_EQ(r.packets[i].size, static_cast<int64_t>(audio[i].bytes.size()));
    }
    EXPECT_EQ(r.packets[early].streamIndex, r.video()->index);
    EXPECT_EQ(r.packets.size(), audio.size() + video.size());
}

TEST(Muxer, TheHoldBackIsBoundedAndNothingHeldIsLost) {
    // Pictures of a 1 s clip, repeated; the sound is expected but its configuration is late or
    // never comes. Up to kMaxHeldUs of media is held and written once the sound arrives; past it,
    // or when the sound ends without ever starting, the file is written with what there is: the
    // pictures, and the sound from the point it starts when its track was described beforehand.
    const Source src = readSource(makeMedia(clip()));
    std::vector<PacketCopy> video, audio;
    PacketCopy videoConfig, audioConfig;
    for (const PacketCopy& p : src.packets) {
        if (p.kind == 9) videoConfig = p;
        else if (p.kind == 10) audioConfig = p;
        else (isVideoKind(p.kind) ? video : audio).push_back(p);
    }
    ASSERT_FALSE(video.empty());
    // Length of one pass over the clip, from the first picture's start to the last one's end. It
    // is the step by which the repeats are shifted, so one pass begins where the one before
    // stopped.
    const int64_t clipUs = video.back().pts + video.back().duration - video.front().pts;
    // Repeats a packet list until spanUs is filled. With a clip of 1000000 and a span of 2500000
    // the offsets are 0, 1000000 and 2000000, and the third pass stops at the first packet that
    // would end after 500000 of its own time. The early stop relies on rising pts, which the clip
    // has for want of B-frames.
    auto shifted = [](const std::vector<PacketCopy>& packets, int64_t spanUs, int64_t clipLengthUs) {
        std::vector<PacketCopy> out;
        for (int64_t offset = 0; offset < spanUs; offset += clipLengthUs)
            for (PacketCopy p : packets) {
                if (offset + p.pts + p.duration > spanUs) break;
                p.pts += offset;
                p.dts += offset;
                out.push_back(p);
            }
        return out;
    };
    auto picturesFor = [&](int64_t spanUs) { return shifted(video, spanUs, clipUs); };
    TempDir dir;
    {
        SCOPED_TRACE("within the bound");
        // 100 ms short of the bound, so the pictures are still being held when the sound
        // configuration arrives and both tracks can enter the header.
        const auto held = picturesFor(Muxer::kMaxHeldUs - 100000);
        Muxer m;
        ASSERT_EQ(m.init((dir / "late.mp4").string()), 0);
        ASSERT_EQ(put(m, videoConfig), 0);
        for (const PacketCopy& p : held) ASSERT_EQ(put(m, p), 0);
        ASSERT_EQ(put(m, audioConfig), 0);
        for (const PacketCopy& p : audio) ASSERT_EQ(put(m, p), 0);
        ASSERT_EQ(m.close(), 0);
        const ProbeResult r = probe(dir / "late.mp4", ProbeOptions{.packets = true});
        ASSERT_NE(r.video(), nullptr);
        EXPECT_EQ(r.packetsOf(r.video()->index).size(), held.size());
    }
    // One way in which the sound can fail to turn up in time. The flags drive the steps of the
    // loop below, and the expected results are derived from them rather than listed.
    struct Case {
        const char* name;
        bool described;      ///< setAudioParams before the first packet
        bool soundStarts;    ///< the configuration and packets arrive after the bound
        bool soundEndMarker; ///< the sound's end marker arrives without a start
        bool pastBound;      ///< more pictures than the hold-back takes
        const char* file;
    } cases[] = {
        {"the sound starts after the bound", true, true, false, true, "starts.mp4"},
        {"the sound never starts", true, false, false, true, "never.mp4"},
        {"the sound ends without starting, within the bound", true, false, true, false, "ends.mp4"},
        {"the file is closed within the bound", true, false, false, false, "closed.mp4"},
        {"a sound track never described", false, true, false, true, "undescribed.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three clip lengths beyond the bound where the hold-back has to give way, or three clip
        // lengths in all where it must not. The bound itself has to be well above three clips for
        // the second kind of case.
        const auto pictures = picturesFor(c.pastBound ? Muxer::kMaxHeldUs + 3 * clipUs : 3 * clipUs);
        const int64_t picturesUs = pictures.back().pts + pictures.back().duration;
        const fs::path path = dir / c.file;
        ErrorRecorder errors;
        Muxer m;
        ASSERT_EQ(m.init(path.string()), 0);
        if (c.described) {
            ASSERT_EQ(m.setAudioParams(src.audio), 0);
        }
        ASSERT_EQ(put(m, videoConfig), 0);
        for (const PacketCopy& p : pictures) ASSERT_EQ(put(m, p), 0) << "pts " << p.pts;
        // Past the bound the header is out: the pictures reach the file before the end.
        if (c.pastBound) {
            // Read while the muxer is still open: more than a kilobyte on disk means the pictures
            // were not kept in memory until close.
            EXPECT_GT(fs::file_size(path), 1000u);
        }
        int64_t soundFromUs = -1;
        if (c.soundStarts) {
            // The sound starts one clip length after the bound, when the header is already
            // written, and the pictures run on for two more. The sound therefore ends before them
            // and the pictures alone set the length of the file, which is checked further down.
            soundFromUs = Muxer::kMaxHeldUs + clipUs;
            const int configured = put(m, audioConfig);
            for (PacketCopy p : audio) {
                p.pts += soundFromUs;
                p.dts += soundFromUs;
                const int rv = put(m, p);
                // A track described beforehand has its place in the header and can start late. One
                // that was not cannot be added any more, so its configuration gets 0x40003064 and
                // each of its packets 0x40003070.
                EXPECT_EQ(rv, c.described ? 0 : 0x40003070);
            }
            EXPECT_EQ(configured, c.described ? 0 : 0x40003064);
        }
        if (c.soundEndMarker) {
            // The sound's end marker tells the muxer that no sound will come, so the held pictures
            // need not wait for it any longer.
            EXPECT_EQ(put(m, 18, {0}, 0, 0, 0), 0);
        }
        if (c.pastBound) {
            EXPECT_EQ(put(m, 17, {0}, 0, 0, 0), 0);
        }
        // Some cases are finished by the end markers and some are not, so close is called just
        // when there is still a file open.
        if (m.isOpen()) {
            EXPECT_EQ(m.close(), 0);
        }
        // Sound that was sent and refused is remembered as a code of its own, even though the file
        // as such closes well. In the other cases nothing was lost and the value stays 0.
        EXPECT_EQ(m.unwrittenMediaCode(), c.soundStarts && !c.described ? 0x40003070 : 0);
        // 0x40003069 is the code for a picture that could not be written; giving up the wait for
        // sound must not look like such a failure.
        EXPECT_FALSE(errors.saw(0x40003069));

        ASSERT_TRUE(fs::exists(path)) << "nothing recorded is lost";
        EXPECT_EQ(ffmpegDecodeErrors(path), "");
        const ProbeResult r = probe(path, ProbeOptions{.packets = true});
        ASSERT_NE(r.video(), nullptr);
        EXPECT_EQ(r.packetsOf(r.video()->index).size(), pictures.size());
        ASSERT_TRUE(r.format.duration.has_value());
        EXPECT_NEAR(*r.format.duration, picturesUs / 1e6, 0.1);
        if (c.soundStarts && c.described) {
            ASSERT_NE(r.audio(), nullptr);
            const auto sound = r.packetsOf(r.audio()->index);
            EXPECT_EQ(sound.size(), audio.size());
            ASSERT_FALSE(sound.empty());
            ASSERT_TRUE(sound.front().ptsTime.has_value());
            // The tolerance of 50 ms is about two AAC frames. Sound moved to the start of the file
            // would miss it by the whole hold-back.
            EXPECT_NEAR(*sound.front().ptsTime, soundFromUs / 1e6, 0.05) << "the sound stays where it starts";
            // More than half a second of samples at 44100 Hz, from about one second sent: the late
            // track does decode and is not just listed.
            EXPECT_GT(ffmpegSoundMono16(path).size(), 44100u / 2);
        } else {
            // A track that was described but got no packets has to be left out of the file, not
            // stored empty.
            EXPECT_EQ(r.audio(), nullptr) << "no empty sound track";
        }
    }
}

TEST(Muxer, SoundEndsWithTheLastPictureWhateverTheArrivalOrder) {
    // A 1 s picture stream and 2 s of sound. Sound reaches the muxer ahead of the pictures (as a
    // loaded recorder delivers it): everything from the end of the pictures on is cut.
    MediaRecipe r = clip(2.0);
    r.fps = 25;
    const Source src = readSource(makeMedia(r));
    std::vector<PacketCopy> video, audio;
    PacketCopy videoConfig, audioConfig;
    for (const PacketCopy& p : src.packets) {
        if (p.kind == 9) videoConfig = p;
        else if (p.kind == 10) audioConfig = p;
        else (isVideoKind(p.kind) ? video : audio).push_back(p);
    }
    std::vector<PacketCopy> firstSecond;
    for (const PacketCopy& p : video)
        if (p.pts < 1000000) firstSecond.push_back(p);
    ASSERT_FALSE(firstSecond.empty());
    int64_t picturesEnd = 0;
    // The end is the largest pts plus duration, not the last pts. At 25 fps the last picture of
    // the first second starts at 960000 and lasts 40000, which gives 1000000.
    for (const PacketCopy& p : firstSecond) picturesEnd = std::max(picturesEnd, p.pts + p.duration);
    const int64_t frameUs = audio.front().duration;
    ASSERT_GT(frameUs, 0);

    // How far the sound runs ahead. SIZE_MAX sends all of it before the first picture; 4 sends
    // four packets (about 93 ms) first and then keeps the sound level with the pictures.
    struct Order {
        const char* name;
        size_t soundAhead;  ///< sound packets written before the first picture
    } orders[] = {{"sound all ahead", SIZE_MAX}, {"interleaved", 4}};
    TempDir dir;
    for (const Order& o : orders) {
        SCOPED_TRACE(o.name);
        const fs::path path = dir / "cut.mp4";
        Muxer m;
        // Set before init, so that it holds from the first packet on. Without it the second half
        // of the sound would stay in the file.
        m.setSoundEndsWithPictures(true);
        ASSERT_EQ(m.init(path.string()), 0);
        ASSERT_EQ(put(m, videoConfig), 0);
        ASSERT_EQ(put(m, audioConfig), 0);
        size_t a = 0;
        for (const PacketCopy& v : firstSecond) {
            // Sends sound until it has caught up with the picture about to be written. What is
            // left over after the last picture is sent in the next loop, so the muxer is offered
            // all the sound in both orders.
            while (a < audio.size() && (o.soundAhead == SIZE_MAX || a < o.soundAhead || audio[a].pts <= v.pts))
                ASSERT_EQ(put(m, audio[a++]), 0);
            ASSERT_EQ(put(m, v), 0);
        }
        while (a < audio.size()) ASSERT_EQ(put(m, audio[a++]), 0);
        EXPECT_EQ(put(m, 18, {0}, 0, 0, 0), 0);
        // The sound's end comes first and the pictures' end last; after both the file must be
        // finished without close.
        EXPECT_EQ(put(m, 17, {0}, 0, 0, 0), 0);
        EXPECT_FALSE(m.isOpen());

        EXPECT_EQ(ffmpegDecodeErrors(path), "");
        const ProbeResult p = probe(path, ProbeOptions{.packets = true});
        ASSERT_NE(p.audio(), nullptr);
        size_t kept = 0;
        // A sound packet stays when it starts before the pictures end, even if it runs past them.
        // With steps of 23220 and an end at 1000000 the last one kept starts at 998460 and runs
        // 21680 over, hence the tolerance of one packet in the duration checks.
        for (const PacketCopy& s : audio) kept += s.pts < picturesEnd;
        EXPECT_EQ(p.packetsOf(p.audio()->index).size(), kept) << "every sound packet under the pictures";
        ASSERT_TRUE(p.audio()->duration.has_value());
        EXPECT_GE(*p.audio()->duration, picturesEnd / 1e6 - frameUs / 1e6);
        EXPECT_LE(*p.audio()->duration, picturesEnd / 1e6 + frameUs / 1e6);
        const auto sound = ffmpegSoundMono16(path);
        // The same limit in samples: for an end at 1000000 and a packet of 23220 it is 1023220 *
        // 44100 / 1000000, or 45124.
        EXPECT_LE(static_cast<int64_t>(sound.size()), (picturesEnd + frameUs) * 44100 / 1000000);
    }
}

// With no configuration seen, the picture is refused with -1 rather than held. Close then succeeds
// but removes the file, and a second close returns -1 because nothing is open.
TEST(Muxer, MediaBeforeAnyStreamIsReadyIsRefused) {
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "r.mp4").string()), 0);
    EXPECT_EQ(put(m, 5, {1, 2, 3}, 0, 0, 1000), -1);
    EXPECT_EQ(m.close(), 0);
    EXPECT_FALSE(fs::exists(dir / "r.mp4")) << "nothing playable was written";
    EXPECT_EQ(m.close(), -1);
}

// ---- the packet record --------------------------------------------------------------------------

TEST(MuxerRecord, CommitWithoutObtainWritesNothing) {
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "c.mp4").string()), 0);
    EXPECT_EQ(m.commitVideoPacket(), -1);
    PacketDescriptor* p = m.obtainAudioPacket(4);
    ASSERT_NE(p, nullptr);
    p->kind = 2;
    EXPECT_EQ(m.commitAudioPacket(), -1);  // no stream is ready: refused, record given back
    EXPECT_EQ(m.commitAudioPacket(), -1);  // second commit: nothing obtained
    EXPECT_NE(m.tryObtainVideoPacket(8), nullptr) << "the record was given back exactly once";
    // The video face holds the record at this point, so the audio face gets nothing. The try form
    // returns null where obtain would wait.
    EXPECT_EQ(m.tryObtainAudioPacket(8), nullptr);
    m.dropVideoPacket();
    m.dropVideoPacket();  // nothing held: must not add a second turn
    // If the second drop had added a turn, the two tries in a row would both succeed. The first
    // must get the record and the second must not.
    EXPECT_NE(m.tryObtainVideoPacket(8), nullptr);
    EXPECT_EQ(m.tryObtainVideoPacket(8), nullptr);
    m.dropVideoPacket();
}

// The record does not depend on an open file, so no init is needed here. A size that is refused
// must also leave the record free, or the calls that follow would find it taken.
TEST(MuxerRecord, SizesOfZeroOrLessGetNoRecord) {
    Muxer m;
    EXPECT_EQ(m.obtainVideoPacket(0), nullptr);  // would block if it took the record
    EXPECT_EQ(m.obtainAudioPacket(-5), nullptr);
    EXPECT_EQ(m.tryObtainVideoPacket(0), nullptr);
    PacketDescriptor* p = m.tryObtainVideoPacket(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size, 100u);
    EXPECT_EQ(p->pending, 0);  // tryObtain: the writer sets the data size
    m.dropVideoPacket();
    p = m.obtainVideoPacket(64);
    ASSERT_NE(p, nullptr);
    // obtain presets pending to the requested size while tryObtain leaves it at 0, so a writer
    // using the try form has to set it before commit.
    EXPECT_EQ(p->pending, 64);
    m.dropVideoPacket();
}

TEST(MuxerRecord, WritersTakeTurns) {
    Muxer m;
    PacketDescriptor* held = m.obtainVideoPacket(16);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(m.tryObtainAudioPacket(16), nullptr);
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        // Signalled from inside the thread, so that the 50 ms below measure the wait for the
        // record and not the time the thread takes to start.
        started.set_value();
        PacketDescriptor* p = m.obtainAudioPacket(32);
        const bool ok = p != nullptr && p->size == 32;
        m.dropAudioPacket();
        return ok;
    });
    started.get_future().wait();
    // EXPECT and not ASSERT: returning here would keep the record held, and the destructor of a
    // future from std::async waits for its thread, which would then never end.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "obtain must wait while another writer holds the record";
    m.dropVideoPacket();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

// Two threads call put without any lock of their own; the muxer's turn-taking has to keep each
// packet whole. The order in which the threads get their turns is open, so the results are
// compared by count and not by position.
TEST(MuxerRecord, ManyWritersOnTwoThreadsAllGetThrough) {
    const Source src = readSource(makeMedia(clip(2.0)));
    std::vector<PacketCopy> audio, video;
    for (const PacketCopy& p : src.packets) (isVideoKind(p.kind) ? video : audio).push_back(p);
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "t.mp4").string()), 0);
    // Both streams are described before the threads start, so neither writer depends on the other
    // one's configuration packet arriving first.
    ASSERT_EQ(m.setVideoParams(src.video), 0);
    ASSERT_EQ(m.setAudioParams(src.audio), 0);
    std::atomic<int> failures{0};
    auto writer = [&](const std::vector<PacketCopy>& list) {
        for (const PacketCopy& p : list) {
            // Counted and checked after the join, because a fatal gtest assertion on another
            // thread would end that function and not the test.
            if (put(m, p) != 0) ++failures;
        }
    };
    // std::thread copies its arguments, so cref passes the lists themselves. They outlive the
    // threads, which are joined below.
    std::thread a(writer, std::cref(audio)), v(writer, std::cref(video));
    a.join();
    v.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(m.close(), 0);
    const ProbeResult r = probe(dir / "t.mp4", ProbeOptions{.packets = true});
    EXPECT_EQ(r.packets.size(), mediaCount(src.packets, true) + mediaCount(src.packets, false));
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(MuxerErrors, UnwritableOutputsAreRefusedAndLeaveNoFile) {
    TempDir dir;
    fs::create_directory(dir / "folder.mp4");
    // Two ways for the open to fail: the parent folder does not exist, and the path itself is a
    // folder. The checks after the loop make sure that neither is created or replaced.
    for (const fs::path& out : {dir / "missing" / "x.mp4", dir / "folder.mp4"}) {
        SCOPED_TRACE(out.string());
        ErrorRecorder errors;
        Muxer m;
        EXPECT_EQ(m.init(out.string()), -2);
        EXPECT_TRUE(errors.saw(0x40003062));
        EXPECT_FALSE(m.isOpen());
        EXPECT_EQ(m.close(), -1);
        // The returned code and the reported one differ: the caller gets 0x40003063, and the error
        // receiver hears 0x40003061.
        EXPECT_EQ(m.setVideoParams(MediaStreamInfo{}), 0x40003063);
        EXPECT_TRUE(errors.saw(0x40003061));
        EXPECT_EQ(m.setAudioParams(MediaStreamInfo{}), 0x40003064);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.mp4"));
    Muxer m;
    // A null path takes the same way out as a path that cannot be opened. The cast gives the null
    // pointer its exact argument type.
    EXPECT_EQ(m.init(static_cast<const char*>(nullptr)), -2);
}

// A stream record with a zero in size, channels or rate is refused when it is set. Close still
// returns 0 afterwards, since no header was attempted and so nothing failed to be written.
TEST(MuxerErrors, BadStreamRecordsGetTheirCodes) {
    TempDir dir;
    ErrorRecorder errors;
    Muxer m;
    ASSERT_EQ(m.init((dir / "e.mp4").string()), 0);
    MediaStreamInfo info;
    info.width = 0;
    info.height = 240;
    EXPECT_EQ(m.setVideoParams(info), 0x40003066);
    EXPECT_TRUE(errors.saw(0x40003067));
    info.channels = 0;
    info.sampleRate = 44100;
    EXPECT_EQ(m.setAudioParams(info), 0x40003065);
    info.channels = 1;
    info.sampleRate = 0;
    EXPECT_EQ(m.setAudioParams(info), 0x40003065);
    EXPECT_EQ(m.close(), 0);
}

TEST(MuxerErrors, BadPacketsGetTheirCodesAndTheFileStaysUsable) {
    const Source src = readSource(makeMedia(clip()));
    TempDir dir;
    Muxer m;
    ASSERT_EQ(m.init((dir / "p.mp4").string()), 0);
    ASSERT_EQ(m.setVideoParams(src.video), 0);
    ASSERT_EQ(m.setAudioParams(src.audio), 0);
    // The first two packets of the source are its configuration records, which is why the loop
    // further down starts at index 2 and the final count subtracts 2.
    ASSERT_EQ(put(m, src.packets[0]), 0);  // video parameter sets
    ASSERT_EQ(put(m, src.packets[1]), 0);  // audio parameter set

    // A bad second configuration is refused and leaves the first in place.
    EXPECT_EQ(put(m, 10, {0x12}, 0, 0, 0), 0x40003065);
    // 0x16 0x90 is 00010 1101 0010 000 in bits. Frequency index 13 is reserved and has no sample
    // rate, so the record cannot be used.
    EXPECT_EQ(put(m, 10, {0x16, 0x90}, 0, 0, 0), 0x40003065);
    ErrorRecorder errors;
    EXPECT_EQ(put(m, 3, {1, 2}, 0, 0, 0), 0x40003071);  // no such kind
    EXPECT_EQ(put(m, 5, {}, 0, 0, 0), 0x40003071);      // empty packet
    PacketDescriptor* p = m.obtainVideoPacket(4);
    ASSERT_NE(p, nullptr);
    p->kind = 5;
    // The record was obtained for 4 bytes, so a claim of 5 must be refused before anything is
    // read. The refusal also gives the record back, or the next put would block.
    p->pending = 5;  // more than the buffer holds
    EXPECT_EQ(m.commitVideoPacket(), 0x40003071);
    for (size_t i = 2; i < src.packets.size(); ++i) ASSERT_EQ(put(m, src.packets[i]), 0);
    ASSERT_EQ(m.close(), 0);
    const ProbeResult r = probe(dir / "p.mp4", ProbeOptions{.packets = true, .countFrames = true});
    // None of the refused packets may be in the file, and none of the good ones may be missing
    // because of them.
    EXPECT_EQ(r.packets.size(), src.packets.size() - 2);
    ASSERT_NE(r.audio(), nullptr);
    EXPECT_EQ(r.audio()->sampleRate, 44100);
    // The expected number is the decoded frame count of the source clip, so the same decoder
    // behaviour at the start and end of the sound applies on both sides.
    EXPECT_EQ(r.audio()->nbReadFrames, probe(makeMedia(clip()), ProbeOptions{.countFrames = true}).audio()->nbReadFrames);
}

// A bad sound record is refused at once. A bad picture record is accepted, and the trouble shows
// later when the header needs a size that nobody could read from it.
TEST(MuxerErrors, MalformedConfigurationRecordsAreRefusedWithoutCrashing) {
    struct Case {
        const char* name;
        uint32_t kind;
        std::vector<uint8_t> bytes;
        int result;
    };
    // 0x17 0x80 0x00 starts with frequency index 15, which announces a 24-bit rate, but only 15
    // bits are left. The first avcC announces one parameter set of 0x7FFF (32767) bytes and holds
    // a single one. Following either claim would read past the end of the packet.
    const Case cases[] = {
        {"one-byte AudioSpecificConfig", 10, {0x12}, 0x40003065},
        {"reserved frequency index 13", 10, {0x16, 0x90}, 0x40003065},
        {"escaped frequency cut short", 10, {0x17, 0x80, 0x00}, 0x40003065},
        {"avcC claiming more than it holds", 9, {1, 100, 0, 31, 0xFF, 0xE1, 0x7F, 0xFF, 0x67}, 0},
        {"random avcC", 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0},
        {"Annex B start code only", 9, {0, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Muxer m;
        ASSERT_EQ(m.init((dir / "m.mp4").string()), 0);
        // Pictures alone are expected, so the first one is not held back for sound and makes the
        // muxer try the header right away.
        if (c.kind == 9) m.setStreams(false, true);
        EXPECT_EQ(put(m, c.kind, c.bytes, 0, 0, 0), c.result);
        if (c.kind == 9) {
            // No size known: the header cannot be written, the picture is refused.
            ErrorRecorder errors;
            // The caller is told about the picture that was not written (0x40003069), while the
            // error receiver and failureCode name the cause, the header (0x40003068).
            EXPECT_EQ(put(m, 5, {0, 0, 0, 1, 0x65, 0x88}, 0, 0, 33333), 0x40003069);
            EXPECT_TRUE(errors.saw(0x40003068));
            EXPECT_EQ(put(m, 5, {0, 0, 0, 1, 0x65, 0x88}, 33333, 33333, 33333), 0x40003069);
            EXPECT_EQ(errors.codes(), std::vector<int32_t>{0x40003068}) << "the header's failure, said once";
            EXPECT_EQ(m.failureCode(), 0x40003068u);
        }
        // -2 says that a file was attempted and is not whole. The sound cases never got as far as
        // a header, so their close returns 0. In both the file is gone afterwards.
        EXPECT_EQ(m.close(), c.kind == 9 ? -2 : 0);
        EXPECT_FALSE(fs::exists(dir / "m.mp4"));
    }
}

// ---- a full disk ----------------------------------------------------------------------------------

enum class FullAt { kNever, kInit, kHeader, kPacket, kTrailer };

struct FullDiskCase {
    const char* name;
    FullAt at;
    std::vector<int32_t> reported;  ///< the error receiver's codes, in order
};

class MuxerFullDisk : public testing::TestWithParam<FullDiskCase> {};

// The disk fills (as another program would fill it) before the file is made, before its header,
// between its packets or before its trailer. The failure is reported once, whatever the number of
// packets after it; the failure handler hears it once; close() says the file is not whole; the
// reason is the system's. With room, the file reads back whole.
TEST_P(MuxerFullDisk, AFileNotWholeIsReportedOnce) {
    const FullDiskCase c = GetParam();
    const Source src = readSource(makeMedia(clip(2.0)));
    TempDir scratch;
    // 4 << 20 is 4194304 bytes, room for the 2 s clip in the control run yet quick to fill.
    SmallDisk disk(scratch / "disk", 4 << 20);
    // Where no small disk can be set up the test is skipped with the reason, as it could not
    // produce a full disk any other way.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const fs::path out = disk.folder() / "out.mp4";
    ErrorRecorder errors;
    Muxer m;
    std::vector<uint32_t> heard;
    m.setFailureHandler([&](uint32_t code) { heard.push_back(code); });

    if (c.at == FullAt::kInit) {
        ASSERT_TRUE(disk.fill());
    }
    const int init = m.init(out.string());
    if (c.at == FullAt::kInit) {
        EXPECT_EQ(init, -2);
        EXPECT_EQ(m.failureReason(), std::strerror(ENOSPC));
        EXPECT_EQ(errors.codes(), c.reported);
        EXPECT_FALSE(fs::exists(out));
        // No file was opened, so there is nothing to write to or close in this case.
        return;
    }
    ASSERT_EQ(init, 0);
    ASSERT_EQ(m.setVideoParams(src.video), 0);
    ASSERT_EQ(m.setAudioParams(src.audio), 0);
    // The configuration packets, then the media: the header goes out with the first of them, and
    // the rest (well past the I/O buffer) are flushed on the way.
    ASSERT_EQ(put(m, src.packets[0]), 0);
    ASSERT_EQ(put(m, src.packets[1]), 0);
    // After the two configuration packets and before the first media packet, so the header is the
    // first thing to meet the full disk.
    if (c.at == FullAt::kHeader) {
        ASSERT_TRUE(disk.fill());
    }
    // The I/O buffer takes 32 KB before it writes: between packets, the source's media goes in
    // again, later, until a write meets the full disk.
    const int rounds = c.at == FullAt::kPacket ? 40 : 1;
    // A little more than the 2 s of the clip, so the times keep rising from round to round: round
    // 3 is shifted by 6300000.
    const int64_t span = 2'100'000;
    size_t refused = 0;
    uint32_t firstRefused = 0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 2; i < src.packets.size(); ++i) {
            // Index 6 is the fifth media packet of the first round. Four have been accepted by
            // then, so the header is past and the failure must come from a packet.
            if (c.at == FullAt::kPacket && round == 0 && i == 6) {
                ASSERT_TRUE(disk.fill());
            }
            PacketCopy p = src.packets[i];
            p.pts += round * span;
            p.dts += round * span;
            // The post-increment makes the condition true for the first refusal alone, so
            // firstRefused keeps the kind of the packet that met the full disk and not of those
            // refused after it.
            if (put(m, p) != 0 && refused++ == 0) firstRefused = p.kind;
        }
    }
    if (c.at == FullAt::kTrailer) {
        ASSERT_TRUE(disk.fill());
    }
    const int closed = m.close();
    std::vector<int32_t> reported = c.reported;
    // The packet whose write met the full disk says which stream's code is reported.
    if (c.at == FullAt::kPacket) reported = {isVideoKind(firstRefused) ? 0x40003069 : 0x40003070};
    // The whole list is compared, so a second report of the same failure would show as an extra
    // entry.
    EXPECT_EQ(errors.codes(), reported);
    if (c.at == FullAt::kNever) {
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(refused, 0u);
        EXPECT_TRUE(heard.empty());
        EXPECT_EQ(m.failureCode(), 0u);
        const ProbeResult r = probe(out, ProbeOptions{.packets = true});
        EXPECT_EQ(r.packets.size(), src.packets.size() - 2);
        return;
    }
    // firstRefused is still 0 if all forty rounds went into the buffer or onto the disk. The case
    // would then have tested nothing, so it fails instead of passing.
    ASSERT_FALSE(c.at == FullAt::kPacket && firstRefused == 0) << "no packet met the full disk";
    EXPECT_EQ(closed, -2);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(int32_t(heard[0]), reported.at(0));
    EXPECT_EQ(int32_t(m.failureCode()), reported.at(0));
    // The reason is the system's text for "no space left", kept until after close so that the
    // owner can still ask for it.
    EXPECT_EQ(m.failureReason(), std::strerror(ENOSPC));
    if (c.at != FullAt::kTrailer) {
        // Not checked for the trailer case, where the disk fills after the last put and no packet
        // is left to refuse.
        EXPECT_GT(refused, 10u) << "packets after the failure are refused";
    }
    // What is left is its owner's to remove (a header never written leaves nothing).
    EXPECT_EQ(fs::exists(out), c.at != FullAt::kHeader);
    // The space given back, the same muxer writes a whole file again.
    disk.empty();
    ASSERT_EQ(m.init(out.string()), 0);
    // init clears the failure of the file before, which is what makes the same muxer usable again.
    EXPECT_EQ(m.failureCode(), 0u);
    ASSERT_EQ(m.setVideoParams(src.video), 0);
    ASSERT_EQ(m.setAudioParams(src.audio), 0);
    for (const PacketCopy& p : src.packets) ASSERT_EQ(put(m, p), 0);
    ASSERT_EQ(m.close(), 0);
    EXPECT_EQ(probe(out, ProbeOptions{.packets = true}).packets.size(), src.packets.size() - 2);
}

// The list for BetweenPackets is empty because the code depends on which stream's packet meets the
// full disk, and the test fills it in as it runs. A failed trailer reports the same code as a
// failed header, 0x40003068.
INSTANTIATE_TEST_SUITE_P(
    Moments, MuxerFullDisk,
    testing::Values(FullDiskCase{"Never", FullAt::kNever, {}},
                    FullDiskCase{"AtInit", FullAt::kInit, {0x40003062}},
                    FullDiskCase{"AtTheHeader", FullAt::kHeader, {0x40003068}},
                    FullDiskCase{"BetweenPackets", FullAt::kPacket, {}},
                    FullDiskCase{"AtTheTrailer", FullAt::kTrailer, {0x40003068}}),
    [](const testing::TestParamInfo<FullDiskCase>& i) { return std::string(i.param.name); });

TEST(MuxerErrors, DestroyingAnOpenMuxerReleasesItAndRemovesAnEmptyFile) {
    TempDir dir;
    {
        Muxer m;
        ASSERT_EQ(m.init((dir / "never.mp4").string()), 0);
        // init creates the file at once. That is why a muxer destroyed before any media has
        // something to clean up.
        ASSERT_TRUE(fs::exists(dir / "never.mp4"));
    }
    EXPECT_FALSE(fs::exists(dir / "never.mp4"));
    const Source src = readSource(makeMedia(clip(0.5)));
    {
        Muxer m;
        ASSERT_EQ(m.init((dir / "abandoned.mp4").string()), 0);
        ASSERT_EQ(m.setVideoParams(src.video), 0);
        ASSERT_EQ(m.setAudioParams(src.audio), 0);
        // Ten packets are the two configuration records and eight of media, enough for the header
        // to go out. From then on the destructor leaves the file in place, although close was
        // never called.
        for (size_t i = 0; i < 10; ++i) ASSERT_EQ(put(m, src.packets[i]), 0);
    }
    EXPECT_TRUE(fs::exists(dir / "abandoned.mp4")) << "what was written is left, unfinished";
}

// ---- creation time ------------------------------------------------------------------------------

class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        // The old value is copied into a string because setenv may overwrite the memory getenv
        // points to. The flag keeps "not set" apart from "set but empty", so the destructor can
        // restore either.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", tz, 1);
        // The C library reads TZ into its own state; tzset makes it do so now, and again after the
        // restore.
        tzset();
    }
    ~ZoneGuard() {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// POSIX zone strings count westwards, so "IST-5:30" lies 5:30 ahead of UTC and "EST5" 5 hours
// behind. 22:13:20 UTC becomes 03:43:20 on the next day in the first and 17:13:20 on the same day
// in the second.
TEST(MuxerCreationTime, LocalTimeCarriesTheZonesRealOffset) {
    struct Case {
        const char* tz;
        const char* text;  // for 2023-11-14T22:13:20Z
    };
    const Case cases[] = {
        {"UTC0", "20231114T22:13:20+00:00"},
        {"IST-5:30", "20231115T03:43:20+05:30"},
        {"EST5", "20231114T17:13:20-05:00"},
        {"CST-8", "20231115T06:13:20+08:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ZoneGuard zone(c.tz);
        EXPECT_EQ(Muxer::FormatCreationTime(1700000000), c.text);
    }
}

// One zone east and one west of UTC. Local time stored as if it were UTC would be off by 19800 or
// 18000 seconds, far outside the window of a second or two.
TEST(MuxerCreationTime, TheFileStoresTheTrueInstantOutsideUtcPlus8) {
    const Source src = readSource(makeMedia(clip(0.5)));
    for (const char* tz : {"IST-5:30", "EST5"}) {
        SCOPED_TRACE(tz);
        ZoneGuard zone(tz);
        TempDir dir;
        const int64_t before = std::time(nullptr);
        remux(src, dir / "z.mp4");
        const int64_t after = std::time(nullptr);
        const ProbeResult r = probe(dir / "z.mp4");
        // The time is stored for the file and for each track, and all three must agree. A missing
        // tag makes at() throw, which fails the test.
        for (const std::string& text :
             {r.format.tags.at("creation_time"), r.video()->tags.at("creation_time"), r.audio()->tags.at("creation_time")}) {
            const int64_t created = parseIsoUtc(text);
            EXPECT_GE(created, before - 1) << text;
            EXPECT_LE(created, after + 1) << text;
        }
    }
}

// ---- the demuxer against what this muxer can write -----------------------------------------------

TEST(DemuxerOnMuxerOutput, AnAudioPacketRepeatingTheConfigIsNeverReturned) {
    const Source src = readSource(makeMedia(clip()));
    std::vector<uint8_t> asc;
    for (const PacketCopy& p : src.packets) {
        if (p.kind == 10) asc = p.bytes;
    }
    ASSERT_FALSE(asc.empty());
    TempDir dir;
    {
        Muxer m;
        ASSERT_EQ(m.init((dir / "asc.mp4").string()), 0);
        m.setStreams(true, false);
        ASSERT_EQ(put(m, 10, asc, 0, 0, 0), 0);
        ASSERT_EQ(put(m, 6, asc, 0, 0, 23220), 0);  // the config again, as a packet
        // Starts one frame in, since the repeated configuration took the slot at 0.
        int64_t t = 23220;
        for (const PacketCopy& p : src.packets) {
            if (p.kind == 2 || p.kind == 6) {
                ASSERT_EQ(put(m, p.kind, p.bytes, t, t, 23220), 0);
                t += 23220;
            }
        }
        ASSERT_EQ(m.close(), 0);
    }
    const ProbeResult r = probe(dir / "asc.mp4", ProbeOptions{.packets = true});
    const Source back = readSource(dir / "asc.mp4");
    // ffprobe lists the repeated configuration as a packet and the demuxer does not, which makes
    // the difference of exactly one.
    EXPECT_EQ(mediaCount(back.packets, false) + 1, r.packets.size());
    for (const PacketCopy& p : back.packets) {
        // Kind 10 is exempt because there these bytes are the stream's real configuration record.
        if (p.kind != 10) {
            EXPECT_NE(p.bytes, asc);
        }
    }
}

}  // namespace
}  // namespace mivora::test
