/*
 * Describes how clips and tracks map to JSON. Plain fields are listed in tables that pair a key
 * with a member, while a track's clips, being nested objects, are read and written by two hooks
 * that keep their order.
 */
#include <mivora/MivoraClip.h>
#include <mivora/MivoraTrack.h>

#include "sdk/project/ModelJson.h"

namespace json = mivora::json;

std::shared_ptr<MivoraClip> MivoraClip::create() { return std::shared_ptr<MivoraClip>(new MivoraClip()); }

const json::FieldTable& MivoraClip::fieldTable() const {
    // Built on first use and never freed, so the reference stays good even while other statics are
    // destroyed at exit.
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraClip, "mediaType", kInt32, mediaType_),
        MIVORA_JSON_FIELD(MivoraClip, "mediaHeight", kInt32, mediaHeight_),
        MIVORA_JSON_FIELD(MivoraClip, "mediaWidth", kInt32, mediaWidth_),
        MIVORA_JSON_FIELD(MivoraClip, "src", kString, src_),
        MIVORA_JSON_FIELD(MivoraClip, "startTime", kDouble, startTime_),
        MIVORA_JSON_FIELD(MivoraClip, "endTime", kDouble, endTime_),
        MIVORA_JSON_FIELD(MivoraClip, "fadeDuration", kDouble, fadeDuration_),
        MIVORA_JSON_FIELD(MivoraClip, "displayMode", kInt32, displayMode_),
        MIVORA_JSON_FIELD(MivoraClip, "rotation", kInt32, rotation_),
        MIVORA_JSON_FIELD(MivoraClip, "duration", kDouble, duration_),
    }};
    return kTable;
}

std::shared_ptr<MivoraTrack> MivoraTrack::create() { return std::shared_ptr<MivoraTrack>(new MivoraTrack()); }

const json::FieldTable& MivoraTrack::fieldTable() const {
    // "clipList" is converted by the hooks.
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraTrack, "idTrack", kInt32, idTrack_),
        MIVORA_JSON_FIELD(MivoraTrack, "volume", kFloat, volume_),
    }};
    return kTable;
}

void MivoraTrack::customInit(const json::In* dict) {
    // Cleared before the key is looked up: a null dictionary, or one without "clipList", leaves
    // the track empty instead of keeping its old clips.
    clipList_.clear();
    const json::Value* list = dict ? dict->array("clipList") : nullptr;
    if (!list) return;
    for (const json::Value& element : list->GetArray()) {
        // Elements that are not objects are skipped: [{...}, 5, {...}] gives two clips.
        if (!element.IsObject()) continue;
        auto clip = MivoraClip::create();
        const json::In in{element};
        clip->initWithDictionary(&in);
        clipList_.push_back(std::move(clip));
    }
}

void MivoraTrack::customToDictionary(json::Out& out) const {
    json::Value list(rapidjson::kArrayType);
    for (const auto& clip : clipList_) {
        if (clip) list.PushBack(out.objectOf(*clip), out.alloc);
    }
    // Set even when no clip was added, so the key then holds an empty array.
    out.set("clipList", std::move(list));
}
