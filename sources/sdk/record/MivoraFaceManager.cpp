/*
 * Brings camera frames into the packed layout the face engine reads and runs detection on them.
 * detectFaceWithSampleBuffer() locks the picture, gets a frame pointer from
 * scaleSourceBufferIfNeeded() and passes it to the panel, which it makes at the first usable
 * frame. The face count and the mirror flag are stored here as well as forwarded, so values set
 * before the panel exists still reach it.
 */
#include "sdk/record/MivoraFaceManager.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace {

// Compared with the longer side: 1280 x 720 keeps its size, 1920 x 1080 becomes 960 x 540.
constexpr int kMaxUnscaledSide = 1280;

}  // namespace

MivoraFaceManager::MivoraFaceManager(FaceEngineFactory factory) : factory_(std::move(factory)) {}

std::shared_ptr<const MivoraImage> MivoraFaceManager::imageFromYData(const unsigned char* data, int width, int height) {
    if (!data || width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t y = data[i];
        // The luma value goes into red, green and blue with full alpha: 0x80 becomes 0xFF808080.
        pixels[i] = 0xFF000000u | (y << 16) | (y << 8) | y;
    }
    return MivoraImage::create(width, height, std::move(pixels));
}

MivoraFaceManager::~MivoraFaceManager() {
    if (trvaFace_) trvaFace_->destroy();
}

void MivoraFaceManager::setDetectFaceCount(int n) {
    detectFaceCount_ = n;
    if (trvaFace_) trvaFace_->setFaceCount(n);
}

void MivoraFaceManager::setCameraMirror(bool mirror) {
    cameraMirror_ = mirror;
    if (trvaFace_) trvaFace_->setCameraMirror(mirror);
}

// The result may point into the picture itself, so the caller keeps `pb` locked until it has
// finished with the bytes. On failure the size stays 0 x 0.
unsigned char* MivoraFaceManager::scaleSourceBufferIfNeeded(platform::media::PixelBuffer& pb, int& width, int& height,
                                                            bool& isScale) {
    using namespace platform::media;
    width = height = 0;
    isScale = false;
    // One chroma pair covers 2 x 2 pixels, so an odd last column or row is dropped: 641 becomes
    // 640.
    const int w = int(pb.width() & ~1u);
    const int h = int(pb.height() & ~1u);
    if (w < 2 || h < 2) return nullptr;
    const size_t lumaSize = size_t(w) * size_t(h);
    // For 640 x 480 that is 307200 bytes of luma and 153600 of chroma, 460800 in all.
    const size_t frameSize = lumaSize * 3 / 2;

    // The full-size frame in the engine's layout: in place when it already is, else packed_.
    const uint8_t* y = nullptr;
    const uint8_t* uv = nullptr;
    int yStride = 0, uvStride = 0;
    const uint32_t format = pb.pixelFormat();
    if (format == kPixelFormatNV12Full || format == kPixelFormatNV12Video) {
        y = pb.baseAddressOfPlane(0);
        uv = pb.baseAddressOfPlane(1);
        yStride = int(pb.bytesPerRowOfPlane(0));
        uvStride = int(pb.bytesPerRowOfPlane(1));
        if (!y || !uv) return nullptr;
    } else if (format == kPixelFormatBGRA) {
        const uint8_t* bgra = pb.baseAddressOfPlane(0);
        if (!bgra) return nullptr;
        packed_.resize(frameSize);
        // libyuv's ARGB is B, G, R, A in memory: the BGRA pixel format.
        libyuv::ARGBToNV12(bgra, int(pb.bytesPerRowOfPlane(0)), packed_.data(), w, packed_.data() + lumaSize, w, w, h);
        y = packed_.data();
        uv = packed_.data() + lumaSize;
        yStride = uvStride = w;
    } else {
        return nullptr;
    }

    if (std::max(w, h) <= kMaxUnscaledSide) {
        width = w;
        height = h;
        // A converted BGRA frame always passes this test, so the copy below never has packed_ as
        // both source and target. The cast only drops const for the return type; nothing is
        // written here.
        if (yStride == w && uvStride == w && uv == y + lumaSize) return const_cast<unsigned char*>(y);
        packed_.resize(frameSize);
        libyuv::CopyPlane(y, yStride, packed_.data(), w, w, h);
        libyuv::CopyPlane(uv, uvStride, packed_.data() + lumaSize, w, w, h / 2);
        return packed_.data();
    }

    // Halving an even side can give an odd one, hence the second rounding: 1926 becomes 963, then
    // 962.
    const int w2 = (w / 2) & ~1;
    const int h2 = (h / 2) & ~1;
    // A long, very thin picture ends here: 2000 x 2 would be halved to a height of 0.
    if (w2 < 2 || h2 < 2) return nullptr;
    const size_t lumaSize2 = size_t(w2) * size_t(h2);
    halved_.resize(lumaSize2 * 3 / 2);
    // Reads the source planes with their own strides, so a padded NV12 picture needs no packed
    // copy first.
    if (libyuv::NV12Scale(y, yStride, uv, uvStride, w, h, halved_.data(), w2, halved_.data() + lumaSize2, w2, w2, h2,
                          libyuv::kFilterBox) != 0) {
        return nullptr;
    }
    width = w2;
    height = h2;
    isScale = true;
    return halved_.data();
}

std::vector<MivoraFacePoint> MivoraFaceManager::detectFaceWithSampleBuffer(const platform::media::SampleBuffer& sample) {
    const std::shared_ptr<platform::media::PixelBuffer>& pb = sample.imageBuffer();
    if (!pb) return {};
    // Held until detection returns, since `frame` may lie in the picture's own memory.
    pb->lock();
    int width = 0, height = 0;
    bool scaled = false;
    unsigned char* frame = scaleSourceBufferIfNeeded(*pb, width, height, scaled);
    std::vector<MivoraFacePoint> faces;
    if (frame) {
        if (!trvaFace_) {
            // Made only once a frame is usable, so rejected pictures never fix its size. The
            // stored settings are applied before the first detection.
            trvaFace_ = std::make_unique<MivoraTRVAFacePanel>(width, height, factory_);
            trvaFace_->setFaceCount(detectFaceCount_);
            trvaFace_->setCameraMirror(cameraMirror_);
        }
        faces = trvaFace_->detectFaceWithData(frame, width, height);
    }
    pb->unlock();
    return faces;
}
