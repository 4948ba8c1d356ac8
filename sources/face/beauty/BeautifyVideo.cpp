/*
 * Runs the reshaping warps face by face between the caller's frame and a private work copy, then
 * whitens and reddens the frame as a whole. SetParam turns a mask and levels into the switches
 * that RealFaceBeauty and BufferingFace consult, so it has to come after Initialize, which
 * switches everything off. The work buffer and the warp stages are tied to one frame size, and
 * RealFaceBeauty goes through ResetSize when a frame differs. Buffing, sharpening and the light
 * measurement are separate calls that the per-frame path does not make.
 */
#include "face/beauty/BeautifyVideo.h"

#include "common/Log.h"
#include "face/beauty/FaceWhitenFrame.h"
#include "face/beauty/warp/BaseWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

using mivora::face::warp::TruncToInt;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

CBeautifyVideo::CBeautifyVideo() = default;
CBeautifyVideo::~CBeautifyVideo() { UnInitialize(); }

int CBeautifyVideo::Initialize(int width, int height, int imageFormat) {
    if (initialized_) return 2;
    if (width < 2 || height < 2) return 0;
    // Full-size luma followed directly by half as much chroma: 640 x 480 takes 307200 + 153600 =
    // 460800 bytes.
    workBuffer_.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    width_ = width;
    height_ = height;
    imageFormat_ = imageFormat;
    slim_.Initialize(width, height);
    jaw_.Initialize(width, height);
    redden_.init(imageFormat);
    eyes_.Initialize(width, height);
    buffing_.Initialize(imageFormat, 0);
    const FaceBeautifyParam zero{};
    SetParam(0, &zero);
    // SetParam with mask 0 does not touch skinParams_, so they are cleared separately here.
    skinParams_ = ai_skin_beauty_params{0, 0, 0, 0};
    sharpener_ = std::make_unique<CUnsharpMaskCls>(0);
    initialized_ = true;
    return 1;
}

// Switches and levels stay as they were; the next Initialize clears them through SetParam(0).
int CBeautifyVideo::UnInitialize() {
    workBuffer_.clear();
    workBuffer_.shrink_to_fit();
    slim_.Uninitialize();
    jaw_.Uninitialize();
    eyes_.Uninitialize();
    buffing_.Uninitialize();
    sharpener_.reset();
    initialized_ = false;
    return 1;
}

// Any set bit enables the per-frame path, and all levels are then stored, including those of
// effects whose bit is off. Mask 0 leaves skinParams_ unchanged, but RealFaceBeauty returns before
// using them while enabled_ is false.
int CBeautifyVideo::SetParam(int mask, const FaceBeautifyParam* param) {
    if (param == nullptr) mask = 0;  // nothing to read the levels from
    whitenOn_ = (mask & kWhiten) != 0;
    bufferingOn_ = (mask & kBuffing) != 0;
    reddenOn_ = (mask & kRedden) != 0;
    if (mask != 0) {
        enabled_ = true;
        // Only an upper limit: 40 becomes 25, 10 stays 10.
        bufferingLevel_ = std::min<int>(param->bufferingLevel, 25);
        slim_.RefreshParam((mask & kSlimFace) != 0, param->slimFaceLevel);
        jaw_.RefreshParam((mask & kJaw) != 0, param->jawLevel);
        eyes_.RefreshParameter((mask & kEnlargeEyes) != 0, param->enlargeEyesLevel);
        whitenLevel_ = param->whitenLevel;
        redden_.setParams(param->reddenLevel, param->reddenColor);
        whiter_.setParam(whitenLevel_);
        skinParams_ = ai_skin_beauty_params{param->whitenLevel, param->bufferingLevel, param->blurLevel,
                                            param->ruddyLevel};
    } else {
        enabled_ = false;
        slim_.RefreshParam(false, 0.f);
        eyes_.RefreshParameter(false, 0.f);
        jaw_.RefreshParam(false, 0.f);
        bufferingLevel_ = 0;
        whiter_.setParam(0);
        redden_.setParams(0, 0);
        whitenLevel_ = 0;
    }
    return 1;
}

