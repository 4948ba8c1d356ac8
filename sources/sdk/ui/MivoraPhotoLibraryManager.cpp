/*
 * Turns the shared photo library's albums and assets into the picker's models, requests their
 * pictures, saves new media and hands out a file path for a video. Listings are built before the
 * call returns: a predicate narrows the fetch, then assetModelWithAsset picks each asset's type
 * and may drop it. Picture requests convert a width into pixels and pass the library's answer on,
 * while save and video outcomes are moved to the main queue. A slow-motion video takes a longer
 * road: it is exported to a newly claimed file, and a mutex-guarded map keeps its session alive
 * meanwhile.
 */
#include "sdk/ui/MivoraPhotoLibraryManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <mivora/MivoraPathManager.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/Log.h"
#include "platform/asset/Asset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/file/PrivateFolder.h"
#include "platform/photos/Photos.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace fs = std::filesystem;
using platform::photos::AssetPtr;
using platform::photos::FetchResultPtr;
using platform::photos::MediaType;
using platform::photos::PhotoLibrary;

namespace {

MivoraError photoError(int64_t code, std::string text) { return {MivoraPhotoLibraryManager::kErrorDomain, code, std::move(text)}; }

/// Exports in flight, held until their outcome has been delivered.
std::mutex g_exportsMutex;
// Guarded by g_exportsMutex. The key comes from g_nextExport, which only counts up, so a finishing
// export erases its own entry and not that of a later one.
std::map<uint64_t, std::shared_ptr<platform::asset::ExportSession>> g_exports;
uint64_t g_nextExport = 1;

// Width over height. A null asset or one with a side of zero or less counts as square, so callers
// can divide by the result without meeting zero.
double aspect(const AssetPtr& a) {
    return a && a->pixelWidth > 0 && a->pixelHeight > 0 ? double(a->pixelWidth) / a->pixelHeight : 1.0;
}

// Rounds to whole pixels and caps the result: 106.5 gives 107 and 20000 gives 16384, while NaN,
// infinities, zero and negative values give 0. The factor 1.0 turns lround's integer into the
// double that std::min needs beside 16384.0.
int pixels(double v) { return std::isfinite(v) && v > 0 ? int(std::min(16384.0, std::lround(v) * 1.0)) : 0; }

}  // namespace

std::shared_ptr<MivoraPhotoLibraryManager> MivoraPhotoLibraryManager::sharedManager() {
    // Never destroyed: the library's queue may still deliver to it while the process exits.
    static const auto* shared = new std::shared_ptr<MivoraPhotoLibraryManager>(std::make_shared<MivoraPhotoLibraryManager>());
    return *shared;
}

int64_t MivoraPhotoLibraryManager::authorizationStatus() const { return PhotoLibrary::shared().authorizationStatus(); }

bool MivoraPhotoLibraryManager::authorizationStatusAuthorized() const {
    return authorizationStatus() == platform::photos::kAuthorizationAuthorized;
}

// The completion hears of a grant only. Any other answer makes no call at all, so a caller must
// not wait here for a refusal. No hop to the main queue is made either; the completion runs
// wherever the library answers.
void MivoraPhotoLibraryManager::requestAuthorization(std::function<void(bool)> completion) {
    PhotoLibrary::shared().requestAuthorization([completion = std::move(completion)](platform::photos::AuthorizationStatus s) {
        if (s == platform::photos::kAuthorizationAuthorized && completion) completion(true);
    });
}

// The outcome is delivered on the main queue: nullopt for success, or an error with code -1 and
// the library's reason as its text.
void MivoraPhotoLibraryManager::savePhotoWithImage(std::shared_ptr<const MivoraImage> image, ErrorCompletion completion) {
    PhotoLibrary::shared().saveImage(std::move(image), [completion = std::move(completion)](bool ok, const std::string&,
                                                                                            const std::string& why) {
        platform::dispatch::mainAsync([completion, ok, why] {
            if (ok) {
                if (completion) completion(std::nullopt);
                return;
            }
            if (why.empty()) return;  // a failure without an error reaches no one
            WK_LOGE("保存照片出错:%s", why.c_str());
            if (completion) completion(photoError(-1, why));
        });
    });
}

