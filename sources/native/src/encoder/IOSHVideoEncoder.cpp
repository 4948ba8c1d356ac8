/*
 * Compresses I420 pictures to H.264 through a platform encode session and pushes the result as
 * start-code packets. encode() copies a picture into a pooled pixel buffer and submits it; the
 * session later hands the compressed sample to OnOutput(), which passes it to Package() for
 * rewriting and output. The two sides share state_, where an atomic error code carries failures
 * from the output thread back to encode(). A nonzero code makes encode() refuse further pictures,
 * and finish() skips its flush. The session must be invalidated before state_ goes away.
 */
#include "encoder/IOSHVideoEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "encoder/EncoderPackets.h"

namespace Wk::encoder {

using platform::codec::EncodedSample;
using platform::codec::EncodeProperty;
using platform::codec::ProfileLevel;
using platform::codec::VideoEncodeSession;
namespace media = platform::media;

// Picks a base rate in kilobits from the picture area and scales it by the distance of quality
// from 5, half the base for each step. 1280x720 has 921600 pixels, giving 800: quality 5 yields
// 800000 bits per second, and quality 2 or 8 yields 2.5 times that, 2000000.
int32_t AutomaticBitRate(int32_t width, int32_t height, int32_t quality) {
    // Widened before multiplying, so large dimensions do not overflow 32 bits.
    const int64_t pixels = int64_t{width} * height;
    const int32_t k = std::abs(quality - 5);
    const float f = static_cast<float>(k) * 0.5f + 1.0f;
    float perUnit;
    if (pixels <= 27648) perUnit = 60;
    else if (pixels <= 76800) perUnit = 120;
    else if (pixels <= 172800) perUnit = 240;
    else if (pixels <= 259680) perUnit = 500;
    else if (pixels <= 518400) perUnit = 650;
    else if (pixels <= 921600) perUnit = 800;
    else perUnit = 1000;
    return static_cast<int32_t>(f * perUnit * 1000.0f);
}

IOSHVideoEncoder::IOSHVideoEncoder(const VideoParams& p) {
    state_.width = static_cast<int32_t>(p.width);
    state_.height = static_cast<int32_t>(p.height);
    state_.fps = p.frameRate;
    state_.keyFrameInterval = p.keyFrameInterval;
    state_.colour[0] = p.colourPrimaries;
    state_.colour[1] = p.colourTransfer;
    state_.colour[2] = p.colourMatrix;
    const uint32_t mode = p.rateControl;
    const auto bitRate = static_cast<int32_t>(p.bitRate);
    // A configured bit rate takes precedence, and zero selects a default. Modes other than 0, 1
    // and 2 leave the profile and bit rate at the initial values of SessionState.
    if (mode == 0 || mode == 1) {
        state_.profileChoice = 1;
        state_.bitRate = bitRate != 0 ? bitRate
                                      : AutomaticBitRate(state_.width, state_.height,
                                                         static_cast<int32_t>(p.quality));
    } else if (mode == 2) {
        state_.profileChoice = 1;
        state_.bitRate = bitRate != 0 ? bitRate : 1000;
    }
    const int32_t rv = createSession();
    // The constructor cannot return a status, so encode() reports a failed setup from here.
    state_.errorState.store(rv);
    if (rv != 0) WK_LOG("failed to initialized ios hardware encoder\n");
}

IOSHVideoEncoder::~IOSHVideoEncoder() {
    // Invalidate first: the output thread must be gone before the state it uses.
    if (state_.session) state_.session->invalidate();
    state_.session.reset();
}

// Reads its settings from state_, so the constructor fills that first. The first failing step ends
// the setup and its status is returned; the session object may exist by then, but the stored error
// keeps encode() from using it.
int32_t IOSHVideoEncoder::createSession() {
    if (state_.session) {
        WK_LOG("session did not release\n");
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kSessionNotDestroyed));
    }
    platform::codec::SourceImageAttributes attributes;
    attributes.pixelFormat = media::kPixelFormatNV12Full;
    // The address of state_ is handed to the output callback, so state_ must stay in place for as
    // long as the session lives.
    int32_t st = VideoEncodeSession::Create(state_.width, state_.height, platform::media::kCodecTypeH264, &attributes,
                                            &IOSHVideoEncoder::OnOutput, &state_, &state_.session);
    if (st != 0) {
        WK_LOG("Encoder: Unable to creat a H264 session ---errCode %d\n", st);
        WkErrorCode::Report(WkErrorCode::kCompressionSessionInitFailed);
        return st;
    }
    VideoEncodeSession& s = *state_.session;
    const ProfileLevel profile = state_.profileChoice == 1   ? ProfileLevel::H264_Main_4_1
                                 : state_.profileChoice == 2 ? ProfileLevel::H264_High_4_1
                                                             : ProfileLevel::H264_Baseline_4_1;
    if ((st = s.setProperty(EncodeProperty::ProfileLevel, profile)) != 0) return st;
    WK_LOG("bps %d\n", state_.bitRate);
    if ((st = s.setProperty(EncodeProperty::AverageBitRate, int64_t{state_.bitRate})) != 0) return st;
    if ((st = s.setProperty(EncodeProperty::RealTime, false)) != 0) return st;
    s.setProperty(EncodeProperty::AllowFrameReordering, false);  // result ignored
    // An unconfigured interval leaves the session's own default in force.
    if (state_.keyFrameInterval != kNotConfigured &&
        (st = s.setProperty(EncodeProperty::MaxKeyFrameInterval, int64_t{state_.keyFrameInterval})) != 0)
        return st;
    if ((st = s.setProperty(EncodeProperty::ExpectedFrameRate, int64_t{state_.fps})) != 0) return st;
    // The order must match state_.colour, which the constructor fills as primaries, transfer,
    // matrix.
    const EncodeProperty colour[3] = {EncodeProperty::ColorPrimaries, EncodeProperty::TransferFunction,
                                      EncodeProperty::YCbCrMatrix};
    for (int i = 0; i < 3; ++i)
        if ((st = s.setProperty(colour[i], int64_t{state_.colour[i]})) != 0) return st;
    return s.prepareToEncodeFrames();
}

