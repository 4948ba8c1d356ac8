// The decompression session over libavcodec: format descriptions, decoding with asynchronous
// output in presentation order, status codes and invalidation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/av/SdrConversion.h"
#include "platform/codec/VideoDecodeSession.h"
#include "support/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace platform::codec;
using namespace platform::media;
namespace pm = platform::media;

namespace {

// One compressed picture as stored in the container, with its times in microseconds.
struct Sample {
    std::vector<uint8_t> bytes;
    int64_t pts = 0, dts = 0, duration = 0;
};

// The codec configuration record (avcC or hvcC) and the samples in decode order, which differs
// from presentation order when there are B-frames.
struct Stream {
    std::vector<uint8_t> config;
    std::vector<Sample> samples;
};

// Demuxes the video track without decoding it. A file that cannot be opened gives an empty Stream,
// which the tests notice by their check for 25 samples.
Stream ReadVideo(const std::filesystem::path& path) {
    Stream s;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return s;
    avformat_find_stream_info(fmt, nullptr);
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* st = fmt->streams[vi];
    // The extradata is copied because the format context that owns it is closed before the
    // function returns.
    s.config.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) {
            Sample x;
            x.bytes.assign(pkt->data, pkt->data + pkt->size);
            // Rescales from the track's time base to microseconds: with a time base of 1/12800, a
            // pts of 512 becomes 40000.
            x.pts = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000000});
            x.dts = av_rescale_q(pkt->dts, st->time_base, AVRational{1, 1000000});
            x.duration = av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000000});
            s.samples.push_back(std::move(x));
        }
        // Releases the payload before the packet is reused for the next read, which is why the
        // bytes were copied above.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return s;
}

/// The parameter sets of an hvcC or avcC record (test input: trusted).
std::vector<ParameterSet> SetsOf(const std::vector<uint8_t>& c, bool hevc) {
    std::vector<ParameterSet> sets;
    // Reads one entry, a 16-bit big-endian length followed by the data, and moves pos past it:
    // length bytes 00 18 mean 24 bytes, so pos grows by 26. The set is a pointer into c, so c must
    // stay alive while the sets are in use.
    auto entry = [&](size_t& pos) {
        const size_t len = (size_t(c[pos]) << 8) | c[pos + 1];
        sets.push_back({c.data() + pos + 2, len});
        pos += 2 + len;
    };
    if (hevc) {
        // An hvcC record has 23 fixed bytes, the last of which, byte 22, counts the arrays that
        // follow. An array starts with its NAL unit type in the low 6 bits of a byte and a 16-bit
        // entry count.
        size_t pos = 23;
        for (int a = 0; a < c[22]; ++a) {
            const int type = c[pos] & 0x3F;
            const int n = (c[pos + 1] << 8) | c[pos + 2];
            pos += 3;
            for (int i = 0; i < n; ++i) {
                entry(pos);
                // The entry has to be read before it is dropped, or pos would not move past it.
                // Types 32, 33 and 34 are VPS, SPS and PPS.
                if (type < 32 || type > 34) sets.pop_back();  // SEI and the like: not parameter sets
            }
        }
    } else {
        // An avcC record keeps the SPS count in the low 5 bits of byte 5, so 0xE1 means one. The
        // PPS count is a full byte right after the last SPS, so it can be found just by walking
        // the SPS entries first.
        size_t pos = 6;
        for (int i = 0; i < (c[5] & 31); ++i) entry(pos);
        const int pps = c[pos++];
        for (int i = 0; i < pps; ++i) entry(pos);
    }
    return sets;
}

// What the output callback saw. The callback runs on another thread, so mu guards the fields;
// thread is the one that made the latest call.
struct Received {
    std::mutex mu;
    std::vector<int64_t> pts;
    std::vector<uint32_t> formats;
    std::thread::id thread;
};

// The callback keeps a reference to r, so r must outlive the session. The tests declare Received
// before the session, which destroys them in the right order.
DecompressionOutputCallback Recorder(Received& r) {
    return [&r](int32_t, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts, pm::MediaTime) {
        std::lock_guard<std::mutex> lock(r.mu);
        r.thread = std::this_thread::get_id();
        // An output without a picture is not recorded, so it shows up as a count lower than the
        // number of samples.
        if (image) {
            r.pts.push_back(pts.toMicroseconds());
            r.formats.push_back(image->pixelFormat());
        }
    };
}

