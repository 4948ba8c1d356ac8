/*
 * Runs the media picker's grid screen, from listing the library to opening the crop screen on the
 * chosen item. Each appearance shows either an album chosen on the album screen or the camera
 * roll, which is read on the global queue and adopted on the main queue. The counter listing_
 * decides which listing may be shown when several overlap. A tap on a photo or video puts up a
 * progress HUD, fetches the item, writes it into cutInfo_ and pushes the crop screen with that
 * same object. When cropping finishes, the result goes to the delegate and the roll is read again.
 */
#include "sdk/ui/MivoraPhotoViewController.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraPathManager.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "common/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/PictureDecoder.h"
#include "platform/photos/Photos.h"
#include "platform/text/TextLayout.h"
#include "platform/ui/Screen.h"
#include "sdk/ui/MivoraAlbumViewController.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "sdk/ui/MivoraPhotoListViewCell.h"
#include "sdk/ui/UiColor.h"
#include "sdk/ui/WKJHProgressHUD.h"

using mivora::ui::WKJHProgressHUD;
using platform::ui::Button;
using platform::ui::Rect;

namespace {

/// The camera cell's picture.
constexpr const char* kCameraCellImage = "import_to_record";

// Matches a height of exactly 812 points. It selects the top inset (44 instead of 20) and the 43
// points kept free below the grid.
bool tallScreen() { return platform::ui::mainScreenBounds().size.height == 812; }

/// Whole seconds of a duration bound, truncated toward zero (NaN as 0, clamped to 32 bits).
int32_t wholeSeconds(double seconds) {
    // NaN and out-of-range values are handled before the cast, because converting them to an
    // integer is undefined behaviour in C++. In range the fraction is dropped: 12.9 gives 12, and
    // -0.5 gives 0.
    if (std::isnan(seconds)) return 0;
    if (seconds >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (seconds <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(seconds);
}

}  // namespace

std::shared_ptr<MivoraPhotoViewController> MivoraPhotoViewController::create() {
    return std::make_shared<MivoraPhotoViewController>();
}

MivoraPhotoViewController::~MivoraPhotoViewController() {
    platform::ui::NotificationCenter::defaultCenter().removeObserver(foregroundObservation_);
}

std::weak_ptr<MivoraPhotoViewController> MivoraPhotoViewController::weakSelf() {
    // shared_from_this needs an object already owned by a shared_ptr, so this cannot be called
    // from the constructor; create() provides the ownership.
    return std::static_pointer_cast<MivoraPhotoViewController>(shared_from_this());
}

// Reads cutInfo_ without a check: callers need it set, which viewDidLoad and fetchPhotoData both
// see to.
VideoDurationRange MivoraPhotoViewController::durationRange() const {
    return {wholeSeconds(cutInfo_->minDuration()), wholeSeconds(cutInfo_->maxDuration())};
}

// ---- view controller ----

void MivoraPhotoViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Comes before the controls are built, since their actions reach code that dereferences
    // cutInfo_. A job set earlier is kept.
    if (!cutInfo_) cutInfo_ = MivoraMediaConfig::create();
    setupSubViews();
    addNotifications();
}

void MivoraPhotoViewController::setupSubViews() {
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const bool tall = tallScreen();
    const double barTop = tall ? 44 : 20;
    const auto config = MivoraIConfig::config();
    view()->setBackgroundColor(mivora::ui::uiColor(config ? config->backgroundColor() : std::nullopt));
    // The button actions hold the screen weakly. The screen owns the buttons through its view, so
    // a strong capture would form a cycle and neither would be freed.
    const auto weak = weakSelf();

    buttonBack_ = Button::create({{0, barTop}, {44, 44}});
    buttonBack_->setName("buttonBack");
    buttonBack_->setTitle("取消");
    buttonBack_->titleLabel()->setFont(platform::text::systemFontOfSize(14));
    buttonBack_->titleLabel()->setTextAlignment(platform::ui::TextAlignment::kCenter);
    buttonBack_->addAction(platform::ui::kTouchUpInside, [weak](platform::ui::Control&) {
        if (auto self = weak.lock()) self->buttonBackClick();
    });
    view()->addSubview(buttonBack_);

    buttonTitle_ = Button::create({{0, barTop}, {180, 44}});
    buttonTitle_->setName("buttonTitle");
    // Moves the 180-point button to the middle of the screen. The y values are the bar's own
    // centre, barTop + 22: 20 + 22 = 42, or 44 + 22 = 66 on the tall screen.
    buttonTitle_->setCenter({W * 0.5, tall ? 66.0 : 42.0});
    buttonTitle_->titleLabel()->setFont(platform::text::systemFontOfSize(14));
    buttonTitle_->titleLabel()->setTextAlignment(platform::ui::TextAlignment::kCenter);
    buttonTitle_->setImage(MivoraImage::imageNamed("roll_list"));
    buttonTitle_->addAction(platform::ui::kTouchUpInside, [weak](platform::ui::Control&) {
        if (auto self = weak.lock()) self->buttonAlbumClick();
    });
    view()->addSubview(buttonTitle_);

    auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
    layout->minimumLineSpacing = 4;
    layout->minimumInteritemSpacing = 4;
    // The grid starts right under the 44-point bar, at 20 + 44 = 64 or 44 + 44 = 88. On an
    // 812-point screen its height is 812 - 44 - 44 - 43 = 681, ending 43 points above the bottom;
    // on a 667-point screen it is 603 and reaches the bottom edge.
    photoCollectionView_ = platform::ui::CollectionView::create(
        {{0, tall ? 88.0 : 64.0}, {W, H - barTop - 44 - (tall ? 43 : 0)}}, layout);
    photoCollectionView_->setName("photoCollectionView");
    photoCollectionView_->setBounces(true);
    photoCollectionView_->registerCell(MivoraPhotoListViewCell::kReuseIdentifier,
                                       [] { return MivoraPhotoListViewCell::create(); });
    photoCollectionView_->setBackgroundColor(platform::ui::Color{0, 0, 0, 0});
    const auto self = weak.lock();
    photoCollectionView_->setDataSource(std::weak_ptr<platform::ui::CollectionViewDataSource>(self));
    photoCollectionView_->setCollectionDelegate(std::weak_ptr<platform::ui::CollectionViewDelegate>(self));
    view()->addSubview(photoCollectionView_);
}

void MivoraPhotoViewController::addNotifications() {
    const auto weak = weakSelf();
    foregroundObservation_ = platform::ui::NotificationCenter::defaultCenter().addObserver(
        weak, platform::ui::kWillEnterForeground, nullptr, [weak](const platform::ui::Notification&) {
            if (auto self = weak.lock()) self->appWillEnterForeground();
        });
}

void MivoraPhotoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    if (selectModel_) {
        // A local copy is needed: reloadLibraryWithIndex takes its argument by reference and
        // resets selectModel_ while it runs, so passing the member itself would empty the argument
        // in the middle of the call.
        const auto album = selectModel_;
        updateNavigationTitle(album->albumName());
        reloadLibraryWithIndex(album);
    } else {
        updateNavigationTitle(kCameraRollTitle);
        fetchPhotoData();
    }
}

