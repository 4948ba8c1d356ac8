// The video-decoder service as an application reaches it: KorvaDecoderProxyService sets up the
// service pair (a decoding service with its own thread and a proxy that receives its output),
// turns calls into requests, and hands decoded pictures and state codes to a KorvaDecoderCallback.
// Also the types these calls carry: the decoder configuration, compressed VideoPacket and decoded
// VideoFrame, both reference-counted MediaBuffers.
//
// Calling order: construct, setCallback, init, addVideoPacket ..., sendFlush (drain), unInit,
// destroy. Results of the synchronous operations: the send's code when the request was not
// delivered, otherwise the service's result, or 0 when no reply came in time (30 s).
//
// Ownership: a MediaBuffer is created with one reference, owned by its creator; AddRef adds one,
// Release drops one, and the holder that drops the last destroys it (never `delete` one).
// addVideoPacket shares the packet's bytes for the time of the call and leaves the caller's
// reference with the caller. A frame handed to onVideoFrame is the proxy's: it drops its reference
// when onVideoFrame returns, so AddRef the frame to keep it, and Release it when done.
//
// Threading: the proxy's operations are called from the user's thread(s); the synchronous ones
// block until the service has handled the request. onVideoFrame runs on the thread that decoded
// the picture (the service's, or the platform decoder's); onDecoderState on the service's thread
// or that decoder thread. The callback must not call back into the proxy synchronously. AddRef and
// Release may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <mivora/MivoraExport.h>
#include <mivora/native/packet_kind.h>

namespace Wk::common {
struct PacketDescriptor;
}  // namespace Wk::common

namespace korva {

class MediaMonitor;
class DecoderProxy;
class VideoDecoderService;

class MIVORA_EXPORT MediaBuffer {
public:
    MediaBuffer() = default;
    MediaBuffer(const MediaBuffer&) = delete;
    MediaBuffer& operator=(const MediaBuffer&) = delete;

    /// Adds one reference; returns the new count.
    int32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    /// Drops one reference and destroys the object when it was the last; returns the new count.
    int32_t Release();
    int32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

    /// Appends `monitor`; returns its index.
    int32_t AddMonitor(std::shared_ptr<MediaMonitor> monitor);
    /// The last monitor added, or an empty pointer.
    std::shared_ptr<MediaMonitor> GetLatestMonitor();

protected:
    virtual ~MediaBuffer();

private:
    std::atomic<int32_t> refs_{1};
    std::mutex monitorMutex_;
    std::vector<std::shared_ptr<MediaMonitor>> monitors_;
};

/// Pixel-format numbers of decoded pictures.
enum ImageFormat : int32_t {
    kImageBGR24 = 0,
    kImageRGB24 = 1,
    kImageARGB = 2,
    kImageBGRA = 3,
    kImageRGBA = 4,
    kImageI420 = 5,
    kImageYV12 = 6,
    kImageNV21 = 7,
    kImageNV12 = 8,
    kImageYUVJ420P = 9,
    kImageFormat10 = 10,
    kImageYUVJ444P = 11,
    kImageYUV444P = 12,
    kImageFormat13 = 13,
};

class MIVORA_EXPORT MediaFrame : public MediaBuffer {
public:
    uint8_t* data = nullptr;
    size_t size = 0;
    int64_t pts = 0;  ///< microseconds

protected:
    MediaFrame() = default;
    ~MediaFrame() override = default;

    std::shared_ptr<uint8_t> owner_;  // the block, when the frame owns one
    std::shared_ptr<void> pixelBuffer_;  // a platform pixel buffer, kept alive while the frame lives
};

class MIVORA_EXPORT VideoFrame : public MediaFrame {
public:
    /// A frame with its own zeroed block of the summed plane sizes (null block when out of memory:
    /// check `data`).
    VideoFrame(int32_t width, int32_t height, const int32_t strides[4], int32_t format, int64_t pts, int32_t flag);
    /// A frame taking over `block` (malloc'ed, `blockSize` bytes, released with `free`).
    VideoFrame(uint8_t* block, size_t blockSize, int32_t width, int32_t height, const int32_t strides[4],
               int32_t format, int64_t pts, int32_t flag);
    /// A frame referring to a platform pixel buffer's planes (no copy); `keepAlive` holds it.
    VideoFrame(std::shared_ptr<void> keepAlive, uint8_t* base, int32_t width, int32_t height,
               const int32_t strides[4], int32_t format, int64_t pts, int32_t flag);