// The result points at the bytes of s instead of owning a copy, so s must stay alive and unchanged
// during the decodeFrame call.
DecodeSample ToSample(const Sample& s) {
    DecodeSample d;
    d.data = s.bytes.data();
    d.size = s.bytes.size();
    d.presentationTime = pm::MediaTime::Make(s.pts, 1000000);
    d.decodeTime = pm::MediaTime::Make(s.dts, 1000000);
    d.duration = pm::MediaTime::Make(s.duration, 1000000);
    return d;
}

// One second at 25 fps gives the 25 samples that the tests expect. The B-frames make decode order
// differ from presentation order, without which the ordering checks would prove nothing.
mivora::test::MediaRecipe Clip(mivora::test::VideoCodec codec) {
    mivora::test::MediaRecipe recipe;
    recipe.video = codec;
    recipe.audio = mivora::test::AudioCodec::None;
    recipe.seconds = 1.0;
    recipe.fps = 25;
    recipe.bFrames = 3;
    recipe.gop = 10;
    return recipe;
}

// A tone-mapped HDR picture keeps its own times: one without a time stays without one (it used
// to be stamped 0, which put it at the stream's start).
TEST(SdrConversion, APictureKeepsItsOwnTimes) {
    // One converter serves both rounds, so a time remembered from one picture and put on the next
    // would be noticed.
    platform::av::SdrConversion sdr;
    for (const int64_t pts : {int64_t{AV_NOPTS_VALUE}, int64_t{123456}}) {
        platform::av::AvFramePtr f(av_frame_alloc());
        f->format = AV_PIX_FMT_YUV420P10LE;
        f->width = 64;
        f->height = 48;
        // PQ transfer with BT.2020 primaries is what marks the picture as HDR.
        f->color_trc = AVCOL_TRC_SMPTE2084;
        f->color_primaries = AVCOL_PRI_BT2020;
        f->colorspace = AVCOL_SPC_BT2020_NCL;
        f->color_range = AVCOL_RANGE_MPEG;
        ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? f->height / 2 : f->height, width = plane ? f->width / 2 : f->width;
            for (int y = 0; y < rows; ++y) {
                // linesize counts bytes, so the row offset is added before the cast to 16-bit
                // samples.
                auto* row = reinterpret_cast<uint16_t*>(f->data[plane] + y * f->linesize[plane]);
                // In 10 bits, 512 is neutral chroma and 400 a mid-range luma, so the picture is a
                // flat grey.
                std::fill(row, row + width, uint16_t(plane ? 512 : 400));
            }
        }
        // Both time fields are set, since the check below covers both of them in the output.
        f->pts = f->best_effort_timestamp = pts;
        const platform::av::AvFramePtr out = sdr.convert(f.get(), AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(out) << sdr.failure();
        EXPECT_EQ(out->pts, pts);
        EXPECT_EQ(out->best_effort_timestamp, pts);
        // The BT.709 transfer shows that the picture really was converted and not just passed
        // through with its times intact.
        EXPECT_EQ(out->color_trc, AVCOL_TRC_BT709);
    }
}

}  // namespace

// Feeds a clip with B-frames in decode order and checks that pictures come out sorted by time, one
// per sample, and on a thread other than the caller's.
TEST(VideoDecodeSession, EveryPictureLeavesInPresentationOrderOnItsOwnThread) {
    for (const bool hevc : {true, false}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        const Stream s = ReadVideo(
            mivora::test::makeMedia(Clip(hevc ? mivora::test::VideoCodec::HEVC : mivora::test::VideoCodec::H264)));
        ASSERT_EQ(s.samples.size(), 25u);
        std::shared_ptr<VideoFormatDescription> format;
        const auto sets = SetsOf(s.config, hevc);
        ASSERT_EQ(hevc ? VideoFormatDescription::CreateFromHEVCParameterSets(sets, 4, &format)
                       : VideoFormatDescription::CreateFromH264ParameterSets(sets, 4, &format),
                  kNoErr);
        Received got;
        std::unique_ptr<VideoDecodeSession> session;
        // The empty attributes leave the pixel format to the session, which is expected to choose
        // NV12 video range, as checked below.
        ASSERT_EQ(VideoDecodeSession::Create(format, {}, Recorder(got), &session), kNoErr);
        for (const auto& x : s.samples) {
            uint32_t flags = 0;
            ASSERT_EQ(session->decodeFrame(ToSample(x), &flags), kNoErr);
            EXPECT_TRUE(flags & kDecodeInfoAsynchronous);
        }
        // The decoder holds pictures back to reorder them, so the count is complete only after
        // this wait.
        ASSERT_EQ(session->waitForAsynchronousFrames(), kNoErr);
        std::lock_guard<std::mutex> lock(got.mu);
        ASSERT_EQ(got.pts.size(), s.samples.size());
        // Strictly greater, so a picture delivered twice fails as well as one out of order.
        for (size_t i = 1; i < got.pts.size(); ++i) EXPECT_GT(got.pts[i], got.pts[i - 1]);
        EXPECT_NE(got.thread, std::this_thread::get_id());
        for (uint32_t f : got.formats) EXPECT_EQ(f, pm::kPixelFormatNV12Video);
        // Buffers come back to the pool: a handful serves the whole clip.
        EXPECT_LE(session->poolAllocatedCount(), 8u);
    }
}

