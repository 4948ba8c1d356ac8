/*
 * Builds effects, music and filters from files or JSON, each kind with its own JSON form. The
 * create() functions give an object an id from one process-wide counter, and the file variants
 * then derive icon and name from the path. Music keeps path, icon and name in its JSON beside its
 * times; a filter is reduced to a uri and two times, and takes a new id whenever it is read.
 */
#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectMusic.h>

#include <atomic>
#include <filesystem>

#include "sdk/project/ModelJson.h"

namespace json = mivora::json;

namespace {

// Process-wide effect ids: never reset, never stored.
std::atomic<int32_t> g_nextVid{65536};

// Relaxed order is enough, as only the number's uniqueness matters and no other data is published
// with it. The first caller gets 65536, the next 65537.
int32_t takeVid() { return g_nextVid.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::shared_ptr<MivoraEffect> MivoraEffect::create() {
    std::shared_ptr<MivoraEffect> e(new MivoraEffect());
    e->updateVid();
    return e;
}

std::shared_ptr<MivoraEffect> MivoraEffect::createWithFile(const std::string& path) {
    auto e = create();
    e->setFromFile(path);
    return e;
}

void MivoraEffect::updateVid() { vid_ = takeVid(); }

void MivoraEffect::setFromFile(const std::string& path) {
    // Trailing separators name no component of their own: "a/dir/" is the directory "dir".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::filesystem::path p(trimmed);
    // The path is kept as given, trailing slash included; only icon and name come from the trimmed
    // form. "fx/glow/" gives the icon "fx/glow/icon.png" and the name "glow". The icon file is not
    // checked for existence.
    path_ = path;
    icon_ = (p / "icon.png").string();
    name_ = p.filename().string();
}

const json::FieldTable& MivoraEffect::fieldTable() const {
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraEffect, "vid", kInt32, vid_),
        MIVORA_JSON_FIELD(MivoraEffect, "path", kString, path_),
        MIVORA_JSON_FIELD(MivoraEffect, "icon", kString, icon_),
        MIVORA_JSON_FIELD(MivoraEffect, "name", kString, name_),
    }};
    return kTable;
}

// Music.

std::shared_ptr<MivoraEffectMusic> MivoraEffectMusic::create() {
    std::shared_ptr<MivoraEffectMusic> m(new MivoraEffectMusic());
    m->updateVid();
    m->duration_ = 360000.0;
    return m;
}

std::shared_ptr<MivoraEffectMusic> MivoraEffectMusic::createWithFile(const std::string& path) {
    auto m = create();
    m->setFromFile(path);
    return m;
}

std::shared_ptr<MivoraEffectMusic> MivoraEffectMusic::createWithDictionary(const json::In& dict) {
    // Bypasses create(), so this function neither takes an id from the counter nor sets the 360000
    // duration that create() gives.
    std::shared_ptr<MivoraEffectMusic> m(new MivoraEffectMusic());
    m->initWithDictionary(&dict);
    return m;
}

std::shared_ptr<MivoraEffectMusic> MivoraEffectMusic::createWithJSONString(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithDictionary(json::In{doc});
}

const json::FieldTable& MivoraEffectMusic::fieldTable() const {
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraEffectMusic, "startTime", kDouble, startTime_),
        MIVORA_JSON_FIELD(MivoraEffectMusic, "duration", kDouble, duration_),
    }};
    return kTable;
}

void MivoraEffectMusic::toDictionary(json::Out& out) const {
    // The table above lists only the two times, so path, icon and name are added here by hand,
    // under the keys initWithDictionary reads back.
    MivoraJSONModel::toDictionary(out);
    out.stringOrEmpty("path", path());
    out.stringOrEmpty("icon", icon());
    out.stringOrEmpty("name", name());
}

void MivoraEffectMusic::initWithDictionary(const json::In* dict) {
    MivoraJSONModel::initWithDictionary(dict);
    // With a null dictionary the three setters are not reached, unlike the filter's version, which
    // clears its values.
    if (!dict) return;
    setPath(dict->string("path"));
    setIcon(dict->string("icon"));
    setName(dict->string("name"));
}

// Filter.

std::shared_ptr<MivoraEffectFilter> MivoraEffectFilter::create() {
    std::shared_ptr<MivoraEffectFilter> f(new MivoraEffectFilter());
    f->updateVid();
    return f;
}

std::shared_ptr<MivoraEffectFilter> MivoraEffectFilter::createWithFile(const std::string& path) {
    auto f = create();
    f->setFromFile(path);
    return f;
}

std::shared_ptr<MivoraEffectFilter> MivoraEffectFilter::createWithRestore(const json::In& item) {
    auto f = create();
    // Uses setPath and not setFromFile, so no icon or name is derived from the uri.
    f->setPath(item.string("uri"));
    f->startTime_ = json::toF32(item.number("startTime"));
    f->endTime_ = json::toF32(item.number("endTime"));
    return f;
}

std::shared_ptr<MivoraEffectFilter> MivoraEffectFilter::createWithJSONString(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithRestore(json::In{doc});
}

const json::FieldTable& MivoraEffectFilter::fieldTable() const {
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraEffectFilter, "startTime", kFloat, startTime_),
        MIVORA_JSON_FIELD(MivoraEffectFilter, "endTime", kFloat, endTime_),
    }};
    return kTable;
}

void MivoraEffectFilter::initWithDictionary(const json::In* dict) {
    // The same as a restore: a fresh id and the three item values.
    updateVid();
    // The item carries neither icon nor name, so both are cleared; a filter initialised a second
    // time must not keep those of its earlier effect.
    setIcon(std::nullopt);
    setName(std::nullopt);
    setPath(dict ? dict->string("uri") : std::nullopt);
    startTime_ = dict ? json::toF32(dict->number("startTime")) : 0.0f;
    endTime_ = dict ? json::toF32(dict->number("endTime")) : 0.0f;
}

// Writes the item's three keys without calling the base, so id, icon and name are left out.
void MivoraEffectFilter::toDictionary(json::Out& out) const {
    out.stringOrNull("uri", path());
    // Widening is exact but does not restore digits lost in the float: a stored 0.1 goes out as
    // about 0.1000000015.
    out.number("startTime", double(startTime_));
    out.number("endTime", double(endTime_));
}