void MivoraPhotoLibraryManager::saveVideoAtUrl(const std::string& path, ErrorCompletion completion) {
    PhotoLibrary::shared().saveVideo(path, [completion = std::move(completion), path](bool ok, const std::string&,
                                                                                      const std::string& why) {
        platform::dispatch::mainAsync([completion, ok, why, path] {
            if (ok) {
                WK_LOG("保存成功");
                if (completion) completion(std::nullopt);
                return;
            }
            // The error's text names the video where the library's own reason does not.
            const std::string text = why.find(path) == std::string::npos ? path + ": " + why : why;
            WK_LOGE("保存视频失败:%s", text.c_str());
            // The caller gets the library's own reason, even an empty one; the text with the path
            // added goes to the log alone.
            if (completion) completion(photoError(-1, why));
        });
    });
}

void MivoraPhotoLibraryManager::saveVideoAtUrl(const std::string& path, const std::string&, ErrorCompletion completion) {
    saveVideoAtUrl(path, std::move(completion));
}

std::optional<std::string> MivoraPhotoLibraryManager::configurePredicateWithAllowImage(bool allowImage, bool allowVideo,
                                                                                       VideoDurationRange range) {
    const std::string image = "mediaType == 1";
    std::string video = "mediaType == 2";
    // A negative minimum, or a maximum of zero or less, means that videos of every length match.
    if (range.min >= 0 && range.max > 0)
        video += " && duration >= " + std::to_string(range.min) + " && duration <= " + std::to_string(range.max);
    if (allowImage && !allowVideo) return image;
    if (allowVideo && !allowImage) return video;
    // The duration limits sit in the video term, and images are a bracketed alternative beside it,
    // so a photo is not measured against the limits.
    if (allowVideo && allowImage) return video + " || (" + image + ")";
    // With neither kind allowed there is no predicate to give; fetchOptions then passes an empty
    // string on.
    return std::nullopt;
}

platform::photos::FetchOptions MivoraPhotoLibraryManager::fetchOptions(bool allowPickingVideo, bool allowPickingImage,
                                                                       VideoDurationRange range, bool sorted) const {
    platform::photos::FetchOptions options;
    options.predicate = configurePredicateWithAllowImage(allowPickingImage, allowPickingVideo, range).value_or("");
    if (sorted) options.sortDescriptors.push_back({"creationDate", false});
    return options;
}

// The completion is called once, before this method returns. Without a user library collection it
// gets an empty list and a count of 0.
void MivoraPhotoLibraryManager::getCameraRollAssetWithallowPickingVideo(
    bool allowPickingVideo, bool allowPickingImage, VideoDurationRange range,
    const std::function<void(const AssetModels&, uint64_t)>& completion) {
    auto& library = PhotoLibrary::shared();
    const auto options = fetchOptions(allowPickingVideo, allowPickingImage, range, true);
    const auto collections =
        library.fetchAssetCollections(platform::photos::kCollectionSmartAlbum, platform::photos::kSubtypeUserLibrary);
    AssetModels models;
    uint64_t videoCount = 0;
    if (!collections.empty()) {
        const auto result = library.fetchAssets(*collections.back(), options);
        // Counted on the fetch result and not on the models, so a video that assetModelWithAsset
        // drops for its size is still included.
        videoCount = uint64_t(result->countOfAssetsWithMediaType(MediaType::kVideo));
        // Capturing models by reference works because getAssetsFromFetchResult calls back before
        // it returns.
        getAssetsFromFetchResult(result, allowPickingVideo, allowPickingImage, [&](const AssetModels& m) { models = m; });
    }
    if (completion) completion(models, videoCount);
}

