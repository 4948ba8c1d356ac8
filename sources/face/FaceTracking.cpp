/*
 * Finds faces in gray images and follows their 51 landmarks, with a fixed set of slots that hold
 * one face apiece. In a video call the active slots are tracked first, the detector runs only on
 * some calls and only while a slot is free, a detected rectangle that no slot covers starts a new
 * one, and the active slots are then packed into result records. The rotation-aware tracker
 * detects on a reduced, turned copy of the frame and maps the rectangles back, while landmarks are
 * located on the full frame. A model has to be loaded first, and the detector, slots and pose fit
 * work from that one model.
 */
#include "face/FaceTracking.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "face/LittleEndian.h"

namespace {

// Face ids: process-wide, never reset.
std::atomic<int32_t> gUnrotatedIds{0};
// Each entry path draws from its own counter, so a video face and a still face can carry the same
// number and ids compare only within one path. fetch_add returns the value before the increment,
// so the first id is 0, and being atomic it lets trackers on different threads draw without
// duplicates.
std::atomic<int32_t> gVideoIds{0};
std::atomic<int32_t> gStillIds{0};

// The three sets differ only in the fifth value (12 or 15) and the last two (2, 2 or 1, 1). This
// one is set by the unrotated load and by the load from ready offsets; RefreshDetectionParam can
// switch the rotation-aware tracker to one of the other two later.
constexpr Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS kLoadParams{2, 24, 2, 128, 12, 2, 2};
constexpr Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS kVideoParams{2, 24, 2, 128, 15, 2, 2};
constexpr Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS kStillParams{2, 24, 2, 128, 15, 1, 1};

// Block offsets of a whole model file counted from the buffer start (block 0 data at 20).
bool OffsetsFromFile(const unsigned char* model, int size, CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets) {
    // Filled locally and handed over only after the whole walk succeeds, so a rejected file leaves
    // the caller's offsets as they were.
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR fileOffsets{};
    if (model == nullptr || size < 16) return false;
    // The first word must equal the buffer's exact size and the word at byte 12 must be 17, the
    // number of blocks walked below.
    if (static_cast<int64_t>(zelko_face_library::le::U32(model)) != size || zelko_face_library::le::U32(model + 12) != 17) return false;
    // The walk of CheckFaceModel without its version rule.
    int64_t pos = 16;
    // Each block is a 4-byte length followed by its data, and the offset stored is that of the
    // data. With a first block of 100 bytes, block 0 starts at 20, the next length is read at 120
    // and block 1 starts at 124.
    for (int k = 0; k < 17; ++k) {
        if (pos + 4 > size) return false;
        const int64_t length = zelko_face_library::le::I32(model + pos);
        pos += 4;
        // pos is at most size here, so the subtraction cannot go negative, and comparing against
        // the bytes left avoids adding an unchecked length to pos. An empty block is accepted.
        if (length < 0 || length > size - pos) return false;
        fileOffsets.offset[k] = static_cast<int32_t>(pos);
        pos += length;
    }
    offsets = fileOffsets;
    return true;
}

int64_t BlockLength(const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int k, int64_t size) {
    return zelko_face_library::FaceModelBlockLength(offsets, k, size);
}

}  // namespace

// ---- slot ----

C3D_Zelko_FL51PT_ASMRegressionTrackingCls::C3D_Zelko_FL51PT_ASMRegressionTrackingCls() = default;

bool C3D_Zelko_FL51PT_ASMRegressionTrackingCls::InitModel(const unsigned char* model,
                                                          const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                                                          int64_t copySize, CZelko_FL51PT_HogFeatureCls* hog,
                                                          int descriptorLength) {
    // Cleared before any check, so a slot whose load fails cannot go on being tracked with an
    // earlier face.
    active = false;
    if (model == nullptr) return false;
    const int64_t l6 = BlockLength(offsets, 6, copySize), l12 = BlockLength(offsets, 12, copySize);
    const int64_t l0 = BlockLength(offsets, 0, copySize);
    // A negative length marks a block that cannot be used; all three are tested before any pointer
    // is formed from their offsets.
    if (l6 < 0 || l12 < 0 || l0 < 0) return false;
    return CZelko_FL51PT_PoseSDMTrackingCls::InitModel(model + offsets.offset[6], l6, model + offsets.offset[12], l12,
                                                       model + offsets.offset[0], l0, hog, descriptorLength);
}

