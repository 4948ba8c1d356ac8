/*
 * Picks the frame of an animated sticker for each step and hands its picture to the view. Control
 * enters through apply(): it scales progress to elapsed time, remapFrameTime() bends that time to
 * the package's sections, a scan of times_ gives the frame, and picture() supplies the bitmap.
 * read() has to run first, because it fills the per-frame vectors that apply() indexes in parallel
 * and sizes the cache that picture() and decodeAhead() share. current_ tracks the frame and shown_
 * the picture on the view, so two frames with one picture cost one upload.
 */
#include "render/FramesAnimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Log.h"
#include "render/texture/PictureBitmap.h"
#include "render/texture/PngReader.h"
#include "render/view/View3D.h"

namespace korva::render {

namespace {

// Converting a double outside the int64 range is undefined in C++, so the limits are tested first;
// 9.2e18 lies just under 2^63. NaN becomes 0, the start of the cycle.
int64_t clampToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// Subtraction overflows only when the signs differ, so the sign of b tells which end was passed:
// taking away a negative b runs over the top.
int64_t subOrSaturate(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Stretched animation: duration - package = extra > 0.
int64_t remapLonger(int64_t e, int64_t extra, const std::vector<FrameTimeSection>& sections) {
    // Searching from the back makes j the last section with max 0; j stays 0 when there is none.
    size_t j = 0;
    for (size_t i = sections.size(); i-- > 0;) {
        if (sections[i].max == 0) {
            j = i;
            break;
        }
    }
    const float fe = float(e);
    const float fx = float(extra);
    for (size_t i = 0; i < sections.size(); ++i) {
        const FrameTimeSection& s = sections[i];
        if (i < j) {
            // Only the end is tested, so a time in a gap before this section is also returned
            // unchanged.
            if (float(s.end) > fe) return e;
        } else if (i == j) {
            if (float(s.begin) <= fe && float(s.end) + fx > fe) {
                // The first pass through the section plays as it is; later passes drop whole
                // section lengths. With begin 100, end 300, extra 400 and e 650: len is 200, 550 /
                // 200 gives 2 passes, and 650 - 400 = 250.
                if (e < s.end) return e;
                const int64_t len = subOrSaturate(s.end, s.begin);
                if (len <= 0) return s.begin;
                return e - (subOrSaturate(e, s.begin) / len) * len;
            }
        } else {
            if (float(s.begin) + fx <= fe && float(s.end) + fx > fe) return subOrSaturate(e, extra);
        }
    }
    // Outside every section: past the stretched one the package runs late by `extra`.
    if (!sections.empty() && fe >= float(sections[j].end) + fx) return subOrSaturate(e, extra);
    return e;
}

// Shortened animation: duration < package.
int64_t remapShorter(int64_t e, int64_t duration, int64_t package, const std::vector<FrameTimeSection>& sections) {
    for (const FrameTimeSection& s : sections) {
        // Sections are half-open, so a time on a shared border belongs to the later one. The first
        // section that holds e decides the result.
        if (!(s.begin <= e && e < s.end)) continue;
        float local = float(subOrSaturate(e, s.begin));
        // With package 1000, duration 500, a shrinking section 0 to 400 and e 300: local becomes
        // 600, and the wrap below takes off one length of 400, which gives 200.
        if (s.shrink && s.min >= 0) local = local * float(package) / float(duration);
        const float len = float(subOrSaturate(s.end, s.begin));
        if (len > 0.0f && std::isfinite(local)) local = local - std::floor(local / len) * len;
        int64_t out = s.begin + clampToInt64(double(local));
        // The end itself belongs to the next section, so the largest result is end - 1. An empty
        // section would yield begin, which also keeps the bounds of std::clamp in order.
        const int64_t last = s.end > s.begin ? s.end - 1 : s.begin;
        return std::clamp(out, s.begin, last);
    }
    return e;
}

}  // namespace

int64_t remapFrameTime(int64_t e, int64_t duration, int64_t packageDuration,
                       const std::vector<FrameTimeSection>& sections, int64_t lastFrameTime) {
    if (duration < 1 || sections.empty()) return e;
    const int64_t diff = subOrSaturate(duration, packageDuration);
    if (diff > -6 && diff < 6) return e;
    int64_t out = diff > 0 ? remapLonger(e, diff, sections) : remapShorter(e, duration, packageDuration, sections);
    // A negative lastFrameTime, the default, switches this clamp off.
    if (lastFrameTime >= 0) out = std::clamp<int64_t>(out, 0, lastFrameTime);
    return out;
}

FramesAnimation::FramesAnimation(RenderOperation& record) : Animation(record) {
    read(record);
}

FramesAnimation::~FramesAnimation() = default;

// Sets up the state for one record, for the constructor and reset() alike. The sequences are taken
// out of the record, so it can serve only one read. pool_ and decodes_ are left as they are, so
// the bitmaps and the count carry over a reset.
void FramesAnimation::read(RenderOperation& record) {
    cacheSetting_ = record.get<int32_t>(AnimField::kFrameCache);
    packageDuration_ = record.get<int64_t>(AnimField::kPackageDuration);
    paths_ = record.take<std::vector<std::string>>(AnimField::kFramePaths);
    pics_ = record.take<std::vector<int32_t>>(AnimField::kFramePics);
    times_ = record.take<std::vector<int64_t>>(AnimField::kFrameTimes);
    sections_ = record.take<std::vector<FrameTimeSection>>(AnimField::kFrameSections);
    position_ = {record.get<float>(AnimField::kFramePosition), record.get<float>(AnimField::kFramePosition + 4),
                 record.get<float>(AnimField::kFramePosition + 8)};
    size_ = {record.get<float>(AnimField::kFrameSize), record.get<float>(AnimField::kFrameSize + 4),
             record.get<float>(AnimField::kFrameSize + 8)};
    angle_ = record.get<float>(AnimField::kFrameAngle);
    axis_ = {record.get<float>(AnimField::kFrameAxis), record.get<float>(AnimField::kFrameAxis + 4),
             record.get<float>(AnimField::kFrameAxis + 8)};
    flip_ = record.get<uint8_t>(AnimField::kFrameFlip) != 0;

    // One entry per frame: frames need a time and a picture number.
    const size_t frames = std::min(pics_.size(), times_.size());
    // Cutting both to the shorter length lets one frame number index times_ and pathOfFrame_
    // alike.
    if (pics_.size() != times_.size()) {
        WK_LOG("frames animation %u: %zu pictures for %zu frame times, %zu frames kept\n", id_, pics_.size(),
               times_.size(), frames);
        pics_.resize(frames);
        times_.resize(frames);
    }

    bool matched = true;
    pathOfFrame_ = framePathIndexes(pics_, paths_.size(), &matched);
    if (!matched) WK_LOG("frames animation %u: picture numbers do not match %zu paths\n", id_, paths_.size());
    // The largest time is used, not the last entry, and never less than 0, so the clamp in
    // remapFrameTime() is active for calls from apply().
    lastFrameTime_ = times_.empty() ? 0 : std::max<int64_t>(0, *std::max_element(times_.begin(), times_.end()));
    drawWidth_ = record.get<int32_t>(AnimField::kDrawWidth);
    drawHeight_ = record.get<int32_t>(AnimField::kDrawHeight);
    cache_.clear();
    // One slot per path, not per frame: frames that repeat a picture share its slot.
    cache_.resize(paths_.size());
    auto first = record.take<std::shared_ptr<DrawBitmap>>(AnimField::kFirstPicture);
    if (first && !pathOfFrame_.empty() && pathOfFrame_[0] >= 0) cache_[size_t(pathOfFrame_[0])] = std::move(first);
    // Makes the next apply() place the view and treat its frame as new. shown_ must be cleared
    // too, since the same index may now name another file.
    current_ = -1;
    shown_ = -1;
    placed_ = false;
}

// Example with numbers 1, 3, 3, 7: for three paths, 3 is out of range, but the three distinct
// numbers rank as 0, 1, 1, 2. For four paths the ranks do not fit, so the result is 1, 3, 3, -1
// and matched is false. An empty list counts as matched.
std::vector<int32_t> framePathIndexes(const std::vector<int32_t>& pics, size_t paths, bool* matched) {
    std::vector<int32_t> out(pics.size(), -1);
    if (matched) *matched = true;
    const bool direct = std::all_of(pics.begin(), pics.end(), [&](int32_t pic) { return pic >= 0 && size_t(pic) < paths; });
    if (direct) return pics;
    std::vector<int32_t> distinct(pics);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() == paths) {
        for (size_t i = 0; i < pics.size(); ++i)
            out[i] = int32_t(std::lower_bound(distinct.begin(), distinct.end(), pics[i]) - distinct.begin());
        return out;
    }
    if (matched) *matched = false;
    for (size_t i = 0; i < pics.size(); ++i)
        if (pics[i] >= 0 && size_t(pics[i]) < paths) out[i] = pics[i];
    return out;
}

void FramesAnimation::reset(RenderOperationPtr record) {
    if (record) read(*record);
}

void FramesAnimation::place(View3D& view) {
    // Maps 0..1 image coordinates to -1..1 clip coordinates and turns y over: (0.25, 0.25) becomes
    // (-0.5, 0.5).
    view.setPosition(2.0f * position_[0] - 1.0f, 1.0f - 2.0f * position_[1], 0.0f);
    view.setSize(size_[0], size_[1], 1.0f);
    view.setRotationAxis(axis_[0], axis_[1], axis_[2]);
    view.setAngle(angle_);
    view.requestLayout();
    if (flip_) {
        const auto s = view.scale();
        view.setScale(-s[0], s[1], s[2]);
    }
}

// Expects a valid path index, so callers filter out -1 first. Failed attempts are counted in
// decodes_ as well.
std::shared_ptr<DrawBitmap> FramesAnimation::decode(int32_t index) {
    ++decodes_;
    const std::string& path = paths_[size_t(index)];
    if (drawWidth_ < 1 || drawHeight_ < 1) return PngReader::read(path.c_str(), pool_);
    std::string why;
    std::shared_ptr<DrawBitmap> bitmap = readPictureBitmap(path, drawWidth_, drawHeight_, &pool_, &why);
    if (!bitmap) WK_LOG("frames animation %u: %s: %s\n", id_, path.c_str(), why.c_str());
    return bitmap;
}

std::shared_ptr<DrawBitmap> FramesAnimation::picture(int32_t index) {
    std::shared_ptr<DrawBitmap>& slot = cache_[size_t(index)];
    if (cacheSetting_ < 0) {
        // A failed decode leaves the slot null, so the next request for this picture tries again.
        if (!slot) slot = decode(index);
        return slot;
    }
    if (cacheSetting_ > 0 && slot) return std::move(slot);  // taken for display: leaves the cache
    // The bitmap goes straight to the caller and the slot stays empty.
    return decode(index);
}

void FramesAnimation::decodeAhead() {
    const int64_t n = int64_t(pathOfFrame_.size());
    if (n == 0) return;
    const int64_t base = current_ < 0 ? -1 : current_;
    // Stopping at n - 1 keeps the window from wrapping round to the current frame. With 4 frames,
    // current 3 and a setting of 2, the frames looked at are 0 and 1.
    const int64_t ahead = std::min<int64_t>(cacheSetting_, current_ < 0 ? n : n - 1);
    for (int64_t d = 1; d <= ahead; ++d) {
        const int32_t index = pathOfFrame_[size_t((base + d) % n)];
        if (index < 0 || cache_[size_t(index)]) continue;
        // One picture per step; one that cannot be read is left for the frame change to retry.
        cache_[size_t(index)] = decode(index);
        return;
    }
}

size_t FramesAnimation::cachedCount() const {
    return size_t(std::count_if(cache_.begin(), cache_.end(), [](const auto& p) { return p != nullptr; }));
}

void FramesAnimation::apply(float progress, int64_t) {
    auto view = this->view();
    if (!view) return;
    if (!placed_) {
        place(*view);
        placed_ = true;
    }
    if (pathOfFrame_.empty()) return;

    // The product is formed in double because a float holds only 24 significant bits, too few for
    // long durations in microseconds.
    int64_t e = clampToInt64(double(duration_) * double(progress));
    if (duration_ >= 1) e = remapFrameTime(e, duration_, packageDuration_, sections_, lastFrameTime_);

    const size_t n = times_.size();
    // Finds the last frame whose time is not after e, and relies on ascending times. With times 0,
    // 40, 80 and e 50 the result is frame 1; a time before the second entry gives frame 0.
    size_t i = 0;
    while (i + 1 < n && times_[i + 1] <= e) ++i;

    if (int32_t(i) != current_) {
        current_ = int32_t(i);
        const int32_t index = pathOfFrame_[i];
        // The view keeps the picture it shows: the same picture again (a one-picture sticker's
        // next cycle) is not decoded again.
        if (index >= 0 && index != shown_) {
            if (std::shared_ptr<DrawBitmap> bitmap = picture(index)) {
                view->setTextureBitmap(std::move(bitmap));
                // Set only once a picture has arrived, so after a failed read the index still
                // differs and is tried again at the next frame change that selects it.
                shown_ = index;
            }
        }
    }
    // Runs on every step, not only on frame changes, so the cache fills while one frame stays up.
    // It comes after the display so that it looks ahead from the new frame.
    if (cacheSetting_ > 0) decodeAhead();
}

void FramesAnimation::onCycle() {
    // Forces a frame change at the next step even if the frame is the same; shown_ is kept, which
    // prevents a needless decode.
    current_ = -1;
}

}  // namespace korva::render