void MivoraPhotoViewController::appWillEnterForeground() {
    // The library may have changed while the app was in the background, so the roll is read
    // afresh. The title goes back with it, since the grid will show the roll even if an album was
    // on show.
    updateNavigationTitle(kCameraRollTitle);
    fetchPhotoData();
}

// ---- library ----

void MivoraPhotoViewController::fetchPhotoData() {
    if (!cutInfo_) cutInfo_ = MivoraMediaConfig::create();
    const auto manager = MivoraPhotoLibraryManager::sharedManager();
    // The bounds and the photo flag are taken here and captured by value, so the work on the
    // global queue never touches cutInfo_, which the main thread changes.
    const VideoDurationRange range = durationRange();
    const bool allowImage = !cutInfo_->videoOnly();
    // The roll is read on the global queue (every new or changed file's header: a phone's
    // library takes seconds) and shown when it is back on the main queue; the screen shows at
    // once, with the grid it had. A listing overtaken by a later one (or by an album chosen
    // meanwhile) is not shown.
    const uint64_t listing = ++listing_;
    const auto weak = weakSelf();
    const auto list = [weak, manager, range, allowImage, listing] {
        MivoraPhotoLibraryManager::AssetModels found;
        // The manager calls the completion before it returns, so capturing found by reference is
        // sound and found is filled by the next statement.
        manager->getCameraRollAssetWithallowPickingVideo(
            true, allowImage, range, [&](const MivoraPhotoLibraryManager::AssetModels& models, uint64_t) { found = models; });
        // Here rather than on the main queue: the cells' font, and the camera cell's picture
        // (decoded whether or not the cell is shown: the configuration is read on the main queue).
        MivoraPhotoListViewCell::loadFont();
        auto cameraPicture = MivoraImage::imageNamed(kCameraCellImage);
        platform::dispatch::mainAsync([weak, found = std::move(found), cameraPicture, listing]() mutable {
            auto self = weak.lock();
            // Both members are touched on the main queue only, so the comparison needs no lock. A
            // screen that has gone meanwhile ends here too.
            if (!self || self->listing_ != listing) return;
            self->listingDone_ = listing;
            self->showListing(std::move(found), cameraPicture);
        });
    };
    if (manager->authorizationStatusAuthorized()) {
        platform::dispatch::globalAsync(list);
        return;
    }
    // The first grant fetches with the job's bounds too: nothing later checks the longest
    // duration, so a roll fetched unbounded would offer videos the job cannot take. The library's
    // queue answers; the roll is read on the global queue, which never blocks on the main thread.
    manager->requestAuthorization([list](bool granted) {
        // Without a grant nothing is listed and the grid keeps what it had.
        if (granted) platform::dispatch::globalAsync(list);
    });
}