void C3D_Zelko_FL51PT_ASMRegressionTrackingCls::GetFaceCenterPoint(Zelko_FL51PT_KEY_POINT_2D& c) const {
    float sx = 0, sy = 0;
    for (const auto& p : landmarks) sx += p.x, sy += p.y;
    c = {sx / 51.0f, sy / 51.0f};
}

// Moves the slot's face into this frame: regression proposes points, then the template step scores
// them against 0.5. The slot's landmarks are overwritten only after both calls, and also when the
// score fails, so a lost face keeps its last proposal but is inactive and its slot can be reused
// in the same video call.
bool C3D_Zelko_FL51PT_ASMRegressionTrackingCls::TrackFaceKeyPoint(const unsigned char* gray, int width, int height) {
    Zelko_FL51PT_KEY_POINT_2D points[51]{};
    GetRegressionTrackLocateResult(gray, width, height, points);
    const float score = TrackingMatrixPreCompute(gray, width, height, points, false);
    active = score > 0.5f;
    std::memcpy(landmarks, points, sizeof landmarks);
    GetFaceCenterPoint(centre);
    // Saturates at 63, so a long track cannot overflow; a new face starts again at 0.
    trackAge = std::min(trackAge + 1, 63);
    return active;
}

// Locating has to come first, because the templates are taken at the landmarks it writes. The
// template score is ignored here: a new face stays active until its first tracked frame is judged.
void C3D_Zelko_FL51PT_ASMRegressionTrackingCls::CreateNewTrackingFace(Zelko_FL51PT_MyRect rect, const unsigned char* gray,
                                                                      int width, int height, int id, int mode) {
    CreateNewLoacationFace(rect, gray, width, height, id, mode);
    TrackingMatrixPreCompute(gray, width, height, landmarks, true);
}

// Locates a face from its rectangle alone and resets the slot's per-face state. No templates are
// stored, which is enough for a still image; a face to be followed goes through
// CreateNewTrackingFace.
void C3D_Zelko_FL51PT_ASMRegressionTrackingCls::CreateNewLoacationFace(Zelko_FL51PT_MyRect rect, const unsigned char* gray,
                                                                       int width, int height, int id, int mode) {
    faceId = id;
    trackAge = 0;
    SDMLocateKeyPointFromFaceRectExt(gray, width, height, rect, landmarks, mode);
    modelIndex = 0;
    active = true;
    GetFaceCenterPoint(centre);
}

// Tests the mean of the landmarks against the rectangle, edges included, rather than measuring
// overlap. With a centre of (100, 80), a rectangle from (60, 40) to (100, 120) matches, and one
// ending at x = 99 does not.
bool C3D_Zelko_FL51PT_ASMRegressionTrackingCls::MatchOneFace(Zelko_FL51PT_MyRect rect) const {
    return static_cast<float>(rect.left) <= centre.x && centre.x <= static_cast<float>(rect.right) &&
           static_cast<float>(rect.top) <= centre.y && centre.y <= static_cast<float>(rect.bottom);
}

// ---- unrotated tracker ----

CZelko_FL51PT_FaceLocationTrackingCls::CZelko_FL51PT_FaceLocationTrackingCls()
    : hog_(new CZelko_FL51PT_HogFeatureCls(108, 108, 32, 2, 2)) {}

CZelko_FL51PT_FaceLocationTrackingCls::~CZelko_FL51PT_FaceLocationTrackingCls() {
    // Runs before the delete because the slots were given hog_ and do not own it.
    FL51PT_ReleaseAllMemory();
    delete hog_;
}

