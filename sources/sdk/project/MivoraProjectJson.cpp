/*
 * Moves a video project between memory and its JSON form. Plain numbers and strings are described
 * once in a static field table, while lists and nested objects go through a pair of hooks,
 * customInit for reading and customToDictionary for writing, which must agree on their keys.
 * Entries of "pasterList" differ in type, so reading picks a restore function from a process-wide
 * map keyed by "pasterType". A further type has to be registered in that map before a project that
 * uses it is read, because an entry without a restore function is dropped.
 */
#include <mivora/MivoraEffectCaption.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraProjectJson.h>

#include <map>

#include "sdk/project/ModelJson.h"
#include "sdk/project/PasterRestore.h"

namespace json = mivora::json;

namespace mivora::support {

namespace {

// Built on the first call, so a registration made from a static initializer elsewhere finds the
// built-in types in place whatever the initialization order.
std::map<int64_t, PasterRestoreFn>& restoreTable() {
    // Item types of "pasterList": 1 subtitle, 2 paster, 3 caption, 4 static image.
    static auto& table = *new std::map<int64_t, PasterRestoreFn>{  // never destroyed
        {1, [](const json::In& item) -> std::shared_ptr<MivoraEffectPasterBase> {
             return MivoraEffectSubtitle::createWithRestore(item);
         }},
        {2, [](const json::In& item) -> std::shared_ptr<MivoraEffectPasterBase> {
             return MivoraEffectPaster::createWithRestore(item);
         }},
        {3, [](const json::In& item) -> std::shared_ptr<MivoraEffectPasterBase> {
             return MivoraEffectCaption::createWithRestore(item);
         }},
        {4, [](const json::In& item) -> std::shared_ptr<MivoraEffectPasterBase> {
             return MivoraEffectStaticImage::createWithRestore(item);
         }},
    };
    return table;
}

}  // namespace

// Replaces an existing entry for the same type, built-in ones included. An empty fn switches the
// type off, since restorePaster then returns null. Nothing here locks the map, so do not register
// while another thread is restoring.
void registerPasterRestore(int64_t pasterType, PasterRestoreFn fn) { restoreTable()[pasterType] = fn; }

std::shared_ptr<MivoraEffectPasterBase> restorePaster(const json::In& item) {
    if (!item.value.IsObject()) return nullptr;
    const auto& table = restoreTable();
    // A missing or non-numeric type becomes 0, which has no built-in entry. Numbers are converted
    // loosely: 2.7 truncates to 2 and true counts as 1, so both find an entry.
    auto it = table.find(item.integer("pasterType", 0));
    if (it == table.end() || !it->second) return nullptr;
    return it->second(item);
}

}  // namespace mivora::support

std::shared_ptr<MivoraProjectJson> MivoraProjectJson::create() {
    std::shared_ptr<MivoraProjectJson> p(new MivoraProjectJson());
    p->initWithDictionary(nullptr);
    return p;
}

// The returned pointer is non-null whatever initWithFile does, so it does not tell the caller that
// the file was read.
std::shared_ptr<MivoraProjectJson> MivoraProjectJson::createWithFile(const std::string& path) {
    std::shared_ptr<MivoraProjectJson> p(new MivoraProjectJson());
    p->initWithFile(path);
    return p;
}

// Applied by customInit only when there is no dictionary; fields not named here are left as they
// are. The scale mode is 0, unlike the 1 of MivoraVideoParam::defaultVideoParam.
void MivoraProjectJson::setupDefaultValues() {
    primaryAudioVolume_ = 100;
    fps_ = 25;
    gop_ = 5;
    videoQuality_ = 1;
    scaleMode_ = 0;
    audioMixVolume_ = 50;
    refreshFps_ = 30;
}

