/*
 * Runs the face pipeline on video frames and stills: it locates up to three faces, draws makeup,
 * beautifies, fits glasses on stills and shows type 1 video through the renderer. Initialize has
 * to succeed before a frame is processed. The latest search fills one shared face list and count,
 * which the stages, the renderer and the result getters all read. The stages keep their own idea
 * of frame size and rotation, so a changed size is pushed to them before the search. Stills are
 * brought into the engine's chroma order first and get the tone curves last.
 */
#include "face/RiduZODadizeEntity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "face/EyeglassTryOn.h"
#include "face/FaceModel.h"
#include "face/beauty/BeautifyVideo.h"
#include "face/beauty/image/RotateBaseImage.h"
#include "face/beauty/image/YuvFormatTrans.h"
#include "face/makeup/CosmeticEngine.h"
#include "face/render/EglRenderEngine.h"
#include "platform/base/NumberText.h"

namespace {

// Angles are not wrapped: 360 and -90 are refused.
bool ValidRotation(int r) { return r == 0 || r == 90 || r == 180 || r == 270; }

// Detection period of video frames.
constexpr int kDetectionPeriod = 10;

// Tilt of the second and third face search on a still (30 degrees), and the longer side of the
// turned image searched.
constexpr float kStillSearchAngle = 0.5235988f;
constexpr int kTurnedSearchSide = 320;

// Buffing levels until the configuration text gives others.
constexpr int kDefaultSkinModelLevel = 0;
constexpr int kDefaultFaceBeautyLevel = 25;

// Used as a scanf pattern. White space in it matches any run of white space, even none, but the
// other characters must match exactly, and the scan stops at the first difference. A text that
// ends after facebeauty_level={40}; therefore sets both levels and leaves both weights alone.
constexpr const char* kBeautyConfigFormat =
    "bufferingFace:\nskinmodel_level={%d};\nfacebeauty_level={%d};\n\nphotograph:\ngray_adjust_weight={%f};\n"
    "uv_adjust_weight={%f};\n";

// The photo curves' base mappings (input byte -> output byte); a weight blends each with the
// identity.
constexpr uint8_t kLumaBaseCurve[256] = {
      0,   1,   2,   4,   5,   6,   7,   8,   9,  11,  12,  13,  14,  15,  16,  18,
     19,  20,  21,  22,  23,  25,  26,  27,  28,  29,  30,  32,  33,  34,  35,  36,
     37,  39,  40,  41,  42,  43,  44,  45,  47,  48,  49,  50,  51,  52,  53,  55,
     56,  57,  58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,  70,  72,  73,
     74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,  89,  90,
     91,  93,  94,  95,  96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 108,
    109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,
    125, 126, 127, 128, 129, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139,
    140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155,
    156, 157, 158, 159, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170,
    171, 172, 173, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 183, 184,
    185, 186, 187, 188, 189, 190, 191, 192, 193, 193, 194, 195, 196, 197, 198, 199,
    200, 201, 201, 202, 203, 204, 205, 206, 207, 208, 209, 209, 210, 211, 212, 213,
    214, 215, 216, 216, 217, 218, 219, 220, 221, 222, 223, 223, 224, 225, 226, 227,
    228, 229, 230, 230, 231, 232, 233, 234, 235, 236, 236, 237, 238, 239, 240, 241,
    242, 242, 243, 244, 245, 246, 247, 248, 249, 249, 250, 251, 252, 253, 254, 255,
};
constexpr uint8_t kChromaBaseCurve[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,  10,  11,  12,  13,  14,  15,  16,
     17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  28,  29,  30,  31,  32,  33,
     34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  48,  49,  50,
     51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,
     67,  68,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,
     84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  99, 100,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
    117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132,
    132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147,
    148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
    164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179,
    180, 181, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194,
    195, 196, 197, 198, 199, 200, 201, 202, 203, 203, 204, 205, 206, 207, 208, 209,
    210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 222, 223, 224,
    225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,

};

// Weight w of base curve c: round((1 - w) i + w c[i]), kept inside 0..255 (weights outside
// 0..1 would otherwise wrap as bytes); a weight that is not a number gives the identity.
void BuildCurve(uint8_t* table, const uint8_t* base, float w) {
    // The added 0.5 makes the truncating cast round. With w = 0.5 and luma input 64, whose base
    // value is 74, v is 32 + 37 + 0.5 = 69.5, stored as 69.
    for (int i = 0; i < 256; ++i) {
        const float v = (1.0f - w) * static_cast<float>(i) + w * static_cast<float>(base[i]) + 0.5f;
        // The NaN test comes first because clamp passes NaN through and converting it to a byte is
        // undefined. With w = 20 and luma input 64, v is -1216 + 1480 + 0.5 = 264.5, which is held
        // at 255.
        table[i] = std::isnan(v) ? static_cast<uint8_t>(i) : static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

// Swaps the two bytes of every chroma pair in the first `bytes` bytes (rounded down to pairs).
void SwapChromaPairs(unsigned char* chroma, size_t bytes) { YUV_FORMAT_TRANS::SwapChromaPairs(chroma, bytes / 2); }

}  // namespace

// The tables are built from the initial weights, so AdjustColorWithCurve can use them before any
// configuration text arrives.
CRiduZODadizeEntity::CRiduZODadizeEntity() { RebuildCurves(); }

// Also correct for an entity that was never initialised, as Uninitialize tests each part before it
// touches it.
CRiduZODadizeEntity::~CRiduZODadizeEntity() { Uninitialize(); }

// Builds and initialises every part in local pointers and moves them into the members only after
// the last check, so a refused model or size leaves no half-built engine: the locals are freed on
// return. Only chromaOrder_ is stored before the checks.
int CRiduZODadizeEntity::Initialize(unsigned char* model, int size, int width, int height, int glassesSize,
                                    int chromaOrder) {
    // A second call answers 1 without looking at its arguments. To change the model, call
    // Uninitialize first.
    if (initialised_) return 1;
    if (model == nullptr || size <= 0) return 3;
    chromaOrder_ = chromaOrder;
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
    const int check = zelko_face_library::CheckFaceModel(model, size, &offsets);
    // The check's own code is handed to the caller, so codes other than those written here are
    // possible.
    if (check != 1) return check;
    // Face location's step divides by a size derived from these, and the beauty driver's stages
    // need at least one chroma sample.
    if (width < 2 || height < 2) return 3;
    auto location = std::make_unique<CFaceLocation>();
    auto glasses = std::make_unique<zelko_face_library::CGlassFittingAlgorithm>();
    auto makeup = std::make_unique<CCosmeticEngineImp>();
    auto renderer = std::make_unique<libZelkoRenderGLES::CEglRenderEngine>();
    auto beauty = std::make_unique<CBeautifyVideo>();
    std::vector<unsigned char> copy(static_cast<size_t>(size));
    // The copy drops the model's first four bytes but keeps its full length, so the last four
    // bytes stay zero: with size 1000, 996 bytes are copied. Face location gets the offsets
    // together with this copy, not with the caller's buffer.
    std::memcpy(copy.data(), model + 4, static_cast<size_t>(size) - 4);
    // A sub-model that fails its checks makes the whole model bad: nothing is kept.
    if (location->Initialize(width, height, offsets, copy.data(), size, 0) != 1) return 3;
    beauty->Initialize(width, height, chromaOrder);
    beauty->SetParam(0, nullptr);
    // A valid size set before initialisation was only stored; this is where the new beauty part
    // receives it.
    if (validSizeSet_) beauty->SetValidImageSize(true, validWidth_, validHeight_);
    glasses->Initialize(width, height, glassesSize, chromaOrder);
    makeup->Initialize(width, height);
    makeup->SetCosmeticParam(nullptr, 0, 0);
    // Moving a vector keeps its storage where it is, so addresses taken from copy.data() during
    // location->Initialize remain good.
    modelCopy_ = std::move(copy);
    location_ = std::move(location);
    glasses_ = std::move(glasses);
    makeup_ = std::move(makeup);
    renderer_ = std::move(renderer);
    beauty_ = std::move(beauty);
    glassesOn = false;
    initialised_ = true;
    // Has to follow the moves, since SetRotate reaches the parts through the members. It records
    // the size and brings back rotation 0, even if an earlier session ended at another one.
    SetRotate(0, width, height);
    // The levels start from the defaults again, whereas the curve weights from an earlier text are
    // kept.
    skinModelLevel_ = kDefaultSkinModelLevel;
    faceBeautyLevel_ = kDefaultFaceBeautyLevel;
    beauty_->FacBuffingSetThreshold(skinModelLevel_, faceBeautyLevel_);
    return 1;
}

// May be called repeatedly or without Initialize. Settings such as the rotation, the effect
// switches and the curve weights are not reset here.
int CRiduZODadizeEntity::Uninitialize() {
    if (location_) {
        location_->Uninitialize();
        location_.reset();
    }
    if (glasses_) {
        glasses_->Uninitialize();
        glasses_.reset();
    }
    if (makeup_) {
        makeup_->Uninitialize();
        makeup_.reset();
    }
    if (beauty_) {
        beauty_->UnInitialize();
        beauty_.reset();
    }
    // Released only after face location, which was initialised on this memory.
    modelCopy_ = {};
    renderer_.reset();
    initialised_ = false;
    faceCount_ = 0;
    return 1;
}

// Changes the rotation and size for all parts, renderer included. A refused rotation or size
// leaves the recorded values as they are, and the return value is 1 either way.
int CRiduZODadizeEntity::SetRotate(int rotation, int width, int height) {
    if (ValidRotation(rotation) && width >= 1 && height >= 1) {
        InternalSetRotate(rotation, width, height);
        rotation_ = rotation;
    }
    if (renderer_) renderer_->SetRotate(rotation);
    return 1;
}

// Informs only the parts that a change concerns, so the call made for every video frame costs
// almost nothing while the size holds. Going from 640 x 480 at 0 to the same size at 90 reaches
// face location and glasses, but does not reset makeup or beauty. It does not touch the renderer.
// An invalid rotation gives 0; an unusable size gives 1 and changes nothing.
int CRiduZODadizeEntity::InternalSetRotate(int rotation, int width, int height) {
    if (!ValidRotation(rotation)) return 0;
    if (width < 1 || height < 1) return 1;
    const bool resized = width != width_ || height != height_;
    if (resized || rotation != rotation_) {
        if (location_) location_->SetParameter(width, height, rotation);
        if (glasses_) glasses_->SetRotate(rotation, width, height);
    }
    if (resized) {
        if (makeup_) makeup_->ResetSize(width, height);
        if (beauty_) beauty_->ResetSize(width, height);
    }
    // Recorded last, because the comparisons above need the old values.
    rotation_ = rotation;
    width_ = width;
    height_ = height;
    return 1;
}

// Draws makeup and then beautifies, both in place on the given planes. Returns 1 when the enabled
// stages succeeded, 3 when makeup failed, in which case beauty is not run, and 4 when beauty
// failed. Callers make sure that the parts exist and that faces_ belongs to this picture.
int CRiduZODadizeEntity::RunCpuStages(unsigned char* luma, unsigned char* chroma, int width, int height,
                                      bool lipLightFromBuffing) {
    // The lip light is on exactly when face buffing is off. Its three strengths are read back and
    // passed in again, because SetMouthLight sets all four values together.
    if (lipLightFromBuffing) {
        makeup_->SetMouthLight(!beauty_->IsBufferingFace(), makeup_->lipBrightness(), makeup_->lipContrast(),
                               makeup_->lipSaturation());
    }
    if (makeupOn) {
        // The makeup engine draws into one buffer whose chroma follows its luma: planes given
        // apart are drawn on a joined copy and copied back.
        const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
        // For 640 x 480 the planes count as joined only if chroma starts exactly 307200 bytes
        // after luma.
        const bool joined = chroma == luma + lumaSize;
        unsigned char* frame = luma;
        if (!joined) {
            // The scratch buffer is a member, so frames of the same size reuse its memory. It
            // holds luma plus half as much chroma: 460800 bytes for 640 x 480.
            makeupScratch_.resize(lumaSize * 3 / 2);
            std::memcpy(makeupScratch_.data(), luma, lumaSize);
            std::memcpy(makeupScratch_.data() + lumaSize, chroma, lumaSize / 2);
            frame = makeupScratch_.data();
        }
        int result = makeup_->RealFaceCosmetic(frame, width, height, faces_, faceCount_);
        // Copied back before the result is judged, which matches the joined case, where the engine
        // has already drawn into the caller's frame.
        if (!joined) {
            std::memcpy(luma, frame, lumaSize);
            std::memcpy(chroma, frame + lumaSize, lumaSize / 2);
        }
        // A hook, when set, has the last word on the result: returning 0 makes the frame end with
        // code 3 although the drawing is already in it.
        if (cosmeticResultHook) result = cosmeticResultHook(result);
        if (result == 0) return 3;
    }
    // Beauty comes second and so works on pixels that already carry the makeup.
    if (beautifyOn) {
        bool ok = beauty_->RealFaceBeauty(luma, chroma, width, height, faces_, faceCount_) != 0;
        if (beautyResultHook) ok = beautyResultHook(ok);
        if (!ok) return 4;
    }
    return 1;
}

// Returns 3 when not initialised, 2 for an unusable frame or when no face was found, 3 or 4 from a
// failed stage, and 1 otherwise. The planes are changed in place.
int CRiduZODadizeEntity::ProcessByVideo(unsigned char* luma, unsigned char* chroma, int width, int height) {
    if (!initialised_ || !location_) return 3;
    if (luma == nullptr || chroma == nullptr || width < 1 || height < 1) return 2;
    // The frame's own size counts, not the one set earlier: every part must follow it before the
    // search reads the frame.
    InternalSetRotate(rotation_, width, height);
    libZelkoRenderGLES::RenderParam render;
    render.y = luma;
    render.uv = chroma;
    render.width = width;
    render.height = height;
    render.uvOrder = chromaOrder_;
    const bool drawsOnGl = algorithmType == 1;
    if (!makeupOn && !glassesOn && !beautifyOn && !distanceTest && !organLocation) {
        // Nothing asks for faces: the last count stays, and the renderer shows the frame.
        if (drawsOnGl) renderer_->drawFrame(render, faces_, faceCount_);
        return 1;
    }
    int count = 0;
    // makeupOn is passed along because contours and irises are located only on request.
    location_->GetFaceLocationResultsByVideo(luma, width, height, kDetectionPeriod, faces_, &count, makeupOn,
                                             maxFaces);
    // The loops and copies over faces_ rely on a count between 0 and 3.
    faceCount_ = std::clamp(count, 0, 3);
    int code = 2;
    if (faceCount_ >= 1) {
        // Type 1 passes false to keep the lip light flag the application set; types 0 and 2 derive
        // it from buffing. Other types report success without touching the frame.
        switch (algorithmType) {
            case 0:
            case 2: code = RunCpuStages(luma, chroma, width, height, true); break;
            case 1: code = RunCpuStages(luma, chroma, width, height, false); break;
            default: code = 1; break;
        }
    }
    // The renderer is the output of type 1: it shows every frame, with or without faces.
    if (drawsOnGl) renderer_->drawFrame(render, faces_, faceCount_);
    return code;
}

// Searches a copy of the picture turned by the angle and scaled to the search side, then maps the
// found points back to the original picture. Returns false if the copy can't be made or shows no
// face. The parts are left at the turned copy's size, so the caller has to set the picture's size
// again before it runs a stage.
bool CRiduZODadizeEntity::LocateTurned(const unsigned char* luma, int width, int height, float angle) {
    CRotateBaseImageCls turn;
    int turnedWidth = 0, turnedHeight = 0;
    unsigned char* turned = nullptr;
    if (!turn.GrayImageRotateAndResize(luma, width, height, angle, turnedWidth, turnedHeight, turned,
                                       kTurnedSearchSide)) {
        return false;
    }
    // Face location must know the size of the turned copy before it searches it.
    SetRotate(rotation_, turnedWidth, turnedHeight);
    int count = 0;
    location_->GetFaceLocationResultsByImage(turned, turnedWidth, turnedHeight, faces_, &count, makeupOn);
    // Released right after the search, the last reader of these pixels, and ahead of the early
    // return below. The mapping back needs only the turn object.
    turn.ReleaseImageBuff(&turned);
    faceCount_ = std::clamp(count, 0, 3);
    if (faceCount_ < 1) return false;
    auto back = [&turn](Zelko_FL51PT_KEY_POINT_2D& p) { turn.GetOriginalPosFromRotatedImage(p.x, p.y, p.x, p.y); };
    for (int f = 0; f < faceCount_; ++f) {
        Zelko_FL51PT_FACE_RESULT& face = faces_[f];
        for (auto& p : face.landmarks) back(p);
        for (auto& p : face.projectedShape) back(p);
        // Contours and irises exist only when they were asked for (zero otherwise).
        if (makeupOn) {
            for (auto& p : face.organContour) back(p);
            for (auto& p : face.irisCentre) back(p);
            // A radius is a length, so it is only rescaled, while the points go through the full
            // inverse mapping.
            face.irisRadius *= turn.scale();
        }
    }
    return true;
}

// Handles one still in the engine's chroma order: search, processor stages, then glasses. Returns
// 1 when done or when no effect is on, 2 without a face, 3 when not initialised or makeup failed,
// 4 when beauty failed and 5 when glasses failed.
int CRiduZODadizeEntity::internalTakePhotoGraph(unsigned char* luma, unsigned char* chroma, int width, int height) {
    // Unlike video, the distance and organ switches alone do not start a search on a still.
    if (!makeupOn && !glassesOn && !beautifyOn) return 1;
    if (!initialised_ || !location_) return 3;
    SetRotate(rotation_, width, height);
    // Set to 1 for the still searches and back to 0 before any later return, so the setting
    // doesn't carry over into video.
    location_->RefreshDetectionParam(1);
    int count = 0;
    location_->GetFaceLocationResultsByImage(luma, width, height, faces_, &count, makeupOn);
    faceCount_ = std::clamp(count, 0, 3);
    // The upright picture is tried first, then +30 degrees, then -30 degrees; the first search
    // that finds a face ends the series. The last result needs no test, since faceCount_ is
    // checked below.
    if (faceCount_ < 1 && !LocateTurned(luma, width, height, kStillSearchAngle)) {
        LocateTurned(luma, width, height, -kStillSearchAngle);
    }
    location_->RefreshDetectionParam(0);
    // Back to the picture's own size (the turned searches left face location at theirs).
    SetRotate(rotation_, width, height);
    if (faceCount_ < 1) return 2;
    const int code = RunCpuStages(luma, chroma, width, height, true);
    // Glasses go on last, and only if the stages before them succeeded.
    if (code != 1 || !glassesOn) return code;
    return glasses_->GlassFittingByVideo(luma, chroma, width, height, faces_, faceCount_, glassUpDownAngle,
                                         glassBackImageOn) == 1
               ? 1
               : 5;
}

// Entry for a picture in one buffer. Semi-planar formats are processed in place by the overload
// below; the others are converted to a working copy, processed and written back over the caller's
// buffer. An unknown format gives 6, and bad arguments or a missing Initialize give 3, all without
// touching the image.
int CRiduZODadizeEntity::TakePhotoGraph(unsigned char* frame, int width, int height, bool flag, IMAGE_FORMAT format) {
    if (format < IMAGE_FORMAT_NV21 || format > IMAGE_FORMAT_YUYV) return 6;
    if (frame == nullptr || width < 2 || height < 2) return 3;
    if (!initialised_ || !location_) return 3;  // as for a video frame: the image stays as it was
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (format == IMAGE_FORMAT_NV21 || format == IMAGE_FORMAT_NV12) {
        return TakePhotoGraph(frame, frame + lumaSize, width, height, flag, format);
    }
    // The stages work on a semi-planar copy in the engine's own chroma order.
    const bool uFirst = chromaOrder_ != 0;
    std::vector<unsigned char> work(lumaSize * 3 / 2);
    unsigned char* w = work.data();
    switch (format) {
        case IMAGE_FORMAT_YV12:
            uFirst ? YUV_FORMAT_TRANS::YV12_to_NV12_Loop(frame, w, width, height)
                   : YUV_FORMAT_TRANS::YV12_to_NV21_Loop(frame, w, width, height);
            break;
        case IMAGE_FORMAT_I420:
            uFirst ? YUV_FORMAT_TRANS::I420_to_NV12_Loop(frame, w, width, height)
                   : YUV_FORMAT_TRANS::I420_to_NV21_Loop(frame, w, width, height);
            break;
        default:
            YUV_FORMAT_TRANS::YUY2_to_NV21_Loop(frame, w, width, height);
            // This conversion yields V first, so an engine working with U first needs the pairs
            // swapped. The same swap is undone below before converting back.
            if (uFirst) SwapChromaPairs(w + lumaSize, lumaSize / 2);
            break;
    }
    const int code = internalTakePhotoGraph(w, w + lumaSize, width, height);
    // The curves are applied whatever the code says, so a still without a face is toned as well.
    AdjustColorWithCurve(w, w + lumaSize, width, height);
    switch (format) {
        case IMAGE_FORMAT_YV12:
            uFirst ? YUV_FORMAT_TRANS::NV12_to_YV12_Loop(w, frame, width, height)
                   : YUV_FORMAT_TRANS::NV21_to_YV12_Loop(w, frame, width, height);
            break;
        case IMAGE_FORMAT_I420:
            uFirst ? YUV_FORMAT_TRANS::NV12_to_I420_Loop(w, frame, width, height)
                   : YUV_FORMAT_TRANS::NV21_to_I420_Loop(w, frame, width, height);
            break;
        default:
            if (uFirst) SwapChromaPairs(w + lumaSize, lumaSize / 2);
            YUV_FORMAT_TRANS::NV21_to_YUY2_Loop(w, frame, width, height);
            break;
    }
    return code;
}

int CRiduZODadizeEntity::TakePhotoGraph(unsigned char* luma, unsigned char* chroma, int width, int height,
                                        bool /*flag*/, IMAGE_FORMAT format) {
    if (format != IMAGE_FORMAT_NV21 && format != IMAGE_FORMAT_NV12) return 6;
    if (luma == nullptr || chroma == nullptr || width < 2 || height < 2) return 3;
    if (!initialised_ || !location_) return 3;
    // The stages see the engine's chroma order: a picture in the other order is swapped for them
    // and back.
    const bool uFirst = chromaOrder_ != 0;
    // NV12 has U first. An NV21 picture in an engine with U first gives false != true, so it is
    // swapped; an NV12 picture there gives true != true and stays as it is.
    const bool swap = (format == IMAGE_FORMAT_NV12) != uFirst;
    const size_t chromaBytes = static_cast<size_t>(width) * static_cast<size_t>(height) / 2;
    if (swap) SwapChromaPairs(chroma, chromaBytes);
    const int code = internalTakePhotoGraph(luma, chroma, width, height);
    AdjustColorWithCurve(luma, chroma, width, height);
    // Runs after failures too, so the caller gets the picture back in the format it came in.
    if (swap) SwapChromaPairs(chroma, chromaBytes);
    return code;
}

// Maps each byte through its table. U and V share one table, so the chroma order doesn't matter
// here. A weight that is zero, negative or not a number fails the comparison, and its plane is
// left alone.
void CRiduZODadizeEntity::AdjustColorWithCurve(unsigned char* luma, unsigned char* chroma, int width,
                                               int height) const {
    if (width < 1 || height < 1) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (luma && grayAdjustWeight_ > 1e-6f) {
        for (size_t i = 0; i < n; ++i) luma[i] = lumaCurve_[luma[i]];
    }
    if (chroma && uvAdjustWeight_ > 1e-6f) {
        for (size_t i = 0; i < n / 2; ++i) chroma[i] = chromaCurve_[chroma[i]];
    }
}

void CRiduZODadizeEntity::RebuildCurves() {
    BuildCurve(lumaCurve_, kLumaBaseCurve, grayAdjustWeight_);
    BuildCurve(chromaCurve_, kChromaBaseCurve, uvAdjustWeight_);
}

// Reads levels and weights from the text. A null or empty text restores the default levels, leaves
// weights and curves alone and returns 0; any other text returns 1, even if nothing in it matched.
int CRiduZODadizeEntity::SetFaceBeautyParamConfig(const unsigned char* text, int length) {
    if (text == nullptr || length < 1) {
        skinModelLevel_ = kDefaultSkinModelLevel;
        faceBeautyLevel_ = kDefaultFaceBeautyLevel;
        if (beauty_) beauty_->FacBuffingSetThreshold(skinModelLevel_, faceBeautyLevel_);
        return 0;
    }
    // The caller's text need not end in a terminator: the scan reads a terminated copy.
    const std::string copy(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    // Starting from the current values lets a text that stops matching early keep the remaining
    // settings.
    int skin = skinModelLevel_, face = faceBeautyLevel_;
    float gray = grayAdjustWeight_, uv = uvAdjustWeight_;
    {
        // The weights are written with a point, whatever locale the application set.
        const platform::base::ClassicLocaleScope classicNumbers;
        std::sscanf(copy.c_str(), kBeautyConfigFormat, &skin, &face, &gray, &uv);
    }
    skinModelLevel_ = skin;
    faceBeautyLevel_ = face;
    grayAdjustWeight_ = gray;
    uvAdjustWeight_ = uv;
    if (beauty_) beauty_->FacBuffingSetThreshold(skinModelLevel_, faceBeautyLevel_);
    // The tables hold the weights already blended in, so new weights have no effect on the mapping
    // until they are rebuilt.
    RebuildCurves();
    return 1;
}

// The mask both selects the beauty functions and switches the stage: 0 turns it off.
void CRiduZODadizeEntity::SetFaceBeautify(uint32_t mask, const FaceBeautifyParam& param) {
    beautifyOn = mask != 0;
    if (beauty_) beauty_->SetParam(static_cast<int>(mask), &param);
}

void CRiduZODadizeEntity::SetGlassModel(const unsigned char* data, int length, bool enable) {
    if (!enable) {
        if (renderer_) renderer_->ClearGlassData();
        return;
    }
    if (data == nullptr || length < 1) {
        glassesOn = false;
        return;
    }
    glassesOn = true;
    if (!glasses_) return;
    // The fitting algorithm acts as the gate; if it refuses the model, the renderer's glasses are
    // cleared too, so no earlier model stays on show.
    if (glasses_->ResetGlassModel(data, length) == 1) {
        // The renderer parses its own copy; it only ever sees a model the check accepted.
        if (renderer_) renderer_->RefreshModelData(const_cast<unsigned char*>(data), length);
    } else if (renderer_) {
        renderer_->ClearGlassData();
    }
}

int CRiduZODadizeEntity::SetCosmeticTemplates(const CosmeticTemplateData* templates, int count) {
    // Switched off first, so that makeup runs only after the engine has accepted the new templates
    // with 1. An empty list is passed on as null and leaves it off.
    makeupOn = false;
    if (!makeup_) return 0;
    if (templates == nullptr || count < 1) return makeup_->SetCosmeticParam(nullptr, 0, chromaOrder_);
    const int result = makeup_->SetCosmeticParam(templates, count, chromaOrder_);
    makeupOn = result == 1;
    return result;
}

// Null or empty weights turn makeup off. Later weights do not turn it on again;
// SetCosmeticTemplates does that.
void CRiduZODadizeEntity::SetCosmeticWeights(const float* weights, int count) {
    if (weights == nullptr || count < 1) {
        makeupOn = false;
        return;
    }
    if (makeup_) makeup_->SetCosmeticWeight(weights, count);
}

// Stored as well as forwarded, so that a later Initialize can give the size to a new beauty part.
void CRiduZODadizeEntity::SetValidImageSize(int width, int height) {
    validSizeSet_ = true;
    validWidth_ = width;
    validHeight_ = height;
    if (beauty_) beauty_->SetValidImageSize(true, width, height);
}

// The buffer needs room for faceCount_ entries, at most three. With a null buffer the call only
// reports the count.
int CRiduZODadizeEntity::GetLocationPtResult(Zelko_FL51PT_FACE_RESULT* out, int& count) const {
    count = faceCount_;
    if (out) std::memcpy(out, faces_, sizeof(Zelko_FL51PT_FACE_RESULT) * static_cast<size_t>(faceCount_));
    return 1;
}

// Estimates distance from the triangle between the means of two groups of eight landmarks and
// landmark 44. Its area shrinks with the square of the distance, so the distance goes with one
// over the root of the area.
void CRiduZODadizeEntity::GetFaceDistanceResult(FaceDisRet* out, int& count) const {
    count = faceCount_;
    if (!distanceTest || out == nullptr) return;
    // Normalises to 640 x 480, which is 307200 pixels. At 1280 x 960 the factor is 2; the same
    // face covers four times the area there, its root doubles, and the result stays the same.
    const double s = std::sqrt(static_cast<double>(width_) * height_ / 307200.0);
    for (int i = 0; i < faceCount_; ++i) {
        const Zelko_FL51PT_FACE_RESULT& f = faces_[i];
        double e1x = 0, e1y = 0, e2x = 0, e2y = 0;
        for (int k = 6; k <= 13; ++k) e1x += f.landmarks[k].x, e1y += f.landmarks[k].y;
        for (int k = 14; k <= 21; ++k) e2x += f.landmarks[k].x, e2y += f.landmarks[k].y;
        e1x *= 0.125, e1y *= 0.125, e2x *= 0.125, e2y *= 0.125;
        const double nx = f.landmarks[44].x, ny = f.landmarks[44].y;
        // Half the cross product of the corners. With (100, 100), (200, 100) and (150, 200) the
        // sum is 10000 and the area 5000, so at 640 x 480 the distance is referenceDistance /
        // 70.7. The absolute value makes the corner order irrelevant.
        const double a = std::fabs(e1x * e2y + e2x * ny + nx * e1y - e1x * ny - e2x * e1y - nx * e2y) * 0.5;
        // A triangle of no area has no distance: 0 rather than infinity.
        const double d = a > 0.0 && std::isfinite(a) ? referenceDistance / std::sqrt(a) * s : 0.0;
        out[i] = {f.faceId, static_cast<float>(d)};
    }
}
