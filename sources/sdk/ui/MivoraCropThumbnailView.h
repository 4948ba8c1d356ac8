// The crop screen's trim strip: a row of thumbnails of the whole source, two handles that set the
// kept range by writing startTime and endTime into the job, shades over the parts cut away, a
// frame and two lines around the kept part, its length as a label, and a cursor that follows
// playback. W is the main screen's width, S = W / 8 the thumbnail size, the handles w = trunc(0.35 S)
// wide; the strip is W x (S + 12).
//
// Thumbnails: loadThumbnailData() asks the image generator (exact times, 320 x 320 at most, track
// transform applied) for the source at 0.1 s and then every s = trunc(duration / 7 x 100) / 100
// seconds up to the duration; a source too short for a step gets the single time 0, one without
// a usable duration gets none. Each picture is added to the row on the main queue in arrival
// order. A new load replaces the row: pictures still coming from an earlier load are dropped.
// isLoadingThumbnails() tells whether answers of the last load are still to come; the screen
// host's dump shows it as "loadingThumbnails".
//
// Handles: a move that would take startTime to 0 or below or to endTime - minDuration or beyond
// (or endTime to startTime + minDuration or below, or to the duration or beyond) is dropped whole;
// the lines are re-laid after every move. The end of a touch, or its cancellation by the system,
// deselects the handle, shows the cursor again and tells the delegate.
//
// Threading: main thread only. The generator's handler waits on the main queue (synchronously)
// to add a picture, so the main thread must never wait for the generator; dropping the strip
// does not wait for it.
#pragma once

#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraMediaTypes.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform::asset {
class ImageGenerator;
}

/// The crop screen; both optional.
class MivoraCutThumbnailViewDelegate {
public:
    virtual ~MivoraCutThumbnailViewDelegate() = default;
    /// The new start or end time, seconds.
    virtual void cutBarDidMovedToTime(double seconds) { (void)seconds; }
    virtual void cutBarTouchesDidEnd() {}
};

class MivoraCropThumbnailView : public platform::ui::View, public platform::ui::CollectionViewDataSource {
public:
    static std::shared_ptr<MivoraCropThumbnailView> create(platform::ui::Rect frame,
                                                           std::shared_ptr<MivoraMediaConfig> cutInfo);
    MivoraCropThumbnailView(platform::ui::Rect frame, std::shared_ptr<MivoraMediaConfig> cutInfo);
    ~MivoraCropThumbnailView() override;

    /// The times one load asks for (before any picture arrives).
    static std::vector<MivoraTime> thumbnailTimes(double sourceDuration);

    void setDelegate(std::weak_ptr<MivoraCutThumbnailViewDelegate> delegate) { delegate_ = std::move(delegate); }
    /// The source file, set before thumbnails are loaded.
    void setAvAsset(std::string path) { avAsset_ = std::move(path); }
    const std::string& avAsset() const { return avAsset_; }
    const std::shared_ptr<MivoraMediaConfig>& cutInfo() const { return cutInfo_; }

    /// Fills the row (replacing what an earlier load brought).
    void loadThumbnailData();
    /// Moves the cursor to `progress` (0 to 1) of the strip's width.
    void updateProgressViewWithProgress(double progress);

    const std::vector<std::shared_ptr<const MivoraImage>>& imagesArray() const { return images_; }
    /// Times requested by the last load.
    const std::vector<MivoraTime>& requestedTimes() const { return requested_; }
    /// True from loadThumbnailData() until the generator has answered every time of that load
    /// (a picture added to the row, or a failure or cancellation dropped).
    bool isLoadingThumbnails() const { return answered_ < requested_.size(); }
    void dumpFields(platform::ui::DumpFields& out) const override;
    int imageViewWith() const { return handleWidth_; }
    const std::shared_ptr<platform::ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<platform::ui::Label>& durationLabel() const { return durationLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewLeft() const { return left_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewRight() const { return right_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewLeftMask() const { return leftMask_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewRightMask() const { return rightMask_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewBackground() const { return background_; }
    const std::shared_ptr<platform::ui::ImageView>& topLineView() const { return topLine_; }
    const std::shared_ptr<platform::ui::ImageView>& underLineView() const { return underLine_; }
    const std::shared_ptr<platform::ui::ImageView>& progressView() const { return progress_; }

    // Collection-view data source.
    int64_t numberOfItems(platform::ui::CollectionView&, int64_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView& cv,
                                                                  platform::ui::IndexPath path) override;

    void touchesBegan(const std::vector<platform::ui::Touch*>& touches) override;
    void touchesMoved(const std::vector<platform::ui::Touch*>& touches) override;
    void touchesEnded(const std::vector<platform::ui::Touch*>& touches) override;
    void touchesCancelled(const std::vector<platform::ui::Touch*>& touches) override;

private:
    void build();
    void showDuration();
    void touchDidEnd();
    platform::asset::ImageGenerator& imageGenerator();

    std::shared_ptr<MivoraMediaConfig> cutInfo_;
    std::weak_ptr<MivoraCutThumbnailViewDelegate> delegate_;
    std::string avAsset_;
    std::unique_ptr<platform::asset::ImageGenerator> generator_;
    std::vector<std::shared_ptr<const MivoraImage>> images_;
    std::vector<MivoraTime> requested_;
    uint64_t loadGeneration_ = 0;
    size_t answered_ = 0;  // answers of the current load
    double screenWidth_ = 0;
    double thumbSize_ = 0;
    int handleWidth_ = 0;
    std::shared_ptr<platform::ui::CollectionView> collectionView_;
    std::shared_ptr<platform::ui::ImageView> progress_;
    std::shared_ptr<platform::ui::Label> durationLabel_;
    std::shared_ptr<platform::ui::ImageView> topLine_, underLine_;
    std::shared_ptr<platform::ui::ImageView> left_, right_, leftMask_, rightMask_, background_;
    platform::ui::ImageView* selected_ = nullptr;  ///< imageViewSelected: the handle being dragged
};
