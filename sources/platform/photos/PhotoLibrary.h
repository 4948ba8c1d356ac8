// Stands in for the platform's photo library: a root directory of media files.
//
// - Assets: every regular file directly in the root or in one of its first-level sub-directories
//   that the kit's picture decoder reads (PNG, JPEG, HEIF, WebP; platform/media/PictureDecoder.h)
//   or libavformat does (platform/av's opener, the format told by the contents, with still
//   pictures and GIF allowed) and that has a picture of non-zero size within the kit's picture
//   limit, read from its header, or a non-zero duration. Only a picture's header is read for the
//   listing: a picture whose data does not decode is listed, and its image requests fail (the
//   picker's cell stays empty, and tapping it opens nothing). Media type 1 for pictures
//   (GIF too), 2 for files with a video track, 3 for sound only. The pixel size is the upright one
//   (a video's display rotation, a JPEG's or a WebP's EXIF or a HEIF's orientation applied); the creation date
//   is the file's "creation_time" tag, else its modification time (a save records its own date in
//   "library.json"). Probes are cached by path, size and modification time, so listing the library
//   again reads only what changed. Hidden files and "library.json" are never assets. Each other
//   file that is not one is named in one warning with the reason, when it is probed (so once per
//   path, size and modification time); libav's own lines about it are written at debug level.
//   A symbolic link to a file is an asset of its own path.
// - Collections: the smart albums of subtypes 209 (user library) and 2 are one collection, titled
//   "Camera Roll", holding every asset; each first-level sub-directory is a user album titled by its
//   name, listed in name order. Folders are told apart by device and inode, and each is listed
//   once: a symbolic link to the root or to another album is no album (a real sub-directory keeps
//   its name over a link to it), a link to any other folder is one, a dangling link is nothing.
//   Every other fetch of collections is empty.
// - "library.json" (optional, in the root): {"slowMotion": ["trips/slow.mp4", ...], "created":
//   {"saved.mp4": <seconds since 1970>}, "bursts": {"<identifier>": {"representative":
//   "b/3.jpg", "assets": ["b/1.jpg", "b/2.jpg", "b/3.jpg"]}}}. A video it marks as slow motion is
//   delivered by requestAVAsset as a composition of two tracks. The pictures of a burst carry its
//   identifier; collection fetches list only the representative (which representsBurst), and
//   fetchAssetsWithBurstIdentifier gives the burst's pictures in the order listed. A file that
//   does not read as such an object (malformed, or nested deeper than 64 levels) counts as absent,
//   with a warning, and saves leave it as it is.
// - Fetch options: a predicate text over mediaType and duration with ==, >=, <=, &&, || and
//   brackets, at most 64 deep and 256 comparisons long (other text is refused with a log line
//   and fetches nothing), and a sort on "creationDate" (ties by path; no descriptor: path order).
// - Authorization: the status is configured; a request answers on the library's own queue.
// - Image requests decode the asset's picture with the kit's picture decoder, only as large as
//   the result needs (a video's frame at 0 through the asset image generator), and fit or fill
//   the target size by the options' resize mode (never enlarging). Asynchronous results are posted to the main queue, a degraded one
//   first when the delivery is opportunistic; synchronous ones arrive on the caller's thread.
// - Saves write into the root under a new name, dated now: a picture as JPEG (quality 0.9), a
//   video as a copy of its file. A failed save leaves nothing behind.
//
// Threading: every call may come from any thread. Fetches run on the caller's thread (the picker
// fetches on the global queue). Handlers of requestAuthorization and performChanges run on the
// library's serial queue ("com.mivora.photos"); asynchronous image requests are decoded on the
// global queue; asynchronous image and video results run on the main queue.
#pragma once

#include <mivora/MivoraImage.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::photos {

enum class MediaType : int { kUnknown = 0, kImage = 1, kVideo = 2, kAudio = 3 };

/// One asset of the library: a value, shared while any list holds it.
struct Asset {
    std::string path;           ///< the file; also the asset's identifier
    std::string filename;       ///< its name, as the file has it
    MediaType mediaType = MediaType::kUnknown;
    int pixelWidth = 0;         ///< upright size in pixels (0 for sound)
    int pixelHeight = 0;
    double duration = 0;        ///< seconds (0 for pictures)
    double creationDate = 0;    ///< seconds since 1970
    bool slowMotion = false;    ///< marked in library.json (videos only)
    /// The burst it belongs to (library.json), empty for none; only the burst's representative
    /// is listed by collection fetches.
    std::string burstIdentifier{};
    bool representsBurst = false;
    int64_t fileSize = 0;    ///< the file's size and modification time when it was listed
    int64_t modifiedNs = 0;  ///< (nanoseconds since 1970): what a kept picture of it was made of
};
using AssetPtr = std::shared_ptr<const Asset>;

