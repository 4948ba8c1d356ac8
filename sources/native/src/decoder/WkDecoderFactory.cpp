/*
 * Chooses a codec decoder by codec code, gives it the callback and initialises it, trying hardware
 * before software. A hardware decoder that cannot be made or initialised is dropped, and the same
 * stream goes on to the software choice. create() raises the process-wide count gLiveHardware and
 * the owner lowers it through hardwareReleased(); if that call is left out, later streams are
 * pushed to software.
 */
#include "decoder/WkDecoderFactory.h"

#include <atomic>
#include <mutex>

#include "common/Log.h"
#include "decoder/ImageSoftDecoder.h"
#include "decoder/KorvaVideoDecoder.h"
#include "decoder/WkFmgAudioDecoder.h"
#include "decoder/WkIosVideoDecoder.h"

namespace Wk::decoder {
namespace {

std::atomic<int> gLiveHardware{0};

std::mutex& MakerMutex() {
    static std::mutex mu;
    return mu;
}
// The reference is to shared state: hold MakerMutex() while reading or replacing it.
WkDecoderFactory::ServiceDecoderMaker& Maker() {
    static auto& maker = *new WkDecoderFactory::ServiceDecoderMaker();  // never destroyed: decoders start on any thread
    return maker;
}

std::unique_ptr<WkDecoder> MakeService(int mode) {
    WkDecoderFactory::ServiceDecoderMaker maker;
    {
        std::lock_guard<std::mutex> lock(MakerMutex());
        // Copied under the lock but called after it is freed, so a maker may itself call
        // setServiceDecoderMaker() without deadlock.
        maker = Maker();
    }
    if (maker) return maker(mode);
    return std::make_unique<KorvaVideoDecoder>(mode);
}

std::unique_ptr<WkDecoder> InitOrDrop(std::unique_ptr<WkDecoder> decoder, const DecoderConfig& config,
                                      WkDecoderCB* callback) {
    if (!decoder) return nullptr;
    // Set before init(), so the receiver is in place for anything reported from then on.
    decoder->setCallback(callback);
    if (decoder->init(&config) != 0) {
        WK_LOG("init decoder failed\n");
        decoder->release();
        return nullptr;
    }
    return decoder;
}

}  // namespace

void WkDecoderFactory::setServiceDecoderMaker(ServiceDecoderMaker maker) {
    std::lock_guard<std::mutex> lock(MakerMutex());
    Maker() = std::move(maker);
}

std::unique_ptr<WkDecoder> WkDecoderFactory::create(const DecoderConfig& config, bool hardwareAllowed,
                                                    WkDecoderCB* callback) {
    const int codec = config.codec;
    if (hardwareAllowed && (codec == Wk::common::kVideoCodecH264 || codec == Wk::common::kVideoCodecHEVC) &&
        gLiveHardware.load() <= kHardwareLimit) {
        std::unique_ptr<WkDecoder> hw = codec == Wk::common::kVideoCodecHEVC
                                            ? std::make_unique<WkIosVideoDecoder>()
                                            : MakeService(kServiceHardware);
        if (hw) {
            hw = InitOrDrop(std::move(hw), config, callback);
            if (hw) {
                // Counted only after a successful init(), so a failed attempt needs no
                // hardwareReleased().
                ++gLiveHardware;
                return hw;
            }
        }
    }
    std::unique_ptr<WkDecoder> sw;
    // The video codes are treated as one range from H263 to PNG; any code outside it, including
    // the default -1, gets the audio decoder.
    if (codec < Wk::common::kVideoCodecH263 || codec > Wk::common::kVideoCodecPNG) {
        sw = std::make_unique<WkFmgAudioDecoder>();
    } else if (codec == Wk::common::kVideoCodecMJPEG || codec == Wk::common::kVideoCodecPNG) {
        sw = std::make_unique<korva::ImageSoftDecoder>();
    } else {
        sw = MakeService(kServiceSoftware);
    }
    return InitOrDrop(std::move(sw), config, callback);
}

int WkDecoderFactory::liveHardwareDecoders() { return gLiveHardware.load(); }

void WkDecoderFactory::hardwareReleased() {
    int n = gLiveHardware.load();
    // A failed exchange reloads n, so the test for zero is repeated on the current count. If two
    // threads release at 1, one stores 0 and the other stops, and the count never goes negative.
    while (n > 0 && !gLiveHardware.compare_exchange_weak(n, n - 1)) {
    }
}

}  // namespace Wk::decoder
