/*
 * Finds upright square faces in a grey image by sliding a 16x16 window over shrunken copies of it.
 * FD16_FaceDetectModel_Init parses the cascade and precomputes offsets for one fixed image size,
 * and scanning returns nothing until it has succeeded. For each scale, a scan resizes the image,
 * derives two gradient planes, turns all three planes into 8-bit comparison codes and rejects most
 * work with the first stages on a coarse grid; survivors go through the remaining stages, and
 * FD16_DetectFacePosition then merges and sorts the hits. The work buffers are members, so one
 * object can run only one scan at a time. The parsed model keeps pointers into the caller's model
 * bytes, which must outlive its use.
 */
#include "face/FaceDetector.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "face/LittleEndian.h"

using Rect = Zelko_FL51PT_FD16_face_detection_data_struct;

namespace {

// Images above this side are refused at set-up: the work buffers are sized from it.
constexpr int kMaxSide = 4096;
// 1.25992 as single precision (1.2599200010299683); the second step is that value times 1.25992
// in double precision, stored as float (1.5873984).
constexpr float kScaleStep = 1.25992f;

// Rounds down. Set-up and scanning must both take their sides from here, because the stored
// offsets contain the scaled width and height; a different rounding on either side would make them
// address the wrong pixels.
int ScaledSide(int side, float total) { return static_cast<int>(static_cast<float>(side) / total); }

}  // namespace

// Fills the scale table with three steps per octave, so entry 4 is octave 1, step 1, with total 2
// x 1.25992 = 2.51984. The table and the default parameters do not depend on a model.
CZelko_FL51PT_FD16_FaceDetectionClass::CZelko_FL51PT_FD16_FaceDetectionClass() : param_{0, 24, 2, 0, 15, 2, 2} {
    for (int o = 0; o < 8; ++o) {
        for (int k = 0; k < 3; ++k) {
            ScaleEntry& e = scales_[3 * o + k];
            e.octaveFactor = 1 << o;
            e.octave = o;
            e.inner = k == 0 ? 1.0f : k == 1 ? kScaleStep : static_cast<float>(static_cast<double>(kScaleStep) * 1.25992);
            e.total = static_cast<float>(e.octaveFactor) * e.inner;
        }
    }
}

CZelko_FL51PT_FD16_FaceDetectionClass::~CZelko_FL51PT_FD16_FaceDetectionClass() { FD16_FaceDetectModel_ReleaseAll(); }

// Returns to the state before set-up. The stage and weak records must go because they point into
// the caller's model bytes; the scan parameters and the scale table are kept.
void CZelko_FL51PT_FD16_FaceDetectionClass::FD16_FaceDetectModel_ReleaseAll() {
    ready_ = false;
    maxWidth_ = maxHeight_ = 0;
    std::memset(stages_, 0, sizeof stages_);
    weaks_ = {};
    stageFirstWeak_ = {};
    offsets_ = {};
    centreOffsets_ = {};
    fastWeakCount_ = 0;
    octave_ = {};
    scaled_ = {};
    features_ = {};
    codes_ = {};
}

