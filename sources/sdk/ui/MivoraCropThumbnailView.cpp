/*
 * Runs the trim strip around one shared job, cutInfo_. build() lays out the views once from the
 * main screen's width; loadThumbnailData() then asks the generator for pictures, whose replies are
 * appended to images_ and to the collection view on the main queue. Touches on the strip, or
 * forwarded by a handle, pick a handle in touchesBegan() and become seconds in touchesMoved(),
 * which writes an accepted time to cutInfo_ before the label and the delegate are told.
 * touchDidEnd() clears that choice, so moves count only between a begin and its end.
 */
#include "sdk/ui/MivoraCropThumbnailView.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>

#include <cmath>
#include <cstdio>

#include "platform/asset/ImageGenerator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/text/TextLayout.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Touch;

namespace {

constexpr double kMaximumThumbnailSide = 320;

// A missing colour gives full transparency whatever alpha is asked for. A negative alpha, the
// default, keeps the colour's own; the shades pass 0.8 to override it.
Color colourOf(const std::optional<MivoraColor>& c, double alpha = -1) {
    if (!c) return {0, 0, 0, 0};
    return {c->red, c->green, c->blue, alpha >= 0 ? alpha : c->alpha};
}

double maxX(const Rect& r) { return r.origin.x + r.size.width; }

// A handle: an image view that takes touches and hands them to the strip, as the responder chain
// would.
class HandleView : public ImageView {
public:
    using ImageView::ImageView;
    // The touch can go up unchanged because the strip reads its position in the strip's own
    // coordinates. A handle without a superview ignores it.
    void touchesBegan(const std::vector<Touch*>& t) override {
        if (superview()) superview()->touchesBegan(t);
    }
    void touchesMoved(const std::vector<Touch*>& t) override {
        if (superview()) superview()->touchesMoved(t);
    }
    void touchesEnded(const std::vector<Touch*>& t) override {
        if (superview()) superview()->touchesEnded(t);
    }
    void touchesCancelled(const std::vector<Touch*>& t) override {
        if (superview()) superview()->touchesCancelled(t);
    }
};

}  // namespace

// Building is a separate step because build() calls shared_from_this(), which works only once a
// shared_ptr owns the object. The constructor alone makes a strip without subviews, so strips must
// come from here.
std::shared_ptr<MivoraCropThumbnailView> MivoraCropThumbnailView::create(Rect frame,
                                                                         std::shared_ptr<MivoraMediaConfig> cutInfo) {
    auto v = std::make_shared<MivoraCropThumbnailView>(frame, std::move(cutInfo));
    v->build();
    return v;
}

// A null job is replaced by a new one, so the methods below read cutInfo_ without a check.
MivoraCropThumbnailView::MivoraCropThumbnailView(Rect frame, std::shared_ptr<MivoraMediaConfig> cutInfo)
    : View(frame), cutInfo_(cutInfo ? std::move(cutInfo) : MivoraMediaConfig::create()) {}

// Defined here, where ImageGenerator is a complete type: the header only forward-declares it, and
// the unique_ptr member needs the full type to delete it.
MivoraCropThumbnailView::~MivoraCropThumbnailView() = default;

// Steps by a truncated seventh of the duration. For 10 s that is 142 hundredths, or 1420 ms,
// giving 0, 1420 and so on to 9940: eight pictures, which fill a strip whose thumbnails are an
// eighth of its width. The first time then becomes 100 ms. For 0.05 s the step truncates to 0 and
// the single time 0 is returned.
std::vector<MivoraTime> MivoraCropThumbnailView::thumbnailTimes(double duration) {
    if (!std::isfinite(duration) || duration <= 0) return {};
    // The step in hundredths of a second (a 64-bit count: a long source cannot overflow it).
    const auto hundredths = static_cast<int64_t>(duration / 7 * 100);
    const auto step = static_cast<float>(hundredths / 100.0);
    // Rounding matters: the float nearest 1.42 lies just below it, and truncation would give 1419
    // ms.
    const int64_t stepMs = std::llround(double(step) * 1000);
    // Too short for a step: the one picture at the start.
    if (!(step > 0) || stepMs <= 0) return {MivoraTime::Make(0, 1000)};
    const int64_t endMs = std::llround(duration * 1000);
    std::vector<MivoraTime> times;
    for (int64_t t = 0; t <= endMs; t += stepMs) times.push_back(MivoraTime::Make(t, 1000));
    times.front() = MivoraTime::Make(100, 1000);
    return times;
}

