// The Decoder reading real files through the Demuxer: sound and video to the end, looping,
// a missing stream, a container without durations, damaged files and seeks past the end.
#include <gtest/gtest.h>

#include <fstream>

#include "Collector.h"
#include "decoder/Decoder.h"
#include "muxer/Demuxer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace demuxer_decode_tests {

using namespace mivora::test;
using Wk::decoder::Decoder;

// Runs a Decoder on real media files through a Demuxer and checks what reaches the Collector. Each
// test makes or damages a clip, wraps it in a FileRig, chooses streams, range and looping before
// init, then starts decoding. Since results arrive asynchronously, a test waits on a Collector
// condition before it reads the recorded pictures and sounds. PicturePts and Buffers strip the end
// markers, so the checks see media only. Times are in microseconds.
constexpr int64_t kBuffer = 23219;

struct FileRig {
    explicit FileRig(const std::filesystem::path& path, bool consume = true) : collector(false, consume) {
        demuxer.setPath(path.string());
        decoder = std::make_unique<Decoder>();
        decoder->setCallback(&collector);
        decoder->setInput(&demuxer);
    }
    // The decoder goes first because it holds pointers to the collector and the demuxer. The
    // consumers are stopped only afterwards, so the queues are still being served while the
    // decoder shuts down.
    ~FileRig() {
        decoder.reset();
        collector.stopConsumers();
    }
    // Waits for both the finish event and the end markers. The event alone would not show that
    // everything queued before the markers has been recorded, and the tests count those records.
    bool runToEnd() {
        decoder->start();
        return collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); });
    }
    // For input that may break off: a thread exit counts as an outcome too, because a damaged file
    // need not reach a regular finish.
    bool endedOrExited() {
        return collector.waitFor(
            [&] { return collector.threadExits() > 0 || (collector.finished() > 0 && collector.endsSeen()); });
    }
    Collector collector;
    Wk::muxer::Demuxer demuxer;
    std::unique_ptr<Decoder> decoder;
};

// End markers are left out because their time is not that of a picture and would upset the counts
// and the ordering checks.
std::vector<int64_t> PicturePts(Collector& c) {
    std::vector<int64_t> v;
    for (const auto& p : c.pictures())
        if (!p.eos) v.push_back(p.pts);
    return v;
}

std::vector<SoundRecord> Buffers(Collector& c) {
    std::vector<SoundRecord> v;
    for (const auto& s : c.sounds())
        if (!s.eos) v.push_back(s);
    return v;
}

// At 25 fps pictures lie 40000 apart. The B-frames make decode order differ from display order, so
// the rising-time checks also cover reordering.
MediaRecipe HevcAac(double seconds) {
    MediaRecipe s;
    s.video = VideoCodec::HEVC;
    s.audio = AudioCodec::AAC;
    s.seconds = seconds;
    s.fps = 25;
    s.bFrames = 3;
    return s;
}

TEST(DecodeFromFile, HevcAndAacToTheEnd) {
    const auto file = makeMedia(HevcAac(1.0));
    const auto probed = probe(file, ProbeOptions{false, true});
    FileRig rig(file);
    rig.decoder->setStreams(true, true, 800000);
    ASSERT_EQ(rig.decoder->init(true), 0);
    // This makes the test depend on the machine: without a hardware HEVC decoder it fails here.
    ASSERT_TRUE(rig.decoder->videoDecoder()->isHardware());
    ASSERT_TRUE(rig.runToEnd());
    const auto pts = PicturePts(rig.collector);
    ASSERT_EQ(static_cast<int64_t>(pts.size()), probed.video()->nbReadFrames);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]);
    const auto buffers = Buffers(rig.collector);
    ASSERT_GT(buffers.size(), 30u);
    for (size_t k = 1; k < buffers.size(); ++k) {
        const int64_t step = buffers[k].pts - buffers[k - 1].pts;
        // 1024 samples at 44100 Hz last 23219.95 microseconds. With whole-microsecond times,
        // neighbouring buffers are therefore 23219 or 23220 apart, and a larger step would mean a
        // gap.
        EXPECT_TRUE(step == kBuffer || step == kBuffer + 1) << k << ": " << step;
        EXPECT_EQ(buffers[k].samples, 1024u);
    }
    EXPECT_TRUE(rig.collector.errors().empty());
    EXPECT_EQ(rig.collector.finished(), 1);
}

