// The media picker's list items: MivoraAssetModel is one grid item (a library asset, or the
// picker's camera cell) and owns the duration text the grid shows; MivoraAlbumModel is one album
// of the drop-down list, with the count its fetch had when the model was made.
//
// Threading: plain values; a model belongs to whoever holds it (the screens use them on the main
// thread).
#pragma once

#include <mivora/MivoraImage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/photos/PhotoLibrary.h"

class MivoraAssetModel {
public:
    /// Types: 0 photo, 2 animated GIF, 3 video, 4 audio, 5 the picker's camera cell.
    enum Type : int64_t { kPhoto = 0, kGif = 2, kVideo = 3, kAudio = 4, kCameraCell = 5 };

    /// A model of `asset`: assetDuration the asset's duration truncated for a video (else 0), and
    /// its duration text.
    static std::shared_ptr<MivoraAssetModel> modelWithAsset(platform::photos::AssetPtr asset, int64_t type);
    /// "0:07", "0:42", "1:05", "12:34", "75:00": minutes are never split into hours; negative
    /// seconds read as 0.
    static std::string getNewTimeFromDurationSecond(int64_t seconds);

    const platform::photos::AssetPtr& asset() const { return asset_; }
    void setAsset(platform::photos::AssetPtr v) { asset_ = std::move(v); }
    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool v) { isSelected_ = v; }
    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    const std::string& timeLength() const { return timeLength_; }
    void setTimeLength(std::string v) { timeLength_ = std::move(v); }
    int64_t assetDuration() const { return assetDuration_; }
    void setAssetDuration(int64_t v) { assetDuration_ = v; }
    const std::shared_ptr<const MivoraImage>& thumbnailImage() const { return thumbnailImage_; }
    void setThumbnailImage(std::shared_ptr<const MivoraImage> v) { thumbnailImage_ = std::move(v); }

private:
    platform::photos::AssetPtr asset_;
    bool isSelected_ = false;
    int64_t type_ = kPhoto;
    std::string timeLength_;
    int64_t assetDuration_ = 0;
    std::shared_ptr<const MivoraImage> thumbnailImage_;
};

class MivoraAlbumModel {
public:
    /// An album of `fetchResult` (already filtered and sorted) named `albumName`.
    static std::shared_ptr<MivoraAlbumModel> initWithFetchResult(platform::photos::FetchResultPtr fetchResult,
                                                                 std::string albumName);

    const std::string& albumName() const { return albumName_; }
    void setAlbumName(std::string v) { albumName_ = std::move(v); }
    int64_t assetsCount() const { return assetsCount_; }
    void setAssetsCount(int64_t v) { assetsCount_ = v; }
    const platform::photos::FetchResultPtr& fetchResult() const { return fetchResult_; }
    void setFetchResult(platform::photos::FetchResultPtr v) { fetchResult_ = std::move(v); }
    const std::vector<std::shared_ptr<MivoraAssetModel>>& models() const { return models_; }
    void setModels(std::vector<std::shared_ptr<MivoraAssetModel>> v) { models_ = std::move(v); }
    const std::vector<std::shared_ptr<MivoraAssetModel>>& selectedModels() const { return selectedModels_; }
    void setSelectedModels(std::vector<std::shared_ptr<MivoraAssetModel>> v) { selectedModels_ = std::move(v); }
    uint64_t selectedCount() const { return selectedCount_; }
    void setSelectedCount(uint64_t v) { selectedCount_ = v; }

private:
    std::string albumName_;
    int64_t assetsCount_ = 0;
    platform::photos::FetchResultPtr fetchResult_;
    std::vector<std::shared_ptr<MivoraAssetModel>> models_, selectedModels_;
    uint64_t selectedCount_ = 0;
};
