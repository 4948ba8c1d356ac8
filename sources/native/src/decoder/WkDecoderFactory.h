// WkDecoderFactory: chooses and sets up the codec decoder for one stream.
//
// Hardware first (when allowed): HEVC gets the platform decoder (WkIosVideoDecoder), H.264 the
// decoder service in hardware mode. Otherwise software: every audio code gets WkFmgAudioDecoder,
// MJPEG and PNG get ImageSoftDecoder, H.263/H.264/HEVC/MPEG-4 the decoder service in software
// mode, through the korva video-decoder service (KorvaVideoDecoder). setServiceDecoderMaker()
// puts another maker in the service's place (a test double); an empty maker restores the service.
//
// Threading: create() may be called from any thread; the live hardware count is process-wide
// and atomic. setServiceDecoderMaker() may be called at any time (a copy is taken per create()).
#pragma once

#include <functional>
#include <memory>

#include "decoder/WkDecoder.h"
#include "korva/VideoDecoderMsg.h"

namespace Wk::decoder {

class WkDecoderFactory {
public:
    /// Service modes of a service-side video decoder: the service's own decoder modes.
    static constexpr int kServiceHardware = korva::kKorvaDecoderHardware;
    static constexpr int kServiceSoftware = korva::kKorvaDecoderSoftware;
    /// A hardware decoder is made only while at most this many are alive (so up to five at once).
    static constexpr int kHardwareLimit = 4;

    /// Makes an uninitialised service-side video decoder for a mode (kServiceHardware or
    /// kServiceSoftware); null when the mode is not available.
    using ServiceDecoderMaker = std::function<std::unique_ptr<WkDecoder>(int mode)>;

    /// Installs a maker in place of the decoder service (an empty function restores the service).
    static void setServiceDecoderMaker(ServiceDecoderMaker maker);

    /// A decoder for `config`, given `callback` and initialised; null when none could be made
    /// ("init decoder failed" is logged for each one that failed to initialise). A hardware
    /// decoder raises the live hardware count; the owner lowers it with hardwareReleased().
    static std::unique_ptr<WkDecoder> create(const DecoderConfig& config, bool hardwareAllowed, WkDecoderCB* callback);

    static int liveHardwareDecoders();
    static void hardwareReleased();
};

}  // namespace Wk::decoder