// The format is held in three places: here for whitening, and inside the buffing and reddening
// stages. All must change together.
int CBeautifyVideo::SetImageFormat(int format) {
    imageFormat_ = format;
    buffing_.SetImageFormat(format);
    redden_.init(format);
    return 1;
}

// Sets the filter's own level only; BufferingFace still takes its switch and strength from what
// SetParam stored.
int CBeautifyVideo::FacBuffingSetThreshold(int level, int threshold) {
    buffing_.SetBuffingGaussThress(threshold);
    buffing_.SetBuffingLevel(level);
    return 1;
}

bool CBeautifyVideo::ResetSize(int width, int height) {
    if (!initialized_ || width < 2 || height < 2) return false;
    if (width == width_ && height == height_) return true;
    // This may move the buffer, so pointers into the work planes must be taken after a resize, as
    // RealFaceBeauty does.
    workBuffer_.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    width_ = width;
    height_ = height;
    slim_.Initialize(width, height);
    jaw_.Uninitialize();
    jaw_.Initialize(width, height);
    // The eye stage's span table is sized for the frame too.
    eyes_.Uninitialize();
    eyes_.Initialize(width, height);
    return true;
}

void CBeautifyVideo::GetValidateRectangleArea(const Pt* points, int count, const unsigned char* y,
                                              const unsigned char* uv, int width, int height, unsigned char* workY,
                                              unsigned char* workUV, int margin) {
    if (points == nullptr || count < 1 || width < 1 || height < 1) return;
    int left = TruncToInt(points[0].x), right = left, top = TruncToInt(points[0].y), bottom = top;
    for (int i = 1; i < count; ++i) {
        const int x = TruncToInt(points[i].x), yy = TruncToInt(points[i].y);
        if (x < left) left = x;
        else if (x > right) right = x;
        if (yy < top) top = yy;
        else if (yy > bottom) bottom = yy;
    }
    margin = std::max(margin, 0);
    // The sums are done in 64 bits so that a far-off coordinate plus the margin cannot overflow. A
    // box wholly outside collapses onto the frame's edge: with width 640, left 700 and margin 10,
    // both sides end at 639 and one column is copied.
    left = std::min(static_cast<int>(std::max<int64_t>(int64_t{left} - margin, 0)), width - 1);
    top = std::min(static_cast<int>(std::max<int64_t>(int64_t{top} - margin, 0)), height - 1);
    right = std::max(static_cast<int>(std::min<int64_t>(int64_t{right} + margin, width - 1)), left);
    bottom = std::max(static_cast<int>(std::min<int64_t>(int64_t{bottom} + margin, height - 1)), top);
    const size_t n = static_cast<size_t>(right - left + 1);
    for (int r = top; r <= bottom; ++r) {
        const size_t o = static_cast<size_t>(r) * width + left;
        std::memcpy(workY + o, y + o, n);
    }
    if (uv == nullptr || workUV == nullptr) return;
    // One chroma row serves two luma rows. The limit matters for odd heights: with height 481,
    // luma row 480 would give chroma row 240, but the last one is 239.
    const int lastChromaRow = std::min(bottom / 2, height / 2 - 1);
    for (int r = top / 2; r <= lastChromaRow; ++r) {
        // An interleaved chroma row is as wide in bytes as a luma row, so the column offset and
        // length carry over unhalved.
        const size_t o = static_cast<size_t>(r) * width + left;
        std::memcpy(workUV + o, uv + o, n);
    }
}

