/*
 * Finds faces through the base class tracker, adds eye, mouth and eyebrow contours to them and
 * hands back up to three records. In video, CFaceOrganTrackingInter keeps three organ slots bound
 * to face ids from frame to frame; for single images it starts slot 0 afresh for each face.
 * Results are built in results_ and organ_ inside the object and then copied out. Video results
 * are also merged where two faces cover each other, while image results are not. Initialize has to
 * succeed before either call, and the model bytes must stay valid.
 */
#include "face/FaceLocation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "face/FaceReferenceShape.h"
#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

namespace {

// NaN and values that would not fit an int give 0, because casting them would be undefined.
int RoundToInt(float v) {
    if (!(v > -2147483000.0f && v < 2147483000.0f)) return 0;
    return static_cast<int>(v + 0.5f);
}

}  // namespace

// ---- organ interface ----

CFaceOrganTrackingInter::CFaceOrganTrackingInter() : hog_(new CZelko_FL51PT_HogFeatureCls(192, 192, 64, 2, 4)) {}

// The three slots share hog_ without owning it, so they let go of it before it is deleted here.
CFaceOrganTrackingInter::~CFaceOrganTrackingInter() {
    Uninitialize();
    delete hog_;
}

// Each slot decodes its own copy of the organ model. The one HOG object can be shared because a
// slot gives it a new source image at the start of every frame it processes.
bool CFaceOrganTrackingInter::Initialize(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                                         int64_t copySize) {
    bool ok = true;
    for (auto& s : slots_) {
        ok = s.InitModel(model, offsets, copySize, hog_, 64);
        if (!ok) break;
    }
    return ok;
}

bool CFaceOrganTrackingInter::Uninitialize() {
    for (auto& s : slots_) s.ReleaseModel();
    return true;
}

void CFaceOrganTrackingInter::Write(const CFaceOrganTrackingCls& s, FACE_ORGAN_TRACKING_OUTPUT_RESULT& out) {
    out.faceId = s.faceId;
    std::memcpy(out.contour, s.contour, sizeof out.contour);
    out.irisRadius = s.irisRadius;
    std::memcpy(out.iris, s.iris, sizeof out.iris);
}

// Frees slots whose face is gone, tracks the matched ones, then starts unmatched faces in free
// slots. With slots holding ids 7 and 8 and faces 8 and 9, slot 0 is freed, slot 1 tracks 8 and
// face 9 starts in slot 0, so the records come out as 9, 8. `out` needs room for three.
int CFaceOrganTrackingInter::TrackOrganContourPoint(const unsigned char* image, int width, int height, int faceCount,
                                                    const Zelko_FL51PT_FACE_RESULT* faces,
                                                    FACE_ORGAN_TRACKING_OUTPUT_RESULT* out) {
    faceCount = faces ? std::clamp(faceCount, 0, 3) : 0;
    bool matched[3] = {};
    for (auto& s : slots_) {
        if (!s.active) continue;
        int found = -1;
        for (int f = 0; f < faceCount && found < 0; ++f)
            if (faces[f].faceId == s.faceId) found = f;
        if (found < 0) {
            s.active = false;
            continue;
        }
        matched[found] = true;
        s.TrackOrganPoint(faces[found].landmarks, image, width, height);
    }
    for (int f = 0; f < faceCount; ++f) {
        if (matched[f]) continue;
        for (auto& s : slots_) {
            if (!s.active) {
                s.CreateNewTrackOrgan(faces[f].landmarks, faces[f].faceId, image, width, height);
                break;
            }
        }
    }
    int n = 0;
    for (const auto& s : slots_) {
        if (s.active && out) Write(s, out[n++]);
    }
    return n;
}

void CFaceOrganTrackingInter::LocateOrganContourPoint(const unsigned char* image, int width, int height,
                                                      const Zelko_FL51PT_FACE_RESULT& face,
                                                      FACE_ORGAN_TRACKING_OUTPUT_RESULT* out) {
    // Takes over slot 0 whatever face it was following, so a video track held there ends.
    slots_[0].CreateNewTrackOrgan(face.landmarks, face.faceId, image, width, height);
    if (out) Write(slots_[0], *out);
}