void MivoraPhotoLibraryManager::getAllAlbums(bool allowPickingVideo, bool allowPickingImage, VideoDurationRange range,
                                             const std::function<void(const AlbumModels&)>& completion) {
    using namespace platform::photos;
    auto& library = PhotoLibrary::shared();
    // The date order is requested only while sortAscendingByModificationDate_ is off.
    // getPostImageWithAlbumModel reads the same flag to choose between the first and the last
    // asset as cover, so the two must change together.
    const auto options = fetchOptions(allowPickingVideo, allowPickingImage, range, !sortAscendingByModificationDate_);
    // The order of these fetches is the order of the albums in the list, apart from camera roll
    // albums, which are moved to the front.
    const std::vector<std::vector<AssetCollectionPtr>> fetches = {
        library.fetchAssetCollections(kCollectionAlbum, kSubtypeMyPhotoStream),
        library.fetchAssetCollections(kCollectionSmartAlbum, kSubtypeAlbumRegular),
        library.fetchTopLevelUserCollections(),
        library.fetchAssetCollections(kCollectionAlbum, kSubtypeSyncedAlbum),
        library.fetchAssetCollections(kCollectionAlbum, kSubtypeCloudShared),
    };
    AlbumModels albums;
    for (const auto& fetch : fetches) {
        for (const auto& collection : fetch) {
            const auto result = library.fetchAssets(*collection, options);
            // The count is taken after the predicate, so an album that holds only videos is left
            // out when only images are allowed.
            if (result->count() < 1) continue;
            const std::string& title = collection->localizedTitle;
            if (title.find("Deleted") != std::string::npos || title == "最近删除") continue;
            auto album = MivoraAlbumModel::initWithFetchResult(result, title);
            // Each match goes to the very front, so with two matching titles the one found later
            // ends up first.
            if (isCameraRollAlbum(title)) albums.insert(albums.begin(), std::move(album));
            else albums.push_back(std::move(album));
        }
    }
    // When no album is left the completion is not called, unlike
    // getCameraRollAssetWithallowPickingVideo, which reports an empty list.
    if (completion && !albums.empty()) completion(albums);
}

// Keeps the order of the fetch result and leaves out assets for which assetModelWithAsset gives
// null. A null result yields an empty list, and the completion runs before the return.
void MivoraPhotoLibraryManager::getAssetsFromFetchResult(const FetchResultPtr& result, bool allowPickingVideo,
                                                         bool allowPickingImage,
                                                         const std::function<void(const AssetModels&)>& completion) {
    AssetModels models;
    if (result) {
        for (const auto& asset : result->assets())
            if (auto m = assetModelWithAsset(asset, allowPickingVideo, allowPickingImage)) models.push_back(std::move(m));
    }
    if (completion) completion(models);
}

void MivoraPhotoLibraryManager::getAssetFromFetchResult(
    const FetchResultPtr& result, int64_t index, bool allowPickingVideo, bool allowPickingImage,
    const std::function<void(std::shared_ptr<MivoraAssetModel>)>& completion) {
    const AssetPtr asset = result ? result->objectAtIndex(index) : nullptr;
    if (!completion) return;
    // The completion gets null both when there is no asset and when assetModelWithAsset filters
    // the asset out; the caller cannot tell the two apart.
    completion(asset ? assetModelWithAsset(asset, allowPickingVideo, allowPickingImage) : nullptr);
}

// Of the kinds, only a GIF is checked against allowPickingImage here; selecting photos and videos
// by kind is the work of the fetch predicate. Null means that the asset is not to be shown.
std::shared_ptr<MivoraAssetModel> MivoraPhotoLibraryManager::assetModelWithAsset(const AssetPtr& asset, bool,
                                                                                 bool allowPickingImage) const {
    if (!asset) return nullptr;
    int64_t type = MivoraAssetModel::kPhoto;
    switch (asset->mediaType) {
        case MediaType::kVideo: type = MivoraAssetModel::kVideo; break;
        case MediaType::kAudio: type = MivoraAssetModel::kAudio; break;
        case MediaType::kImage: {
            const std::string& name = asset->filename;
            // The match is on the last three characters and on upper case: IMG_1.GIF becomes kGif,
            // while IMG_1.gif stays kPhoto.
            if (name.size() >= 3 && name.compare(name.size() - 3, 3, "GIF") == 0) {
                if (!allowPickingImage) return nullptr;
                type = MivoraAssetModel::kGif;
            }
            break;
        }
        default: break;
    }
    // This runs for all media types, so the minimum photo size also hides videos that fall short
    // of it.
    if (hideWhenCanNotSelect_ && !isPhotoSelectableWithAsset(asset)) return nullptr;
    return MivoraAssetModel::modelWithAsset(asset, type);
}

bool MivoraPhotoLibraryManager::isPhotoSelectableWithAsset(const AssetPtr& asset) const {
    if (!asset) return false;
    // One short side is enough to refuse: with minimums of 100 by 100, an asset of 100 x 80 fails
    // and one of 100 x 100 passes.
    return !(minPhotoWidthSelectable_ > asset->pixelWidth || minPhotoHeightSelectable_ > asset->pixelHeight);
}