int CBeautifyVideo::RealFaceBeauty(unsigned char* y, unsigned char* uv, int width, int height,
                                   Zelko_FL51PT_FACE_RESULT* faces, int faceCount) {
    if (!initialized_) return 0;
    if (!enabled_ || faceCount < 1 || faces == nullptr || y == nullptr || uv == nullptr) return 1;
    if ((width != width_ || height != height_) && !ResetSize(width, height)) return 1;
    unsigned char* workY = workBuffer_.data();
    unsigned char* workUV = workY + static_cast<size_t>(width) * height;
    // Faces are handled one after another on the same frame, so where two overlap, the later one
    // starts from pixels the earlier one has already changed.
    for (int f = 0; f < faceCount; ++f) {
        Pt* lm = faces[f].landmarks;
        eyeDistance_ = CalEyedisJudgeRange(lm, width, height);
        // Written as a negated comparison so that NaN is skipped too. The face's landmarks have
        // been clamped by then, even if it is skipped.
        if (!(eyeDistance_ > 1.0f) || !std::isfinite(eyeDistance_)) continue;
        // An eye distance of 100 gives a margin of 55 pixels.
        const int margin = TruncToInt(eyeDistance_ * 0.5 + 5.0);
        GetValidateRectangleArea(lm, 51, y, uv, width, height, workY, workUV, margin);
        eyes_.DoEnlargeEyesYuv(workY, workUV, width, height, y, uv, width, height, lm, 51);
        // Only slimming is given the valid image size; without one it gets the frame size twice.
        const int w2 = validSizeSet_ ? validWidth_ : width, h2 = validSizeSet_ ? validHeight_ : height;
        slim_.DoSlim(y, uv, width, height, w2, h2, workY, workUV, lm, eyeDistance_);
        // Brings the work planes level with the frame as eyes and slimming left it, so the jaw
        // stage does not start from outdated pixels.
        GetValidateRectangleArea(lm, 51, y, uv, width, height, workY, workUV, margin);
        jaw_.AdjustJaw(y, uv, width, height, workY, workUV, lm, eyeDistance_);
    }
    // The whiten bit alone is not enough: level 0 skips the filter.
    if (whitenOn_ && whitenLevel_ >= 1) {
        if (uv == y + static_cast<size_t>(width) * height) {
            DoFaceWhiten(y, width, height);
        } else {  // the filter wants the chroma right after the luma: run it on a joined copy
            const size_t luma = static_cast<size_t>(width) * height;
            // The warps are finished, so the work planes can be overwritten; workUV directly
            // follows workY, which gives the joined layout.
            std::memcpy(workY, y, luma);
            std::memcpy(workUV, uv, luma / 2);
            DoFaceWhiten(workY, width, height);
            std::memcpy(y, workY, luma);
            std::memcpy(uv, workUV, luma / 2);
        }
    }
    if (reddenOn_) redden_.DoFaceSkinRedden_MultiFaces(y, uv, faces, faceCount, width, height);
    return 1;
}

float CBeautifyVideo::CalEyedisJudgeRange(Pt* lm, int width, int height) {
    // Landmarks are clamped in the caller's records.
    for (int i = 0; i < 51; ++i) {
        if (lm[i].x < 0) lm[i].x = 0;
        else if (lm[i].x >= width) lm[i].x = static_cast<float>(width - 1);
        if (lm[i].y < 0) lm[i].y = 0;
        else if (lm[i].y >= height) lm[i].y = static_cast<float>(height - 1);
    }
    // With landmarks 6 and 7 at x 200 and 220, 14 and 15 at x 300 and 320, all on one row, the
    // midpoints are 210 and 310 and the distance is 100.
    return std::hypot((lm[6].x + lm[7].x) * 0.5f - (lm[14].x + lm[15].x) * 0.5f,
                      (lm[6].y + lm[7].y) * 0.5f - (lm[14].y + lm[15].y) * 0.5f);
}

int CBeautifyVideo::DoFaceWhiten(unsigned char* y, int width, int height) {
    if (y == nullptr || width < 2 || height < 2) return 0;
    face_beauty::DoFaceWhiten(y, width, height, imageFormat_, skinParams_);
    return 0;
}