// With a 400-point screen S is 50 and the handles are 17 wide (17.5 truncated). The top 12 points
// hold the label, and everything laid over the thumbnails starts at y = 12.
void MivoraCropThumbnailView::build() {
    const auto config = MivoraIConfig::config();
    screenWidth_ = platform::ui::mainScreenBounds().size.width;
    const double W = screenWidth_;
    const double S = W / 8;
    thumbSize_ = S;
    handleWidth_ = static_cast<int>(S * 0.35);
    const double w = handleWidth_;

    auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
    layout->scrollDirection = platform::ui::CollectionViewFlowLayout::ScrollDirection::kHorizontal;
    layout->itemSize = {S, S};
    layout->minimumLineSpacing = 0;
    collectionView_ = platform::ui::CollectionView::create({{0, 12}, {W, S}}, layout);
    collectionView_->registerCell("cell", [] { return std::make_shared<platform::ui::CollectionViewCell>(); });
    collectionView_->setDataSource(std::static_pointer_cast<MivoraCropThumbnailView>(shared_from_this()));
    addSubview(collectionView_);

    progress_ = ImageView::create({{0, 0}, {S, S}}, MivoraImage::imageNamed("progress"));
    // The extra 6 is half the label band, so the cursor is centred on the thumbnails: in a strip
    // 62 high, 31 + 6 = 37 = 12 + 25.
    progress_->setCenter({0, bounds().origin.y + bounds().size.height / 2 + 6});
    addSubview(progress_);

    durationLabel_ = platform::ui::Label::create({{100, 0}, {W - 200, 12}});
    durationLabel_->setName("durationLabel");
    durationLabel_->setTextColor(Color{240 / 255.0, 84 / 255.0, 135 / 255.0, 1});
    durationLabel_->setTextAlignment(platform::ui::TextAlignment::kCenter);
    durationLabel_->setFont(platform::text::systemFontOfSize(12));
    addSubview(durationLabel_);

    // The lines overlap each handle by 3 points: at W = 400 they run from 14 to 386, between inner
    // handle edges at 17 and 383. touchesMoved() keeps this overlap.
    topLine_ = ImageView::create({{w - 3, 12}, {W - 2 * w + 6, 3}});
    topLine_->setBackgroundColor(colourOf(config->cutTopLineColor()));
    addSubview(topLine_);
    underLine_ = ImageView::create({{w - 3, S + 9}, {W - 2 * w + 6, 3}});
    underLine_->setBackgroundColor(colourOf(config->cutBottomLineColor()));
    addSubview(underLine_);

    left_ = std::make_shared<HandleView>(Rect{{0, 12}, {w, S}}, MivoraImage::imageNamed("cut_bar_left"));
    left_->setName("cutBarLeft");
    left_->setUserInteractionEnabled(true);
    addSubview(left_);
    right_ = std::make_shared<HandleView>(Rect{{W - w, 12}, {w, S}}, MivoraImage::imageNamed("cut_bar_right"));
    right_->setName("cutBarRight");
    right_->setUserInteractionEnabled(true);
    addSubview(right_);

    // Both shades start with zero width at the outer edges, which matches a range covering the
    // whole source.
    leftMask_ = ImageView::create({{0, 12}, {0, S}});
    leftMask_->setBackgroundColor(colourOf(config->backgroundColor(), 0.8));
    addSubview(leftMask_);
    rightMask_ = ImageView::create({{W, 12}, {0, S}});
    rightMask_->setBackgroundColor(colourOf(config->backgroundColor(), 0.8));
    addSubview(rightMask_);

    background_ = ImageView::create({{w, 12}, {W - 2 * w, S}}, MivoraImage::imageNamed("paster_time_edit_slider_bg"));
    addSubview(background_);
}