MivoraSize MivoraPhotoLibraryManager::photoSizeWithAsset(const AssetPtr& asset) const {
    if (!asset) return {0, 0};
    return {double(asset->pixelWidth), double(asset->pixelHeight)};
}

bool MivoraPhotoLibraryManager::isCameraRollAlbum(const std::string& title) const {
    return isCameraRollAlbum(title, platform::ui::systemVersion());
}

// Reads the version as a number without its dots, padded to at least three digits: "8" and "8.0"
// give 800, "8.0.2" gives 802, "8.1" gives 810 and "17.4.1" gives 1741. An empty version gives 0.
bool MivoraPhotoLibraryManager::isCameraRollAlbum(const std::string& title, const std::string& systemVersion) {
    std::string digits;
    for (char c : systemVersion)
        if (c != '.') digits += c;
    if (digits.size() <= 1) digits += "00";
    else if (digits.size() < 3) digits += "0";
    const double version = std::strtod(digits.c_str(), nullptr);
    // In this range only the recently added titles count as the camera roll; for other versions
    // those titles do not count at all.
    if (version >= 800 && version <= 802) return title == "最近添加" || title == "Recently Added";
    return title == "Camera Roll" || title == "相机胶卷" || title == "所有照片" || title == "All Photos";
}

void MivoraPhotoLibraryManager::getPostImageWithAlbumModel(const std::shared_ptr<MivoraAlbumModel>& album,
                                                           std::function<void(std::shared_ptr<const MivoraImage>)> completion) {
    // Without an album, a fetch result or a cover asset the method ends without calling the
    // completion, so a caller should set its placeholder beforehand.
    if (!album || !album->fetchResult()) return;
    const auto& result = album->fetchResult();
    const AssetPtr cover = sortAscendingByModificationDate_ ? result->lastObject() : result->firstObject();
    if (!cover) return;
    // The flag for a degraded picture is dropped in this callback, so if the library delivers a
    // rough picture before the final one, the completion runs for both and should simply replace
    // the earlier image.
    getPhotoWithAssetPhotoWidth(cover, 80, [completion = std::move(completion)](std::shared_ptr<const MivoraImage> image,
                                                                                const platform::photos::ImageRequestInfo&,
                                                                                bool) {
        if (completion) completion(std::move(image));
    });
}

int32_t MivoraPhotoLibraryManager::getPhotoWithAssetThumbnailImage(const AssetPtr& asset, bool thumbnailImage,
                                                                   double photoWidth, ImageCompletion completion) {
    using namespace platform::photos;
    ImageRequestOptions options;
    options.networkAccessAllowed = true;
    options.deliveryMode = DeliveryMode::kOpportunistic;
    // photoWidth is in points: 100 on a screen of scale 3 asks for 300 pixels.
    const double s = platform::ui::mainScreenScale() * photoWidth;
    const int side = pixels(s);
    if (thumbnailImage) options.resizeMode = ResizeMode::kFast;
    AssetPtr target = asset;
    if (asset && asset->representsBurst) {
        // A burst shows its first picture, at once and at its best.
        auto burst = PhotoLibrary::shared().fetchAssetsWithBurstIdentifier(asset->burstIdentifier, true);
        // A burst with no pictures found leaves the asset itself as the target.
        if (auto first = burst->firstObject()) target = std::move(first);
        options.deliveryMode = DeliveryMode::kHighQuality;
        options.synchronous = true;
        // Set after the thumbnail's kFast above, so for a burst the exact size wins even when a
        // thumbnail was asked for.
        options.resizeMode = ResizeMode::kExact;
    }
    // A thumbnail fills a square of side x side whatever the picture's proportions.
    if (thumbnailImage)
        return PhotoLibrary::shared().requestImage(target, side, side, ContentMode::kAspectFill, options,
                                                   std::move(completion));
    // The height follows the target's own proportions: a 4000 x 3000 picture at 300 pixels wide
    // asks for 300 x 225. Using target and not asset matters for a burst, whose first picture may
    // differ.
    return PhotoLibrary::shared().requestImage(target, side, pixels(s / aspect(target)), ContentMode::kAspectFit,
                                               options, std::move(completion));
}