int CBeautifyVideo::BufferingFace(unsigned char* y, int width, int height, const Zelko_FL51PT_FACE_RESULT* faces,
                                  int faceCount) {
    const std::clock_t start = std::clock();
    if (bufferingLevel_ != 0 && bufferingOn_) {
        // Maps the level through a tangent curve that is steeper towards both ends. Level 12 gives
        // s = -0.02 and a strength of about 0.53; level 25 gives s = 0.5 and about 1.1, which is
        // capped at 1.
        const double s = static_cast<float>(bufferingLevel_ * 0.04) - 0.5;
        const double t = std::tan(2 * s * 3.1415926 * 0.25);
        const float strength =
            std::min(1.0f, static_cast<float>((t + 0.9999999732051039) / 1.9999999464102078 * 1.1));
        buffing_.DoFaceBilateralFilter(y, width, height, faces, faceCount, strength);
    }
    // std::clock counts processor time, not elapsed time; the quotient is in milliseconds where
    // CLOCKS_PER_SEC is 1000000.
    WK_LOG("buffering face time : %f \n", static_cast<double>(std::clock() - start) / 1000.0);
    return 1;
}

int CBeautifyVideo::USMEnhanceImage(unsigned char* plane, int width, int height, float amount) {
    if (!sharpener_ || plane == nullptr || width < 1 || height < 1) return 0;
    // The sharpener gets an untouched copy as its source because the result goes back into the
    // same plane.
    const std::vector<unsigned char> copy(plane, plane + static_cast<size_t>(width) * height);
    sharpener_->usm_sharpen(copy.data(), plane, width, height, amount);
    return 1;
}

int CBeautifyVideo::SetSlimFaceFactor(const float* factors, int count) {
    // If slimming refuses the factors, the jaw is not asked; if the jaw refuses, slimming's
    // factors are not rolled back.
    if (slim_.SetSlimFaceFactor(factors, count) == 0) return 0;
    return jaw_.SetAdjustFactor(factors, count);
}

// The fixed indices need at least 51 entries in points and 88 in extraPoints; neither length is
// checked.
int CBeautifyVideo::CalFaceRectangleAvgLight(const Pt* points, const Pt* extraPoints, const unsigned char* luma,
                                             int width, int height, int* average) {
    if (points == nullptr || extraPoints == nullptr || luma == nullptr || average == nullptr || width < 1 ||
        height < 1)
        return 0;
    static const int kJaw[9] = {42, 47, 45, 49, 44, 50, 46, 48, 43};
    static const int kExtra[5] = {87, 86, 85, 84, 83};
    Pt box[14];
    for (int i = 0; i < 9; ++i) box[i] = points[kJaw[i]];
    for (int i = 0; i < 5; ++i) box[9 + i] = extraPoints[kExtra[i]];
    int left = TruncToInt(box[0].x), right = left, top = TruncToInt(box[0].y), bottom = top;
    for (int i = 1; i < 14; ++i) {
        const int x = TruncToInt(box[i].x), yy = TruncToInt(box[i].y);
        if (x < left) left = x;
        else if (x > right) right = x;
        if (yy < top) top = yy;
        else if (yy > bottom) bottom = yy;
    }
    left = std::clamp(left, 0, width - 1);
    top = std::clamp(top, 0, height - 1);
    right = std::max(std::min(right, width - 1), left);
    bottom = std::max(std::min(bottom, height - 1), top);
    uint64_t sum = 0, n = 0;
    // The right and bottom edges are excluded: a box from 100 to 104 by 50 to 54 samples columns
    // 100 and 102 on rows 50 and 52. A box without width or height yields no samples, and the
    // average is then 0 with a return of 1.
    for (int r = top; r < bottom; r += 2)
        for (int c = left; c < right; c += 2) sum += luma[static_cast<size_t>(r) * width + c], ++n;
    *average = n == 0 ? 0 : static_cast<int>(static_cast<double>(sum) / static_cast<double>(n) + 0.5);
    return 1;
}