// Drops the old model first, so a refused model leaves the detector not ready rather than on its
// previous one. Parsing works on locals, and members are filled only once the whole cascade has
// been accepted.
bool CZelko_FL51PT_FD16_FaceDetectionClass::FD16_FaceDetectModel_Init(const unsigned char* model, int maxWidth,
                                                                      int maxHeight, int64_t modelLength) {
    FD16_FaceDetectModel_ReleaseAll();
    if (model == nullptr || modelLength < 0 || maxWidth < 1 || maxHeight < 1 || maxWidth > kMaxSide ||
        maxHeight > kMaxSide) {
        return false;
    }
    std::vector<Zelko_FL51PT_FD16_fastadaboost_feature_train_detect_param_one_block_small_size> weaks;
    std::vector<int> firstWeak(kStageCount + 1, 0);
    Zelko_FL51PT_FD16_fast_face_level_detect_model_one_block_small_size stages[kStageCount]{};
    int64_t pos = 0;
    for (int s = 0; s < kStageCount; ++s) {
        // Each stage starts with an 8-byte header, a record count and a threshold, followed
        // directly by its records.
        if (modelLength - pos < 8) return false;
        const int32_t n = zelko_face_library::le::I32(model + pos);
        const int32_t threshold = zelko_face_library::le::I32(model + pos + 4);
        pos += 8;
        // Dividing the remaining length, instead of multiplying the count, keeps a huge count from
        // overflowing and proves that all the stage's records lie inside the buffer.
        if (n < 0 || n > (modelLength - pos) / kWeakRecordSize) return false;
        stages[s] = {n, threshold, model + pos};
        // Weak records of all stages share one list; stage s owns entries firstWeak[s] up to, but
        // not including, firstWeak[s + 1]. The extra last element closes the final stage.
        firstWeak[s] = static_cast<int>(weaks.size());
        for (int i = 0; i < n; ++i) {
            const unsigned char* rec = model + pos + static_cast<int64_t>(i) * kWeakRecordSize;
            Zelko_FL51PT_FD16_fastadaboost_feature_train_detect_param_one_block_small_size w{};
            for (int k = 0; k < 9; ++k) {
                w.sample[k] = zelko_face_library::le::U16(rec + 2 * k);
                // Sample numbers index the 768-byte window and the offset tables without another
                // check during scanning, so a number out of range refuses the model here.
                if (w.sample[k] >= kWindowSamples) return false;
            }
            // The score table is not copied; it is read from the model buffer during every scan,
            // indexed by an 8-bit code.
            w.scores = reinterpret_cast<const signed char*>(rec + 18);
            weaks.push_back(w);
        }
        pos += static_cast<int64_t>(n) * kWeakRecordSize;
    }
    firstWeak[kStageCount] = static_cast<int>(weaks.size());

    maxWidth_ = maxWidth;
    maxHeight_ = maxHeight;
    std::memcpy(stages_, stages, sizeof stages_);
    weaks_ = std::move(weaks);
    stageFirstWeak_ = std::move(firstWeak);
    fastWeakCount_ = stageFirstWeak_[kFastStages];

    // For each scale, maps a window sample number to its distance from the window's top-left pixel
    // in three stacked w x h planes. With w = 100 and h = 80, plane 1, row 2, column 3 gives (80 +
    // 2) x 100 + 3 = 8203.
    offsets_.assign(static_cast<size_t>(kScaleCount) * kWindowSamples, 0);
    centreOffsets_.assign(static_cast<size_t>(kScaleCount) * fastWeakCount_, 0);
    for (int s = 0; s < kScaleCount; ++s) {
        const int w = ScaledSide(maxWidth, scales_[s].total), h = ScaledSide(maxHeight, scales_[s].total);
        int32_t* off = &offsets_[static_cast<size_t>(s) * kWindowSamples];
        for (int plane = 0; plane < 3; ++plane)
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) off[plane * 256 + r * 16 + c] = (plane * h + r) * w + c;
        // The fast stages need just the first sample of each weak record, since the codes are
        // computed beforehand for the whole image. Scales smaller than the window get entries too,
        // but scanning skips them.
        int32_t* centre = centreOffsets_.data() + static_cast<size_t>(s) * fastWeakCount_;
        for (int i = 0; i < fastWeakCount_; ++i) centre[i] = off[weaks_[i].sample[0]];
    }

    // No scale factor is below 1, so buffers of the full image size hold every scaled image;
    // features and codes need three planes each.
    const size_t plane = static_cast<size_t>(maxWidth) * maxHeight;
    octave_.assign(plane, 0);
    scaled_.assign(plane, 0);
    features_.assign(3 * plane, 0);
    codes_.assign(3 * plane, 0);
    ready_ = true;
    return true;
}

// Takes the whole set or leaves the current one untouched. Equal first and end scales are accepted
// and scan nothing; steps below 1 are refused because the scan loops would not advance.
bool CZelko_FL51PT_FD16_FaceDetectionClass::FD16_SetFaceDetectParam(const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS* p) {
    if (p == nullptr) return false;
    if (p->firstScale < 0 || p->firstScale > kScaleCount || p->endScale < 0 || p->endScale > kScaleCount) return false;
    if (p->fineStage < 0 || p->fineStage > kStageCount) return false;
    if (p->stepX < 1 || p->stepY < 1) return false;
    param_ = *p;
    return true;
}

