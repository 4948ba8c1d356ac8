// korva::render::FramesAnimation: plays an animated sticker's frame sequence on its view.
//
// Record arguments after the common animation fields (byte positions; the four sequences are
// owning members of the record and are moved into the animation):
//   60-63   picture cache k (int32): < 0 keeps every decoded picture; 0 decodes at every frame
//           change and keeps nothing; > 0 decodes ahead, one picture per step, until the k frames
//           after the current one are ready, and a picture taken for display leaves the cache
//   64-71   the package's total duration (int64 us)
//   72-95   frame-image paths (std::vector<std::string>)
//   96-119  frame picture numbers (std::vector<int32_t>), one per frame
//   120-143 frame times (std::vector<int64_t>, us from the start), one per frame
//   144-167 time sections (std::vector<FrameTimeSection>)
//   168-179 position x, y, z (normalised image coordinates), 180-191 size x, y, z,
//   192-195 rotation angle (radians), 196-207 rotation axis x, y, z, 208 flip flag (byte)
//   212-215, 216-219 the size the pictures are drawn at, in pixels (int32; 0: pictures are read
//           whole, through PngReader): each is decoded at the smallest size that covers it
//           (PictureBitmap.h), so that a large picture costs what its place on the output does
//   224-239 the first frame's picture, decoded already (std::shared_ptr<DrawBitmap>; may be null)
//
// At its first step with a living view the animation places the view (position in clip
// coordinates, size with z 1, rotation, a new layout, the flip); then each step maps the cycle's
// elapsed time e = duration x p to the frame whose time interval holds it and, when the frame
// changes to another picture, gives the view that frame's picture (PNG, read through PngReader,
// or at the size drawn when the record gives one: then any picture file PictureBitmap.h reads). When the
// animation's duration differs from the package's by 6 us or more, e is first remapped through
// the package's time sections (remapFrameTime()).
//
// A picture number selects its path by index. Packages number their pictures as they like (from
// 1, with gaps); their paths are listed once per distinct number in ascending order, so when the
// numbers do not all index into the paths but match the paths one to one in sorted order, a
// number selects the path of its rank instead. A number that fits neither shows nothing new, and
// a picture that cannot be read leaves the previous one on the view.
//
// Pictures are decoded into bitmaps of the animation's own pool: a picture the view has uploaded
// and let go is refilled with a later one, so a sticker that loops allocates no memory per picture
// once the pool holds the pictures in use at one time (the cache's plus the view's).
//
// Threading: render thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/Animation.h"
#include "render/texture/DrawBitmap.h"

namespace korva::render {

/// One time section of an animated sticker package.
struct FrameTimeSection {
    int64_t begin = 0;
    int64_t end = 0;
    bool shrink = false;
    int64_t min = 0;
    int64_t max = 0;
};

namespace AnimField {
inline constexpr size_t kFrameCache = 60;
inline constexpr size_t kPackageDuration = 64;
inline constexpr size_t kFramePaths = 72;
inline constexpr size_t kFramePics = 96;
inline constexpr size_t kFrameTimes = 120;
inline constexpr size_t kFrameSections = 144;
inline constexpr size_t kFramePosition = 168;
inline constexpr size_t kFrameSize = 180;
inline constexpr size_t kFrameAngle = 192;
inline constexpr size_t kFrameAxis = 196;
inline constexpr size_t kFrameFlip = 208;
inline constexpr size_t kDrawWidth = 212;
inline constexpr size_t kDrawHeight = 216;
inline constexpr size_t kFirstPicture = 224;
}  // namespace AnimField

/// The path index that each frame's picture number selects (-1: none), for `paths` paths: the
/// number itself when every number indexes the paths, else its rank among the distinct numbers
/// when those match the paths one to one, else the numbers that index the paths (`matched`, when
/// given, false then).
std::vector<int32_t> framePathIndexes(const std::vector<int32_t>& pics, size_t paths, bool* matched = nullptr);

/// The cycle's elapsed time `e` of an animation lasting `duration`, mapped into a package of
/// `packageDuration` through its time sections. Unchanged when the duration is below 1, the two
/// durations differ by less than 6 us, or there are no sections.
///
/// Longer animation (extra = duration - package): the stretched section j is the last whose max
/// is 0 (the first when none is). Sections before j keep e; inside j, e beyond the section's end
/// wraps back into it; sections after j are shifted by extra (e - extra).
/// Shorter animation: in the section holding e, the time since the section's begin is scaled by
/// package / duration when the section shrinks and its min is not negative, then wrapped into the
/// section's length; the result is the section's begin plus that, kept inside the section.
/// The result always lies in [0, the package's last frame time] when `lastFrameTime` is given
/// (>= 0).
int64_t remapFrameTime(int64_t e, int64_t duration, int64_t packageDuration,
                       const std::vector<FrameTimeSection>& sections, int64_t lastFrameTime = -1);

class FramesAnimation : public Animation {
public:
    /// Reads the arguments and moves the sequences out of `record`.
    explicit FramesAnimation(RenderOperation& record);
    ~FramesAnimation() override;

    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;
    void onCycle() override;

    /// The frame shown (-1 before the first, and again at the start of each cycle).
    int32_t currentFrame() const { return current_; }
    /// Pictures decoded so far and pictures held in the cache now.
    uint64_t decodeCount() const { return decodes_; }
    size_t cachedCount() const;
    /// Bitmaps the picture pool holds (in use or free).
    size_t pooledCount() const { return pool_.size(); }
    /// The path index each frame shows (-1: none).
    const std::vector<int32_t>& framePaths() const { return pathOfFrame_; }

private:
    void read(RenderOperation& record);
    void place(View3D& view);
    /// The picture of path index `index`, from the cache or decoded now (null when unreadable).
    std::shared_ptr<DrawBitmap> picture(int32_t index);
    void decodeAhead();
    std::shared_ptr<DrawBitmap> decode(int32_t index);

    int32_t cacheSetting_ = 0;
    int64_t packageDuration_ = 0;
    std::vector<std::string> paths_;
    std::vector<int32_t> pics_;
    std::vector<int64_t> times_;
    std::vector<FrameTimeSection> sections_;
    std::vector<int32_t> pathOfFrame_;
    int64_t lastFrameTime_ = 0;
    std::vector<std::shared_ptr<DrawBitmap>> cache_;
    DrawBitmapPool pool_;
    std::array<float, 3> position_{};
    std::array<float, 3> size_{};
    float angle_ = 0;
    std::array<float, 3> axis_{};
    bool flip_ = false;
    bool placed_ = false;
    int32_t current_ = -1;
    int32_t shown_ = -1;  ///< the path index of the picture on the view
    int32_t drawWidth_ = 0, drawHeight_ = 0;
    uint64_t decodes_ = 0;
};

}  // namespace korva::render