TEST(VideoDecodeSession, StatusCodesForBadDataAndAnInvalidSession) {
    const Stream s = ReadVideo(mivora::test::makeMedia(Clip(mivora::test::VideoCodec::HEVC)));
    std::shared_ptr<VideoFormatDescription> format;
    ASSERT_EQ(VideoFormatDescription::CreateFromHEVCParameterSets(SetsOf(s.config, true), 4, &format), kNoErr);
    Received got;
    std::unique_ptr<VideoDecodeSession> session;
    ASSERT_EQ(VideoDecodeSession::Create(format, {}, Recorder(got), &session), kNoErr);
    // A NAL length that runs past the sample, and a sample cut inside its length field.
    Sample bad = s.samples[0];
    // The first byte is the top of the 4-byte NAL length, so 0x40 there claims at least 0x40000000
    // bytes, over a billion, far more than the sample has.
    bad.bytes[0] = 0x40;
    EXPECT_EQ(session->decodeFrame(ToSample(bad)), kVTVideoDecoderBadDataErr);
    // Three bytes cannot hold the 4-byte length field itself.
    bad.bytes.resize(3);
    EXPECT_EQ(session->decodeFrame(ToSample(bad)), kVTVideoDecoderBadDataErr);
    // Refused samples must leave the session usable: the intact first sample is still accepted.
    EXPECT_EQ(session->decodeFrame(ToSample(s.samples[0])), kNoErr);
    session->invalidate();
    EXPECT_EQ(session->decodeFrame(ToSample(s.samples[1])), kVTInvalidSessionErr);
    EXPECT_EQ(session->waitForAsynchronousFrames(), kVTInvalidSessionErr);
    session->invalidate();  // again: harmless
}

TEST(VideoDecodeSession, InvalidateStopsDecodingWhileSamplesWaitAndTheOutputIsStalled) {
    // Decoding runs on the session's own thread: samples queue up behind a stalled output, and an
    // invalidation from another thread ends the feeder's wait, drops what is queued and lets no
    // picture out afterwards.
    const Stream s = ReadVideo(mivora::test::makeMedia(Clip(mivora::test::VideoCodec::H264)));
    ASSERT_EQ(s.samples.size(), 25u);
    std::shared_ptr<VideoFormatDescription> format;
    ASSERT_EQ(VideoFormatDescription::CreateFromH264ParameterSets(SetsOf(s.config, false), 4, &format), kNoErr);
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by mu: entered tells the test that the callback has been reached, and
    // open lets the callback go on.
    bool entered = false, open = false;
    std::atomic<int> pictures{0};
    std::unique_ptr<VideoDecodeSession> session;
    ASSERT_EQ(VideoDecodeSession::Create(
                  format, {},
                  [&](int32_t, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime, pm::MediaTime) {
                      std::unique_lock<std::mutex> lock(mu);
                      entered = true;
                      cv.notify_all();
                      // Waiting releases mu, so the test thread can take it to see entered and
                      // later to set open.
                      cv.wait(lock, [&] { return open; });
                      if (image) ++pictures;
                  },
                  &session),
              kNoErr);
    // Written by the feeder alone and read after its join, so it needs no lock.
    std::vector<int32_t> results;
    std::thread feeder([&] {
        for (const auto& x : s.samples) results.push_back(session->decodeFrame(ToSample(x)));
    });
    {
        // Goes on only once a picture is stuck in the callback; otherwise the invalidation could
        // come before any output and test nothing about a stalled one.
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    std::atomic<bool> invalidated{false};
    int picturesAtInvalidate = -1;
    // Runs on its own thread because invalidate may have to wait for the callback in progress, and
    // this thread must stay free to open the gate that the callback waits at.
    std::thread invalidator([&] {
        session->invalidate();
        // Counted as soon as invalidate returns. A picture delivered later would make the final
        // count differ from this one.
        picturesAtInvalidate = pictures.load();
        invalidated = true;
    });
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
    }
    cv.notify_all();
    invalidator.join();
    feeder.join();
    ASSERT_TRUE(invalidated.load());
    EXPECT_EQ(pictures.load(), picturesAtInvalidate) << "no picture after the invalidation";
    // With 25 samples fed, fewer than 25 pictures shows that the invalidation dropped work instead
    // of finishing it.
    EXPECT_LT(pictures.load(), static_cast<int>(s.samples.size()));
    ASSERT_EQ(results.size(), s.samples.size());
    // Accepted samples first, then nothing but refusals.
    const auto firstRefused = std::find(results.begin(), results.end(), kVTInvalidSessionErr);
    for (auto it = results.begin(); it != firstRefused; ++it) EXPECT_EQ(*it, kNoErr);
    for (auto it = firstRefused; it != results.end(); ++it) EXPECT_EQ(*it, kVTInvalidSessionErr);
    EXPECT_EQ(session->waitForAsynchronousFrames(), kVTInvalidSessionErr);
}

