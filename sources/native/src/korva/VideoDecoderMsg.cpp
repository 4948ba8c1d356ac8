// Registers the serialisers of the decoder-service messages when the library is loaded.
#include "korva/VideoDecoderMsg.h"

#include "common/PacketDescriptor.h"
#include "korva/MdfArchive.h"

// Registration is per type, so a message type added to the header needs its own line here.
KORVA_MDF_REGISTER(korva::VideoDecoderInitReq);
KORVA_MDF_REGISTER(korva::AddVideoPacketReq);
KORVA_MDF_REGISTER(korva::VideoDecoderFlushReq);
KORVA_MDF_REGISTER(korva::VideoDecoderClearReq);
KORVA_MDF_REGISTER(korva::VideoDecoderUnInitReq);
KORVA_MDF_REGISTER(korva::VideoDecoderGetDecoderInfoReq);
KORVA_MDF_REGISTER(korva::VideoDecoderGetDecoderInfoRsp);
KORVA_MDF_REGISTER(korva::VideoDecoderStateRsp);
KORVA_MDF_REGISTER(korva::AddVideoFrameReq);

// Translates a Wk::common codec value into the korva code used for decoder configuration. The two
// sets are matched by name, not by number, so a new codec needs its own case.
int32_t korva::KorvaCodecTypeOf(int32_t videoCodec) {
    switch (videoCodec) {
        case Wk::common::kVideoCodecH264: return kKorvaCodecH264;
        case Wk::common::kVideoCodecHEVC: return kKorvaCodecHEVC;
        case Wk::common::kVideoCodecMPEG4: return kKorvaCodecMPEG4;
        case Wk::common::kVideoCodecH263: return kKorvaCodecH263;
        // A codec without a korva counterpart gives -1, which callers must check before using the
        // result.
        default: return -1;
    }
}
