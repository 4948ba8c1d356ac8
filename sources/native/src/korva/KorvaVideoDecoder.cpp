#include "korva/KorvaVideoDecoder.h"

#include <mutex>

#include "korva/FFmpegVideoDecoder.h"
#include "korva/KorvaiOSHardDecoder.h"

namespace korva {

namespace {
std::mutex gMakerMutex;
KorvaVideoDecoderMaker gMaker;
}  // namespace

std::unique_ptr<KorvaVideoDecoder> CreateKorvaVideoDecoder(int mode) {
    KorvaVideoDecoderMaker maker;
    {
        std::lock_guard lock(gMakerMutex);
        maker = gMaker;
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
    std::swap(gMaker, maker);
    return maker;
}

}  // namespace korva
