// Native error codes (0x40003000-0x40003091) turned into the public negative codes that public
// methods return and delegates receive.
//
// Threading: a pure function; any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>

class MIVORA_EXPORT MivoraErrorCode {
public:
    /// The public code of a native code. A value the table does not list (0, -1, unlisted native
    /// codes, anything outside the native range) comes back unchanged, so callers must also
    /// expect raw native codes.
    static int32_t code(int32_t nativeCode);

    /// Codes the crop task reports for an input it cannot decode.
    static constexpr int32_t kVideoCodecNotSupported = -100002;
    static constexpr int32_t kAudioCodecNotSupported = -100003;
};
