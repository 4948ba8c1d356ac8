/*
 * Builds the picker's two kinds of list item: each factory fills a fresh model from the library
 * object it is given, and a video's length is formatted once here so that the grid can show ready
 * text.
 */
#include "sdk/ui/MivoraAssetModel.h"

#include <cmath>
#include <cstdio>

std::shared_ptr<MivoraAssetModel> MivoraAssetModel::modelWithAsset(platform::photos::AssetPtr asset, int64_t type) {
    auto m = std::make_shared<MivoraAssetModel>();
    m->type_ = type;
    // The finite and upper-bound tests keep the cast to int64_t defined. 12.9 seconds becomes 12;
    // a refused duration leaves 0, shown as "0:00".
    if (type == kVideo && asset && std::isfinite(asset->duration) && asset->duration > 0 && asset->duration < 1e15)
        m->assetDuration_ = static_cast<int64_t>(asset->duration);
    m->asset_ = std::move(asset);
    m->timeLength_ = getNewTimeFromDurationSecond(m->assetDuration_);
    return m;
}

std::string MivoraAssetModel::getNewTimeFromDurationSecond(int64_t d) {
    if (d < 0) d = 0;
    char text[48];
    if (d <= 9) std::snprintf(text, sizeof text, "0:0%lld", static_cast<long long>(d));
    else if (d <= 59) std::snprintf(text, sizeof text, "0:%lld", static_cast<long long>(d));
    else {
        const long long m = d / 60, s = d % 60;
        std::snprintf(text, sizeof text, s > 9 ? "%lld:%lld" : "%lld:0%lld", m, s);
    }
    return text;
}

std::shared_ptr<MivoraAlbumModel> MivoraAlbumModel::initWithFetchResult(platform::photos::FetchResultPtr fetchResult,
                                                                        std::string albumName) {
    auto m = std::make_shared<MivoraAlbumModel>();
    m->albumName_ = std::move(albumName);
    // Counted before the next line's move empties fetchResult; a null result counts as 0.
    m->assetsCount_ = fetchResult ? fetchResult->count() : 0;
    m->fetchResult_ = std::move(fetchResult);
    return m;
}
