#include <mivora/MivoraMediaConfig.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

/// `v` rounded to single precision; beyond float's range it becomes an infinity of its sign
/// (a plain conversion of such a value is undefined).
float toSingle(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);  // NaN stays NaN
}

/// Truncated toward zero into the 32-bit range (NaN gives 0), then made even toward zero.
double evenSide(double v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    if (t > std::numeric_limits<int32_t>::max()) t = std::numeric_limits<int32_t>::max();
    if (t < std::numeric_limits<int32_t>::min()) t = std::numeric_limits<int32_t>::min();
    const int32_t i = static_cast<int32_t>(t);
    return static_cast<double>(i / 2 * 2);
}

/// Width over height of the standard ratios, mediaRatio()'s indices.
constexpr float kRatios[] = {0.5625f, 0.75f, 1.0f, 4.0f / 3.0f, 16.0f / 9.0f};
constexpr int kRatioCount = sizeof(kRatios) / sizeof(kRatios[0]);

}  // namespace

std::shared_ptr<MivoraMediaConfig> MivoraMediaConfig::create() {
    return std::shared_ptr<MivoraMediaConfig>(new MivoraMediaConfig());
}

std::shared_ptr<MivoraMediaConfig> MivoraMediaConfig::cutConfigWithOutputPath(
    const std::string& outputPath, MivoraSize outputSize, double minDuration, double maxDuration, int64_t cutMode,
    int64_t videoQuality, int32_t fps, int32_t gop) {
    auto job = create();
    job->outputPath_ = outputPath;
    job->outputSize_ = outputSize;
    job->minDuration_ = minDuration;
    job->maxDuration_ = maxDuration;
    job->cutMode_ = cutMode;
    job->videoQuality_ = videoQuality;
    job->fps_ = fps;
    job->gop_ = gop;
    return job;
}

std::shared_ptr<MivoraMediaConfig> MivoraMediaConfig::recordConfigWithOutpusPath(
    const std::string& outputPath, MivoraSize outputSize, double minDuration, double maxDuration,
    int64_t videoQuality, int64_t encode, int32_t fps, int32_t gop) {
    auto job = create();
    job->outputPath_ = outputPath;
    job->outputSize_ = outputSize;
    job->minDuration_ = minDuration;
    job->maxDuration_ = maxDuration;
    job->videoQuality_ = videoQuality;
    job->encodeMode_ = encode;
    job->fps_ = fps;
    job->gop_ = gop;
    return job;
}

MivoraSize MivoraMediaConfig::updateVideoSizeWithRatio(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0) return outputSize_;
    outputSize_.height = std::ceil(toSingle(outputSize_.width / ratio));
    evenOutputSize();
    return outputSize_;
}

void MivoraMediaConfig::evenOutputSize() {
    outputSize_.width = evenSide(outputSize_.width);
    outputSize_.height = evenSide(outputSize_.height);
}

MivoraSize MivoraMediaConfig::fixedSize() {
    evenOutputSize();
    if (videoRotate_ == 90 || videoRotate_ == 270) return {outputSize_.height, outputSize_.width};
    return outputSize_;
}

int64_t MivoraMediaConfig::mediaRatio() {
    const MivoraSize size = fixedSize();
    // A zero height gives an infinite ratio (0 / 0 gives NaN): no entry reaches it, so index 4.
    const float r = toSingle(size.width / size.height);
    int i = 0;
    while (i < kRatioCount && !(kRatios[i] >= r)) ++i;
    if (i == kRatioCount) i = kRatioCount - 1;
    if (i == 0) return 0;
    return std::fabs(kRatios[i] - r) > std::fabs(r - kRatios[i - 1]) ? i - 1 : i;
}