// ---- face location ----

CFaceLocation::CFaceLocation() = default;

CFaceLocation::~CFaceLocation() { Uninitialize(); }

int CFaceLocation::Initialize(int width, int height, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                              const unsigned char* model, int size, int rotation) {
    if (model == nullptr || size < 20) return 3;
    modelTag_ = zelko_face_library::le::U32(model);
    if (!FL51PT_LoadAllModel(width, height, offsets, model, size, rotation)) return 3;
    // The copy leaves out the model's first 4 bytes, hence size - 4.
    if (!organs_.Initialize(model, offsets, static_cast<int64_t>(size) - 4)) return 3;
    FL51PT_ResetTrackingState();
    initialised_ = true;
    return 1;
}

int CFaceLocation::Uninitialize() {
    organs_.Uninitialize();
    FL51PT_ReleasePoseTrackingModel();
    FL51PT_ReleaseAllMemory();
    return 1;
}

void CFaceLocation::CopyOrgan(const FACE_ORGAN_TRACKING_OUTPUT_RESULT& o, Zelko_FL51PT_FACE_RESULT& r) {
    std::memcpy(r.organContour, o.contour, sizeof r.organContour);
    std::memcpy(r.irisCentre, o.iris, sizeof r.irisCentre);
    r.irisRadius = o.irisRadius;
}

void CFaceLocation::ClearOrgan(Zelko_FL51PT_FACE_RESULT& r) {
    std::memset(r.organContour, 0, sizeof r.organContour);
    std::memset(r.irisCentre, 0, sizeof r.irisCentre);
    r.irisRadius = 0.0f;
}

int CFaceLocation::GetFaceLocationResultsByVideo(const unsigned char* image, int width, int height, int interval,
                                                 Zelko_FL51PT_FACE_RESULT* out, int* count, bool withOrgan, int maxFaces) {
    const int n = FL51PT_TrackVideoFaceKeyPoint(image, width, height, interval, results_, true, maxFaces);
    if (count) *count = n;
    // With no face, the organ slots are not touched and keep their state for the next frame.
    if (n < 1 || out == nullptr) return 0;
    const int faces = std::min(n, 3);
    if (withOrgan) {
        const int written = organs_.TrackOrganContourPoint(image, width, height, n, results_, organ_);
        // Organ records come in organ-slot order, faces in tracker-slot order: pair them by id
        // (by position, faces that came and went would get each other's contours).
        for (int k = 0; k < faces; ++k) {
            // Cleared first, so a face without an organ record reports zeros and not an older
            // contour.
            ClearOrgan(results_[k]);
            for (int o = 0; o < written; ++o) {
                if (organ_[o].faceId == results_[k].faceId) {
                    CopyOrgan(organ_[o], results_[k]);
                    break;
                }
            }
        }
    } else {
        for (int k = 0; k < faces; ++k) ClearOrgan(results_[k]);
    }
    // Copies all three records whatever the count, so the caller's array must hold three.
    std::memcpy(out, results_, sizeof results_);
    // Merging works on the caller's copy, after organ tracking, so results_ keeps every face
    // found.
    const int merged = FaceLocation_CombineResults(out, n);
    if (count) *count = merged;
    return 1;
}

int CFaceLocation::GetFaceLocationResultsByImage(const unsigned char* image, int width, int height,
                                                 Zelko_FL51PT_FACE_RESULT* out, int* count, bool withOrgan) {
    const int n = FL51PT_GetImageFaceKeyPoint(image, width, height, results_, true);
    if (count) *count = n;
    if (n <= 0 || out == nullptr) return 0;
    for (int k = 0; k < std::min(n, 3); ++k) {
        if (withOrgan) {
            organs_.LocateOrganContourPoint(image, width, height, results_[k], &organ_[k]);
            CopyOrgan(organ_[k], results_[k]);
        } else {
            ClearOrgan(results_[k]);
        }
    }
    std::memcpy(out, results_, sizeof results_);
    return 1;
}