// Returns 0 or the current error code. Compression may finish later, so a failure of an earlier
// picture can surface in a later call.
int IOSHVideoEncoder::encode(const common::ImageBufferDescriptor& d, common::ImageElement* item) {
    if (const int32_t err = state_.errorState.load(); err != 0) {
        WK_LOG("have get error, ignore this frame\n");
        return err;
    }

    // Picture to pixel buffer.
    std::shared_ptr<media::PixelBuffer> pb;
    bool ok = false;
    if (!item) {
        WK_LOG("input is null\n");
        WkErrorCode::Report(WkErrorCode::kInputFrameEmpty);
    } else if (d.format != common::kImageFormatI420) {
        WK_LOG("not support format\n");
        WkErrorCode::Report(WkErrorCode::kVideoFormatUnsupported);
    } else {
        pb = freeBuffer(d.width, d.height);
        if (pb) {
            pb->lock();
            // I420 stores chroma at half the height, so a 720-row picture has planes of 720, 360
            // and 360 rows.
            const uint32_t planeRows[3] = {d.height, d.height / 2, d.height / 2};
            for (size_t plane = 0; plane < 3; ++plane) {
                const uint32_t stride = d.stride[plane];
                const uint8_t* src = item->data[plane];
                uint8_t* dst = pb->baseAddressOfPlane(plane);
                // Skipping a zero stride also protects the division by stride below.
                if (!src || !dst || stride == 0) continue;
                // Source and buffer rows may differ in length, so the shorter is copied while each
                // side advances by its own stride. With a stride of 1280 and buffer rows of 1344,
                // 1280 bytes are copied and the destination moves on by 1344.
                const size_t bytes = std::min<size_t>(stride, pb->bytesPerRowOfPlane(plane));
                // Never past the slot's plane nor the buffer's plane.
                const uint32_t rows = std::min({planeRows[plane], d.planeSize[plane] / stride, pb->heightOfPlane(plane)});
                const size_t dstRow = pb->bytesPerRowOfPlane(plane);
                for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstRow, src + size_t{r} * stride, bytes);
            }
            pb->unlock();
            ok = true;
        }
    }
    if (!ok) {
        WK_LOG("failed to change imagepkt to pixbuffer\n");
        // Storing the code makes a bad picture final: later calls return it at the top without
        // trying again.
        state_.errorState.store(-6);
        return -6;
    }

    const platform::codec::FrameProperties properties;
    // Item timestamps are in microseconds, hence the timescale of 1000000. No duration is
    // supplied; Package() derives one from the frame rate when the sample has none.
    const int32_t st = state_.session->encodeFrame(pb, media::MediaTime::Make(item->pts, 1000000),
                                                   media::MediaTime::Invalid(), &properties, nullptr, nullptr);
    if (st != 0) {
        WK_LOG("failed to encoder frame %d\n", st);
        state_.errorState.store(-7);
    }
    // Read again rather than returning st, because the output callback may have stored an error in
    // the meantime.
    return state_.errorState.load();
}

