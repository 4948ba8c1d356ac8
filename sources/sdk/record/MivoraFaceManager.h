// Face detection for stickers on camera sample buffers: prepares each frame in the face engine's
// layout and hands it to a MivoraTRVAFacePanel made on the first frame with that frame's size.
//
// Frame preparation (scaleSourceBufferIfNeeded): the engine gets one packed buffer of W x H luma
// followed by W x H / 2 interleaved chroma (U first), where W x H is the picture's even part.
// - "420f" / "420v": used in place when the planes already lie so (rows exactly W bytes, chroma
//   right behind the luma); otherwise the planes are copied packed.
// - "BGRA": converted with BT.601 studio-range coefficients.
// - Frames whose long side exceeds 1280 are halved (W / 2 x H / 2, each rounded down to even)
//   with a box filter.
// Copies and conversions go to buffers the manager keeps and reuses, so a steady stream of one
// size allocates nothing per frame. Sample buffers without a picture, pictures below 2 x 2 and
// other pixel formats give no faces and do not reach the engine.
//
// Threading: one frame at a time (the recorder's render thread or face queue); the setters from
// that thread too. Destruction destroys the panel: no motion callback runs afterwards.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <mivora/MivoraFacePoint.h>
#include <mivora/MivoraImage.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/record/MivoraTRVAFacePanel.h"

namespace platform::media {
using PixelBuffer = MivoraPixelBuffer;
using SampleBuffer = MivoraSampleBuffer;
}  // namespace platform::media

class MivoraFaceManager {
public:
    explicit MivoraFaceManager(FaceEngineFactory factory = {});
    ~MivoraFaceManager();
    MivoraFaceManager(const MivoraFaceManager&) = delete;
    MivoraFaceManager& operator=(const MivoraFaceManager&) = delete;

    void setDetectFaceCount(int n);
    void setCameraMirror(bool mirror);
    int detectFaceCount() const { return detectFaceCount_; }
    bool cameraMirror() const { return cameraMirror_; }

    std::vector<MivoraFacePoint> detectFaceWithSampleBuffer(const platform::media::SampleBuffer& sample);

    /// The frame of `pb` in the engine's layout and its size; null when the picture cannot be
    /// used. `isScale` tells whether it was halved. The bytes stay valid until the next call.
    unsigned char* scaleSourceBufferIfNeeded(platform::media::PixelBuffer& pb, int& width, int& height, bool& isScale);

    /// A grey picture of a luma plane (`width` bytes a row), for looking at what the engine is
    /// given; the kit does not call it. Null for null data or a size the image refuses.
    static std::shared_ptr<const MivoraImage> imageFromYData(const unsigned char* data, int width, int height);

    /// The panel, made on the first frame (null before).
    MivoraTRVAFacePanel* trvaFace() const { return trvaFace_.get(); }

private:
    FaceEngineFactory factory_;
    int detectFaceCount_ = 1;
    bool cameraMirror_ = false;
    std::unique_ptr<MivoraTRVAFacePanel> trvaFace_;
    std::vector<unsigned char> packed_;  ///< packed or converted frame at full size
    std::vector<unsigned char> halved_;  ///< the halved frame
};
