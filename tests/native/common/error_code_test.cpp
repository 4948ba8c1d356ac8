/*
 * Checks the table of error codes and the path a reported code takes. The table tests compare
 * codes, names and texts directly and need no set-up. The report tests register a RecordingSink
 * with the shared ErrorCallbackHolder instance, call WkErrorCode::Report and then compare three
 * results: the captured log event, the code and text the sink received, and the returned code.
 * Because that holder is shared by the tests, the fixture registers a fresh sink before each
 * report test and removes it afterwards. A LogCapture has to exist before the reports it is meant
 * to see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/ErrorCallbackHolder.h"
#include "common/WkErrorCode.h"
#include "support/LogCapture.h"

namespace {

struct Recorded {
    int32_t code;
    std::string text;
};

// Keeps what it is notified of, in order of arrival. The mutex covers notify, which reporting
// threads may enter at the same time. The tests read seen without taking it, which is fine only
// where the reports were made on the test's own thread.
class RecordingSink : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string description) override {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back({code, std::move(description)});
    }
    std::mutex mu;
    std::vector<Recorded> seen;
};

class ErrorReportTest : public ::testing::Test {
protected:
    // The fixture shares ownership of the sink, so a test can still read what was recorded after
    // another sink has taken its place.
    void SetUp() override {
        sink = std::make_shared<RecordingSink>();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), sink);
    }
    // Registering null detaches whichever sink is current, including one a test put in itself, so
    // nothing recorded later reaches a finished test.
    void TearDown() override { errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr); }
    std::shared_ptr<RecordingSink> sink;
};

// The low two hex digits of a code are read as a decimal number from 00 to 91, which gives 92
// codes. The scan runs over all 256 values up to 0xFF, so the gaps between the tens and the range
// after 91 are checked as well.
TEST(ErrorTable, HoldsExactlyTheDecimalDigitCodes) {
    EXPECT_EQ(WkErrorCode::Count(), 92u);
    int found = 0;
    for (int32_t code = 0x40003000; code <= 0x400030FF; ++code) {
        // 0x4000304A has lo = 10 and is no code. 0x40003092 has two decimal digits but lies past
        // the last code, hence the third condition.
        const int lo = code & 0xF, hi = (code >> 4) & 0xF;
        const bool decimal = lo <= 9 && hi <= 9 && code <= 0x40003091;
        EXPECT_EQ(WkErrorCode::Contains(code), decimal) << std::hex << code;
        EXPECT_EQ(!WkErrorCode::Describe(code).empty(), decimal) << std::hex << code;
        // Adds 1 for true. The total confirms that the rule above itself yields 92 codes,
        // independently of the table's own count.
        found += decimal;
    }
    EXPECT_EQ(found, 92);
}

TEST(ErrorTable, EveryNameHasItsCodeAndItsTextByteForByte) {
    // The literal is the point here: each name against the code and the text the table gives it.
    struct Case { uint32_t named; uint32_t code; const char* text; };
    // Texts are compared as bytes, so trailing spaces and spelling count. A text does not identify
    // a code: 0x40003013 and 0x40003014 share the same one. A new code needs a row here, or the
    // size check after the loop fails.
    const Case cases[] = {
        {WkErrorCode::kInputVideoPathEmpty, 0x40003000, "输入视频路径为空"},
        {WkErrorCode::kTooManyInputVideos, 0x40003001, "输入视频数量超过限制 "},
        {WkErrorCode::kNoVideoOrAudioOutput, 0x40003002, "没有设置视频或音频输出 "},
        {WkErrorCode::kVideoOutputSizeUnset, 0x40003003, "视频输出大小未设置 "},
        {WkErrorCode::kAudioTranscodeFailed, 0x40003004, "音频转码失败"},
        {WkErrorCode::kNoInputVideos, 0x40003005, "视频个数为0 "},
        {WkErrorCode::kNoVideoDescription, 0x40003006, "没有视频描述 "},
        {WkErrorCode::kNoAudioDescription, 0x40003007, "没有音频描述 "},
        {WkErrorCode::kQueueMissing, 0x40003008, "队列不存在 "},
        {WkErrorCode::kAudioProcessingFailed, 0x40003009, "音频处理失败 "},
        {WkErrorCode::kStartCalledTwice, 0x40003010, "多次调用开始方法 "},
        {WkErrorCode::kAudioParamsEmpty, 0x40003011, "音频参数为空 "},
        {WkErrorCode::kVideoParamsEmpty, 0x40003012, "视频参数为空 "},
        {WkErrorCode::kVideoPathEmpty, 0x40003013, "视频路径为空 "},
        {WkErrorCode::kVideoPathEmptyAlt, 0x40003014, "视频路径为空 "},
        {WkErrorCode::kNothingToTranscode, 0x40003015, "没有待转码的音视频资源"},
        {WkErrorCode::kCropPositionInvalid, 0x40003016, "裁剪位置参数错误"},
        {WkErrorCode::kCropSizeInvalid, 0x40003017, "裁剪大小参数错误"},
        {WkErrorCode::kRecordMuxerCreateFailed, 0x40003018, "录制muxer创建失败 "},
        {WkErrorCode::kRecordEncodeQueueCreateFailed, 0x40003019, "录制编码队列创建失败 "},
        {WkErrorCode::kParsePathInvalid, 0x40003020, "待解析的视频路径错误"},
        {WkErrorCode::kParserInitFailed, 0x40003021, "解析句柄初始化失败"},
        {WkErrorCode::kParserInitTwice, 0x40003022, "视频解析重复初始化"},
        {WkErrorCode::kFileOpenFailed, 0x40003023, "视频文件打开失败"},
        {WkErrorCode::kStreamInfoFailed, 0x40003024, "读取输入流信息失败"},
        {WkErrorCode::kImagePathInvalid, 0x40003025, "添加图片文件路径不正确"},
        {WkErrorCode::kGifPathInvalid, 0x40003026, "添加动图文件路径不正确"},
        {WkErrorCode::kGifParseFailed, 0x40003027, "解析动图资源失败"},
        {WkErrorCode::kEditImagePathInvalid, 0x40003028, "编辑渲染处添加图片文件路径不正确"},
        {WkErrorCode::kEditImageEmpty, 0x40003029, "编辑渲染处图片内容为空"},
        {WkErrorCode::kEditGifPathInvalid, 0x40003030, "编辑渲染处添加动图文件路径不正确"},
        {WkErrorCode::kEditGifParseFailed, 0x40003031, "编辑渲染处解析动图资源失败"},
        {WkErrorCode::kEditFilterPathInvalid, 0x40003032, "编辑渲染处添加的滤镜资源路径不正确"},
        {WkErrorCode::kEditMvPathInvalid, 0x40003033, "编辑渲染处添加的MV资源路径不正确"},
        {WkErrorCode::kEditMvConfigParseFailed, 0x40003034, "编辑渲染处MV配置文件解析失败"},
        {WkErrorCode::kRecordMuxerInitFailed, 0x40003035, "录制时muxer初始化失败"},
        {WkErrorCode::kRecordEncoderInitFailed, 0x40003036, "录制时encoder初始化失败"},
        {WkErrorCode::kRecordVideoWriteFailed, 0x40003037, "录制时写入视频数据失败"},
        {WkErrorCode::kRecordRgbaWriteFailed, 0x40003038, "录制时写入RGBA视频数据失败"},
        {WkErrorCode::kRecordAudioWriteFailed, 0x40003039, "录制时写入音频数据失败"},
        {WkErrorCode::kRecordVideoQueueEmpty, 0x40003040, "录制时视频帧队列为空"},
        {WkErrorCode::kRecordAudioQueueEmpty, 0x40003041, "录制时音频帧队列为空"},
        {WkErrorCode::kPlayerNotStopped, 0x40003042, "上次的播放器未停止"},
        {WkErrorCode::kPlayerNotCancelled, 0x40003043, "上次的播放器未取消"},
        {WkErrorCode::kNoPlayElements, 0x40003044, "无播放元素"},
        {WkErrorCode::kMainStreamListParseFailed, 0x40003045, "解析主流列表失败"},
        {WkErrorCode::kPlayerPrepareFailed, 0x40003046, "播放器在启动准备阶段失败"},
        {WkErrorCode::kEncoderUnusable, 0x40003047, "编码器无法工作"},
        {WkErrorCode::kVideoInputParamsInvalid, 0x40003048, "视频输入参数非法"},
        {WkErrorCode::kAudioInputParamsInvalid, 0x40003049, "音频输入参数非法"},
        {WkErrorCode::kVideoEncoderOpenFailed, 0x40003050, "打开视频编码器失败"},
        {WkErrorCode::kAudioEncoderOpenFailed, 0x40003051, "打开音频编码器失败"},
        {WkErrorCode::kEncodeFrameFailed, 0x40003052, "编码一帧失败"},
        {WkErrorCode::kCompressionSessionInitFailed, 0x40003053, "iOS硬编compression sesstion初始化失败"},
        {WkErrorCode::kInputFrameEmpty, 0x40003054, "输入的该帧数据为空"},
        {WkErrorCode::kVideoFormatUnsupported, 0x40003055, "视频格式不支持"},
        {WkErrorCode::kSampleBufferEmpty, 0x40003056, "输入的samplebuffer为空"},
        {WkErrorCode::kSpsReadFailed, 0x40003057, "获取SPS失败"},
        {WkErrorCode::kSpsWriteFailed, 0x40003058, "写SPS失败"},
        {WkErrorCode::kPacketAllocFailed, 0x40003059, "申请packet内存空间失败"},
        {WkErrorCode::kSessionNotDestroyed, 0x40003060, "前次的session未销毁"},
        {WkErrorCode::kOutputFormatCreateFailed, 0x40003061, "创建封装输出格式失败"},
        {WkErrorCode::kOutputFileOpenFailed, 0x40003062, "打开封装输出文件失败"},
        {WkErrorCode::kVideoStreamCreateFailed, 0x40003063, "创建VideoStream失败"},
        {WkErrorCode::kAudioStreamCreateFailed, 0x40003064, "创建AudioStream失败"},
        {WkErrorCode::kAudioStreamParamsWrong, 0x40003065, "audioStream参数设置错误"},
        {WkErrorCode::kVideoStreamParamsWrong, 0x40003066, "videoStream参数设置错误"},
        {WkErrorCode::kVideoStreamParamsInvalid, 0x40003067, "设置videoStream的参数不合法"},
        {WkErrorCode::kHeaderWriteFailed, 0x40003068, "写文件头信息失败"},
        {WkErrorCode::kVideoPacketWriteFailed, 0x40003069, "写video packet失败"},
        {WkErrorCode::kAudioPacketWriteFailed, 0x40003070, "写Audio packet失败"},
        {WkErrorCode::kInputPacketInvalid, 0x40003071, "输入packet非法"},
        {WkErrorCode::kEncoderNotFound, 0x40003072, "无法找到编码器"},
        {WkErrorCode::kImageFileOpenFailed, 0x40003073, "图片解码打开图片文件失败"},
        {WkErrorCode::kImageStreamReadFailed, 0x40003074, "图片解码读流失败"},
        {WkErrorCode::kDemuxerOpenFailed, 0x40003075, "demuxer打开失败"},
        {WkErrorCode::kAudioProcessInitFailed, 0x40003076, "音频处理类初始化失败"},
        {WkErrorCode::kTooManyAudioSources, 0x40003077, "最多支持2组音频输入源"},
        {WkErrorCode::kDecoderUnusable, 0x40003078, "解码器无法正常工作"},
        {WkErrorCode::kInputFileParseFailed, 0x40003079, "解析输入文件失败"},
        {WkErrorCode::kAudioDecoderCreateFailed, 0x40003080, "创建音频解码器失败"},
        {WkErrorCode::kVideoDecoderCreateFailed, 0x40003081, "创建视频解码器失败"},
        {WkErrorCode::kPlayResourceParamsWrong, 0x40003082, "待播放的资源参数有误"},
        {WkErrorCode::kTranscodeCachePathMissing, 0x40003083, "转码缓存文件参数没有传入"},
        {WkErrorCode::kTranscodeCropParamsWrong, 0x40003084, "转码裁剪参数错误"},
        {WkErrorCode::kDecoderInitFailed, 0x40003085, "解码器初始化失败"},
        {WkErrorCode::kTranscodeDurationWrong, 0x40003086, "转码视频或音频时长参数错误"},
        {WkErrorCode::kTransitionDurationWrong, 0x40003087, "过渡动画时长设置错误"},
        {WkErrorCode::kEncoderCalledTwice, 0x40003088, "编码器多次调用错误"},
        {WkErrorCode::kNoVideoStreamFound, 0x40003089, "解析文件没有找到视频流"},
        {WkErrorCode::kNoAudioStreamFound, 0x40003090, "解析文件没有找到音频流"},
        {WkErrorCode::kEffectFilterPathEmpty, 0x40003091, "动效滤镜资源路径为空"},
    };
    // Collects the codes behind the names. Reaching the table's count proves that no two rows
    // repeat a code and that no code of the table was left out.
    std::set<uint32_t> distinct;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(c.named, c.code);
        EXPECT_TRUE(WkErrorCode::Contains(static_cast<int32_t>(c.named)));
        EXPECT_EQ(WkErrorCode::Describe(static_cast<int32_t>(c.named)), c.text);
        distinct.insert(c.named);
    }
    EXPECT_EQ(distinct.size(), WkErrorCode::Count());

    // Counts the texts that end in a space, for instance those of 0x40003001 and 0x40003019. A
    // tool that strips trailing blanks from the table and the rows above alike would get past the
    // comparison, but not past this number. The scan also meets values that are no codes, such as
    // 0x4000300A; their text is empty, and back() on an empty string is undefined, so empty() is
    // tested first.
    int trailingSpace = 0;
    for (int32_t code = 0x40003000; code <= 0x40003091; ++code) {
        const std::string t = WkErrorCode::Describe(code);
        trailingSpace += !t.empty() && t.back() == ' ';
    }
    EXPECT_EQ(trailingSpace, 15);
}

TEST_F(ErrorReportTest, ReportLogsNotifiesAndReturnsTheCode) {
    struct Case { uint32_t code; std::string text; };
    const Case cases[] = {
        {0x40003035, "录制时muxer初始化失败"},
        {0x40003019, "录制编码队列创建失败 "},
        {0x4000300A, ""},  // not a code: empty text, still logged, notified and returned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Sink and log capture start empty in each round, so the sizes of 1 below count this
        // round's report alone and not the earlier ones.
        sink->seen.clear();
        mivora_test::LogCapture log;
        // The event must carry the line of the Report call, not a line inside the logger. The call
        // therefore has to stay directly below this one; a line put between them makes the
        // expected number wrong.
        const int line = __LINE__ + 1;
        const uint32_t rv = WkErrorCode::Report(c.code);
        EXPECT_EQ(rv, c.code);
        char hex[16];
        // Lower-case hex without padding, so 0x4000300A appears as 4000300a. Eight digits and the
        // terminator fit well within 16 bytes.
        snprintf(hex, sizeof hex, "%x", c.code);
        const auto events = log.events();
        // ASSERT rather than EXPECT, because the lines below index events[0], which does not exist
        // when nothing was captured.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, kWkLogError);
        EXPECT_EQ(events[0].file, "error_code_test.cpp");
        EXPECT_EQ(events[0].line, line);
        EXPECT_EQ(events[0].message, std::string("error: error code:0x") + hex + " desc:" + c.text + "\n");
        // The full text is the tag, the bare file name with the line number in brackets, and then
        // the message with its own newline; no second newline is added.
        EXPECT_EQ(events[0].text, "DeDavo-VIV-Idov [error_code_test.cpp " + std::to_string(line) + "] " +
                                      events[0].message);
        ASSERT_EQ(sink->seen.size(), 1u);
        EXPECT_EQ(sink->seen[0].code, static_cast<int32_t>(c.code));
        EXPECT_EQ(sink->seen[0].text, c.text);
    }
    // Reporting the unknown 0x4000300A must not add an entry to the table, as a lookup through a
    // map's operator[] would.
    EXPECT_EQ(WkErrorCode::Count(), 92u);
}

TEST_F(ErrorReportTest, LastRegistrationWinsAndNoSinkOnlyLogs) {
    // The test keeps its own reference, so newer can be read after the holder has dropped it. The
    // first report must reach newer alone and not the fixture's sink; the second, made with no
    // sink registered, may only show up in the log. That leaves newer with exactly one record.
    auto newer = std::make_shared<RecordingSink>();
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), newer);
    mivora_test::LogCapture log;
    WkErrorCode::Report(0x40003047);
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
    WkErrorCode::Report(0x40003048);
    EXPECT_TRUE(sink->seen.empty());
    ASSERT_EQ(newer->seen.size(), 1u);
    EXPECT_EQ(newer->seen[0].code, 0x40003047);
    EXPECT_EQ(log.count(kWkLogError, "desc:视频输入参数非法\n"), 1u);
}

// Four threads report while a fifth keeps exchanging the sink. What the sinks receive is not
// checked, since each report may meet a different one; the log does not depend on the sink and
// must be complete.
TEST_F(ErrorReportTest, ReportsFromManyThreadsWhileTheSinkIsReplaced) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    mivora_test::LogCapture log;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) WkErrorCode::Report(0x40003078);
        });
    // The swapper keeps no reference to the sinks it creates. Once replaced, a sink lives only as
    // long as a report in progress still owns it, so notify must run on an owning pointer and not
    // on a borrowed one.
    std::thread swapper([&] {
        while (!stop) errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::make_shared<RecordingSink>());
    });
    // The reporters are joined before stop is set, so the exchanging goes on for as long as
    // reports are made. Setting stop first could end it early, and joining the swapper first would
    // wait forever.
    for (auto& t : reporters) t.join();
    stop = true;
    swapper.join();
    // 4 threads * 200 reports = 800, so a lost or doubled event would show.
    EXPECT_EQ(log.count(kWkLogError, "error code:0x40003078"), 800u);
}

}  // namespace