bool CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_LoadAllModel(const unsigned char* model, int size, int maxWidth,
                                                               int maxHeight) {
    // The old model goes first, so a load that fails leaves no earlier model in use.
    FL51PT_ReleaseAllMemory();
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
    if (!OffsetsFromFile(model, size, offsets)) return false;
    // The block pointers handed out below point into this copy, so the caller may free its buffer
    // after the call.
    modelCopy_.assign(model, model + size);
    const unsigned char* m = modelCopy_.data();
    detector_.FD16_SetFaceDetectParam(&kLoadParams);
    if (!detector_.FD16_FaceDetectModel_Init(m + offsets.offset[11], maxWidth, maxHeight, BlockLength(offsets, 11, size))) {
        return false;
    }
    // Remembered because FL51PT_TrackVideoFaceKeyPoint searches only frames of exactly this size.
    maxWidth_ = maxWidth;
    maxHeight_ = maxHeight;
    const bool ok = InitSlots(m, offsets, size);
    // Initialised even when the slots failed; the load counts as successful only if both did.
    const bool pose = poseFit_.InitModel(m + offsets.offset[5], BlockLength(offsets, 5, size));
    return ok && pose;
}

bool CZelko_FL51PT_FaceLocationTrackingCls::InitSlots(const unsigned char* model,
                                                      const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int64_t size) {
    for (auto& s : slots_) {
        // The descriptor length of 32 has to agree with the extractor built in the constructor,
        // which all slots share.
        if (!s.InitModel(model, offsets, size, hog_, 32)) return false;  // stops at the first failure
    }
    return true;
}

void CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_ReleaseAllMemory() {
    detector_.FD16_FaceDetectModel_ReleaseAll();
    for (auto& s : slots_) {
        s.ReleaseModel();
        s.active = false;
    }
    poseFit_.ReleaseModel();
    // Dropped last, after everything that was set up from pointers into it has been released.
    modelCopy_ = {};
}

void CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_ResetTrackingState() {
    // Zero makes the next video call a detection turn, so faces are searched for at once after a
    // reset.
    frameCounter_ = 0;
    for (auto& s : slots_) s.SetNewTrackState();
}

// Copies one slot into a result record. Records are packed, so a face can move to another index
// when an earlier slot is lost; faceId is what ties it across frames. For the same reason pose,
// coefficients and age are kept in the slot, not the record. Without pose, the pose fields of the
// record are left untouched.
void CZelko_FL51PT_FaceLocationTrackingCls::WriteRecord(C3D_Zelko_FL51PT_ASMRegressionTrackingCls& s,
                                                        Zelko_FL51PT_FACE_RESULT& r, int width, bool withPose,
                                                        bool tracking) {
    r.faceId = s.faceId;
    std::memcpy(r.landmarks, s.landmarks, sizeof r.landmarks);
    if (withPose) {
        poseFit_.GetPoseFromLabelPoint(s.landmarks, r.meanShape3D, r.projectedShape, r.meanShape3DCopy, r.pose, width,
                                       s.pose, s.shapeCoefficients, s.expressionCoefficients, s.trackAge, tracking);
        r.focalLength = poseFit_.focal();
    }
}

// Returns the number of records written, so out needs room for one per slot. Slots that lose their
// face in the first loop are already free when new rectangles are assigned below.
int CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_TrackVideoFaceKeyPoint(const unsigned char* gray, int width, int height,
                                                                         int period, Zelko_FL51PT_FACE_RESULT* out,
                                                                         bool withPose) {
    if (gray == nullptr || out == nullptr || width < 16 || height < 16) return 0;
    int stillActive = 0;
    for (auto& s : slots_) {
        if (s.active && s.TrackFaceKeyPoint(gray, width, height)) ++stillActive;
    }
    std::vector<Zelko_FL51PT_FD16_face_detection_data_struct> found;
    // The detector scans exactly its set-up size: other frames are tracked but not searched.
    if (stillActive < kSlots && frameCounter_ == 0 && width == maxWidth_ && height == maxHeight_) {
        found.resize(CZelko_FL51PT_FD16_FaceDetectionClass::kMaxRects);
        // Shrinks the list to the rectangles reported; the clamp keeps a negative count from
        // turning into a huge size.
        found.resize(static_cast<size_t>(std::max(0, detector_.FD16_DetectFacePosition(gray, found.data()))));
    }
    // Counts 0 to period - 1, so a period of 3 gives a detection turn on every third call, and 1
    // or less on every call. The turn is used up even if the search was skipped because all slots
    // were busy.
    frameCounter_ = frameCounter_ + 1 >= period ? 0 : frameCounter_ + 1;
    for (const auto& f : found) {
        const Zelko_FL51PT_MyRect rect{f.x0, f.y0, f.x1, f.y1};
        bool tracked = false;
        // Slots filled earlier in this loop take part, so a second rectangle around the same new
        // face does not start a duplicate.
        for (auto& s : slots_) tracked = tracked || (s.active && s.MatchOneFace(rect));
        if (tracked) continue;
        for (auto& s : slots_) {
            if (!s.active) {
                // The id is drawn only once a free slot is found; a rectangle with no free slot is
                // dropped without using one up.
                s.CreateNewTrackingFace(rect, gray, width, height, gUnrotatedIds.fetch_add(1), 0);
                break;
            }
        }
    }
    int n = 0;
    for (auto& s : slots_) {
        if (s.active) WriteRecord(s, out[n++], width, withPose, true);
    }
    return n;
}

void CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_GetFaceLocationPointFromOneFace(const unsigned char* gray, int width,
                                                                                   int height, Zelko_FL51PT_MyRect rect,
                                                                                   Zelko_FL51PT_KEY_POINT_2D* points) {
    // Borrows slot 0 for its loaded model and writes to the caller's points; no id is drawn and
    // the slot is not marked active here.
    slots_[0].SDMLocateKeyPointFromFaceRect(gray, width, height, rect, points);
}

// ---- rotation-aware tracker ----

bool Zelko_FaceLocationTrackingClsWithRotate::FL51PT_LoadAllModel(int width, int height,
                                                                  const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                                                                  const unsigned char* model, int size, int rotation) {
    if (model == nullptr || size < 20) return false;
    // Block lengths are measured against size less 4 bytes, so the offsets must refer to a copy
    // that much shorter than size. Unlike the other overload, no copy of the model is kept here.
    const int64_t copySize = static_cast<int64_t>(size) - 4;
    detector_.FD16_SetFaceDetectParam(&kLoadParams);
    // The detector is set up for a fixed square whatever the frame size; SetParameter chooses the
    // step that reduces the frame for it.
    const bool detectorOk = detector_.FD16_FaceDetectModel_Init(model + offsets.offset[11], kDetectSide, kDetectSide,
                                                                BlockLength(offsets, 11, copySize));
    SetParameter(width, height, rotation);
    detection_.assign(kDetectSide * kDetectSide, 0);
    const bool slotsOk = InitSlots(model, offsets, copySize);
    const bool poseOk = poseFit_.InitModel(model + offsets.offset[5], BlockLength(offsets, 5, copySize));
    return detectorOk && slotsOk && poseOk;
}

bool Zelko_FaceLocationTrackingClsWithRotate::FL51PT_LoadAllModel(const unsigned char* model, int size, int width,
                                                                  int height, int rotation) {
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
    if (!OffsetsFromFile(model, size, offsets)) return false;
    modelCopy_.assign(model, model + size);
    const unsigned char* m = modelCopy_.data();
    detector_.FD16_SetFaceDetectParam(&kVideoParams);
    if (!detector_.FD16_FaceDetectModel_Init(m + offsets.offset[11], kDetectSide, kDetectSide, BlockLength(offsets, 11, size))) {
        return false;
    }
    SetParameter(width, height, rotation);
    detection_.assign(kDetectSide * kDetectSide, 0);
    return InitSlots(m, offsets, size);
}

void Zelko_FaceLocationTrackingClsWithRotate::FL51PT_ReleaseAllMemory() {
    CZelko_FL51PT_FaceLocationTrackingCls::FL51PT_ReleaseAllMemory();
    // Detect returns no rectangles while this buffer is empty.
    detection_ = {};
}