// Doubles a gradient magnitude, giving 255 when bit 7 is set. Only the low eight bits count: 100
// gives 200, 200 gives 255, and 300 gives 88 because 600 is cut to a byte.
unsigned char CZelko_FL51PT_FD16_FaceDetectionClass::GradientLevel(int v) {
    return (v & 0x80) ? 255 : static_cast<unsigned char>((2 * v) & 0xFF);
}

// Bilinear resize in 8.8 fixed point. From 100 to 79 pixels the step is 25600 / 79 = 324, so
// output pixel 1 reads source column 1 with weight 68 of 256 on column 2.
void CZelko_FL51PT_FD16_FaceDetectionClass::FD16_AlgFace_BilinearResize_8u_1D_1R(const unsigned char* src, int srcW,
                                                                                 int srcH, unsigned char* dst, int dstW,
                                                                                 int dstH) {
    if (src == nullptr || dst == nullptr || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
    const int stepX = (srcW * 256) / dstW, stepY = (srcH * 256) / dstH;
    std::vector<int> colX(dstW), colF(dstW);
    for (int i = 0; i < dstW; ++i) {
        const int sx = i * stepX;
        colX[i] = std::min(sx >> 8, srcW - 1);
        // A zero fraction becomes 1, so even an exactly aligned pixel takes 1/256 of its right
        // neighbour; the rows below do the same. Changing this would shift some pixel values and
        // with them the codes the cascade sees.
        colF[i] = (sx & 255) == 0 ? 1 : (sx & 255);
    }
    for (int j = 0; j < dstH; ++j) {
        const int sy = j * stepY;
        const int y0 = std::min(sy >> 8, srcH - 1);
        // At the last row and column the neighbour is the pixel itself, which keeps reads inside
        // the source.
        const int y1 = std::min(y0 + 1, srcH - 1);
        const int fy = (sy & 255) == 0 ? 1 : (sy & 255);
        const unsigned char* top = src + static_cast<size_t>(y0) * srcW;
        const unsigned char* bottom = src + static_cast<size_t>(y1) * srcW;
        unsigned char* out = dst + static_cast<size_t>(j) * dstW;
        for (int i = 0; i < dstW; ++i) {
            const int x0 = colX[i], x1 = std::min(x0 + 1, srcW - 1), fx = colF[i];
            const int t = (top[x1] * fx + top[x0] * (256 - fx)) >> 8;
            const int b = (bottom[x1] * fx + bottom[x0] * (256 - fx)) >> 8;
            out[i] = static_cast<unsigned char>((b * fy + t * (256 - fy)) >> 8);
        }
    }
}

// Builds the three feature planes: the scaled image, then left-right and top-bottom differences of
// each 2x2 block, stored at the block's lower right pixel. Rows 10 20 / 30 60 give 80 - 40 = 40,
// stored as 80, and 90 - 30 = 60, stored as 120.
void CZelko_FL51PT_FD16_FaceDetectionClass::FD16_GetBlockSumHaarData_All(int w, int h) {
    const size_t planeSize = static_cast<size_t>(w) * h;
    unsigned char* p0 = features_.data();
    unsigned char* p1 = p0 + planeSize;
    unsigned char* p2 = p1 + planeSize;
    std::memcpy(p0, scaled_.data(), planeSize);
    // Row 0 and column 0 carry no gradient; they are cleared so that nothing of an earlier scan
    // (laid out at another size) shows through.
    std::memset(p1, 0, static_cast<size_t>(w));
    std::memset(p2, 0, static_cast<size_t>(w));
    for (int y = 1; y < h; ++y) {
        const unsigned char* above = p0 + static_cast<size_t>(y - 1) * w;
        const unsigned char* row = p0 + static_cast<size_t>(y) * w;
        unsigned char* gh = p1 + static_cast<size_t>(y) * w;
        unsigned char* gv = p2 + static_cast<size_t>(y) * w;
        gh[0] = gv[0] = 0;
        for (int x = 0; x + 1 < w; ++x) {
            const int a = above[x], b = above[x + 1], c = row[x], d = row[x + 1];
            const int hx = (b + d) - (a + c), vy = (c + d) - (a + b);
            gh[x + 1] = GradientLevel(hx < 0 ? -hx : hx);
            gv[x + 1] = GradientLevel(vy < 0 ? -vy : vy);
        }
    }
}

// Codes each 3x3 block by comparing its centre with the eight pixels around it, clockwise from the
// top left as bit 0. The comparison is strict, so a flat block gives 0. The code is stored at the
// block's top-left pixel, not at its centre.
void CZelko_FL51PT_FD16_FaceDetectionClass::FD16_GetLABData_All(int w, int h) {
    const size_t planeSize = static_cast<size_t>(w) * h;
    for (int plane = 0; plane < 3; ++plane) {
        const unsigned char* P = features_.data() + plane * planeSize;
        unsigned char* code = codes_.data() + plane * planeSize;
        // The last two rows and columns have no full neighbourhood; they read as code 0.
        std::memset(code, 0, planeSize);
        for (int y = 0; y + 2 < h; ++y) {
            const unsigned char* r0 = P + static_cast<size_t>(y) * w;
            const unsigned char* r1 = r0 + w;
            const unsigned char* r2 = r1 + w;
            unsigned char* out = code + static_cast<size_t>(y) * w;
            for (int x = 0; x + 2 < w; ++x) {
                const int q = r1[x + 1];
                out[x] = static_cast<unsigned char>((q < r0[x]) | (q < r0[x + 1]) << 1 | (q < r0[x + 2]) << 2 |
                                                    (q < r1[x + 2]) << 3 | (q < r2[x + 2]) << 4 |
                                                    (q < r2[x + 1]) << 5 | (q < r2[x]) << 6 | (q < r1[x]) << 7);
            }
        }
    }
}

// Gathers the window at (x, y) from all three planes into 768 consecutive bytes, so that sample
// numbers index it directly at any scale. The caller must ensure x + 16 <= w and y + 16 <= h.
void CZelko_FL51PT_FD16_FaceDetectionClass::CopyWindow(int x, int y, int w, int h) {
    const size_t planeSize = static_cast<size_t>(w) * h;
    for (int plane = 0; plane < 3; ++plane) {
        const unsigned char* src = features_.data() + plane * planeSize + static_cast<size_t>(y) * w + x;
        for (int r = 0; r < 16; ++r) std::memcpy(window_ + plane * 256 + r * 16, src + static_cast<size_t>(r) * w, 16);
    }
}

// Runs stages first to end - 1 on the window last loaded by CopyWindow. Each stage's sum starts at
// zero and is added to `score` only if the stage passes; an empty range passes and leaves `score`
// alone.
bool CZelko_FL51PT_FD16_FaceDetectionClass::RunWindowStages(int first, int end, int& score) const {
    for (int s = first; s < end; ++s) {
        int sum = 0;
        for (int i = stageFirstWeak_[s]; i < stageFirstWeak_[s + 1]; ++i) {
            const Zelko_FL51PT_FD16_fastadaboost_feature_train_detect_param_one_block_small_size& wk = weaks_[i];
            const int centre = window_[wk.sample[0]];
            int code = 0;
            // Bit k is set when sample k + 1 is brighter than sample 0, which picks one of 256
            // scores.
            for (int k = 0; k < 8; ++k) code |= (centre < window_[wk.sample[k + 1]]) << k;
            sum += wk.scores[code];
        }
        if (sum < stages_[s].threshold) return false;
        score += sum;
    }
    return true;
}

// Scans the chosen scales and writes unmerged candidates. `gray` must have exactly the size given
// at set-up, without row padding, and `out` needs room for kMaxRects entries.
int CZelko_FL51PT_FD16_FaceDetectionClass::FD16_DetectFaceRect(const unsigned char* gray, Rect* out) {
    if (!ready_ || gray == nullptr || out == nullptr) return 0;
    const int W = maxWidth_, H = maxHeight_;
    int n = 0;
    int octW = 0, octH = 0;
    bool pyramidStarted = false;
    // Halves the octave image in place by averaging 2x2 blocks. This works because the write
    // position never passes the pixels still to be read; an odd last row or column is dropped.
    auto halve = [&]() {
        const int nw = octW >> 1, nh = octH >> 1;
        unsigned char* img = octave_.data();
        for (int y = 0; y < nh; ++y) {
            const unsigned char* r0 = img + static_cast<size_t>(2 * y) * octW;
            const unsigned char* r1 = r0 + octW;
            unsigned char* o = img + static_cast<size_t>(y) * nw;
            for (int x = 0; x < nw; ++x) o[x] = static_cast<unsigned char>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
        }
        octW = nw;
        octH = nh;
    };
    auto emit = [&](int X, int Y, float total, int win, int score) {
        Rect r;
        // Maps back to image pixels with rounding: X = 10 at total 1.25992 gives 12.6, so 13, and
        // with a window of 20 the right edge is 33.
        r.x0 = static_cast<int>(static_cast<float>(X) * total + 0.5f);
        r.y0 = static_cast<int>(static_cast<float>(Y) * total + 0.5f);
        r.x1 = r.x0 + win;
        r.y1 = r.y0 + win;
        r.score = score;
        r.count = 1;
        // Once the table is full, further candidates overwrite the last.
        out[std::min(n, kMaxRects - 1)] = r;
        n = std::min(n + 1, kMaxRects);
    };

    const int fine = param_.fineStage, stepX = param_.stepX, stepY = param_.stepY;
    for (int s = param_.firstScale; s < param_.endScale; ++s) {
        const ScaleEntry& sc = scales_[s];
        const int w = ScaledSide(W, sc.total), h = ScaledSide(H, sc.total);
        // Scales only get smaller from here on, so skipping one without halving the octave image
        // cannot upset a later scale.
        if (w < 16 || h < 16) continue;

        // The first usable scale may lie in any octave, so the image is halved as often as that
        // octave needs; afterwards one halving at each octave's first step keeps it in line.
        if (!pyramidStarted) {
            std::memcpy(octave_.data(), gray, static_cast<size_t>(W) * H);
            octW = W;
            octH = H;
            for (int o = 0; o < sc.octave; ++o) halve();
            pyramidStarted = true;
        } else if (sc.inner == 1.0f) {
            halve();
        }
        if (s == 0) {
            std::memcpy(scaled_.data(), gray, static_cast<size_t>(w) * h);
        } else if (sc.inner == 1.0f) {
            // The sizes agree because repeated halving and ScaledSide both round down: a side of
            // 101 becomes 50, then 25, and 101 / 4 also gives 25.
            std::memcpy(scaled_.data(), octave_.data(), static_cast<size_t>(w) * h);
        } else {
            FD16_AlgFace_BilinearResize_8u_1D_1R(octave_.data(), octW, octH, scaled_.data(), w, h);
        }
        FD16_GetBlockSumHaarData_All(w, h);
        FD16_GetLABData_All(w, h);

        const int win = static_cast<int>(sc.total * 16.0f + 0.5f);
        const int32_t* centre = centreOffsets_.data() + static_cast<size_t>(s) * fastWeakCount_;
        const unsigned char* codes = codes_.data();
        // Starting at 1 keeps the cleared first row and column of the gradient planes out of these
        // windows, and the upper limit keeps the whole window inside the image.
        for (int y = 1; y < h - 16; y += stepY) {
            for (int x = 1; x < w - 16; x += stepX) {
                const int p = y * w + x;
                int score = 0;
                bool pass = true;
                for (int st = 0; st < kFastStages && pass; ++st) {
                    for (int i = stageFirstWeak_[st]; i < stageFirstWeak_[st + 1]; ++i) score += weaks_[i].scores[codes[centre[i] + p]];
                    // The running total over all fast stages so far is tested, unlike in
                    // RunWindowStages, where each stage starts at zero. Stage sums 5 and 3 pass a
                    // second threshold of 7 here, as 8.
                    pass = score >= stages_[st].threshold;
                }
                if (!pass) continue;
                CopyWindow(x, y, w, h);
                // Continues at the same grid position up to the fine stage; with a fine stage
                // inside the fast ones the range is empty and this passes.
                if (!RunWindowStages(kFastStages, std::max(fine, kFastStages), score)) continue;
                if (fine >= kStageCount) {
                    emit(x, y, sc.total, win, score);
                    continue;
                }
                // Tries every position of the grid cell, so the coarse steps do not limit the
                // precision of the result. Each one starts from the grid position's score and runs
                // only the stages from `fine` on.
                for (int dy = 0; dy < stepY; ++dy) {
                    for (int dx = 0; dx < stepX; ++dx) {
                        const int X = x + dx, Y = y + dy;
                        // Only positions whose whole window lies inside the scaled image.
                        if (X + 16 > w || Y + 16 > h) continue;
                        // The window of the grid position itself is still loaded on the first
                        // pass, so it needs no second copy.
                        if (dx != 0 || dy != 0) CopyWindow(X, Y, w, h);
                        int fineScore = score;
                        if (RunWindowStages(fine, kStageCount, fineScore)) emit(X, Y, sc.total, win, fineScore);
                    }
                }
            }
        }
    }
    return n;
}

// True when the overlap is at least half the smaller box, so a small box inside a large one counts
// as covered. Boxes that only touch do not overlap. The products are 64-bit to hold large areas.
bool CZelko_FL51PT_FD16_FaceDetectionClass::FD16_AlgFace_IsCoverObject(const Rect& a, const Rect& b) {
    const int64_t ix0 = std::max(a.x0, b.x0), iy0 = std::max(a.y0, b.y0);
    const int64_t ix1 = std::min(a.x1, b.x1), iy1 = std::min(a.y1, b.y1);
    if (!(ix1 > ix0 && iy1 > iy0)) return false;
    const int64_t inter = (ix1 - ix0) * (iy1 - iy0);
    const int64_t areaA = static_cast<int64_t>(a.x1 - a.x0) * (a.y1 - a.y0);
    const int64_t areaB = static_cast<int64_t>(b.x1 - b.x0) * (b.y1 - b.y0);
    return inter >= (std::min(areaA, areaB) >> 1);
}

// Merges overlapping candidates in place and returns how many remain. The higher score survives
// with its own box and score and takes over the other's count, so the count tells how many raw
// hits support a face.
int CZelko_FL51PT_FD16_FaceDetectionClass::FD16_CombineDetectedFaces(Rect* rects, int n, int minScore, int minCount) {
    if (rects == nullptr || n <= 0) return 0;
    n = std::min(n, kMaxRects);
    std::vector<unsigned char> marked(static_cast<size_t>(n), 0);
    bool merged = true;
    // Passes repeat until one merges nothing; each merge marks a box for good, so this ends.
    while (merged) {
        merged = false;
        for (int i = 0; i < n; ++i) {
            if (marked[i]) continue;
            for (int j = 0; j < n && !marked[i]; ++j) {
                if (j == i || marked[j] || !FD16_AlgFace_IsCoverObject(rects[i], rects[j])) continue;
                // On equal scores the box at j survives, and the inner loop then stops because i
                // is marked.
                if (rects[i].score > rects[j].score) {
                    rects[i].count += rects[j].count;
                    marked[j] = 1;
                } else {
                    rects[j].count += rects[i].count;
                    marked[i] = 1;
                }
                merged = true;
            }
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // Kept boxes move to the front; `kept` never exceeds i, so no unread entry is overwritten.
        if (!marked[i] && rects[i].score >= minScore && rects[i].count >= minCount) rects[kept++] = rects[i];
    }
    return kept;
}

// Scans, merges, filters by score and count, and orders the faces by falling score. `out` also
// holds the raw candidates meanwhile, so it needs kMaxRects entries however few faces are
// expected.
int CZelko_FL51PT_FD16_FaceDetectionClass::FD16_DetectFacePosition(const unsigned char* gray, Rect* out) {
    if (!ready_ || gray == nullptr || out == nullptr) return 0;
    int n = FD16_DetectFaceRect(gray, out);
    n = FD16_CombineDetectedFaces(out, n, param_.minScore, param_.minMergedCount);
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (out[i].score < out[j].score) std::swap(out[i], out[j]);
    return std::min(n, kMaxRects);
}
