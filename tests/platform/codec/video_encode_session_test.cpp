/*
 * Feeds generated pictures to a video encode session and checks the return codes and the samples
 * it hands back. Most tests get a configured, prepared session from MakeSession, encode pictures
 * from Picture and call completeFrames before they read the results, because samples arrive on
 * another thread. Collector's callback copies each sample into a log that the test thread reads as
 * a snapshot. WriteAnnexB turns those copies into a plain stream file, so that a separate reader
 * can judge them. The session holds a raw pointer to the Collector, so each test declares the
 * Collector first and it outlives the session.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codec/VideoEncodeSession.h"
#include "support/EventLog.h"
#include "support/LocaleChild.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace platform::codec;
using namespace platform::media;
using platform::media::MediaTime;
using platform::media::PixelBuffer;

namespace {

// Both are even, as a 4:2:0 picture has chroma planes of half the width and height; an odd width
// of 321 is refused below. A session made with this size refuses pictures of another size.
constexpr int kW = 320, kH = 240;

// A deep copy of what the tests look at, taken during the callback, so that nothing here points
// into the sample afterwards. dependsOnOthers starts as true, so an entry does not pass for a key
// frame by default.
struct Delivered {
    std::vector<uint8_t> data;  // as delivered: length-prefixed
    int64_t pts = 0, dts = 0;
    bool durationValid = false;
    int64_t duration = 0;
    bool dependsOnOthers = true;
    std::vector<std::vector<uint8_t>> parameterSets;
    std::thread::id thread;
    void* frameRefCon = nullptr;
};

class Collector {
public:
    // Static, because the session takes a plain function pointer; refCon brings the Collector
    // back. A call with a failing status or without a sample goes to the error log, so samples_
    // holds delivered pictures alone.
    static void Callback(void* refCon, void* frameRefCon, int32_t status, uint32_t, EncodedSample* sample) {
        auto* self = static_cast<Collector*>(refCon);
        if (status != 0 || !sample) {
            self->errors_.push(status);
            return;
        }
        Delivered d;
        d.data.assign(sample->data(), sample->data() + sample->dataSize());
        // Times are kept in microseconds, the scale the tests build theirs in, so they compare
        // directly with i * 40000.
        d.pts = sample->presentationTime().toMicroseconds();
        d.dts = sample->decodeTime().toMicroseconds();
        d.durationValid = sample->duration().valid;
        // Read even when the duration is invalid; durationValid tells whether this number means
        // anything.
        d.duration = sample->duration().toMicroseconds();
        const EncodedSample::Attachments* a = sample->attachments(0);
        // No attachments at all gives false, so the sample counts as a key frame. Attachments that
        // leave the field unset give true.
        d.dependsOnOthers = a && a->dependsOnOthers.value_or(true);
        size_t count = 0;
        // The first call asks just for the number of parameter sets; the loop then fetches and
        // copies them one by one, keeping their order.
        sample->formatDescription()->h264ParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = nullptr;
            size_t n = 0;
            sample->formatDescription()->h264ParameterSetAtIndex(i, &p, &n, nullptr, nullptr);
            d.parameterSets.emplace_back(p, p + n);
        }
        d.thread = std::this_thread::get_id();
        d.frameRefCon = frameRefCon;
        self->samples_.push(std::move(d));
    }
    std::vector<Delivered> samples() { return samples_.snapshot(); }
    std::vector<int32_t> errors() { return errors_.snapshot(); }
    bool waitForErrors(size_t n) { return errors_.waitForCount(n, std::chrono::seconds(30)); }

private:
    // Both logs are filled on the session's delivery thread and read by the test thread, so
    // readers take a snapshot instead of a reference.
    mivora::test::EventLog<Delivered> samples_;
    mivora::test::EventLog<int32_t> errors_;
};

// A moving gradient in a 'y420' buffer.
std::shared_ptr<PixelBuffer> Picture(int index, int w = kW, int h = kH) {
    auto pb = PixelBuffer::create(w, h, platform::media::kPixelFormatI420);
    for (size_t p = 0; p < 3; ++p) {
        for (uint32_t y = 0; y < pb->heightOfPlane(p); ++y) {
            // Rows are found by the plane's stride, which can be larger than its width.
            uint8_t* row = pb->baseAddressOfPlane(p) + y * pb->bytesPerRowOfPlane(p);
            // Luma is cut to a byte, so it wraps: x 200, y 100, index 5 gives 320, stored as 64.
            // Chroma stays within 128 to 159. In the last plane x counts down in unsigned
            // arithmetic, which the mask makes harmless: x 1, index 0 gives 31, stored as 159. The
            // index shifts the pattern, so successive pictures differ.
            for (uint32_t x = 0; x < pb->widthOfPlane(p); ++x)
                row[x] = static_cast<uint8_t>(p == 0 ? (x + y + index * 4) : 128 + ((x * (p == 1 ? 1 : -1) + index) & 31));
        }
    }
    return pb;
}

// Returns a session ready for encodeFrame. All properties are set before prepareToEncodeFrames,
// since a prepared session refuses changes. A keyInterval of 0 means no limit on the distance
// between key frames.
std::unique_ptr<VideoEncodeSession> MakeSession(Collector& c, ProfileLevel profile = ProfileLevel::H264_Main_4_1,
                                                bool reordering = false, int64_t keyInterval = 10) {
    std::unique_ptr<VideoEncodeSession> s;
    // EXPECT and not ASSERT here and below: ASSERT returns without a value, which does not compile
    // in a function that returns one.
    EXPECT_EQ(VideoEncodeSession::Create(kW, kH, kCodecTypeH264, nullptr, &Collector::Callback, &c, &s), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::ProfileLevel, profile), kCodecNoErr);
    // Integers are spelled int64_t because a value's kind is checked as well as its range:
    // RealTime, for one, refuses an integer.
    EXPECT_EQ(s->setProperty(EncodeProperty::AverageBitRate, int64_t{400000}), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::RealTime, false), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::AllowFrameReordering, reordering), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::MaxKeyFrameInterval, keyInterval), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::ExpectedFrameRate, int64_t{25}), kCodecNoErr);
    EXPECT_EQ(s->prepareToEncodeFrames(), kCodecNoErr);
    return s;
}

// Length-prefixed samples to an Annex B file, parameter sets first.
void WriteAnnexB(const std::vector<Delivered>& samples, const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    static const uint8_t sc[4] = {0, 0, 0, 1};
    // Needs at least one sample; callers assert the count first. The first sample's sets serve the
    // whole file, ahead of any picture, as a decoder needs them before it can read one.
    for (auto& ps : samples.front().parameterSets) {
        std::fwrite(sc, 1, 4, f);
        std::fwrite(ps.data(), 1, ps.size(), f);
    }
    for (auto& s : samples) {
        size_t pos = 0;
        // Stops when fewer than four bytes are left, too few for another length.
        while (pos + 4 <= s.data.size()) {
            // The length is big-endian: bytes 0, 0, 1, 44 give 300. Each high byte is widened
            // before its shift, so a top byte of 128 or more does not reach the sign bit of an
            // int.
            const size_t len = (size_t{s.data[pos]} << 24) | (size_t{s.data[pos + 1]} << 16) |
                               (size_t{s.data[pos + 2]} << 8) | s.data[pos + 3];
            // The start code takes the place of the length, so just the bytes after the prefix are
            // copied. A length of 300 at position 0 moves on to 304.
            std::fwrite(sc, 1, 4, f);
            std::fwrite(s.data.data() + pos + 4, 1, len, f);
            pos += 4 + len;
        }
    }
    std::fclose(f);
}

}  // namespace

TEST(VideoEncodeSession, CreateRefusesBadSizesCodecsAndCallbacks) {
    Collector c;
    struct Case {
        int w, h;
        uint32_t codec;
        bool callback;
        int32_t expected;
    };
    // Each refused row differs from the accepted last row in one argument, so the code can be
    // blamed on that argument. Note that 321 is positive but odd, and -2 is even but negative.
    const Case cases[] = {
        {0, 240, kCodecTypeH264, true, kCodecErrParameter},
        {321, 240, kCodecTypeH264, true, kCodecErrParameter},
        {320, -2, kCodecTypeH264, true, kCodecErrParameter},
        {320, 240, kCodecTypeH264, false, kCodecErrParameter},
        {320, 240, platform::media::FourCC('h', 'v', 'c', '1'), true, kCodecErrEncoderNotFound},
        {320, 240, kCodecTypeH264, true, kCodecNoErr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        std::unique_ptr<VideoEncodeSession> s;
        EXPECT_EQ(VideoEncodeSession::Create(k.w, k.h, k.codec, nullptr, k.callback ? &Collector::Callback : nullptr, &c, &s),
                  k.expected);
        // The session pointer is set on success and stays null on every refusal.
        EXPECT_EQ(s != nullptr, k.expected == kCodecNoErr);
    }
}

// Walks one session through its three states. Before preparation a bad value gives a parameter
// error; once prepared, a bit rate change is refused as not supported; after invalidate the same
// call reports an invalid session.
TEST(VideoEncodeSession, PropertiesAreCheckedAndFixedOncePrepared) {
    Collector c;
    std::unique_ptr<VideoEncodeSession> s;
    ASSERT_EQ(VideoEncodeSession::Create(kW, kH, kCodecTypeH264, nullptr, &Collector::Callback, &c, &s), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::AverageBitRate, int64_t{-9999999}), kCodecErrParameter);
    EXPECT_EQ(s->setProperty(EncodeProperty::MaxKeyFrameInterval, int64_t{-1}), kCodecErrParameter);
    EXPECT_EQ(s->setProperty(EncodeProperty::ExpectedFrameRate, -5.0), kCodecErrParameter);
    EXPECT_EQ(s->setProperty(EncodeProperty::RealTime, int64_t{1}), kCodecErrParameter);  // wrong kind
    EXPECT_EQ(s->setProperty(EncodeProperty::ProfileLevel, true), kCodecErrParameter);
    // 256 is the first value that does not fit in the eight bits of such a code.
    EXPECT_EQ(s->setProperty(EncodeProperty::ColorPrimaries, int64_t{256}), kCodecErrParameter);  // H.273 codes
    EXPECT_EQ(s->setProperty(EncodeProperty::YCbCrMatrix, int64_t{-1}), kCodecErrParameter);
    EXPECT_EQ(s->setProperty(EncodeProperty::TransferFunction, int64_t{1}), kCodecNoErr);
    EXPECT_EQ(s->prepareToEncodeFrames(), kCodecNoErr);
    EXPECT_EQ(s->setProperty(EncodeProperty::AverageBitRate, int64_t{1000}), kCodecErrPropertyNotSupported);
    s->invalidate();
    EXPECT_EQ(s->setProperty(EncodeProperty::AverageBitRate, int64_t{1000}), kCodecErrInvalidSession);
    // Picture and time are both acceptable, which leaves the session's state as the reason for the
    // refusal.
    EXPECT_EQ(s->encodeFrame(Picture(0), MediaTime::Make(0, 1000000), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecErrInvalidSession);
}

TEST(VideoEncodeSession, DeliversLengthPrefixedSamplesOnItsOwnThread) {
    Collector c;
    auto s = MakeSession(c);
    constexpr int kFrames = 30;
    // Times step by 40 ms, which matches the 25 frames a second set in MakeSession. The frame's
    // reference is i + 1, so that even frame 0 carries a non-null value that differs from the
    // default.
    for (int i = 0; i < kFrames; ++i) {
        // One frame carries its own duration; the others leave it to the client.
        const MediaTime dur = i == 3 ? MediaTime::Make(40000, 1000000) : MediaTime::Invalid();
        ASSERT_EQ(s->encodeFrame(Picture(i), MediaTime::Make(i * 40000, 1000000), dur, nullptr,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)), nullptr),
                  kCodecNoErr);
    }
    // Flushes every picture still inside the encoder. The snapshot after it is taken without
    // waiting, so all callbacks must have run by the time this returns.
    ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
    const auto samples = c.samples();
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(c.errors().empty());

    for (int i = 0; i < kFrames; ++i) {
        // Without reordering, samples arrive in the order the pictures went in, so the index names
        // the frame.
        const Delivered& d = samples[i];
        SCOPED_TRACE(i);
        EXPECT_NE(d.thread, std::this_thread::get_id());
        EXPECT_EQ(d.pts, i * 40000);
        EXPECT_EQ(d.dts, d.pts);  // no reordering
        EXPECT_EQ(d.durationValid, i == 3);
        EXPECT_EQ(d.frameRefCon, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
        // The lengths walk the sample exactly; no start codes, no parameter sets in band.
        size_t pos = 0;
        while (pos + 4 <= d.data.size()) {
            const size_t len = (size_t{d.data[pos]} << 24) | (size_t{d.data[pos + 1]} << 16) |
                               (size_t{d.data[pos + 2]} << 8) | d.data[pos + 3];
            // Stops the test on a zero length: at the end of the sample there would be no byte
            // left for the type read below.
            ASSERT_GT(len, 0u);
            // The low five bits of the first byte are the H.264 unit type, 7 for an SPS and 8 for
            // a PPS: 0x67 gives 7, while 0x65 gives 5, a key picture's slice.
            const int type = d.data[pos + 4] & 0x1f;
            EXPECT_NE(type, 7);
            EXPECT_NE(type, 8);
            pos += 4 + len;
        }
        // Catches stray bytes at the end as well as a last length that overruns: in a sample of
        // 100 bytes, a length of 20 at position 90 ends at 114.
        EXPECT_EQ(pos, d.data.size());
        // Key frames at least every 10 frames.
        if (i % 10 == 0) {
            EXPECT_FALSE(d.dependsOnOthers);
        }
    }
    // Counts dependent frames since the last key frame, wherever that fell. With an interval of 10
    // the count may reach 9; a tenth dependent frame in a row fails.
    int sinceKey = 0;
    for (auto& d : samples) {
        sinceKey = d.dependsOnOthers ? sinceKey + 1 : 0;
        EXPECT_LT(sinceKey, 10);
    }
    ASSERT_EQ(samples[0].parameterSets.size(), 2u);
    EXPECT_EQ(samples[0].parameterSets[0][0] & 0x1f, 7);  // SPS at index 0
    EXPECT_EQ(samples[0].parameterSets[1][0] & 0x1f, 8);  // PPS at index 1

    // An independent reader decodes what was delivered.
    mivora::test::TempDir dir;
    WriteAnnexB(samples, dir / "out.h264");
    mivora::test::ProbeOptions opts;
    // Makes the reader count the frames it reads, which the last check of this test compares with
    // kFrames.
    opts.countFrames = true;
    const auto probe = mivora::test::probe(dir / "out.h264", opts);
    const auto* v = probe.video();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codecName, "h264");
    EXPECT_EQ(v->profile, "Main");
    // H.264 codes level 4.1 as ten times its value.
    EXPECT_EQ(v->level, 41);
    EXPECT_EQ(v->width, kW);
    EXPECT_EQ(v->height, kH);
    EXPECT_EQ(v->hasBFrames, 0);
    EXPECT_EQ(v->nbReadFrames, kFrames);
}

// x264 writes its settings into the stream as text, ahead of the first picture: its numbers have
// a point, also in a process whose C library writes them with a comma (below).
TEST(VideoEncodeSession, SettingsTextInTheStreamHasPoints) {
    Collector c;
    auto s = MakeSession(c);
    ASSERT_EQ(s->encodeFrame(Picture(0), MediaTime::Make(0, 1000000), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecNoErr);
    ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
    const auto samples = c.samples();
    ASSERT_FALSE(samples.empty());
    // Built from a range, so zero bytes inside the sample do not cut the string short.
    const std::string bytes(samples[0].data.begin(), samples[0].data.end());
    const size_t at = bytes.find("x264 - core");
    ASSERT_NE(at, std::string::npos);
    // The text runs up to its zero byte. Should there be none, the length is huge and substr stops
    // at the end of the data.
    const std::string text = bytes.substr(at, bytes.find('\0', at) - at);
    // The spaces are part of the match: they pin the whole number, so neither 0,60 nor 0.605 would
    // pass.
    EXPECT_NE(text.find(" qcomp=0.60 "), std::string::npos) << text;
    EXPECT_NE(text.find(" ip_ratio=1.40 "), std::string::npos) << text;
}

TEST(CommaLocale, EncoderSettingsText) {
    // The string names the test above by suite and test name, so renaming that test means changing
    // it here too.
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale,
                                             "VideoEncodeSession.SettingsTextInTheStreamHasPoints", 1);
}

TEST(VideoEncodeSession, ProfileAndReorderingFollowTheProperties) {
    struct Case {
        ProfileLevel profile;
        bool reordering;
        const char* expected;
    };
    const Case cases[] = {{ProfileLevel::H264_Baseline_4_1, false, "Constrained Baseline"},
                          {ProfileLevel::H264_High_4_1, true, "High"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        Collector c;
        auto s = MakeSession(c, k.profile, k.reordering, 0);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(s->encodeFrame(Picture(i), MediaTime::Make(i * 40000, 1000000), MediaTime::Invalid(), nullptr,
                                     nullptr, nullptr),
                      kCodecNoErr);
        // With reordering the encoder holds pictures back until later ones arrive; the flush
        // brings those out, so that all 20 can be counted.
        ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
        const auto samples = c.samples();
        ASSERT_EQ(samples.size(), 20u);
        bool reordered = false;
        // One frame whose decode time differs from its presentation time is enough to show
        // reordering; without it the two are equal throughout.
        for (auto& d : samples) reordered = reordered || d.dts != d.pts;
        EXPECT_EQ(reordered, k.reordering);
        // No key-frame limit: only the first frame is a key frame (the pattern has no scene cut).
        EXPECT_FALSE(samples[0].dependsOnOthers);
        mivora::test::TempDir dir;
        WriteAnnexB(samples, dir / "out.h264");
        const auto probe = mivora::test::probe(dir / "out.h264");
        ASSERT_NE(probe.video(), nullptr);
        EXPECT_EQ(probe.video()->profile, k.expected);
    }
}

TEST(VideoEncodeSession, RefusesBadPicturesAndTimes) {
    Collector c;
    auto s = MakeSession(c);
    const MediaTime t0 = MediaTime::Make(0, 1000000);
    EXPECT_EQ(s->encodeFrame(nullptr, t0, MediaTime::Invalid(), nullptr, nullptr, nullptr), kCodecErrParameter);
    EXPECT_EQ(s->encodeFrame(Picture(0), MediaTime::Invalid(), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecErrParameter);
    EXPECT_EQ(s->encodeFrame(Picture(0, 160, 120), t0, MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecErrPixelFormat);
    EXPECT_EQ(s->encodeFrame(PixelBuffer::create(kW, kH, platform::media::kPixelFormatBGRA), t0, MediaTime::Invalid(),
                             nullptr, nullptr, nullptr),
              kCodecErrPixelFormat);
    // Accepted although refused calls above used the same time: a refused picture does not count
    // as the last one.
    EXPECT_EQ(s->encodeFrame(Picture(0), t0, MediaTime::Invalid(), nullptr, nullptr, nullptr), kCodecNoErr);
    // Times must strictly increase, so after 0 both a second 0 and the -1 below are refused.
    EXPECT_EQ(s->encodeFrame(Picture(1), t0, MediaTime::Invalid(), nullptr, nullptr, nullptr), kCodecErrParameter);
    EXPECT_EQ(s->encodeFrame(Picture(1), MediaTime::Make(-1, 1000000), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecErrParameter);
    // An NV12 picture is taken (converted).
    EXPECT_EQ(s->encodeFrame(PixelBuffer::create(kW, kH, platform::media::kPixelFormatNV12Full),
                             MediaTime::Make(40000, 1000000), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecNoErr);
    ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
    // Just the accepted pictures, at 0 and at 40000, produce samples.
    EXPECT_EQ(c.samples().size(), 2u);
}

TEST(VideoEncodeSession, FramesAfterCompleteStartAFreshStream) {
    Collector c;
    auto s = MakeSession(c);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(s->encodeFrame(Picture(i), MediaTime::Make(i * 40000, 1000000), MediaTime::Invalid(), nullptr,
                                 nullptr, nullptr),
                  kCodecNoErr);
    ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
    ASSERT_EQ(c.samples().size(), 5u);
    ASSERT_EQ(s->encodeFrame(Picture(5), MediaTime::Make(200000, 1000000), MediaTime::Invalid(), nullptr, nullptr, nullptr),
              kCodecNoErr);
    ASSERT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecNoErr);
    const auto samples = c.samples();
    ASSERT_EQ(samples.size(), 6u);
    // With an interval of 10 and the last key frame at index 0, index 5 was not yet due for one.
    // That it is a key frame shows that completeFrames ended the earlier stream.
    EXPECT_FALSE(samples[5].dependsOnOthers);
    EXPECT_EQ(samples[5].pts, 200000);
}

TEST(VideoEncodeSession, InvalidateStopsCallbacksAndDropsQueuedPictures) {
    Collector c;
    auto s = MakeSession(c);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(s->encodeFrame(Picture(i), MediaTime::Make(i * 40000, 1000000), MediaTime::Invalid(), nullptr,
                                 nullptr, nullptr),
                  kCodecNoErr);
    // Called straight after the last encodeFrame without a flush, so how many pictures got through
    // depends on timing, anything from 0 to 8.
    s->invalidate();
    // Taken after invalidate has returned. The same count after the session is destroyed shows
    // that no callback came in between.
    const size_t delivered = c.samples().size();
    EXPECT_LE(delivered, 8u);
    EXPECT_EQ(s->completeFrames(MediaTime::Invalid()), kCodecErrInvalidSession);
    s->invalidate();  // idempotent
    s.reset();
    EXPECT_EQ(c.samples().size(), delivered);
}
