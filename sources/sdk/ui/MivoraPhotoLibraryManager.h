// The media picker's one gate to the photo library (platform/photos): access, the camera roll and
// the album list as asset and album models, filtered by media type and video duration through one
// predicate text, thumbnails, full-size photos and playable videos (a slow-motion video exported
// into one movie file first), saves into the library, and photos redrawn upright.
//
// Threading: the screens call it on the main thread; the list operations also work from any
// thread. List operations run on the caller's thread and call their completion before they
// return: they read the library's folders (each new or changed file's header), so the screens
// call them on the global queue. requestAuthorization's completion runs on the library's own thread. Image requests
// deliver on the main queue (getPhotoWithAssetThumbnailWidth is synchronous, on the caller's
// thread); save and video completions run on the main queue.
#pragma once

#include <mivora/MivoraError.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/PhotoLibrary.h"
#include "sdk/ui/MivoraAssetModel.h"

/// Video duration bounds in whole seconds: a bound only when min >= 0 and max > 0.
struct VideoDurationRange {
    int32_t min = 0;
    int32_t max = 0;
};

class MivoraPhotoLibraryManager {
public:
    using AssetModels = std::vector<std::shared_ptr<MivoraAssetModel>>;
    using AlbumModels = std::vector<std::shared_ptr<MivoraAlbumModel>>;
    using ErrorCompletion = std::function<void(const std::optional<MivoraError>&)>;
    using ImageCompletion = std::function<void(std::shared_ptr<const MivoraImage>, const platform::photos::ImageRequestInfo&)>;
    /// (image, info, degraded).
    using PhotoCompletion =
        std::function<void(std::shared_ptr<const MivoraImage>, const platform::photos::ImageRequestInfo&, bool)>;
    /// Download progress of a request: (fraction 0..1, error text, stop, info). The folder
    /// library downloads nothing, so it is never called.
    using ProgressHandler =
        std::function<void(double, const std::string&, bool&, const platform::photos::ImageRequestInfo&)>;

    /// Error domain of failed saves and exports.
    static constexpr const char* kErrorDomain = "MivoraPhotoLibrary";

    static std::shared_ptr<MivoraPhotoLibraryManager> sharedManager();

    // Saving always goes through the library (platform/photos): there is one way to save, so no
    // flag chooses between ways. No caching image manager is held: every request goes to the
    // library itself.

    int64_t authorizationStatus() const;
    bool authorizationStatusAuthorized() const;
    /// completion(true) only when access is granted; otherwise it is not called.
    void requestAuthorization(std::function<void(bool)> completion);

    /// JPEG of quality 0.9 into the library, dated now. A failure reports its error; a failure
    /// without one calls nothing.
    void savePhotoWithImage(std::shared_ptr<const MivoraImage> image, ErrorCompletion completion);
    /// A copy of the video file into the library, dated now (the source stays).
    void saveVideoAtUrl(const std::string& path, ErrorCompletion completion);
    /// Exactly saveVideoAtUrl: the album name is not used.
    void saveVideoAtUrl(const std::string& path, const std::string& albumName, ErrorCompletion completion);

    void getCameraRollAssetWithallowPickingVideo(bool allowPickingVideo, bool allowPickingImage,
                                                 VideoDurationRange range,
                                                 const std::function<void(const AssetModels&, uint64_t videoCount)>& completion);
    /// The completion runs only when there is at least one album.
    void getAllAlbums(bool allowPickingVideo, bool allowPickingImage, VideoDurationRange range,
                      const std::function<void(const AlbumModels&)>& completion);
    void getAssetsFromFetchResult(const platform::photos::FetchResultPtr& result, bool allowPickingVideo,
                                  bool allowPickingImage, const std::function<void(const AssetModels&)>& completion);
    /// completion(null) for an index outside the result.
    void getAssetFromFetchResult(const platform::photos::FetchResultPtr& result, int64_t index, bool allowPickingVideo,
                                 bool allowPickingImage,
                                 const std::function<void(std::shared_ptr<MivoraAssetModel>)>& completion);
    std::shared_ptr<MivoraAssetModel> assetModelWithAsset(const platform::photos::AssetPtr& asset,
                                                          bool allowPickingVideo, bool allowPickingImage) const;
    bool isPhotoSelectableWithAsset(const platform::photos::AssetPtr& asset) const;
    MivoraSize photoSizeWithAsset(const platform::photos::AssetPtr& asset) const;
    /// By the device's system version (platform/ui/Device.h).
    bool isCameraRollAlbum(const std::string& title) const;
    static bool isCameraRollAlbum(const std::string& title, const std::string& systemVersion);
    /// The predicate text; nullopt when neither kind is allowed (no filter).
    static std::optional<std::string> configurePredicateWithAllowImage(bool allowImage, bool allowVideo,
                                                                       VideoDurationRange range);

