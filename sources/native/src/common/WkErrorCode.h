// Native error codes and the one function that reports them.
//
// Every native failure carries one 32-bit code from a fixed table of 92 entries
// (0x40003000-0x40003009, 0x40003010-0x40003019, ... 0x40003090-0x40003091: the low byte is
// written with decimal digits only, so 0x4000300A is not a code). Report() logs the failure as
//   "DeDavo-VIV-Idov [File.cpp 42] error: error code:0x40003035 desc:<text>\n"
// and hands code and text to the registered sink (ErrorCallbackHolder.h). Callers return what
// Report() returns, so a native function's result is the code it reported.
//
// Threading: the table is built during static initialisation and is read-only afterwards;
// Describe(), Contains(), Count() and Report() may be called from any thread. The sink runs on
// the reporting thread.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace WkErrorCode {

// The table's codes by name. Code uses these names; a bare 0x400030NN literal belongs only in
// the table itself and in tests whose point is the literal.
inline constexpr uint32_t kInputVideoPathEmpty = 0x40003000;
inline constexpr uint32_t kTooManyInputVideos = 0x40003001;
inline constexpr uint32_t kNoVideoOrAudioOutput = 0x40003002;
inline constexpr uint32_t kVideoOutputSizeUnset = 0x40003003;
inline constexpr uint32_t kAudioTranscodeFailed = 0x40003004;
inline constexpr uint32_t kNoInputVideos = 0x40003005;
inline constexpr uint32_t kNoVideoDescription = 0x40003006;
inline constexpr uint32_t kNoAudioDescription = 0x40003007;
inline constexpr uint32_t kQueueMissing = 0x40003008;
inline constexpr uint32_t kAudioProcessingFailed = 0x40003009;
inline constexpr uint32_t kStartCalledTwice = 0x40003010;
inline constexpr uint32_t kAudioParamsEmpty = 0x40003011;
inline constexpr uint32_t kVideoParamsEmpty = 0x40003012;
inline constexpr uint32_t kVideoPathEmpty = 0x40003013;
inline constexpr uint32_t kVideoPathEmptyAlt = 0x40003014;
inline constexpr uint32_t kNothingToTranscode = 0x40003015;
inline constexpr uint32_t kCropPositionInvalid = 0x40003016;
inline constexpr uint32_t kCropSizeInvalid = 0x40003017;
inline constexpr uint32_t kRecordMuxerCreateFailed = 0x40003018;
inline constexpr uint32_t kRecordEncodeQueueCreateFailed = 0x40003019;
inline constexpr uint32_t kParsePathInvalid = 0x40003020;
inline constexpr uint32_t kParserInitFailed = 0x40003021;
inline constexpr uint32_t kParserInitTwice = 0x40003022;
inline constexpr uint32_t kFileOpenFailed = 0x40003023;
inline constexpr uint32_t kStreamInfoFailed = 0x40003024;
inline constexpr uint32_t kImagePathInvalid = 0x40003025;
inline constexpr uint32_t kGifPathInvalid = 0x40003026;
inline constexpr uint32_t kGifParseFailed = 0x40003027;
inline constexpr uint32_t kEditImagePathInvalid = 0x40003028;
inline constexpr uint32_t kEditImageEmpty = 0x40003029;
inline constexpr uint32_t kEditGifPathInvalid = 0x40003030;
inline constexpr uint32_t kEditGifParseFailed = 0x40003031;
inline constexpr uint32_t kEditFilterPathInvalid = 0x40003032;
inline constexpr uint32_t kEditMvPathInvalid = 0x40003033;
inline constexpr uint32_t kEditMvConfigParseFailed = 0x40003034;
inline constexpr uint32_t kRecordMuxerInitFailed = 0x40003035;
inline constexpr uint32_t kRecordEncoderInitFailed = 0x40003036;
inline constexpr uint32_t kRecordVideoWriteFailed = 0x40003037;
inline constexpr uint32_t kRecordRgbaWriteFailed = 0x40003038;
inline constexpr uint32_t kRecordAudioWriteFailed = 0x40003039;
inline constexpr uint32_t kRecordVideoQueueEmpty = 0x40003040;
inline constexpr uint32_t kRecordAudioQueueEmpty = 0x40003041;
inline constexpr uint32_t kPlayerNotStopped = 0x40003042;
inline constexpr uint32_t kPlayerNotCancelled = 0x40003043;
inline constexpr uint32_t kNoPlayElements = 0x40003044;
inline constexpr uint32_t kMainStreamListParseFailed = 0x40003045;
inline constexpr uint32_t kPlayerPrepareFailed = 0x40003046;
inline constexpr uint32_t kEncoderUnusable = 0x40003047;
inline constexpr uint32_t kVideoInputParamsInvalid = 0x40003048;
inline constexpr uint32_t kAudioInputParamsInvalid = 0x40003049;
inline constexpr uint32_t kVideoEncoderOpenFailed = 0x40003050;
inline constexpr uint32_t kAudioEncoderOpenFailed = 0x40003051;
inline constexpr uint32_t kEncodeFrameFailed = 0x40003052;
inline constexpr uint32_t kCompressionSessionInitFailed = 0x40003053;
inline constexpr uint32_t kInputFrameEmpty = 0x40003054;
inline constexpr uint32_t kVideoFormatUnsupported = 0x40003055;
inline constexpr uint32_t kSampleBufferEmpty = 0x40003056;
inline constexpr uint32_t kSpsReadFailed = 0x40003057;
inline constexpr uint32_t kSpsWriteFailed = 0x40003058;
inline constexpr uint32_t kPacketAllocFailed = 0x40003059;
inline constexpr uint32_t kSessionNotDestroyed = 0x40003060;
inline constexpr uint32_t kOutputFormatCreateFailed = 0x40003061;
inline constexpr uint32_t kOutputFileOpenFailed = 0x40003062;
inline constexpr uint32_t kVideoStreamCreateFailed = 0x40003063;
inline constexpr uint32_t kAudioStreamCreateFailed = 0x40003064;
inline constexpr uint32_t kAudioStreamParamsWrong = 0x40003065;
inline constexpr uint32_t kVideoStreamParamsWrong = 0x40003066;
inline constexpr uint32_t kVideoStreamParamsInvalid = 0x40003067;
inline constexpr uint32_t kHeaderWriteFailed = 0x40003068;
inline constexpr uint32_t kVideoPacketWriteFailed = 0x40003069;
inline constexpr uint32_t kAudioPacketWriteFailed = 0x40003070;
inline constexpr uint32_t kInputPacketInvalid = 0x40003071;
inline constexpr uint32_t kEncoderNotFound = 0x40003072;
inline constexpr uint32_t kImageFileOpenFailed = 0x40003073;
inline constexpr uint32_t kImageStreamReadFailed = 0x40003074;
inline constexpr uint32_t kDemuxerOpenFailed = 0x40003075;
inline constexpr uint32_t kAudioProcessInitFailed = 0x40003076;
inline constexpr uint32_t kTooManyAudioSources = 0x40003077;
inline constexpr uint32_t kDecoderUnusable = 0x40003078;
inline constexpr uint32_t kInputFileParseFailed = 0x40003079;
inline constexpr uint32_t kAudioDecoderCreateFailed = 0x40003080;
inline constexpr uint32_t kVideoDecoderCreateFailed = 0x40003081;
inline constexpr uint32_t kPlayResourceParamsWrong = 0x40003082;
inline constexpr uint32_t kTranscodeCachePathMissing = 0x40003083;
inline constexpr uint32_t kTranscodeCropParamsWrong = 0x40003084;
inline constexpr uint32_t kDecoderInitFailed = 0x40003085;
inline constexpr uint32_t kTranscodeDurationWrong = 0x40003086;
inline constexpr uint32_t kTransitionDurationWrong = 0x40003087;
inline constexpr uint32_t kEncoderCalledTwice = 0x40003088;
inline constexpr uint32_t kNoVideoStreamFound = 0x40003089;
inline constexpr uint32_t kNoAudioStreamFound = 0x40003090;
inline constexpr uint32_t kEffectFilterPathEmpty = 0x40003091;

/// Description of `code`, copied; empty for a value that is not in the table.
std::string Describe(int32_t code);

/// True when `code` is one of the 92 table entries.
bool Contains(int32_t code);

/// Number of entries in the table (92).
size_t Count();

/// Logs one failure, notifies the registered sink with the code and its description (empty for
/// an unknown code) and returns `code` unchanged. Has no failure of its own. The log prefix names
/// the calling source file and line.
uint32_t Report(uint32_t code, std::source_location where = std::source_location::current());

/// Report() with what failed in words (a package and the reason, say): the log line and the
/// receiver's description carry the table's text, then ": " and `detail`.
uint32_t Report(uint32_t code, const std::string& detail, std::source_location where = std::source_location::current());

/// Report() for functions whose result is a signed 32-bit code (the same bits).
inline int32_t ReportAsInt32(uint32_t code, std::source_location where = std::source_location::current()) {
    return static_cast<int32_t>(Report(code, where));
}

}  // namespace WkErrorCode