// Pictures reach the callback before they are written into their buffers: a copy taken there and
// a lock after the session and its decoder are gone read the same picture (AddressSanitizer
// checks that the decoded picture a buffer keeps outlives the decoder).
TEST(VideoDecodeSession, APictureReadAfterItsSessionIsGoneIsTheOneCopiedOnArrival) {
    const Stream s = ReadVideo(mivora::test::makeMedia(Clip(mivora::test::VideoCodec::H264)));
    ASSERT_EQ(s.samples.size(), 25u);
    std::shared_ptr<VideoFormatDescription> format;
    ASSERT_EQ(VideoFormatDescription::CreateFromH264ParameterSets(SetsOf(s.config, false), 4, &format), kNoErr);
    std::mutex mu;
    std::vector<std::shared_ptr<pm::PixelBuffer>> kept;
    std::vector<std::vector<uint8_t>> copies;
    std::unique_ptr<VideoDecodeSession> session;
    ASSERT_EQ(VideoDecodeSession::Create(
                  format, {pm::kPixelFormatNV12Video},
                  [&](int32_t, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime, pm::MediaTime) {
                      if (!image) return;
                      const size_t ySize = image->bytesPerRowOfPlane(0) * image->heightOfPlane(0);
                      // Sized with the buffer's own row strides, chroma right after luma, so the
                      // later comparison covers whole rows including any padding.
                      std::vector<uint8_t> copy(ySize + image->bytesPerRowOfPlane(1) * image->heightOfPlane(1), 1);
                      uint8_t* planes[2] = {copy.data(), copy.data() + ySize};
                      const size_t rows[2] = {image->bytesPerRowOfPlane(0), image->bytesPerRowOfPlane(1)};
                      // Asked before copying, to show that the pixels had not yet been written
                      // into the buffer when the picture arrived.
                      const bool pending = image->fillPending();
                      const bool copied = image->copyPlanes(planes, rows);
                      std::lock_guard<std::mutex> lock(mu);
                      if (!pending || !copied) return;  // counted below as missing
                      // Both vectors grow under the same lock and in the same call, so copies[i]
                      // belongs to kept[i].
                      copies.push_back(std::move(copy));
                      kept.push_back(std::move(image));
                  },
                  &session),
              kNoErr);
    for (size_t i = 0; i < 6; ++i) ASSERT_EQ(session->decodeFrame(ToSample(s.samples[i])), kNoErr);
    ASSERT_EQ(session->waitForAsynchronousFrames(), kNoErr);
    // Destroys the session while the test still holds the buffers, so the locks below must work
    // without it.
    session.reset();
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(kept.size(), 6u) << "every picture arrives with its pixels pending and copies out";
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        pm::PixelBuffer& pb = *kept[i];
        // Locking is what writes the pending pixels into the buffer, after which fillPending must
        // be false and the planes can be read.
        pb.lock();
        EXPECT_FALSE(pb.fillPending());
        const size_t ySize = pb.bytesPerRowOfPlane(0) * pb.heightOfPlane(0);
        EXPECT_TRUE(std::equal(copies[i].begin(), copies[i].begin() + static_cast<std::ptrdiff_t>(ySize),
                               pb.baseAddressOfPlane(0)));
        EXPECT_TRUE(std::equal(copies[i].begin() + static_cast<std::ptrdiff_t>(ySize), copies[i].end(),
                               pb.baseAddressOfPlane(1)));
        pb.unlock();
    }
    // The pictures differ from one another: each buffer kept its own.
    EXPECT_NE(copies.front(), copies.back());
}