void MivoraPhotoLibraryManager::cancelImageRequest(int32_t requestId) {
    PhotoLibrary::shared().cancelImageRequest(requestId);
}

void MivoraPhotoLibraryManager::getPhotoWithAssetThumbnailWidth(
    const AssetPtr& asset, double width,
    const std::function<void(std::shared_ptr<const MivoraImage>, std::shared_ptr<const MivoraImage>,
                             const platform::photos::ImageRequestInfo&)>& completion) {
    using namespace platform::photos;
    ImageRequestOptions options;
    options.resizeMode = ResizeMode::kExact;
    options.deliveryMode = DeliveryMode::kHighQuality;
    // The callback below captures completion, width and asset by reference, so it has to run
    // before this method returns; an asynchronous request would leave those references dangling.
    options.synchronous = true;
    const int w = asset ? asset->pixelWidth : 0, h = asset ? asset->pixelHeight : 0;
    PhotoLibrary::shared().requestImage(asset, w, h, ContentMode::kAspectFit, options,
                                        [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo& info) {
                                            if (!completion) return;
                                            // Must stay ahead of the call below, which moves image
                                            // away. The height keeps the asset's proportions: a
                                            // width of 90 for a 3:2 picture gives 90 x 60 points.
                                            auto scaled = imageWithImage(image, {width, width / aspect(asset)});
                                            completion(std::move(image), std::move(scaled), info);
                                        });
}

int32_t MivoraPhotoLibraryManager::getPhotoWithAssetPhotoWidth(const AssetPtr& asset, double photoWidth,
                                                               PhotoCompletion completion) {
    return getPhotoWithAssetPhotoWidth(asset, photoWidth, std::move(completion), nullptr, true);
}

int32_t MivoraPhotoLibraryManager::getPhotoWithAssetPhotoWidth(const AssetPtr& asset, double photoWidth,
                                                               PhotoCompletion completion, ProgressHandler,
                                                               bool) {
    using namespace platform::photos;
    ImageRequestOptions options;
    options.resizeMode = ResizeMode::kFast;
    // A fixed two pixels per point, not the screen's scale as in getPhotoWithAssetThumbnailImage:
    // a width of 80 for a 4:3 picture asks for 160 x 120.
    const double w = photoWidth * 2.0;
    return PhotoLibrary::shared().requestImage(
        asset, pixels(w), pixels(w / aspect(asset)), ContentMode::kAspectFill, options,
        [completion = std::move(completion)](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo& info) {
            // A cancelled or failed request, or one without a picture, ends here, so the
            // completion never sees a null image but is not told of the failure either.
            if (info.cancelled || !info.error.empty() || !image || !completion) return;
            completion(std::move(image), info, info.degraded);
        });
}

std::shared_ptr<const MivoraImage> MivoraPhotoLibraryManager::imageWithImage(const std::shared_ptr<const MivoraImage>& image,
                                                                             MivoraSize size) {
    const double scale = platform::ui::mainScreenScale();
    // Size is in points and each side is converted by itself, so keeping the proportions is up to
    // the caller: 90 x 60 points at scale 3 asks for 270 x 180 pixels.
    return platform::photos::stretchedImage(image, pixels(size.width * scale), pixels(size.height * scale), scale);
}

std::string MivoraPhotoLibraryManager::slowMotionDirectory() {
    return MivoraPathManager::rootPath() + "/com.sdk.demo/temp";
}

void MivoraPhotoLibraryManager::getVideoWithAsset(
    const AssetPtr& asset, std::function<void(const std::string&, const std::optional<MivoraError>&)> completion) {
    PhotoLibrary::shared().requestAVAsset(
        asset, [this, completion = std::move(completion)](std::optional<platform::photos::VideoAsset> video,
                                                          const std::string& error) mutable {
            // Only a composition of exactly two tracks is treated as slow motion and exported to a
            // file first. Any other video is handed over under the library's own path, with no
            // copy made here, so a receiver must not delete or overwrite it.
            if (video && video->composition && video->trackCount == 2) {
                exportSlowMotion(video->path, std::move(completion));
                return;
            }
            const std::string path = video ? video->path : "";
            // Without a video the caller gets an empty path together with an error of code -1 that
            // carries the library's text.
            const std::optional<MivoraError> err =
                video ? std::nullopt : std::optional<MivoraError>(photoError(-1, error));
            platform::dispatch::mainAsync([completion, path, err] {
                if (completion) completion(path, err);
            });
        });
}