TEST(DecodeFromFile, SoundFilesDecodeToTheirDuration) {
    std::vector<std::pair<const char*, std::filesystem::path>> files;
    MediaRecipe mp3;
    mp3.video = VideoCodec::None;
    mp3.audio = AudioCodec::MP3;
    mp3.container = Container::MP3;
    mp3.seconds = 1.5;
    files.push_back({"mp3", makeMedia(mp3)});
    // Copied from the MP3 recipe so that the absence of video carries over.
    MediaRecipe wav = mp3;
    wav.audio = AudioCodec::PCM;
    wav.container = Container::WAV;
    wav.seconds = 1.2;
    files.push_back({"wav", makeMedia(wav)});
    files.push_back({"amr-nb", makeAmrNb(60)});
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const double seconds = *probe(file).format.duration;
        FileRig rig(file);
        rig.decoder->setStreams(false, true, 800000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(rig.runToEnd());
        int64_t samples = 0;
        for (const auto& b : Buffers(rig.collector)) samples += b.samples;
        // Samples are counted at the 44100 Hz output rate, whatever the file's own rate. For 1.5 s
        // about 66150 are expected, and the 50 ms tolerance is 2205 samples, roughly two buffers.
        EXPECT_NEAR(samples * 1e6 / 44100, seconds * 1e6, 50000.0);
        EXPECT_TRUE(rig.collector.errors().empty());
    }
}

TEST(DecodeFromFile, LoopedClipGrowsByItsLengthEveryPass) {
    const auto file = makeMedia(HevcAac(2.0));
    FileRig rig(file);
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 2000000);
    rig.decoder->setLoop(true);
    ASSERT_EQ(rig.decoder->init(true), 0);
    rig.decoder->start();
    // A looping clip does not finish by itself, so the test waits for a known picture and then
    // stops. With 50 pictures per pass, the last one of the third pass is at 2 * 2000000 + 49 *
    // 40000 = 5960000.
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.lastPicturePts() >= 5960000; }));
    rig.decoder->stop();
    ASSERT_TRUE(rig.collector.waitExit());
    // The threads may have exited while the consumers still have queued elements to take, so the
    // records are read only after the end markers.
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.endsSeen(); }));
    const auto pts = PicturePts(rig.collector);
    ASSERT_GE(pts.size(), 150u);
    for (size_t i = 1; i < pts.size(); ++i) ASSERT_GT(pts[i], pts[i - 1]) << i;
    // Picture i must equal its counterpart in the first pass plus 2000000 per completed pass: i =
    // 120 is compared with pts[20] + 4000000.
    for (size_t i = 0; i < 150; ++i) EXPECT_EQ(pts[i], pts[i % 50] + static_cast<int64_t>(i / 50) * 2000000) << i;
    EXPECT_TRUE(rig.collector.errors().empty());
}

TEST(DecodeFromFile, MissingStreamsArePadded) {
    {
        SCOPED_TRACE("video only: silence");
        MediaRecipe s = HevcAac(1.0);
        s.audio = AudioCodec::None;
        FileRig rig(makeMedia(s));
        rig.decoder->setStreams(true, true, 800000);
        ASSERT_EQ(rig.decoder->init(true), 0);
        ASSERT_TRUE(rig.runToEnd());
        const auto buffers = Buffers(rig.collector);
        const auto pts = PicturePts(rig.collector);
        ASSERT_FALSE(buffers.empty());
        for (const auto& b : buffers) EXPECT_EQ(b.absSum, 0);
        // The last silent buffer must extend at least to the start of the last picture, so the
        // padding may not stop early.
        EXPECT_GE(buffers.back().pts + kBuffer, pts.back());
    }
    {
        SCOPED_TRACE("sound only: black pictures");
        MediaRecipe s = HevcAac(1.0);
        s.video = VideoCodec::None;
        s.container = Container::M4A;
        FileRig rig(makeMedia(s));
        rig.decoder->setStreams(true, true, 800000);
        ASSERT_EQ(rig.decoder->init(true), 0);
        ASSERT_TRUE(rig.runToEnd());
        const auto pictures = rig.collector.pictures();
        // Also guards the indexing below. At a spacing of 50000, one second of sound gives about
        // 20 pictures.
        ASSERT_GT(pictures.size(), 15u);
        EXPECT_EQ(pictures[0].desc.width, 360u);
        EXPECT_EQ(pictures[1].pts - pictures[0].pts, 50000);
    }
}

