/*
 * Chooses the decoder for a mode, letting an installed maker replace the built-in choice entirely,
 * including its null result for modes it does not know.
 */
#include "korva/KorvaVideoDecoder.h"

#include <mutex>

#include "korva/FFmpegVideoDecoder.h"
#include "korva/KorvaiOSHardDecoder.h"

namespace korva {

namespace {
std::mutex gMakerMutex;
KorvaVideoDecoderMaker& Maker() {
    // Never destroyed: decoders are made on any thread, also while the process exits.
    static auto& maker = *new KorvaVideoDecoderMaker();
    return maker;
}
}  // namespace

std::unique_ptr<KorvaVideoDecoder> CreateKorvaVideoDecoder(int mode) {
    KorvaVideoDecoderMaker maker;
    {
        // The maker is copied under the lock but called outside it, so a maker that calls
        // SetKorvaVideoDecoderMaker does not deadlock.
        std::lock_guard lock(gMakerMutex);
        maker = Maker();
    }
    if (maker) return maker(mode);
    switch (mode) {
        case kKorvaDecoderSoftware: return std::make_unique<FFmpegVideoDecoder>();
        case kKorvaDecoderHardware0:
        case kKorvaDecoderHardware: return std::make_unique<KorvaiOSHardDecoder>();
        default: return nullptr;
    }
}

KorvaVideoDecoderMaker SetKorvaVideoDecoderMaker(KorvaVideoDecoderMaker maker) {
    std::lock_guard lock(gMakerMutex);
    // The swap leaves the previous maker in the by-value parameter.
    std::swap(Maker(), maker);
    return maker;
}

}  // namespace korva