// Created on first use from the path held at that moment and reused by later loads, so the path
// must be set before the first load.
platform::asset::ImageGenerator& MivoraCropThumbnailView::imageGenerator() {
    if (!generator_) {
        generator_ = std::make_unique<platform::asset::ImageGenerator>(avAsset_);
        generator_->setAppliesPreferredTrackTransform(true);
        generator_->setRequestedTimeToleranceBefore(0);
        generator_->setRequestedTimeToleranceAfter(0);
        generator_->setMaximumSize(int(kMaximumThumbnailSide), int(kMaximumThumbnailSide));
    }
    return *generator_;
}

void MivoraCropThumbnailView::showDuration() {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", cutInfo_->endTime() - cutInfo_->startTime());
    durationLabel_->setText(text);
}

// The label is refreshed first, so the length shows even when no picture can be requested.
void MivoraCropThumbnailView::loadThumbnailData() {
    showDuration();
    // A new load replaces the row; what an earlier load still delivers is dropped.
    const uint64_t generation = ++loadGeneration_;
    if (!images_.empty()) {
        images_.clear();
        collectionView_->reloadData();
    }
    // isLoadingThumbnails() compares these two, so both are set before the generator can answer.
    // The early return below empties requested_, otherwise a load without a source file would seem
    // to wait forever.
    requested_ = thumbnailTimes(cutInfo_->sourceDuration());
    answered_ = 0;
    if (requested_.empty() || avAsset_.empty()) {
        requested_.clear();
        return;
    }
    auto& generator = imageGenerator();
    generator.cancelAllImageGeneration();
    // A weak reference lets the strip go away while pictures are still being made; the handler
    // then finds nothing to lock and returns.
    std::weak_ptr<View> weak = weak_from_this();
    generator.generateImagesAsynchronously(requested_, [weak, generation](const platform::asset::GeneratedImageReply& r) {
        std::shared_ptr<const MivoraImage> image;
        if (r.result == platform::asset::ImageGeneratorResult::kSucceeded && r.image)
            image = MivoraImage::create(r.image->width, r.image->height, r.image->pixels);
        // Every answer is counted on the main queue, a picture or not.
        platform::dispatch::mainQueue()->sync([&] {
            auto self = std::static_pointer_cast<MivoraCropThumbnailView>(weak.lock());
            // Without the generation test a late answer from an earlier load would add its picture
            // to the new row and end isLoadingThumbnails() too soon.
            if (!self || self->loadGeneration_ != generation) return;
            ++self->answered_;
            if (!image) return;
            // images_ grows before the insertion is announced, because numberOfItems() and
            // cellForItem() read it. The index follows arrival, so a failed time leaves no gap.
            self->images_.push_back(image);
            self->collectionView_->insertItems({{0, int64_t(self->images_.size()) - 1}});
        });
    });
}

// Forward steps glide for 0.1 s, while a step back, as when playback restarts, jumps at once
// instead of sweeping across the strip. A non-finite position is ignored.
void MivoraCropThumbnailView::updateProgressViewWithProgress(double p) {
    const double x = screenWidth_ * p;
    if (!std::isfinite(x)) return;
    const Point c = progress_->center();
    if (c.x > x) {
        platform::ui::View::performWithoutAnimation([&] { progress_->setCenter({x, c.y}); });
        return;
    }
    platform::ui::AnimationOptions o;
    o.duration = 0.1;
    o.delay = 0;
    o.curve = platform::ui::AnimationCurve::kLinear;
    platform::ui::View::animate(o, [&] { progress_->setCenter({x, c.y}); });
}

void MivoraCropThumbnailView::dumpFields(platform::ui::DumpFields& out) const {
    View::dumpFields(out);
    out.boolean("loadingThumbnails", isLoadingThumbnails());
}

int64_t MivoraCropThumbnailView::numberOfItems(platform::ui::CollectionView&, int64_t) {
    return int64_t(images_.size());
}