/// A parsed predicate text. Grammar: or := and ("||" and)*; and := term ("&&" term)*;
/// term := "(" or ")" | key op integer; key mediaType or duration; op ==, >= or <=.
class Predicate {
public:
    /// Null (and a log line) when the text does not follow the grammar.
    static std::shared_ptr<const Predicate> parse(const std::string& text);
    bool evaluate(const Asset& asset) const;
    const std::string& text() const { return text_; }

    struct Node;

private:
    std::string text_;
    std::shared_ptr<const Node> root_;
};

struct SortDescriptor {
    std::string key;  ///< "creationDate"; any other key sorts by path
    bool ascending = true;
};

struct FetchOptions {
    /// Empty: every asset. Text that does not parse: nothing is fetched.
    std::string predicate;
    std::vector<SortDescriptor> sortDescriptors;
};

/// The assets of one fetch, in order, fixed when it was made.
class FetchResult {
public:
    FetchResult() = default;
    explicit FetchResult(std::vector<AssetPtr> assets) : assets_(std::move(assets)) {}
    int64_t count() const { return int64_t(assets_.size()); }
    /// Null (and a log line) for an index outside [0, count).
    AssetPtr objectAtIndex(int64_t index) const;
    AssetPtr firstObject() const { return assets_.empty() ? nullptr : assets_.front(); }
    AssetPtr lastObject() const { return assets_.empty() ? nullptr : assets_.back(); }
    int64_t countOfAssetsWithMediaType(MediaType type) const;
    const std::vector<AssetPtr>& assets() const { return assets_; }

private:
    std::vector<AssetPtr> assets_;
};
using FetchResultPtr = std::shared_ptr<const FetchResult>;

enum CollectionType : int { kCollectionAlbum = 1, kCollectionSmartAlbum = 2 };
enum CollectionSubtype : int {
    kSubtypeAlbumRegular = 2,
    kSubtypeSyncedAlbum = 5,
    kSubtypeMyPhotoStream = 100,
    kSubtypeCloudShared = 101,
    kSubtypeUserLibrary = 209,
};

struct AssetCollection {
    std::string localizedTitle;
    std::string directory;     ///< absolute; the root for the camera roll
    bool wholeLibrary = false; ///< the camera roll: every asset of the root and its albums
};
using AssetCollectionPtr = std::shared_ptr<const AssetCollection>;

enum AuthorizationStatus : int {
    kAuthorizationNotDetermined = 0,
    kAuthorizationRestricted = 1,
    kAuthorizationDenied = 2,
    kAuthorizationAuthorized = 3,
};

enum class ContentMode { kAspectFit = 0, kAspectFill = 1 };
enum class DeliveryMode { kOpportunistic = 0, kHighQuality = 1, kFast = 2 };
/// kNone: the picture at its own size. kFast: fitted or filled with its aspect kept (a filled
/// picture overhangs the target on its longer side). kExact: as fast, but a filled picture is
/// cut, centred, to the target's exact size. Never enlarged.
enum class ResizeMode { kNone = 0, kFast = 1, kExact = 2 };

struct ImageRequestOptions {
    DeliveryMode deliveryMode = DeliveryMode::kOpportunistic;
    bool synchronous = false;
    bool networkAccessAllowed = false;
    ResizeMode resizeMode = ResizeMode::kFast;
};

struct ImageRequestInfo {
    int32_t requestId = 0;
    bool degraded = false;
    bool cancelled = false;
    std::string error;  ///< empty unless the request failed (the image is null then)
};

/// What requestAVAsset delivers: the file, or a composition of its tracks (slow motion).
struct VideoAsset {
    std::string path;
    bool composition = false;
    int trackCount = 0;
};

class PhotoLibrary {
public:
    using ImageHandler = std::function<void(std::shared_ptr<const MivoraImage>, const ImageRequestInfo&)>;
    using VideoHandler = std::function<void(std::optional<VideoAsset>, const std::string& error)>;
    /// success, the new asset's path (empty on failure), error text (empty on success).
    using ChangeHandler = std::function<void(bool, const std::string&, const std::string&)>;

    /// The process-wide library.
    static PhotoLibrary& shared();

    /// The root directory: defaultRoot() unless set; empty: no assets. Never created here.
    void setRoot(std::string root);
    std::string root() const;
    /// The user's pictures folder: $XDG_PICTURES_DIR when set and absolute, else $HOME/Pictures
    /// ("" without a home folder).
    static std::string defaultRoot();

    AuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatus(AuthorizationStatus status);
    /// What a request grants while the status is not determined (authorized unless set).
    void setAuthorizationAnswer(AuthorizationStatus answer);
    /// Settles an undetermined status with the configured answer; `handler` gets the status on
    /// the library's queue.
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler);

    std::vector<AssetCollectionPtr> fetchAssetCollections(int type, int subtype) const;
    /// The first-level sub-directories of the root, in name order.
    std::vector<AssetCollectionPtr> fetchTopLevelUserCollections() const;
    FetchResultPtr fetchAssets(const AssetCollection& collection, const FetchOptions& options) const;
    /// The pictures of the burst `identifier` in shooting order (library.json's list), or only
    /// its representative unless `includeAllBurstAssets`. Empty for an unknown burst.
    FetchResultPtr fetchAssetsWithBurstIdentifier(const std::string& identifier, bool includeAllBurstAssets) const;

    /// Decodes the asset's picture and fits (or fills) `targetWidth` x `targetHeight` pixels; a
    /// side below 1 takes the asset's own. Returns the request's id (never 0). An asynchronous
    /// request is decoded on the global queue, a few at once, in the order asked; a resized one
    /// is kept (48 MiB of recent pictures in all) and served again at once for the same file,
    /// unchanged, and request.
    int32_t requestImage(const AssetPtr& asset, int targetWidth, int targetHeight, ContentMode mode,
                         const ImageRequestOptions& options, ImageHandler handler);
    /// The asset's media, on the main queue: the file, or for slow motion a two-track composition.
    void requestAVAsset(const AssetPtr& asset, VideoHandler handler);

    /// Saves `image` as a JPEG of quality 0.9 into the root; `done` runs on the library's queue.
    void saveImage(std::shared_ptr<const MivoraImage> image, ChangeHandler done);
    /// Copies the video at `path` into the root (the source stays); `done` on the library's queue.
    void saveVideo(std::string path, ChangeHandler done);

    /// An asynchronous image request not delivered yet delivers nothing more: dropped unread when
    /// it has not started, its pictures not handed on when it has. Unknown ids are ignored.
    void cancelImageRequest(int32_t requestId);

    /// True when no asynchronous image request is waiting to be decoded or delivered (a cancelled
    /// one may still be finishing its decode, and delivers nothing): for tests that settle before
    /// they look, on the main queue, where the last delivery makes it true.
    bool imageRequestsIdle() const;

    /// Probes made since the library was created (files read, cached ones not counted).
    int64_t probeCount() const;
    /// Test seams, over every thread: what the library reads of its files. A probe reads a file's
    /// header (or a media file's index); a decode reads its picture (or a video's first frame).
    enum class Read { kProbe, kDecode };
    using ReadHook = std::function<void(Read, const std::string& path)>;
    /// Called on the reading thread before each probe and each decode (null: none); it may block
    /// to hold the reader there.
    void setReadHook(ReadHook hook);
    /// Decodes of asset pictures since the process started (requests and decodeAssetPicture).
    int64_t decodeCount() const;
    /// Probes and decodes that ran on the main queue's thread since the process started.
    int64_t mainThreadReadCount() const;
    /// Forgets every cached probe.
    void clearProbeCache();

    struct State;

private:
    PhotoLibrary();
    std::shared_ptr<State> state_;
};

/// The picture of the asset's file, upright: a picture by the kit's picture decoder at the
/// smallest size it offers that covers `minWidth` x `minHeight` (the whole picture for sides
/// below 1, or the largest within the kit's decoded limit; a HEIF's stored thumbnail serves it
/// within `thumbnailReach` times its size: media::decodePicture), a video's frame at 0. Null (and
/// a warning with the reason) when it cannot be decoded or is beyond the kit's picture limit.
std::shared_ptr<const MivoraImage> decodeAssetPicture(const Asset& asset, int minWidth = 0, int minHeight = 0,
                                                      double thumbnailReach = 1.0);

/// `image` drawn into exactly w x h pixels (stretched); null for a side below 1.
std::shared_ptr<const MivoraImage> stretchedImage(const std::shared_ptr<const MivoraImage>& image, int w, int h,
                                                  double scale = 1.0);

/// `image` scaled (never enlarged, aspect kept) to fit inside or fill w x h pixels.
std::shared_ptr<const MivoraImage> scaledImage(const std::shared_ptr<const MivoraImage>& image, int w, int h,
                                               ContentMode mode);
/// `image` resized for a request's target by `resize` (see ResizeMode).
std::shared_ptr<const MivoraImage> resizedImage(const std::shared_ptr<const MivoraImage>& image, int w, int h,
                                                ContentMode mode, ResizeMode resize);

}  // namespace platform::photos
