// Boosted-cascade face detector over 8-bit local binary codes.
//
// Finds upright frontal faces in an 8-bit gray image of a size fixed at set-up (face location
// uses a 320-pixel thumbnail): 18 stages of weak classifiers, each scoring the 8-bit code built
// from nine samples of a 3 x 16 x 16 window (the image and its two gradient planes), scanned at
// up to 24 scales. Stages 0 to 8 read precomputed code planes through precomputed offsets so
// that most positions are rejected cheaply; later stages copy the window; the last stages may
// run a fine search around each surviving position. Candidates are merged and sorted by score.
//
// Model block (read in place, not copied; it must outlive the detector's use of it): 18 stage
// records back to back, each i32 weak count N, i32 threshold T, then N records of 274 bytes
// (nine u16 sample indexes into the 768-sample window, centre first, then 256 i8 scores indexed
// by the code).
//
// Ownership and threading: the detector owns every work buffer, allocated once by
// FD16_FaceDetectModel_Init and freed by FD16_FaceDetectModel_ReleaseAll (or the destructor). A
// scan allocates only the bilinear resizer's tables. One detector serves one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

/// The seven detection parameters, in this order.
struct Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS {
    int32_t firstScale;      ///< first scale index, 0..24
    int32_t endScale;        ///< end scale index (exclusive), 0..24
    int32_t minMergedCount;  ///< rectangles merged from fewer candidates are dropped
    int32_t minScore;        ///< rectangles scoring less are dropped
    int32_t fineStage;       ///< stage from which the fine search runs, 0..18 (18: none)
    int32_t stepX;           ///< horizontal scan step, >= 1
    int32_t stepY;           ///< vertical scan step, >= 1
};

/// One candidate: corners in image pixels (x1, y1 exclusive), score, merged count.
struct Zelko_FL51PT_FD16_face_detection_data_struct {
    int32_t x0, y0, x1, y1;
    int32_t score;
    int32_t count;
};

/// In-memory stage record: weak count, threshold, and the stage's first weak-classifier record
/// inside the model bytes.
struct Zelko_FL51PT_FD16_fast_face_level_detect_model_one_block_small_size {
    int32_t weakCount;
    int32_t threshold;
    const unsigned char* weak;
};

class CZelko_FL51PT_FD16_FaceDetectionClass {
public:
    static constexpr int kStageCount = 18;
    static constexpr int kFastStages = 9;        ///< stages 0..8 read the code planes
    static constexpr int kScaleCount = 24;
    static constexpr int kWindowSamples = 768;   ///< 3 planes x 16 x 16
    static constexpr int kWeakRecordSize = 274;  ///< 9 x u16 + 256 x i8
    static constexpr int kMaxRects = 4096;

    /// Parameters at their construction defaults {0, 24, 2, 0, 15, 2, 2}; no buffers.
    CZelko_FL51PT_FD16_FaceDetectionClass();
    ~CZelko_FL51PT_FD16_FaceDetectionClass();
    CZelko_FL51PT_FD16_FaceDetectionClass(const CZelko_FL51PT_FD16_FaceDetectionClass&) = delete;
    CZelko_FL51PT_FD16_FaceDetectionClass& operator=(const CZelko_FL51PT_FD16_FaceDetectionClass&) = delete;

    /// Releases earlier buffers, reads the 18 stage records of `model` (`modelLength` bytes),
    /// builds the scale and offset tables for images of exactly maxWidth x maxHeight and
    /// allocates the work buffers. False (nothing kept) for a null model, sizes below 1 or above
    /// 4096, a negative weak count, stages that run past `modelLength`, or a sample index of 768
    /// or more.
    bool FD16_FaceDetectModel_Init(const unsigned char* model, int maxWidth, int maxHeight, int64_t modelLength);

    /// Copies the seven values. Refused (false, nothing changed) for a null pointer, scale
    /// indexes outside 0..24, a fine-search stage outside 0..18 or a step below 1.
    bool FD16_SetFaceDetectParam(const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS* param);
    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS& param() const { return param_; }

    /// Scans `gray` (maxWidth x maxHeight bytes, stride maxWidth), merges and sorts the
    /// candidates; returns how many were written to `out`, which must hold kMaxRects records.
    /// 0 when not set up or either pointer is null.
    int FD16_DetectFacePosition(const unsigned char* gray, Zelko_FL51PT_FD16_face_detection_data_struct* out);

    /// Frees everything; the detector may be set up again.
    void FD16_FaceDetectModel_ReleaseAll();

    /// One entry of the scale table.
    struct ScaleEntry {
        int32_t octaveFactor;  ///< 2^o
        int32_t octave;        ///< o
        float inner;           ///< 1.25992^k
        float total;           ///< 2^o x inner
    };
    const ScaleEntry& scale(int s) const { return scales_[s]; }

    // Steps of the scan, exposed for tests.
    /// The scan alone: raw candidates (count 1, unmerged, in scan order) into `out`; returns how
    /// many (at most kMaxRects). Requires a set-up detector.
    int FD16_DetectFaceRect(const unsigned char* gray, Zelko_FL51PT_FD16_face_detection_data_struct* out);
    /// f(v): 255 when bit 7 of v is set, else (2 v) mod 256.
    static unsigned char GradientLevel(int v);
    /// 8.8 fixed-point bilinear resize of a gray image.
    static void FD16_AlgFace_BilinearResize_8u_1D_1R(const unsigned char* src, int srcW, int srcH, unsigned char* dst,
                                                     int dstW, int dstH);
    /// Merges overlapping candidates in place and keeps those passing the minimum score and
    /// count; returns the new count.
    static int FD16_CombineDetectedFaces(Zelko_FL51PT_FD16_face_detection_data_struct* rects, int n, int minScore,
                                         int minCount);
    static bool FD16_AlgFace_IsCoverObject(const Zelko_FL51PT_FD16_face_detection_data_struct& a,
                                           const Zelko_FL51PT_FD16_face_detection_data_struct& b);

private:
    /// One weak classifier of the model, decoded: its nine sample indexes (centre first) and its
    /// 256 scores (read in place from the 274-byte record).
    struct Zelko_FL51PT_FD16_fastadaboost_feature_train_detect_param_one_block_small_size {
        uint16_t sample[9];
        const signed char* scores;
    };

    void FD16_GetBlockSumHaarData_All(int w, int h);
    void FD16_GetLABData_All(int w, int h);
    // Window path from stage `first` up to (not including) `end`; adds to `score`; false on the
    // first failing stage.
    bool RunWindowStages(int first, int end, int& score) const;
    void CopyWindow(int x, int y, int w, int h);

    Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS param_;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    bool ready_ = false;
    Zelko_FL51PT_FD16_fast_face_level_detect_model_one_block_small_size stages_[kStageCount]{};
    std::vector<Zelko_FL51PT_FD16_fastadaboost_feature_train_detect_param_one_block_small_size> weaks_;                // every stage's weak classifiers, decoded once
    std::vector<int> stageFirstWeak_;        // index into weaks_ of each stage's first
    ScaleEntry scales_[kScaleCount]{};
    std::vector<int32_t> offsets_;           // per scale: 768 window offsets
    std::vector<int32_t> centreOffsets_;     // per scale: centre offset of each fast-stage weak
    int fastWeakCount_ = 0;
    std::vector<unsigned char> octave_, scaled_, features_, codes_;
    unsigned char window_[kWindowSamples]{};
};