void MivoraPhotoLibraryManager::exportSlowMotion(
    const std::string& source, std::function<void(const std::string&, const std::optional<MivoraError>&)> completion) {
    // Every outcome goes through here. Because of the queue hops the completion runs after
    // exportSlowMotion has returned, even when the export fails before it starts.
    const auto deliver = [completion](std::string path, std::optional<MivoraError> error) {
        platform::dispatch::mainAsync([completion, path = std::move(path), error = std::move(error)] {
            platform::dispatch::mainAsync([completion, path, error] {
                if (completion) completion(path, error);
            });
        });
    };
    const std::string dir = slowMotionDirectory();
    // The result is not looked at here; a folder that could not be made shows up below, when
    // opening the first name fails.
    platform::file::CreateDirectories(dir);
    // An unused name of the pattern, taken at once so that no other export can have it; a file
    // already there (an earlier crop may still read it) is never replaced.
    std::string output;
    static std::mt19937 random{std::random_device{}()};
    static std::mutex randomMutex;
    int first = 0;
    {
        // The generator is shared by all exports and std::mt19937 does not lock itself, so drawing
        // from two threads at once would be a data race.
        std::lock_guard lock(randomMutex);
        first = int(random() % 1000);
    }
    // Tries each of the 1000 names at most once, wrapping at the end: a start of 998 goes on with
    // 999, 0 and 1.
    for (int k = 0; k < 1000 && output.empty(); ++k) {
        char name[48];
        std::snprintf(name, sizeof name, "/mergeSlowMoVideo-%d.mov", (first + k) % 1000);
        const std::string candidate = dir + name;
        // O_CREAT with O_EXCL checks and creates in one step, so two exports that reach the same
        // name cannot both get it. The empty file then holds the name until the export writes
        // there.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            output = candidate;
        } else if (errno != EEXIST) {
            // An error other than a taken name, such as a missing folder or a full disk, would
            // most likely meet the next names too, so the search stops and the empty output is
            // reported below.
            break;
        }
    }
    if (output.empty()) {
        deliver("", photoError(platform::asset::kExportCannotWrite, "no free slow-motion file name in " + dir));
        return;
    }
    const auto info = platform::asset::probe(source);
    platform::asset::ExportSession::Options options;
    options.inputPath = source;
    options.outputPath = output;
    options.startMs = 0;
    // Rounded up so that the last fraction of a millisecond is not cut off: 2.0004 s gives 2001
    // ms. A source that cannot be probed passes 0.
    options.durationMs = info ? int64_t(std::ceil(info->duration * 1000.0)) : 0;
    auto session = std::make_shared<platform::asset::ExportSession>(options);
    uint64_t id = 0;
    {
        std::lock_guard lock(g_exportsMutex);
        id = g_nextExport++;
        // This reference keeps the session alive once the local one goes out of scope. It is
        // stored before the export starts, so the callback finds the entry even if the export ends
        // at once.
        g_exports[id] = session;
    }
    session->exportAsynchronously([deliver, output, id](platform::asset::ExportStatus status, int32_t code) {
        const bool ok = status == platform::asset::ExportStatus::kCompleted;
        // Removing the file also frees its name for a later export.
        if (!ok) ::unlink(output.c_str());  // the name was ours
        // The entry is erased from the main queue and not in place, since dropping the last
        // reference here could destroy the session while it is still running this callback.
        platform::dispatch::mainAsync([id] {
            std::lock_guard lock(g_exportsMutex);
            g_exports.erase(id);
        });
        if (ok) deliver(output, std::nullopt);
        else deliver("", photoError(code, "the slow-motion export failed"));
    });
}

MivoraImageOrientation MivoraPhotoLibraryManager::orientationFromImage(const std::shared_ptr<const MivoraImage>& image) {
    // A null image counts as upright.
    return image ? image->orientation() : MivoraImageOrientation::kUp;
}

std::shared_ptr<const MivoraImage> MivoraPhotoLibraryManager::fixOrientation(const std::shared_ptr<const MivoraImage>& image) {
    return platform::photos::uprightImage(image);
}