// For listings already on the calling thread. Unlike the job in fetchPhotoData it can read the
// configuration first, so the camera picture is loaded only when the camera cell is shown.
void MivoraPhotoViewController::reloadCollocation(std::vector<std::shared_ptr<MivoraAssetModel>> models) {
    const auto config = MivoraIConfig::config();
    showListing(std::move(models),
                config && config->showCameraButton() ? MivoraImage::imageNamed(kCameraCellImage) : nullptr);
}

void MivoraPhotoViewController::showListing(std::vector<std::shared_ptr<MivoraAssetModel>> models,
                                            std::shared_ptr<const MivoraImage> cameraPicture) {
    const auto config = MivoraIConfig::config();
    if (config && config->showCameraButton()) {
        auto camera = std::make_shared<MivoraAssetModel>();
        camera->setType(MivoraAssetModel::kCameraCell);
        camera->setThumbnailImage(std::move(cameraPicture));
        // The camera cell takes index 0 and moves each library item up by one. The grid methods
        // index libraryDataArray_ with the camera included, so they need no offset.
        models.insert(models.begin(), std::move(camera));
    }
    // The listing is adopted, not copied; the one it replaces (thousands of models a large library)
    // is let go on the global queue, where its models that no cell holds are freed.
    libraryDataArray_.swap(models);
    // After the swap models holds the previous listing. It is moved into an empty job whose only
    // effect is to destroy it on the other queue; an empty listing is not worth a job.
    if (!models.empty()) platform::dispatch::globalAsync([old = std::move(models)] {});
    // Must follow the swap, because the grid asks numberOfItems and cellForItem for the new
    // contents. The grid is null until setupSubViews has run.
    if (photoCollectionView_) photoCollectionView_->reloadData();
}

void MivoraPhotoViewController::reloadLibraryWithIndex(const std::shared_ptr<MivoraAlbumModel>& album) {
    if (!album) return;
    ++listing_;  // a roll still being read is not shown over the album
    listingDone_ = listing_;
    // The completion runs before this call returns, so capturing a plain this cannot outlive the
    // screen.
    MivoraPhotoLibraryManager::sharedManager()->getAssetsFromFetchResult(
        album->fetchResult(), true, false, [this](const MivoraPhotoLibraryManager::AssetModels& models) {
            reloadCollocation(models);
            // The choice is used once: the next appearance without a new choice goes back to the
            // camera roll.
            selectModel_.reset();
        });
}

void MivoraPhotoViewController::updateNavigationTitle(const std::string& text) {
    if (buttonTitle_) updatePickerTitle(*buttonTitle_, text);
}

// ---- controls ----