// The pool serves one picture size and is replaced when the size changes. A null result, from a
// missing pool or a failed obtain(), makes encode() fail with -6.
std::shared_ptr<media::PixelBuffer> IOSHVideoEncoder::freeBuffer(uint32_t width, uint32_t height) {
    if (!pool_ || pool_->width() != width || pool_->height() != height)
        pool_ = media::PixelBufferPool::create(width, height, media::kPixelFormatI420);
    return pool_ ? pool_->obtain() : nullptr;
}

void IOSHVideoEncoder::finish() {
    if (state_.errorState.load() != 0 || !state_.session) return;
    state_.session->completeFrames(media::MediaTime::Invalid());
}

// Statistics are filled in only when a session exists; the configured values are reported either
// way.
EncoderInfo IOSHVideoEncoder::getEncoderInfo() {
    EncoderInfo info;
    info.encoderType = 1;
    info.width = state_.width;
    info.height = state_.height;
    info.fps = state_.fps;
    info.keyframeDelay = state_.keyFrameInterval;
    if (state_.session) {
        const VideoEncodeSession::Statistics s = state_.session->statistics();
        // At 30 frames per second this is 33333; the check avoids dividing by an unset rate.
        const int64_t frameUs = state_.fps > 0 ? 1000000 / state_.fps : 0;
        // The last timestamp marks the start of the last frame, so one frame length is added.
        // Thirty frames from 0 to 966667 at 30 per second give 1000000.
        if (s.framesOut > 0 && s.firstPtsUs >= 0 && s.lastPtsUs >= s.firstPtsUs)
            info.duration = s.lastPtsUs - s.firstPtsUs + frameUs;
        // Achieved rate minus target, in bits per second. 125000 bytes over one second are
        // 1000000, which against a target of 800000 gives 200000.
        if (info.duration > 0) info.bitrateDiff = s.bytesOut * 8 * 1000000 / info.duration - state_.bitRate;
        if (s.framesOut > 0) info.avgUseTime = s.encodeTimeUs / s.framesOut;
        info.maxCacheFrame = s.maxInFlight;
    }
    return info;
}

// Called by the session with the SessionState given at creation. A sample that is missing or not
// ready is dropped, and that alone sets no error; a nonzero status is stored and stops packaging.
void IOSHVideoEncoder::OnOutput(void* outputRefCon, void*, int32_t status, uint32_t, EncodedSample* sample) {
    auto* state = static_cast<SessionState*>(outputRefCon);
    if (status != 0) {
        state->errorState.store(status);
        WK_LOG("callback show error %u\n", static_cast<uint32_t>(status));
    }
    if (!sample || !sample->dataIsReady()) {
        WK_LOG("didCompressH264 data is not ready\n");
        return;
    }
    if (state->errorState.load() != 0) {
        WK_LOG("have get error, ignore this frame\n");
        return;
    }
    // Package() returns 0 on success, so the stored value stays clear while output works.
    state->errorState.store(Package(state, sample));
}

