// CBeautifyVideo: the CPU beautification pipeline of the face engine. Owns the reshaping stages
// (eye enlarging, slimming, jaw), the whole-frame skin filter, reddening, skin buffing and the
// sharpener, and decides which run, in which order and with which inputs.
//
// Frames are NV12/NV21: a luma plane of width x height bytes and an interleaved chroma plane of
// height / 2 rows of width bytes. Faces are Zelko_FL51PT_FACE_RESULT records; RealFaceBeauty clamps
// their landmarks into the frame in place (callers read the clamped points back).
//
// Threading: none; one thread at a time. The frame and face records are the caller's and only
// used during a call; the driver owns its work buffer and stages.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/FaceBuffingFilter.h"
#include "face/beauty/FaceRedden.h"
#include "face/beauty/FaceWhiter.h"
#include "face/beauty/UnsharpMask.h"
#include "face/beauty/image/ai_image_beauty.h"
#include "face/beauty/warp/AdjustJaw.h"
#include "face/beauty/warp/EnlargeEyes.h"
#include "face/beauty/warp/SlimFace.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBeautifyVideo {
public:
    /// Mask bits of SetParam.
    enum : int { kSlimFace = 1, kEnlargeEyes = 2, kWhiten = 4, kBuffing = 8, kJaw = 16, kRedden = 32 };

    CBeautifyVideo();
    ~CBeautifyVideo();
    CBeautifyVideo(const CBeautifyVideo&) = delete;
    CBeautifyVideo& operator=(const CBeautifyVideo&) = delete;

    /// 1; 2 when already initialised; 0 for a size below 2 x 2. imageFormat: 0 NV21, else NV12.
    int Initialize(int width, int height, int imageFormat);
    int UnInitialize();
    /// A non-zero mask with a null record counts as mask 0.
    int SetParam(int mask, const FaceBeautifyParam* param);
    int SetImageFormat(int format);
    int FacBuffingSetThreshold(int level, int threshold);
    bool IsBufferingFace() const { return bufferingOn_; }
    /// False when not initialised or for a size below 2 x 2; re-initialises every stage that holds
    /// per-size tables (slim, jaw and eyes).
    bool ResetSize(int width, int height);

    /// Per frame: per face eyes, slim, copy again, jaw; then whitening and reddening. 0 before
    /// Initialize, else 1. A frame of another size than the last one resizes the driver first.
    int RealFaceBeauty(unsigned char* y, unsigned char* uv, int width, int height, Zelko_FL51PT_FACE_RESULT* faces,
                       int faceCount);
    /// Whole-frame skin filter on a frame whose chroma directly follows its luma. Returns 0.
    int DoFaceWhiten(unsigned char* y, int width, int height);
    /// Skin buffing of the faces (not on the per-frame path). Returns 1.
    int BufferingFace(unsigned char* y, int width, int height, const Zelko_FL51PT_FACE_RESULT* faces, int faceCount);
    /// Sharpens a plane in place. 0 before Initialize or for bad input, else 1.
    int USMEnhanceImage(unsigned char* plane, int width, int height, float amount);
    /// Slim factors and then jaw factors from the same array: 1 only when both accept it.
    int SetSlimFaceFactor(const float* factors, int count);
    /// Mean luma (every second row and column) over the box of the jaw chain and forehead points
    /// 83..87 of extraPoints. 1, or 0 for null input.
    static int CalFaceRectangleAvgLight(const Zelko_FL51PT_KEY_POINT_2D* points,
                                        const Zelko_FL51PT_KEY_POINT_2D* extraPoints, const unsigned char* luma,
                                        int width, int height, int* average);
    /// Copies the landmarks' box grown by margin (clamped to the frame) from the frame into the
    /// work planes, luma and chroma.
    static void GetValidateRectangleArea(const Zelko_FL51PT_KEY_POINT_2D* points, int count, const unsigned char* y,
                                         const unsigned char* uv, int width, int height, unsigned char* workY,
                                         unsigned char* workUV, int margin);

    void SetValidImageSize(bool set, int width, int height) {
        validSizeSet_ = set;
        validWidth_ = width;
        validHeight_ = height;
    }

    bool initialized() const { return initialized_; }
    bool enabled() const { return enabled_; }
    int bufferingLevel() const { return bufferingLevel_; }
    const ai_skin_beauty_params& skinParams() const { return skinParams_; }
    int width() const { return width_; }
    int height() const { return height_; }
    float lastEyeDistance() const { return eyeDistance_; }

private:
    /// Clamps the 51 landmarks into the frame (in place) and returns the distance between the
    /// midpoints of landmarks 6, 7 and 14, 15.
    static float CalEyedisJudgeRange(Zelko_FL51PT_KEY_POINT_2D* landmarks, int width, int height);

    bool initialized_ = false;
    std::vector<unsigned char> workBuffer_;
    int width_ = 0;
    int height_ = 0;
    float eyeDistance_ = 0.f;
    bool enabled_ = false;
    bool whitenOn_ = false;
    CSlimFace slim_;
    CAdjustJaw_5Pts jaw_;
    CEnlargeEyes eyes_;
    FaceWhiter whiter_;
    int whitenLevel_ = 0;
    bool reddenOn_ = false;
    CFaceReddenCls redden_;
    CFaceBuffingFilterCls buffing_;
    bool bufferingOn_ = false;
    int bufferingLevel_ = 0;
    std::unique_ptr<CUnsharpMaskCls> sharpener_;
    ai_skin_beauty_params skinParams_{0, 0, 0, 0};
    int imageFormat_ = 1;
    bool validSizeSet_ = false;
    int validWidth_ = 0;
    int validHeight_ = 0;
};