// One table serves all projects, so it may describe members but not depend on one instance. The
// quoted names are the keys in saved projects; renaming one cuts off the values already stored
// under it.
const json::FieldTable& MivoraProjectJson::fieldTable() const {
    // Lists and objects are converted by the hooks, in their place in this order: trackList,
    // pasterList, animationFilters, watermark, paintImage, music.
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraProjectJson, "thumbnail", kString, thumbnail_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "outputPath", kString, outputPath_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "outputWidth", kInt32, outputWidth_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "outputHeight", kInt32, outputHeight_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "firstVideoRotation", kInt32, firstVideoRotation_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "mediaType", kInt32, mediaType_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "lastModifyTimestamp", kInt32, lastModifyTimestamp_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "filterEffect", kString, filterEffect_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "mvEffect", kString, mvEffect_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "refreshFps", kInt32, refreshFps_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "audioPath", kString, audioPath_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "audioMixVolume", kInt32, audioMixVolume_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "primaryAudioVolume", kInt32, primaryAudioVolume_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "version", kInt32, version_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "fps", kInt32, fps_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "gop", kInt32, gop_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "videoQuality", kInt32, videoQuality_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "scaleMode", kInt32, scaleMode_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "bitrate", kInt32, bitrate_),
        MIVORA_JSON_FIELD(MivoraProjectJson, "requestId", kString, requestId_),
    }};
    return kTable;
}

// Lists and objects are emptied first, so initializing the same project again replaces its content
// instead of adding to it. A null dict means a new project and brings the defaults; an empty
// object does not, it just leaves the lists empty and the objects null.
void MivoraProjectJson::customInit(const json::In* dict) {
    trackList_.clear();
    pasterList_.clear();
    animationFilters_.clear();
    watermark_.reset();
    paintImage_.reset();
    music_.reset();
    if (!dict) {
        setupDefaultValues();
        return;
    }
    if (const json::Value* list = dict->array("trackList")) {
        for (const json::Value& element : list->GetArray()) {
            // Skipping keeps the order of the rest: [{...}, 5, {...}] gives two tracks.
            if (!element.IsObject()) continue;
            auto track = MivoraTrack::create();
            const json::In in{element};
            track->initWithDictionary(&in);
            trackList_.push_back(std::move(track));
        }
    }
    if (const json::Value* list = dict->array("pasterList")) {
        for (const json::Value& element : list->GetArray()) {
            if (auto item = mivora::support::restorePaster(json::In{element})) pasterList_.push_back(std::move(item));
        }
    }
    if (const json::Value* list = dict->array("animationFilters")) {
        for (const json::Value& element : list->GetArray()) {
            if (!element.IsObject()) continue;
            animationFilters_.push_back(MivoraEffectFilter::createWithRestore(json::In{element}));
        }
    }
    // A missing key or a value of another type leaves the pointer null, as reset above.
    if (const json::Value* v = dict->object("watermark")) watermark_ = MivoraEffectImage::createWithRestore(json::In{*v});
    if (const json::Value* v = dict->object("paintImage")) paintImage_ = MivoraEffectImage::createWithRestore(json::In{*v});
    if (const json::Value* v = dict->object("music")) music_ = MivoraEffectMusic::createWithDictionary(json::In{*v});
}

// The three lists are written even when empty, as [], while an unset object gets no key at all,
// which customInit reads back as null. Null list entries are skipped, so positions in the file can
// be lower than those in memory.
void MivoraProjectJson::customToDictionary(json::Out& out) const {
    json::Value tracks(rapidjson::kArrayType);
    for (const auto& t : trackList_) {
        // objectOf builds with the same allocator that PushBack uses, which RapidJSON needs to
        // move the value in without a copy.
        if (t) tracks.PushBack(out.objectOf(*t), out.alloc);
    }
    out.set("trackList", std::move(tracks));
    json::Value pasters(rapidjson::kArrayType);
    for (const auto& p : pasterList_) {
        if (p) pasters.PushBack(out.objectOf(*p), out.alloc);
    }
    out.set("pasterList", std::move(pasters));
    json::Value filters(rapidjson::kArrayType);
    for (const auto& f : animationFilters_) {
        if (f) filters.PushBack(out.objectOf(*f), out.alloc);
    }
    out.set("animationFilters", std::move(filters));
    if (watermark_) out.set("watermark", out.objectOf(*watermark_));
    if (paintImage_) out.set("paintImage", out.objectOf(*paintImage_));
    if (music_) out.set("music", out.objectOf(*music_));
}