std::shared_ptr<platform::ui::CollectionViewCell> MivoraCropThumbnailView::cellForItem(platform::ui::CollectionView& cv,
                                                                                       platform::ui::IndexPath path) {
    auto cell = cv.dequeueReusableCell("cell", path);
    const auto& content = cell->contentView();
    // A reused cell drops the picture it showed before.
    while (!content->subviews().empty()) content->subviews().back()->removeFromSuperview();
    std::shared_ptr<const MivoraImage> image;
    // An index outside images_ leaves the image null, and the cell still gets a view.
    if (path.item >= 0 && size_t(path.item) < images_.size()) image = images_[size_t(path.item)];
    auto view = ImageView::create(content->bounds(), image);
    view->setContentMode(platform::ui::ContentMode::kScaleAspectFill);
    view->setClipsToBounds(true);
    content->addSubview(view);
    return cell;
}

// The left handle is tested first and wins where the two overlap. A touch elsewhere clears the
// choice, so dragging it moves nothing.
void MivoraCropThumbnailView::touchesBegan(const std::vector<Touch*>& touches) {
    if (touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    auto inside = [&](const Rect& r) {
        return p.x >= r.origin.x && p.x < maxX(r) && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
    };
    if (inside(left_->frame())) selected_ = left_.get();
    else if (inside(right_->frame())) selected_ = right_.get();
    else selected_ = nullptr;
}

void MivoraCropThumbnailView::touchesMoved(const std::vector<Touch*>& touches) {
    if (!selected_ || touches.empty()) return;
    progress_->setHidden(true);
    const Touch* t = touches.front();
    const double dx = t->locationInView(this).x - t->previousLocationInView(this).x;
    const double W = screenWidth_;
    // The source spans only the width between the handles: at W = 400 with 17-point handles, 366
    // points stand for 10 s, so 36.6 points move the time by 1 s.
    const double dt = dx / (W - 2 * handleWidth_) * cutInfo_->sourceDuration();
    bool taken = false;
    double moved = 0;
    if (selected_ == left_.get()) {
        const double s = cutInfo_->startTime() + dt;
        // Both limits are strict, and a refused move changes neither the frame nor the job, which
        // keeps handle and time in step.
        if (s > 0 && s < cutInfo_->endTime() - cutInfo_->minDuration()) {
            Rect f = left_->frame();
            f.origin.x += dx;
            left_->setFrame(f);
            Rect m = leftMask_->frame();
            // The shade ends at the handle's outer edge: a handle at x = 36.6 leaves 36.6 points
            // shaded.
            m.size.width = f.origin.x;
            leftMask_->setFrame(m);
            cutInfo_->setStartTime(s);
            taken = true;
            moved = s;
        }
    } else {
        const double e = cutInfo_->endTime() + dt;
        if (e > cutInfo_->startTime() + cutInfo_->minDuration() && e < cutInfo_->sourceDuration()) {
            cutInfo_->setEndTime(e);
            Rect f = right_->frame();
            f.origin.x += dx;
            right_->setFrame(f);
            const Rect m = rightMask_->frame();
            rightMask_->setFrame({{maxX(f), m.origin.y}, {W - maxX(f), m.size.height}});
            taken = true;
            moved = e;
        }
    }
    const Rect l = left_->frame(), r = right_->frame();
    if (taken) {
        // The frame spans the inner handle edges; with the left handle at 36.6 and the right at
        // 383 it starts at 53.6 and is 329.4 wide.
        background_->setFrame({{maxX(l), l.origin.y}, {r.origin.x - maxX(l), thumbSize_}});
        showDuration();
        if (auto d = delegate_.lock()) d->cutBarDidMovedToTime(moved);
    }
    for (const auto& line : {topLine_, underLine_}) {
        const Rect f = line->frame();
        line->setFrame({{maxX(l) - 3, f.origin.y}, {r.origin.x - maxX(l) + 6, f.size.height}});
    }
}

void MivoraCropThumbnailView::touchesEnded(const std::vector<Touch*>&) { touchDidEnd(); }

void MivoraCropThumbnailView::touchesCancelled(const std::vector<Touch*>&) { touchDidEnd(); }

// Shared by a normal end and a cancellation, so the cursor hidden during a drag comes back either
// way. The delegate is told even if no handle was held.
void MivoraCropThumbnailView::touchDidEnd() {
    selected_ = nullptr;
    progress_->setHidden(false);
    if (auto d = delegate_.lock()) d->cutBarTouchesDidEnd();
}