    /// Number of planes of a pixel format (0 for formats without geometry).
    static int PlaneCount(int32_t format);
    /// Rows of plane `i` of a picture `height` rows high.
    static int32_t PlaneHeight(int32_t format, int i, int32_t height);
    /// Strides of a tightly packed picture `width` pixels wide (width x the plane's width factor,
    /// halves rounded up).
    static void PackedStrides(int32_t format, int32_t width, int32_t strides[4]);
    /// Sum of the plane sizes for these strides.
    static size_t PictureBytes(int32_t format, int32_t height, const int32_t strides[4]);

    /// The image-format code of the kit's buffer descriptors for a pixel-format number (0-5 the
    /// same, 6 -> 11, 7 NV21 -> 6, 8 NV12 -> 7, 9 YUVJ420P -> 8, 10 -> 9, 11 -> 12); -1 otherwise.
    static int32_t ToImageFormatCode(int32_t format);

    /// Start of plane i inside the block.
    uint8_t* plane(int i) const;
    bool hasPixelBuffer() const { return pixelBuffer_ != nullptr; }

    int32_t format = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t flag = 0;  ///< the decoder's extra value
    int32_t stride[4] = {0, 0, 0, 0};
    size_t planeSize[4] = {0, 0, 0, 0};

protected:
    ~VideoFrame() override = default;

private:
    void setGeometry(int32_t w, int32_t h, const int32_t strides[4], int32_t fmt);
};

class MIVORA_EXPORT Packet : public MediaBuffer {
public:
    Packet() = default;

    int64_t pts = 0;  ///< microseconds
    int64_t dts = 0;
    uint8_t* data = nullptr;  ///< into `buffer`
    int32_t size = 0;
    uint32_t kind = Wk::common::kPacketAudio;  ///< a packet kind; the maker sets the real one
    std::shared_ptr<uint8_t[]> buffer;
    /// Constant attributes set by the packet's maker and copied with the packet: 0, 0, 5, 0 and 1.
    uint32_t attr[4] = {0, 0, 5, 0};
    uint32_t attrFlag = 1;

protected:
    ~Packet() override = default;
};

class MIVORA_EXPORT VideoPacket : public Packet {
public:
    VideoPacket() = default;