// Two 10 x 10 squares offset by 5 share 50, half of 100, and count as covering; offset by 6 they
// share 40 and do not. Rectangles that only touch never do. The 64-bit arithmetic keeps large
// products from overflowing.
bool FaceLocation_IsCoverObject(const Zelko_FL51PT_MyRect& a, const Zelko_FL51PT_MyRect& b) {
    const int64_t r = std::min(a.right, b.right), l = std::max(a.left, b.left);
    const int64_t bo = std::min(a.bottom, b.bottom), t = std::max(a.top, b.top);
    if (r <= l || bo <= t) return false;
    const int64_t areaA = (static_cast<int64_t>(a.bottom) - a.top) * (static_cast<int64_t>(a.right) - a.left);
    const int64_t areaB = (static_cast<int64_t>(b.bottom) - b.top) * (static_cast<int64_t>(b.right) - b.left);
    return (r - l) * (bo - t) >= (std::min(areaA, areaB) >> 1);
}

// Reads 51 points for the fit whatever n is; n only limits which points enter the box.
Zelko_FL51PT_MyRect GenFaceLocationRect(const Zelko_FL51PT_KEY_POINT_2D* points, int n) {
    constexpr int kN = 51;
    float X[kN], Y[kN], x[kN], y[kN];
    for (int i = 0; i < kN; ++i) {
        X[i] = points[i].x, Y[i] = points[i].y;
        x[i] = zelko_face_library::kReferenceShape64[i].x, y[i] = zelko_face_library::kReferenceShape64[i].y;
    }
    float a, b, tx, ty;
    // Fits the reference frame onto the face, so the anchors below follow its shift, scale and
    // tilt.
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, kN, a, b, tx, ty);
    const Zelko_FL51PT_KEY_POINT_2D anchors[5] = {
        {16.980631f, -21.695120f}, {47.019371f, -21.695120f}, {32.0f, 78.071579f}, {-11.431572f, 15.909996f}, {75.431572f, 15.909996f}};
    float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
    auto take = [&](float px, float py) {
        if (!std::isfinite(px) || !std::isfinite(py)) return;
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
    };
    for (const auto& p : anchors) take(a * p.x - b * p.y + tx, b * p.x + a * p.y + ty);
    for (int i = 0; i < std::min(n, kN); ++i) take(points[i].x, points[i].y);
    // No finite point was taken. The empty rectangle cannot cover another, so such a face is never
    // merged.
    if (left > right) return {0, 0, 0, 0};
    return {RoundToInt(left), RoundToInt(top), RoundToInt(right), RoundToInt(bottom)};
}

int FaceLocation_CombineResults(Zelko_FL51PT_FACE_RESULT* records, int n) {
    if (records == nullptr || n < 1) return 0;
    if (n == 1) return 1;
    n = std::min(n, 3);
    bool dropped[3] = {};
    Zelko_FL51PT_MyRect rect[3];
    for (int i = 0; i < n; ++i) rect[i] = GenFaceLocationRect(records[i].landmarks, 51);
    auto area = [](const Zelko_FL51PT_MyRect& r) {
        return static_cast<int64_t>(r.bottom - r.top) * (r.right - r.left);
    };
    bool any = true;
    // Passes repeat until one drops nothing. Each earlier pass drops at least one face, so the
    // loop ends.
    while (any) {
        any = false;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n && !dropped[i]; ++j) {
                if (j == i || dropped[j] || !FaceLocation_IsCoverObject(rect[i], rect[j])) continue;
                if (area(rect[i]) > area(rect[j])) dropped[j] = true;
                else dropped[i] = true;
                any = true;
            }
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (!dropped[i]) {
            // Kept records move down in their old order; those past the returned count keep their
            // previous contents.
            if (kept != i) records[kept] = records[i];
            ++kept;
        }
    }
    return kept;
}
