/*
 * Maps numeric error codes to their texts and turns a failure into one log line and one callback.
 * Both Report() overloads end in the same path: the code is looked up through Describe(), any
 * detail is appended, the result is logged and then passed to ErrorCallbackHolder, and the code
 * goes back to the caller. Lookups share the one map behind Table() and only read it, which is why
 * they take no lock. Codes travel as unsigned values in Report() but are signed as map keys; the
 * bits are the same.
 */
#include "common/WkErrorCode.h"

#include <map>

#include "common/ErrorCallbackHolder.h"
#include "common/Log.h"

namespace WkErrorCode {
namespace {

// Texts are used byte for byte: 15 of them end in one space, and 0x40003013 and 0x40003014 share
// a text. Do not trim or merge.
const std::map<int32_t, std::string>& Table() {
    // Never destroyed: any thread may report an error while the process exits.
    static const auto& table = *new std::map<int32_t, std::string>{
        {0x40003000, "输入视频路径为空"},
        {0x40003001, "输入视频数量超过限制 "},
        {0x40003002, "没有设置视频或音频输出 "},
        {0x40003003, "视频输出大小未设置 "},
        {0x40003004, "音频转码失败"},
        {0x40003005, "视频个数为0 "},
        {0x40003006, "没有视频描述 "},
        {0x40003007, "没有音频描述 "},
        {0x40003008, "队列不存在 "},
        {0x40003009, "音频处理失败 "},
        {0x40003010, "多次调用开始方法 "},
        {0x40003011, "音频参数为空 "},
        {0x40003012, "视频参数为空 "},
        {0x40003013, "视频路径为空 "},
        {0x40003014, "视频路径为空 "},
        {0x40003015, "没有待转码的音视频资源"},
        {0x40003016, "裁剪位置参数错误"},
        {0x40003017, "裁剪大小参数错误"},
        {0x40003018, "录制muxer创建失败 "},
        {0x40003019, "录制编码队列创建失败 "},
        {0x40003020, "待解析的视频路径错误"},
        {0x40003021, "解析句柄初始化失败"},
        {0x40003022, "视频解析重复初始化"},
        {0x40003023, "视频文件打开失败"},
        {0x40003024, "读取输入流信息失败"},
        {0x40003025, "添加图片文件路径不正确"},
        {0x40003026, "添加动图文件路径不正确"},
        {0x40003027, "解析动图资源失败"},
        {0x40003028, "编辑渲染处添加图片文件路径不正确"},
        {0x40003029, "编辑渲染处图片内容为空"},
        {0x40003030, "编辑渲染处添加动图文件路径不正确"},
        {0x40003031, "编辑渲染处解析动图资源失败"},
        {0x40003032, "编辑渲染处添加的滤镜资源路径不正确"},
        {0x40003033, "编辑渲染处添加的MV资源路径不正确"},
        {0x40003034, "编辑渲染处MV配置文件解析失败"},
        {0x40003035, "录制时muxer初始化失败"},
        {0x40003036, "录制时encoder初始化失败"},
        {0x40003037, "录制时写入视频数据失败"},
        {0x40003038, "录制时写入RGBA视频数据失败"},
        {0x40003039, "录制时写入音频数据失败"},
        {0x40003040, "录制时视频帧队列为空"},
        {0x40003041, "录制时音频帧队列为空"},
        {0x40003042, "上次的播放器未停止"},
        {0x40003043, "上次的播放器未取消"},
        {0x40003044, "无播放元素"},
        {0x40003045, "解析主流列表失败"},
        {0x40003046, "播放器在启动准备阶段失败"},
        {0x40003047, "编码器无法工作"},
        {0x40003048, "视频输入参数非法"},
        {0x40003049, "音频输入参数非法"},
        {0x40003050, "打开视频编码器失败"},
        {0x40003051, "打开音频编码器失败"},
        {0x40003052, "编码一帧失败"},
        {0x40003053, "iOS硬编compression sesstion初始化失败"},
        {0x40003054, "输入的该帧数据为空"},
        {0x40003055, "视频格式不支持"},
        {0x40003056, "输入的samplebuffer为空"},
        {0x40003057, "获取SPS失败"},
        {0x40003058, "写SPS失败"},
        {0x40003059, "申请packet内存空间失败"},
        {0x40003060, "前次的session未销毁"},
        {0x40003061, "创建封装输出格式失败"},
        {0x40003062, "打开封装输出文件失败"},
        {0x40003063, "创建VideoStream失败"},
        {0x40003064, "创建AudioStream失败"},
        {0x40003065, "audioStream参数设置错误"},
        {0x40003066, "videoStream参数设置错误"},
        {0x40003067, "设置videoStream的参数不合法"},
        {0x40003068, "写文件头信息失败"},
        {0x40003069, "写video packet失败"},
        {0x40003070, "写Audio packet失败"},
        {0x40003071, "输入packet非法"},
        {0x40003072, "无法找到编码器"},
        {0x40003073, "图片解码打开图片文件失败"},
        {0x40003074, "图片解码读流失败"},
        {0x40003075, "demuxer打开失败"},
        {0x40003076, "音频处理类初始化失败"},
        {0x40003077, "最多支持2组音频输入源"},
        {0x40003078, "解码器无法正常工作"},
        {0x40003079, "解析输入文件失败"},
        {0x40003080, "创建音频解码器失败"},
        {0x40003081, "创建视频解码器失败"},
        {0x40003082, "待播放的资源参数有误"},
        {0x40003083, "转码缓存文件参数没有传入"},
        {0x40003084, "转码裁剪参数错误"},
        {0x40003085, "解码器初始化失败"},
        {0x40003086, "转码视频或音频时长参数错误"},
        {0x40003087, "过渡动画时长设置错误"},
        {0x40003088, "编码器多次调用错误"},
        {0x40003089, "解析文件没有找到视频流"},
        {0x40003090, "解析文件没有找到音频流"},
        {0x40003091, "动效滤镜资源路径为空"},
    };
    // The local static is initialised once, under the language's own guard, so a caller in another
    // file's static initialiser that runs before gTableAtLoad is set still gets the full table.
    return table;
}

// Build the table during static initialisation, before any native object exists.
[[maybe_unused]] const auto& gTableAtLoad = Table();

}  // namespace

// No table text is empty, so an empty result does mean an unknown code. Describe(0x4000300A) gives
// one, because the keys go from 0x40003009 straight to 0x40003010.
std::string Describe(int32_t code) {
    const auto& table = Table();
    auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

bool Contains(int32_t code) { return Table().count(code) != 0; }

// Counts distinct keys: std::map drops a second entry with an equal key without an error, so a
// code listed twice in the table would leave this one short of the number of lines.
size_t Count() { return Table().size(); }

// `where` is handed on explicitly because its default was evaluated at the outer call; left out
// here, the log would name this line instead of the place that failed.
uint32_t Report(uint32_t code, std::source_location where) { return Report(code, std::string(), where); }

uint32_t Report(uint32_t code, const std::string& detail, std::source_location where) {
    const int32_t key = static_cast<int32_t>(code);
    std::string desc = Describe(key);
    // With detail "a.mp4", 0x40003023 gives "视频文件打开失败: a.mp4". A text that ends in a space keeps
    // it before the colon, and an unknown code leaves a string that starts with ": ".
    if (!detail.empty()) desc += ": " + detail;
    // The description is passed as an argument to %s, never as the format, so a percent sign in
    // `detail` is printed as it stands. %x gets the unsigned `code` rather than the signed `key`.
    Wk::common::LogWriteAt(kWkLogError, Wk::common::LogBaseName(where.file_name()), static_cast<int>(where.line()), "error: error code:0x%x desc:%s\n", code, desc.c_str());
    ErrorCallbackHolder::Instance().Notify(key, desc);
    return code;
}

}  // namespace WkErrorCode