void MivoraPhotoViewController::buttonBackClick() {
    if (auto d = delegate_.lock()) d->backBtnClick(*this);
}

void MivoraPhotoViewController::buttonAlbumClick() {
    auto* nav = navigationController();
    if (!nav) return;
    auto list = MivoraAlbumViewController::create();
    list->setAlbumTitle(buttonTitle_->currentTitle().value_or(""));
    // The album screen gets the same whole-second bounds that the roll is listed with.
    list->setVideoRange(durationRange());
    list->setVideoOnly(cutInfo_->videoOnly());
    const auto weak = weakSelf();
    // Only remembers the album. It is loaded by viewWillAppear when this screen comes back, which
    // then takes the album branch instead of fetching the roll.
    list->setSelectBlock([weak](const std::shared_ptr<MivoraAlbumModel>& album) {
        if (auto self = weak.lock()) self->selectModel_ = album;
    });
    nav->pushViewController(list, false);
}

// ---- grid ----

int64_t MivoraPhotoViewController::numberOfItems(platform::ui::CollectionView&, int64_t) {
    return int64_t(libraryDataArray_.size());
}

std::shared_ptr<platform::ui::CollectionViewCell> MivoraPhotoViewController::cellForItem(platform::ui::CollectionView& grid,
                                                                                        platform::ui::IndexPath path) {
    auto cell = grid.dequeueReusableCell(MivoraPhotoListViewCell::kReuseIdentifier, path);
    // An index outside the current listing, or a cell of another class, is returned unfilled
    // rather than read past the end of the array.
    if (auto item = std::dynamic_pointer_cast<MivoraPhotoListViewCell>(cell);
        item && path.item >= 0 && path.item < int64_t(libraryDataArray_.size()))
        item->setAssetModel(libraryDataArray_[size_t(path.item)]);
    return cell;
}

std::optional<platform::ui::Size> MivoraPhotoViewController::sizeForItem(platform::ui::CollectionView& grid,
                                                                       platform::ui::IndexPath path) {
    return sizeForItemsInSection(grid, path.section);
}

std::optional<platform::ui::Size> MivoraPhotoViewController::sizeForItemsInSection(platform::ui::CollectionView&, int64_t) {
    // Four cells and the three 4-point gaps between them (12 in all) fill the width: at 375 points
    // a side is (375 - 12) / 4 = 90.75, and 4 x 90.75 + 12 = 375.
    const double side = (platform::ui::mainScreenBounds().size.width - 12) * 0.25;
    return platform::ui::Size{side, side};
}

void MivoraPhotoViewController::didSelectItem(platform::ui::CollectionView&, platform::ui::IndexPath path) {
    if (path.item < 0 || path.item >= int64_t(libraryDataArray_.size())) return;
    const auto model = libraryDataArray_[size_t(path.item)];
    // Handled before the HUD goes up, because the camera cell fetches nothing and no delivery
    // would take the HUD down again.
    if (model->type() == MivoraAssetModel::kCameraCell) {
        if (auto d = delegate_.lock()) d->recodBtnClick(*this);
        return;
    }
    // Both paths below must end in videoDelivered or pictureDelivered, which hide this HUD, on
    // failure as well as on success.
    WKJHProgressHUD::showHUDAddedTo(view().get(), true);
    const auto weak = weakSelf();
    const auto manager = MivoraPhotoLibraryManager::sharedManager();
    if (model->type() == MivoraAssetModel::kVideo) {
        // The error is not looked at: videoDelivered judges by the path, whether it is empty or
        // names no regular file.
        manager->getVideoWithAsset(model->asset(), [weak](const std::string& path, const std::optional<MivoraError>&) {
            if (auto self = weak.lock()) self->videoDelivered(path);
        });
        return;
    }
    // The photo at the size the crop screen shows it (never the whole of a large file: a phone's
    // 200 MP picture would not even decode whole); the crop screen reads the file again at the
    // size of its output.
    // Decoded on the global queue: the HUD turns meanwhile.
    const auto asset = model->asset();
    // Worked out on the main thread, where cutInfo_ may be read. Without an asset the size is 0 x
    // 0 and the decode is skipped, so the null photo takes the unreadable-picture path and the HUD
    // still goes.
    const MivoraSize shown = asset ? MivoraCropViewController::stillImagePixelSize(
                                         *cutInfo_, {double(asset->pixelWidth), double(asset->pixelHeight)})
                                   : MivoraSize{0, 0};
    const std::string identifier = asset ? asset->path : "";
    platform::dispatch::globalAsync([weak, asset, shown, identifier] {
        std::shared_ptr<const MivoraImage> photo;
        if (asset) {
            platform::photos::ImageAsset image{asset->path, asset->pixelWidth, asset->pixelHeight};
            photo = platform::photos::requestPreviewImage(image, int(shown.width), int(shown.height),
                                                          platform::media::kPreviewThumbnailReach);
        }
        // Back to the main queue before any view is touched. The weak pointer is handed on
        // unlocked, so a decode under way does not keep a closed screen alive.
        platform::dispatch::mainAsync([weak, photo, identifier] { pictureDelivered(weak, photo, identifier); });
    });
}

