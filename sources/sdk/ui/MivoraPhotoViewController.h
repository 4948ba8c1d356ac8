// The packaged media picker: a four-column grid of the camera roll (or of the album chosen in the
// drop-down list), an optional camera cell first, a "取消" back button and a title button that
// opens the album list. Tapping a photo or a video loads it from the library under a progress HUD
// (which takes the touches meanwhile) and pushes the crop screen on the job; the crop screen's
// result comes back here and goes to the delegate.
//
// Every appearance re-reads the library: the album chosen in the list once, else the camera roll
// titled "相机胶卷" (so does coming back to the foreground). The roll is read on the global queue
// and the grid filled when it is back: the screen shows at once, and its cells fill in as their
// thumbnails are decoded (on the global queue too, only for the cells in sight). Videos are listed only when their
// whole seconds lie within the job's [minDuration, maxDuration] (truncated), also on the fetch
// that follows the first grant of access; with videoOnly no pictures are listed. Access refused:
// the grid stays as it was, without a message.
//
// An item that the library cannot deliver (a file gone since the listing, a slow-motion export
// that failed, a picture that does not decode) hides the HUD and pushes nothing; the job is left
// as it was.
//
// Threading: main thread only. The library's answers (access on its own queue, the roll and a
// tapped picture read on the global queue, thumbnails and videos on the main queue) come back to
// the screen through the main queue; a screen that has gone by then is not called.
#pragma once

#include <mivora/MivoraCropViewControllerDelegate.h>
#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraPhotoViewControllerDelegate.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AppNotifications.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraAssetModel.h"
#include "sdk/ui/MivoraPhotoLibraryManager.h"

class MivoraPhotoViewController : public platform::ui::ViewController,
                                  public platform::ui::CollectionViewDataSource,
                                  public platform::ui::CollectionViewDelegate,
                                  public MivoraCropViewControllerDelegate {
public:
    /// The title of the camera roll.
    static constexpr const char* kCameraRollTitle = "相机胶卷";

    static std::shared_ptr<MivoraPhotoViewController> create();
    MivoraPhotoViewController() = default;
    ~MivoraPhotoViewController() override;

    const std::shared_ptr<MivoraMediaConfig>& cutInfo() const { return cutInfo_; }
    void setCutInfo(std::shared_ptr<MivoraMediaConfig> job) { cutInfo_ = std::move(job); }
    std::shared_ptr<MivoraPhotoViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MivoraPhotoViewControllerDelegate> d) { delegate_ = std::move(d); }

    // Stored only: the screen does not read them.
    bool cutMode() const { return cutMode_; }
    void setCutMode(bool v) { cutMode_ = v; }
    MivoraSize destSize() const { return destSize_; }
    void setDestSize(MivoraSize v) { destSize_ = v; }
    int32_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int32_t v) { videoQuality_ = v; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }

    // ---- what the screen holds (read by tests) ----
    const std::shared_ptr<platform::ui::CollectionView>& photoCollectionView() const { return photoCollectionView_; }
    const std::shared_ptr<platform::ui::Button>& buttonBack() const { return buttonBack_; }
    const std::shared_ptr<platform::ui::Button>& buttonTitle() const { return buttonTitle_; }
    /// The grid's items, the camera cell first when shown.
    const std::vector<std::shared_ptr<MivoraAssetModel>>& libraryDataArray() const { return libraryDataArray_; }
    /// The album chosen in the list, shown (and cleared) by the next appearance.
    const std::shared_ptr<MivoraAlbumModel>& selectModel() const { return selectModel_; }
    /// True while the roll asked for last is being read (the grid shows what it had).
    bool isListing() const { return listingDone_ != listing_; }

    // ---- view controller ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // ---- library ----
    /// The camera roll within the job's bounds; asks for access first when it is not granted.
    void fetchPhotoData();
    /// The grid shows the camera cell (when configured) and `models`, taken over as they are (a
    /// listing of thousands is not copied on the main thread; the one it replaces is released on
    /// the global queue).
    void reloadCollocation(std::vector<std::shared_ptr<MivoraAssetModel>> models);
    /// The album's videos and pictures (animated GIFs left out); clears selectModel.
    void reloadLibraryWithIndex(const std::shared_ptr<MivoraAlbumModel>& album);
    /// The title button's text, with the arrow right of it.
    void updateNavigationTitle(const std::string& text);

    // ---- controls ----
    void buttonBackClick();
    void buttonAlbumClick();

    // ---- grid ----
    int64_t numberOfItems(platform::ui::CollectionView&, int64_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(platform::ui::CollectionView&,
                                                                  platform::ui::IndexPath path) override;
    std::optional<platform::ui::Size> sizeForItem(platform::ui::CollectionView&, platform::ui::IndexPath) override;
    /// Every item is the same square: the grid places an item from its index (no pass over the
    /// library's items).
    std::optional<platform::ui::Size> sizeForItemsInSection(platform::ui::CollectionView&, int64_t section) override;
    void didSelectItem(platform::ui::CollectionView&, platform::ui::IndexPath path) override;

    // ---- crop screen ----
    void cropViewControllerFinish(const std::shared_ptr<MivoraMediaConfig>& job,
                                  MivoraCropViewController& viewController) override;
    void cropViewControllerExit() override {}

private:
    void setupSubViews();
    void addNotifications();
    void appWillEnterForeground();
    void videoDelivered(const std::string& path);
    static void pictureDelivered(const std::weak_ptr<MivoraPhotoViewController>& weak,
                                 const std::shared_ptr<const MivoraImage>& photo, const std::string& identifier);
    void pushCropViewController();
    /// reloadCollocation with the camera cell's picture already loaded (shown only when the
    /// configuration asks for the camera cell).
    void showListing(std::vector<std::shared_ptr<MivoraAssetModel>> models, std::shared_ptr<const MivoraImage> cameraPicture);
    std::weak_ptr<MivoraPhotoViewController> weakSelf();
    VideoDurationRange durationRange() const;

    std::shared_ptr<MivoraMediaConfig> cutInfo_;
    std::weak_ptr<MivoraPhotoViewControllerDelegate> delegate_;
    bool cutMode_ = false;
    MivoraSize destSize_{0, 0};
    int32_t videoQuality_ = 0, fps_ = 0, gop_ = 0;

    std::shared_ptr<platform::ui::CollectionView> photoCollectionView_;
    std::shared_ptr<platform::ui::Button> buttonBack_;
    std::shared_ptr<platform::ui::Button> buttonTitle_;
    std::vector<std::shared_ptr<MivoraAssetModel>> libraryDataArray_;
    std::shared_ptr<MivoraAlbumModel> selectModel_;
    platform::ui::ObserverToken foregroundObservation_ = 0;
    uint64_t listing_ = 0;      // the roll's listings asked for
    uint64_t listingDone_ = 0;  // the last one shown (or overtaken by an album)
};