// Sends the parameter sets ahead of the first picture, then rewrites the sample and copies it into
// an output packet. Returns 0 or the reported error code.
int32_t IOSHVideoEncoder::Package(SessionState* state, EncodedSample* sample) {
    if (!state->output || !sample) {
        WK_LOG("without output or input pkt is null\n");
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kSampleBufferEmpty));
    }
    if (!state->parameterSetsSent) {
        state->parameterSetsSent = true;  // tried once, not retried
        const platform::media::VideoFormatDescription* fd = sample->formatDescription();
        const uint8_t *sps = nullptr, *pps = nullptr;
        size_t spsSize = 0, ppsSize = 0;
        // Index 0 is read as the sequence parameter set and index 1 as the picture parameter set;
        // a decoder needs both before the first picture.
        if (!fd || fd->h264ParameterSetAtIndex(0, &sps, &spsSize, nullptr, nullptr) != 0 ||
            fd->h264ParameterSetAtIndex(1, &pps, &ppsSize, nullptr, nullptr) != 0) {
            WK_LOG("failed to get sps\n");
            WkErrorCode::Report(WkErrorCode::kSpsReadFailed);
            WK_LOG("failed to write sps\n");
            return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kSpsWriteFailed));
        }
        // The 8 covers two 4-byte start codes. Sets of 20 and 4 bytes make 32 in total, with the
        // second set beginning at offset 28.
        const size_t total = spsSize + ppsSize + 8;
        common::PacketDescriptor* p = state->output->obtainVideoPacket(static_cast<int32_t>(total));
        if (!p || !p->data) {
            WK_LOG("failed to write sps\n");
            return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kSpsWriteFailed));
        }
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        uint8_t* w = p->data;
        std::memcpy(w, kStart, 4);
        std::memcpy(w + 4, sps, spsSize);
        std::memcpy(w + 4 + spsSize, kStart, 4);
        std::memcpy(w + 8 + spsSize, pps, ppsSize);
        p->kind = common::kPacketVideoConfig;
        p->pending = static_cast<int32_t>(total);
        p->pts = p->dts = p->duration = 0;
        state->output->commitVideoPacket();
    }

    // Length prefixes become start codes, in place.
    uint8_t* data = sample->data();
    const size_t total = sample->dataSize();
    if (total != 4) {
        size_t pos = 0;
        // The first condition is tested before the subtraction, so a sample shorter than 4 bytes
        // cannot make total - 4 wrap around.
        while (pos + 4 <= total && pos < total - 4) {
            // The length is big-endian and must be read before the lines below overwrite it.
            // Prefix and start code are both 4 bytes, so nothing moves: a length of 5 at offset 0
            // puts the next prefix at offset 9.
            const size_t len = (size_t{data[pos]} << 24) | (size_t{data[pos + 1]} << 16) |
                               (size_t{data[pos + 2]} << 8) | size_t{data[pos + 3]};
            data[pos] = data[pos + 1] = data[pos + 2] = 0;
            data[pos + 3] = 1;
            pos += len + 4;
        }
    }

    const EncodedSample::Attachments* a = sample->attachments(0);
    // A picture counts as key only when the attachment says explicitly that it depends on no
    // others; a missing attachment or value makes it an ordinary one.
    const uint32_t kind = (a && a->dependsOnOthers.has_value() && !*a->dependsOnOthers) ? common::kPacketVideoKey
                                                                                         : common::kPacketVideo;
    const int64_t pts = sample->presentationTime().toMicroseconds();
    const media::MediaTime dt = sample->decodeTime();
    // Frame reordering was requested off, so the presentation time can stand in for a missing
    // decode time.
    const int64_t dts = dt.timescale != 0 ? dt.toMicroseconds() : pts;
    const media::MediaTime du = sample->duration();
    const int64_t duration = du.timescale != 0 ? du.toMicroseconds() : (state->fps > 0 ? 1000000 / state->fps : 0);
    // An empty sample requests no packet and ends in the same error as a failed request.
    common::PacketDescriptor* p = total > 0 ? state->output->obtainVideoPacket(static_cast<int32_t>(total)) : nullptr;
    if (!p || !p->data) {
        WK_LOG("request v write return null\n");
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kPacketAllocFailed));
    }
    std::memcpy(p->data, data, total);
    p->kind = kind;
    p->pending = static_cast<int32_t>(total);
    p->pts = pts;
    p->dts = dts;
    p->duration = duration;
    // Committed last, once the payload and its fields are complete.
    state->output->commitVideoPacket();
    return 0;
}

}  // namespace Wk::encoder