    /// A packet owning a new buffer of `size` bytes (zero-filled); null when out of memory or
    /// `size` is negative.
    static VideoPacket* Create(int32_t size);
    /// The service's packet for one packet record of a `videoCodec` stream (a packet-record codec
    /// code): kinds kPacketVideo and kPacketVideoKey copied as they are (length-prefixed NAL units
    /// for H.264 / HEVC from MP4), kind kPacketVideoConfig converted to the service's parameter-set
    /// layout (an empty record gives an empty packet); pts and dts copied. Null for another kind,
    /// malformed parameter sets or no memory.
    static VideoPacket* FromRecord(const Wk::common::PacketDescriptor& record, int32_t videoCodec);
    /// A packet sharing `src`'s bytes, with its timestamps, size, kind and attributes (no monitors).
    static VideoPacket* ShareOf(const Packet& src);

protected:
    ~VideoPacket() override = default;
};

/// NAL formats of H.264 / HEVC packets.
enum NalFormat : int32_t {
    kNalStartCodes = 1,     ///< units behind 00 00 00 01
    kNalLengthPrefixed = 2, ///< units behind their 4-byte big-endian length
};

/// Codec types of VideoDecodeConfig::codecType.
enum KorvaCodecType : int32_t {
    kKorvaCodecH264 = 1,
    kKorvaCodecMPEG4 = 2,
    kKorvaCodecHEVC = 3,
    kKorvaCodecH263 = 4,
};

/// The codec type for a packet-record video codec code (H.264 6 -> 1, HEVC 7 -> 3, MPEG-4 8 -> 2,
/// H.263 5 -> 4); -1 for any other code.
MIVORA_EXPORT int32_t KorvaCodecTypeOf(int32_t videoCodec);

/// Decoder modes of an init request (and of KorvaDecoderProxyService::init).
enum KorvaVideoCodecType : int32_t {
    kKorvaDecoderHardware0 = 0,
    kKorvaDecoderHardware = 1,
    kKorvaDecoderSoftware = 2,
};

struct VideoDecodeConfig {
    int32_t width = 0;
    int32_t height = 0;
    int32_t threadCount = 4;      ///< decoding threads of the software decoder
    int32_t reserved = 0;
    int32_t outputFormat = -1;    ///< -1: the decoder's own pixel format; else a pixel-format number
    int32_t copyOutput = 0;       ///< hardware decoder: copy pictures out of the platform buffers
    int32_t inputNalFormat = kNalLengthPrefixed;
    int32_t codecType = kKorvaCodecH264;
};

/// Implemented by the user of KorvaDecoderProxyService.
class MIVORA_EXPORT KorvaDecoderCallback {
public:
    virtual ~KorvaDecoderCallback() = default;
    /// A decoded picture. The proxy drops its reference when this returns: AddRef to keep it.
    virtual int onVideoFrame(VideoFrame* frame) = 0;
    /// A state code of the service (errors, queue high / drained).
    virtual void onDecoderState(int code) = 0;
};

class MIVORA_EXPORT KorvaDecoderProxyService {
public:
    KorvaDecoderProxyService();
    /// Unregisters the services if unInit was not called, then destroys the service and the proxy.
    ~KorvaDecoderProxyService();
    KorvaDecoderProxyService(const KorvaDecoderProxyService&) = delete;
    KorvaDecoderProxyService& operator=(const KorvaDecoderProxyService&) = delete;

    /// Sets the receiver of frames and states (null: none). Not owned: `callback` must stay valid
    /// until unInit returns or this object is destroyed, or until it is replaced while no request
    /// is under way and no frame is being decoded.
    void setCallback(KorvaDecoderCallback* callback);
    /// 0; 0xFFFFFFFF when a registration fails or the object is already initialised; otherwise the
    /// init request's result (0x10003004: no decoder), after which both services are unregistered.
    /// `config` is copied during the call.
    uint32_t init(VideoDecodeConfig& config, KorvaVideoCodecType type);
    /// Sends a packet that shares `packet`'s bytes (the service may rewrite them in place) and
    /// waits until the service has handled it. The caller keeps its own packet. Returns the result.
    uint32_t addVideoPacket(VideoPacket* packet);
    int getDecoderInfo(int) { return 0; }
    /// Posts / sends the flush (drain) request.
    uint32_t postFlush();
    uint32_t sendFlush();
    /// Hands the service's flush-marked queued messages to it, clears its busy flag, then posts /
    /// sends the clear request.
    uint32_t postClear();
    uint32_t sendClear();
    /// Sends the un-init request until it answers 0, the service says it holds no decoder
    /// (0x10003005), the request cannot be delivered, or eight tries were made; then unregisters
    /// both services. 0.
    int unInit(bool flag);

    bool initialised() const { return registered_; }
    VideoDecoderService* service() const { return service_.get(); }
    DecoderProxy* proxy() const { return proxy_.get(); }

private:
    /// Sends `obj` synchronously; `delivered` (optional) tells whether the service got it.
    template <class T>
    uint32_t request(const T& obj, bool* delivered = nullptr);
    void unregister();

    std::unique_ptr<DecoderProxy> proxy_;
    std::unique_ptr<VideoDecoderService> service_;  // destroyed before the proxy
    bool registered_ = false;
};

}  // namespace korva