TEST(VideoDecodeSession, FormatDescriptionsRefuseBrokenParameterSets) {
    // The first byte gives the NAL type. For H.264 it is the low 5 bits: 0x67 is 7 (SPS) and 0x68
    // is 8 (PPS). For HEVC it is bits 1 to 6: 0x40, 0x42 and 0x44 are 32, 33 and 34 (VPS, SPS,
    // PPS).
    const uint8_t sps[] = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const uint8_t pps[] = {0x68, 0xEE, 0x3C, 0x80};
    const uint8_t vps[] = {0x40, 0x01, 0x0C};
    const uint8_t hsps[] = {0x42, 0x01, 0x01};
    const uint8_t hpps[] = {0x44, 0x01, 0xC1};
    std::shared_ptr<VideoFormatDescription> d;
    EXPECT_EQ(VideoFormatDescription::CreateFromH264ParameterSets({{sps, sizeof sps}, {pps, sizeof pps}}, 4, &d), kNoErr);
    EXPECT_EQ(d->codecType(), kCodecTypeH264);
    // Byte 4 of an avcC record has its six high bits set and the NAL length minus one in the low
    // two: 0xFC | 3 = 0xFF.
    EXPECT_EQ(d->decoderConfig()[4], 0xFF);  // NAL length 4
    // An SPS without a PPS is refused.
    EXPECT_EQ(VideoFormatDescription::CreateFromH264ParameterSets({{sps, sizeof sps}}, 4, &d),
              kFormatDescriptionInvalidParameterErr);
    // The sets are good here; it is the NAL length size of 3 that is refused.
    EXPECT_EQ(VideoFormatDescription::CreateFromH264ParameterSets({{sps, sizeof sps}, {pps, sizeof pps}}, 3, &d),
              kFormatDescriptionInvalidParameterErr);
    // The number of sets is right but both are PPS, so the types must be checked and not just the
    // count.
    EXPECT_EQ(VideoFormatDescription::CreateFromH264ParameterSets({{pps, sizeof pps}, {pps, sizeof pps}}, 4, &d),
              kFormatDescriptionInvalidParameterErr);
    EXPECT_EQ(VideoFormatDescription::CreateFromHEVCParameterSets(
                  {{vps, sizeof vps}, {hsps, sizeof hsps}, {hpps, sizeof hpps}}, 4, &d),
              kNoErr);
    // Byte 22 of an hvcC record counts the arrays, here one each for VPS, SPS and PPS.
    EXPECT_EQ(d->decoderConfig()[22], 3);
    // HEVC needs a VPS as well, so an SPS and PPS that would do for H.264 are not enough.
    EXPECT_EQ(VideoFormatDescription::CreateFromHEVCParameterSets({{hsps, sizeof hsps}, {hpps, sizeof hpps}}, 4, &d),
              kFormatDescriptionInvalidParameterErr);
    EXPECT_EQ(VideoFormatDescription::CreateFromHEVCParameterSets({{nullptr, 0}}, 4, &d),
              kFormatDescriptionInvalidParameterErr);
    // A codec type the platform has no decoder for.
    ASSERT_EQ(VideoFormatDescription::Create(pm::FourCC('a', 'p', 'c', 'n'), 64, 64, nullptr, 0, &d), kNoErr);
    std::unique_ptr<VideoDecodeSession> session;
    Received got;
    EXPECT_EQ(VideoDecodeSession::Create(d, {}, Recorder(got), &session), kVTCouldNotFindVideoDecoderErr);
    // A missing description is a parameter error, kept apart from the status for a codec without a
    // decoder.
    EXPECT_EQ(VideoDecodeSession::Create(nullptr, {}, Recorder(got), &session), kVTParameterErr);
}
