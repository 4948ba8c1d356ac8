/*
 * Translates native error codes into the public ones through a fixed table, scanned from the top.
 * A code that is not listed comes back unchanged, so callers can pass any value through.
 */
#include <mivora/MivoraErrorCode.h>

#include "common/WkErrorCode.h"

namespace {

// Several native codes may share one public code, so the mapping can't be reversed:
// kGifPathInvalid and kEditGifPathInvalid both become -700011.
struct Mapping {
    uint32_t native;
    int32_t code;
};

using namespace WkErrorCode;

// Native code -> public code. Everything else passes through.
constexpr Mapping kMap[] = {
    {kInputVideoPathEmpty, -700002},
    {kNoVideoOrAudioOutput, -700004}, {kVideoOutputSizeUnset, -700004}, {kTranscodeCachePathMissing, -700004},
    {kTranscodeCropParamsWrong, -700009}, {kTranscodeDurationWrong, -700009},
    {kTransitionDurationWrong, -700010},
    {kGifPathInvalid, -700011}, {kEditGifPathInvalid, -700011},
    {kGifParseFailed, -700012}, {kEditGifParseFailed, -700012},
    {kImagePathInvalid, -700013}, {kEditImageEmpty, -700013},
    {kEditFilterPathInvalid, -700014},
    {kStartCalledTwice, -500005}, {kEncoderCalledTwice, -500005},
    {kTooManyAudioSources, -500006},
    {kAudioEncoderOpenFailed, -100006},
    {kParserInitTwice, -100009}, {kFileOpenFailed, -100009}, {kStreamInfoFailed, -100009}, {kImageFileOpenFailed, -100009},
    {kDemuxerOpenFailed, -100009}, {kDecoderUnusable, -100009}, {kInputFileParseFailed, -100009}, {kVideoDecoderCreateFailed, -100009},
    {kDecoderInitFailed, -100009},
    {kRecordMuxerInitFailed, -100010}, {kRecordEncoderInitFailed, -100010}, {kVideoEncoderOpenFailed, -100010},
    {kEncoderUnusable, -100011}, {kVideoInputParamsInvalid, -100011},
    {kAudioInputParamsInvalid, -100012},
    {kAudioDecoderCreateFailed, -100014},
    {kPlayerNotStopped, -100015}, {kPlayerNotCancelled, -100015}, {kNoPlayElements, -100015}, {kMainStreamListParseFailed, -100015},
    {kPlayerPrepareFailed, -100015}, {kAudioProcessInitFailed, -100015},
};

}  // namespace

int32_t MivoraErrorCode::code(int32_t nativeCode) {
    for (const auto& m : kMap) {
        // The native constants are unsigned, so a negative argument is compared by its 32-bit
        // pattern, -1 as 4294967295. The first match wins, which makes a second entry for the same
        // native code ineffective.
        if (static_cast<uint32_t>(nativeCode) == m.native) return m.code;
    }
    return nativeCode;
}
