// WkDecoderFactory: chooses and sets up the codec decoder for one stream.
//
// Hardware first (when allowed): HEVC gets the platform decoder (WkIosVideoDecoder), H.264 the
// decoder service in hardware mode. Otherwise software: every audio code gets WkFmgAudioDecoder,
// MJPEG and PNG get ImageSoftDecoder, H.263/H.264/HEVC/MPEG-4 the decoder service in software
// mode. The decoder service plugs in through setServiceDecoderMaker(); until a maker is set,
// service choices yield no decoder.
//
// Threading: create() may be called from any thread; the live hardware count is process-wide
// and atomic. setServiceDecoderMaker() may be called at any time (a copy is taken per create()).
#pragma once

#include <functional>
#include <memory>

#include "decoder/WkDecoder.h"

namespace Wk::decoder {

class WkDecoderFactory {
public:
    /// Service modes of a service-side video decoder.
    static constexpr int kServiceHardware = 1;
    static constexpr int kServiceSoftware = 2;
    /// A hardware decoder is made only while at most this many are alive (so up to five at once).
    static constexpr int kHardwareLimit = 4;

    /// Makes an uninitialised service-side video decoder for a mode (kServiceHardware or
    /// kServiceSoftware); null when the mode is not available.
    using ServiceDecoderMaker = std::function<std::unique_ptr<WkDecoder>(int mode)>;

    /// Installs (or, with an empty function, removes) the service-side decoder maker.
    static void setServiceDecoderMaker(ServiceDecoderMaker maker);

    /// A decoder for `config`, given `callback` and initialised; null when none could be made
    /// ("init decoder failed" is logged for each one that failed to initialise). A hardware
    /// decoder raises the live hardware count; the owner lowers it with hardwareReleased().
    static std::unique_ptr<WkDecoder> create(const DecoderConfig& config, bool hardwareAllowed, WkDecoderCB* callback);

    static int liveHardwareDecoders();
    static void hardwareReleased();
};

}  // namespace Wk::decoder