TEST(DecodeFromFile, ContainerWithoutStreamDurationsPlaysAndLoops) {
    // Matroska written to a pipe: no durations in the streams, only the container's length.
    TempDir tmp;
    const auto mkv = tmp / "nodur.mkv";
    const auto r = runChecked({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                               "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx265",
                               "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a", "aac", "-ac", "1", "-f",
                               "matroska", "-"});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the demuxer opens it.
    std::ofstream(mkv, std::ios::binary).write(r.out.data(), static_cast<std::streamsize>(r.out.size()));
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        FileRig rig(mkv);
        rig.decoder->setStreams(true, true, 800000);
        rig.decoder->setRange(0, 0);  // what a caller has when the container gives no length
        rig.decoder->setLoop(loop);
        ASSERT_EQ(rig.decoder->init(true), 0);
        ASSERT_TRUE(rig.decoder->hasAudioDecoder());  // a duration of 0 is no reason for silence
        rig.decoder->seek(0);
        if (loop) {
            // The second pass starts where the first one ended.
            rig.decoder->start();
            // One pass has 25 pictures, so more than 30 guarantees that pts[25], the first picture
            // of the second pass, exists.
            ASSERT_TRUE(rig.collector.waitFor([&] { return PicturePts(rig.collector).size() > 30; }));
            const auto pts = PicturePts(rig.collector);
            EXPECT_GE(pts[25], 1000000);
            EXPECT_LT(pts[25], 1100000);
        } else {
            ASSERT_TRUE(rig.runToEnd());
            EXPECT_EQ(PicturePts(rig.collector).size(), 25u);
            int64_t loud = 0;
            // Adds one for each buffer that is not silent; a second of sound is about 43 buffers.
            for (const auto& b : Buffers(rig.collector)) loud += b.absSum > 0;
            EXPECT_GT(loud, 30);
        }
        rig.decoder->stop();
        EXPECT_TRUE(rig.collector.waitExit());
    }
}

TEST(DecodeFromFile, DamagedFilesAndSeeksPastTheEndDoNotHang) {
    const auto clip = makeMedia(HevcAac(1.0));
    TempDir tmp;
    for (int variant = 0; variant < 5; ++variant) {
        SCOPED_TRACE(variant);
        const auto damaged = tmp / ("d" + std::to_string(variant) + ".mp4");
        switch (variant) {
        case 0: corruptCopy(clip, damaged, 3); break;
        case 1: corruptCopy(clip, damaged, 4); break;
        case 2: truncatedCopy(clip, damaged, 0.5); break;
        case 3: truncatedCopy(clip, damaged, 0.97); break;  // ends mid-packet
        default: writeRandomFile(damaged, 4096, 9); break;
        }
        FileRig rig(damaged);
        rig.decoder->setStreams(true, true, 800000);
        const int rv = rig.decoder->init(true);
        // Refusing a damaged file is acceptable, but only with one of these three codes. A file
        // that init accepts must still come to an end below.
        if (rv != 0) {
            EXPECT_TRUE(rv == 0x40003079 || rv == 0x40003080 || rv == 0x40003081) << std::hex << rv;
            continue;
        }
        rig.decoder->start();
        ASSERT_TRUE(rig.endedOrExited());
        rig.decoder->release();
    }
    {
        SCOPED_TRACE("seek past the end while running");
        FileRig rig(clip);
        rig.decoder->setStreams(true, true, 800000);
        rig.decoder->setRange(0, 1000000);
        ASSERT_EQ(rig.decoder->init(true), 0);
        // The target is 60 s into a one-second clip. No picture qualifies, yet the finish event
        // and both end markers must still arrive, or runToEnd would not succeed.
        rig.decoder->seek(60000000);
        ASSERT_TRUE(rig.runToEnd());
        EXPECT_TRUE(PicturePts(rig.collector).empty());
    }
}

}  // namespace demuxer_decode_tests
}  // namespace