void MivoraPhotoViewController::pictureDelivered(const std::weak_ptr<MivoraPhotoViewController>& weak,
                                                 const std::shared_ptr<const MivoraImage>& photo,
                                                 const std::string& identifier) {
    auto self = weak.lock();
    if (!self) return;
    // Comes before the photo is checked, so that a failed read does not leave the HUD turning.
    WKJHProgressHUD::hideHUDForView(self->view().get(), true);
    // A picture that cannot be read opens nothing: the crop screen would have nothing to cut.
    if (!photo) {
        WK_LOG("picker: the picture %s cannot be read", identifier.c_str());
        return;
    }
    // A non-empty phAsset is what marks the job as a photo: cropViewControllerFinish tests it to
    // choose what to report.
    self->cutInfo_->setPhAsset(identifier);
    self->cutInfo_->setPhImage(photo);
    self->pushCropViewController();
}

void MivoraPhotoViewController::videoDelivered(const std::string& path) {
    WKJHProgressHUD::hideHUDForView(view().get(), true);
    // With an error code is_regular_file does not throw; a path that cannot be examined counts as
    // no file.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        // Nothing to open (the file has gone, or a slow-motion export failed): the job stays as
        // it was.
        WK_LOG("picker: the video has no file to open");
        return;
    }
    // cutInfo_ is reused from one pick to the next, so the times of an earlier video are cleared
    // before the new one is set.
    cutInfo_->setStartTime(0);
    cutInfo_->setEndTime(0);
    cutInfo_->setSourceDuration(0);
    cutInfo_->setAvAsset(path);
    // Clears the mark of an earlier photo; left in place, the finished video would be reported to
    // the delegate as a picture.
    cutInfo_->setPhAsset("");
    cutInfo_->setPhImage(nullptr);
    // An output path already in the job is kept; the default under Documents is filled in only
    // when there is none.
    if (cutInfo_->outputPath().empty())
        cutInfo_->setOutputPath((std::filesystem::path(MivoraPathManager::homeDirectory()) / "Documents/cutVideo.mp4").string());
    cutInfo_->setSourcePath(path);
    pushCropViewController();
}

void MivoraPhotoViewController::pushCropViewController() {
    auto* nav = navigationController();
    if (!nav) {
        WK_LOG("picker: no navigation controller to show the crop screen");
        return;
    }
    auto crop = std::make_shared<MivoraCropViewController>();
    // The crop screen shares this object rather than getting a copy, so the fields for the chosen
    // item must be set before this method is called.
    crop->setCutInfo(cutInfo_);
    crop->setDelegate(std::weak_ptr<MivoraCropViewControllerDelegate>(weakSelf().lock()));
    nav->pushViewController(crop, true);
}

// ---- crop screen ----

void MivoraPhotoViewController::cropViewControllerFinish(const std::shared_ptr<MivoraMediaConfig>& job,
                                                         MivoraCropViewController& viewController) {
    // Without a job nothing is reported, yet the roll is still read again below. A photo job
    // passes on its image, a video job its output and source paths.
    if (job) {
        if (auto d = delegate_.lock()) {
            if (!job->phAsset().empty()) d->cropFinished(viewController, 1, job->phImage(), std::string());
            else d->cropFinished(viewController, job->outputPath(), job->sourcePath());
        }
    }
    fetchPhotoData();
}