// Sets the reduction and rotation used for detection. A real change resets tracking, since old
// landmarks belong to another frame layout; repeating the current values keeps the tracks, so
// calling it per frame is harmless. Sizes below 1 are ignored.
void Zelko_FaceLocationTrackingClsWithRotate::SetParameter(int width, int height, int rotation) {
    if (width < 1 || height < 1) return;
    // Compared with the frame size (not the detection size, which a frame twice as large shares
    // with a smaller one).
    if (rotation == rotation_ && width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    rotation_ = rotation;
    // The longer side divided by 320, rounded up. For 1280 x 720 the step is 1599 / 320 = 4 and
    // the detection image 320 x 180, or 180 x 320 at 90 and 270; at 1281 wide the step becomes 5
    // and the image 256 x 144.
    step_ = (std::max(width, height) + 319) / 320;
    if (rotation == 0 || rotation == 180) {
        detWidth_ = width / step_;
        detHeight_ = height / step_;
    } else if (rotation == 90 || rotation == 270) {
        detWidth_ = height / step_;
        detHeight_ = width / step_;
    }
    FL51PT_ResetTrackingState();
}

// Modes other than 0 and 1 keep the current parameters, and the result is still true.
bool Zelko_FaceLocationTrackingClsWithRotate::RefreshDetectionParam(int mode) {
    if (mode == 0) detector_.FD16_SetFaceDetectParam(&kVideoParams);
    else if (mode == 1) detector_.FD16_SetFaceDetectParam(&kStillParams);
    return true;
}

void Zelko_FaceLocationTrackingClsWithRotate::GetImageDataForFaceDetect(const unsigned char* image, int width, int,
                                                                        unsigned char* buffer, int detWidth, int detHeight,
                                                                        int rotation) {
    // One-shot clear of the whole square. The loop below writes only the detWidth x detHeight
    // corner, so the rest keeps its earlier content otherwise.
    if (clearRequest_) {
        std::memset(buffer, 0, kDetectSide * kDetectSide);
        clearRequest_ = false;
    }
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return;
    const int s = step_;
    // Samples outside the frame (a frame smaller than the stored size) are left as they are.
    const int64_t frameSize = static_cast<int64_t>(width_) * height_;
    for (int y = 0; y < std::min(detHeight, kDetectSide); ++y) {
        for (int x = 0; x < std::min(detWidth, kDetectSide); ++x) {
            int64_t col, row;
            // Maps a detection pixel back to the frame pixel it samples. With step 4 on a 1280 x
            // 720 frame, detection pixel (10, 20) reads column 80, row 40 at 90; column 1236, row
            // 636 at 180; and column 1199, row 40 at 270.
            switch (rotation) {
                case 90: col = static_cast<int64_t>(y) * s, row = static_cast<int64_t>(x) * s; break;
                case 180: col = static_cast<int64_t>(detWidth - 1 - x) * s, row = static_cast<int64_t>(detHeight - 1 - y) * s; break;
                case 270: col = width - 1 - static_cast<int64_t>(y) * s, row = static_cast<int64_t>(x) * s; break;
                default: col = static_cast<int64_t>(x) * s, row = static_cast<int64_t>(y) * s; break;
            }
            // The lower limit of the frame comes from the size stored by SetParameter, not from
            // this call's height, so the two have to agree. The 64-bit products keep the index
            // from overflowing.
            if (col < 0 || row < 0 || col >= width || row * width + col >= frameSize) continue;
            // Rows are kDetectSide apart, not detWidth, because the detector reads the full
            // square.
            buffer[y * kDetectSide + x] = image[row * width + col];
        }
    }
}

// Undoes the turn in detection pixels, then scales by the step. At 270 the near and far edges
// swap, so left still lies before right: with step 4 and Hd 320, (10, 20, 50, 60) becomes (259,
// 10, 299, 50) and then (1036, 40, 1196, 200). Any change to the sampling in
// GetImageDataForFaceDetect needs the matching change here.
Zelko_FL51PT_MyRect Zelko_FaceLocationTrackingClsWithRotate::GetOriRect(int rotation, int step, Zelko_FL51PT_MyRect r,
                                                                        int Wd, int Hd) {
    Zelko_FL51PT_MyRect o = r;
    switch (rotation) {
        case 90: o = {r.top, r.left, r.bottom, r.right}; break;
        case 180: o = {Wd - r.right, Hd - r.bottom, Wd - 1 - r.left, Hd - 1 - r.top}; break;
        case 270: o = {Hd - 1 - r.bottom, r.left, Hd - 1 - r.top, r.right}; break;
        default: break;
    }
    return {o.left * step, o.top * step, o.right * step, o.bottom * step};
}

int Zelko_FaceLocationTrackingClsWithRotate::Detect(const unsigned char* image, int width, int height,
                                                    std::vector<Zelko_FL51PT_MyRect>& rects) {
    rects.clear();
    if (detection_.empty()) return 0;
    GetImageDataForFaceDetect(image, width, height, detection_.data(), detWidth_, detHeight_, rotation_);
    // Sized to the maximum before the call because the detector writes straight into the array.
    found_.resize(CZelko_FL51PT_FD16_FaceDetectionClass::kMaxRects);
    const int n = detector_.FD16_DetectFacePosition(detection_.data(), found_.data());
    for (int i = 0; i < n; ++i) {
        const auto& f = found_[i];
        rects.push_back(GetOriRect(rotation_, step_, {f.x0, f.y0, f.x1, f.y1}, detWidth_, detHeight_));
    }
    return n;
}

int Zelko_FaceLocationTrackingClsWithRotate::FL51PT_TrackVideoFaceKeyPoint(const unsigned char* image, int width,
                                                                           int height, int interval,
                                                                           Zelko_FL51PT_FACE_RESULT* results,
                                                                           bool withPose, int maxFaces) {
    if (image == nullptr || results == nullptr || width < 16 || height < 16) return 0;
    // At most three faces: a maxFaces of 2 gives 2 and 7 gives 3. With zero or less the loops do
    // not run and no search is made.
    const int slots = maxFaces < 4 ? maxFaces : 3;
    int tracked = 0;
    for (int i = 0; i < slots; ++i) {
        if (slots_[i].active && slots_[i].TrackFaceKeyPoint(image, width, height)) ++tracked;
    }
    auto advance = [&] { frameCounter_ = frameCounter_ + 1 < interval ? frameCounter_ + 1 : 0; };
    std::vector<Zelko_FL51PT_MyRect> rects;
    if (frameCounter_ != 0) {
        // Every branch advances the counter, so a detection turn that comes up while all allowed
        // slots are tracked is spent without searching. A face lost just afterwards is replaced
        // only at the next turn.
        advance();
    } else if (tracked >= slots) {
        advance();
    } else {
        Detect(image, width, height, rects);
        advance();
    }
    if (maxFaces >= 1) {
        for (const auto& rect : rects) {
            bool known = false;
            // Only the slots allowed by maxFaces are compared, including those filled earlier in
            // this loop.
            for (int i = 0; i < slots && !known; ++i) known = slots_[i].active && slots_[i].MatchOneFace(rect);
            if (known) continue;
            for (int i = 0; i < slots; ++i) {
                if (!slots_[i].active) {
                    slots_[i].CreateNewTrackingFace(rect, image, width, height, gVideoIds.fetch_add(1), rotation_);
                    break;
                }
            }
        }
    }
    if (maxFaces < 1) return 0;
    int n = 0;
    for (int i = 0; i < slots; ++i) {
        if (slots_[i].active) WriteRecord(slots_[i], results[n++], width, withPose, true);
    }
    return n;
}

// Handles a single image: the first three rectangles, in the detector's order, are located from
// scratch. They overwrite slots 0 to 2 whether or not those are active, so a face that video calls
// were following there is lost.
int Zelko_FaceLocationTrackingClsWithRotate::FL51PT_GetImageFaceKeyPoint(const unsigned char* image, int width,
                                                                         int height, Zelko_FL51PT_FACE_RESULT* results,
                                                                         bool withPose) {
    if (image == nullptr || results == nullptr || width < 16 || height < 16) return 0;
    std::vector<Zelko_FL51PT_MyRect> rects;
    Detect(image, width, height, rects);
    const int count = std::min(static_cast<int>(rects.size()), 3);
    for (int k = 0; k < count; ++k) {
        slots_[k].CreateNewLoacationFace(rects[k], image, width, height, gStillIds.fetch_add(1), rotation_);
        // Passes tracking as false, as there is no previous frame for the pose fit to continue
        // from.
        WriteRecord(slots_[k], results[k], width, withPose, false);
    }
    return count;
}