    /// The album's cover (its newest asset under the default sort), width 80.
    void getPostImageWithAlbumModel(const std::shared_ptr<MivoraAlbumModel>& album,
                                    std::function<void(std::shared_ptr<const MivoraImage>)> completion);
    /// `getPhotoWithAsset:thumbnailImage:photoWidth:completion:`. Thumbnail (fill a square of
    /// width x the screen scale, resized fast) or fitted picture; every delivery, degraded or
    /// failed, reaches the completion on the main queue. An asset that represents a burst is
    /// replaced by the burst's first picture, delivered once at high quality, resized exactly and
    /// synchronously (on the caller's thread, before the call returns).
    ///
    /// The getPhotoWithAsset selectors share their first keyword and, in two cases, their
    /// arguments up to the completion's signature, which a caller's generic lambda would leave
    /// ambiguous: each is named by its first two keywords.
    int32_t getPhotoWithAssetThumbnailImage(const platform::photos::AssetPtr& asset, bool thumbnailImage,
                                            double photoWidth, ImageCompletion completion);
    /// Stops an asynchronous picture request: nothing more of it reaches its completion.
    void cancelImageRequest(int32_t requestId);
    /// `getPhotoWithAsset:thumbnailWidth:completion:`. Synchronous: completion(full-size
    /// picture, picture scaled to width, info).
    void getPhotoWithAssetThumbnailWidth(
        const platform::photos::AssetPtr& asset, double width,
        const std::function<void(std::shared_ptr<const MivoraImage>, std::shared_ptr<const MivoraImage>,
                                 const platform::photos::ImageRequestInfo&)>& completion);
    /// `getPhotoWithAsset:photoWidth:completion:progressHandler:networkAccessAllowed:`. A picture
    /// filling width x 2 pixels across (resized fast); only successful deliveries reach the
    /// completion (image, info, degraded). The progress handler and the network flag are not
    /// used. Returns the request's id.
    int32_t getPhotoWithAssetPhotoWidth(const platform::photos::AssetPtr& asset, double photoWidth,
                                        PhotoCompletion completion, ProgressHandler progressHandler,
                                        bool networkAccessAllowed);
    /// `getPhotoWithAsset:photoWidth:completion:`: the above without a progress handler, network
    /// access allowed.
    int32_t getPhotoWithAssetPhotoWidth(const platform::photos::AssetPtr& asset, double photoWidth,
                                        PhotoCompletion completion);
    /// `image` drawn into `size` points at the main screen's scale.
    static std::shared_ptr<const MivoraImage> imageWithImage(const std::shared_ptr<const MivoraImage>& image,
                                                             MivoraSize size);

    /// The video's file path on the main queue; a slow-motion video is first exported into a new
    /// "mergeSlowMoVideo-N.mov" under Documents/com.sdk.demo/temp (never over an existing file).
    void getVideoWithAsset(const platform::photos::AssetPtr& asset,
                           std::function<void(const std::string& path, const std::optional<MivoraError>&)> completion);

    static MivoraImageOrientation orientationFromImage(const std::shared_ptr<const MivoraImage>& image);
    /// An upright copy (the image itself when it is up already).
    static std::shared_ptr<const MivoraImage> fixOrientation(const std::shared_ptr<const MivoraImage>& image);

    int64_t minPhotoWidthSelectable() const { return minPhotoWidthSelectable_; }
    void setMinPhotoWidthSelectable(int64_t v) { minPhotoWidthSelectable_ = v; }
    int64_t minPhotoHeightSelectable() const { return minPhotoHeightSelectable_; }
    void setMinPhotoHeightSelectable(int64_t v) { minPhotoHeightSelectable_ = v; }
    bool hideWhenCanNotSelect() const { return hideWhenCanNotSelect_; }
    void setHideWhenCanNotSelect(bool v) { hideWhenCanNotSelect_ = v; }
    bool sortAscendingByModificationDate() const { return sortAscendingByModificationDate_; }
    void setSortAscendingByModificationDate(bool v) { sortAscendingByModificationDate_ = v; }

    /// The directory of slow-motion exports: Documents/com.sdk.demo/temp.
    static std::string slowMotionDirectory();

private:
    platform::photos::FetchOptions fetchOptions(bool allowPickingVideo, bool allowPickingImage, VideoDurationRange range,
                                                bool sorted) const;
    void exportSlowMotion(const std::string& source,
                          std::function<void(const std::string&, const std::optional<MivoraError>&)> completion);

    int64_t minPhotoWidthSelectable_ = 0;
    int64_t minPhotoHeightSelectable_ = 0;
    bool hideWhenCanNotSelect_ = false;
    bool sortAscendingByModificationDate_ = false;
};
