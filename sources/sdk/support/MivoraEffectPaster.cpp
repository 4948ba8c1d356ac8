/*
 * Makes effect pasters from a directory's config.json, a dictionary, JSON text, a saved item or
 * another paster. The first three share readDescription, which fills in geometry, the picture
 * frames and the time sections. The directory path then adds a minimum duration, while the
 * dictionary path adds rotation and the kernel image, so the two kinds of object don't carry the
 * same derived values.
 */
#include <mivora/MivoraEffectPaster.h>

#include <cmath>
#include <filesystem>

#include "platform/ui/Image.h"
#include "sdk/support/ModelJson.h"

namespace json = mivora::json;

namespace {

// An empty dir yields just the name, and an absolute name replaces dir altogether, as
// std::filesystem's operator/ does.
std::string join(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

// The integer value of a number member: truncated, saturated to int32 (NaN and others 0).
int32_t int32Of(const json::In& in, const char* key) { return json::toInt32(double(in.integer(key))); }

}  // namespace

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithFile(const std::string& dir) {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    p->updateVid();
    p->setFromFile(dir);
    json::Document doc;
    // Without a readable config.json the paster is still returned, holding only what setFromFile
    // gave it.
    if (!json::readObjectFile(join(dir, "config.json"), doc)) return p;
    const json::In config{doc};
    p->readDescription(config, dir);
    // The minimum length leaves out the extendable section (section 0 when none is named).
    const int64_t extend = config.integer("extendSection", 0);
    double minDuration = 0;
    for (size_t i = 0; i < p->timeItems_.size(); ++i) {
        // With sections 0-1, 1-3 and 3-4 and extendSection 1, the sum is 1 + 1 = 2. An index
        // outside the list skips nothing, so the whole length counts.
        if (int64_t(i) == extend) continue;
        minDuration += p->timeItems_[i].endTime - p->timeItems_[i].beginTime;
    }
    p->setMinDuration(minDuration);
    return p;
}

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithDict(const json::In& dict) {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    p->initWithDict(dict);
    // The pictures are looked up under the dictionary's own "path"; calculateKernelFrame reads the
    // same key.
    p->readDescription(dict, dict.string("path").value_or(""));
    p->setRotate(dict.f32("a"));
    p->calculateKernelFrame(dict);
    return p;
}

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithDictJSON(const std::string& text) {
    json::Document doc;
    // Text that does not parse as a JSON object gives null, unlike createWithFile, which returns a
    // paster even then.
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithDict(json::In{doc});
}

void MivoraEffectPaster::readDescription(const json::In& dict, const std::string& dir) {
    type_ = dict.integer("type");
    const double w = dict.f32("w");
    const double h = dict.f32("h");
    const double x = dict.f32("x");
    const double y = dict.f32("y");
    setWidth(w);
    setHeight(h);
    originDuration_ = dict.number("du");
    // x and y name the centre, while a frame starts at its corner: w 100, h 60 at (200, 150) gives
    // the origin (150, 120).
    setFrame({{x - w / 2, y - h / 2}, {w, h}});
    setPosition({x, y});
    setSize({w, h});

    const std::string prefix = dict.string("n").value_or("");
    frameItems_.clear();
    if (const json::Value* frames = dict.array("frameArry")) {
        for (const json::Value& element : frames->GetArray()) {
            // Frames are not addressed by index, so a bad entry can be dropped here, whereas a bad
            // time section must keep its place.
            if (!element.IsObject()) continue;
            const json::In f{element};
            MivoraEffectPasterFrameItem item;
            item.time = f.f32("time");
            item.pic = int32Of(f, "pic");
            // Prefix "star" and pic 3 name star3.png inside dir.
            item.picPath = join(dir, prefix + std::to_string(item.pic) + ".png");
            frameItems_.push_back(std::move(item));
        }
    }
    timeItems_.clear();
    if (const json::Value* sections = dict.array("timeArry")) {
        for (const json::Value& element : sections->GetArray()) {
            // A section that is not an object still holds its place (all zero), so
            // "extendSection" keeps naming the same section.
            const json::In s{element};
            MivoraEffectPasterTimeItem item;
            item.beginTime = s.f32("beginTime");
            item.endTime = s.f32("endTime");
            item.shrink = s.boolean("shrink");
            item.minTime = s.f32("minTime");
            item.maxTime = s.f32("maxTime");
            timeItems_.push_back(item);
        }
    }
}

// Picks the still image that stands for the paster. A positive "kerneframe" names the picture
// directly; otherwise it is the first frame whose time equals the beginning of the extendable
// section. If neither leads to a picture, kernelImage_ stays empty.
void MivoraEffectPaster::calculateKernelFrame(const json::In& dict) {
    const std::string dir = dict.string("path").value_or("");
    const std::string prefix = dict.string("n").value_or("");
    const int64_t k = dict.integer("kerneframe");
    if (k > 0) {
        kernelImage_ = platform::ui::Image::load(join(dir, prefix + std::to_string(k)));
        return;
    }
    kernelImage_.reset();
    // No default applies here: section 0 is used only when the dictionary names it, whereas
    // createWithFile falls back to it.
    if (!dict.has("extendSection")) return;
    const json::Value* sections = dict.array("timeArry");
    const int64_t index = dict.integer("extendSection");
    if (!sections || index < 0 || index >= int64_t(sections->Size())) return;
    const float begin = float(json::In{(*sections)[rapidjson::SizeType(index)]}.f32("beginTime"));
    const json::Value* frames = dict.array("frameArry");
    if (!frames) return;
    for (const json::Value& element : frames->GetArray()) {
        if (!element.IsObject()) continue;
        const json::In f{element};
        const float t = float(f.f32("time"));
        // Both times are narrowed to float before comparing. From 16 upwards neighbouring floats
        // lie further apart than this tolerance, so only equal values match there.
        if (std::fabs(t - begin) <= 0.000001f) {
            kernelImage_ = platform::ui::Image::load(join(dir, prefix + std::to_string(int32Of(f, "pic"))));
            return;
        }
    }
}

// Carries over the type, geometry, path, icon and name. The frame and section lists,
// originDuration_ and the kernel image are not copied here.
std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::copyAnother() const {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    p->updateVid();
    p->type_ = type_;
    p->setWidth(width());
    p->setHeight(height());
    p->setPath(path());
    p->setIcon(icon());
    p->setName(name());
    p->setFrame(frame());
    p->setSize(size());
    p->setPosition(position());
    return p;
}

const json::FieldTable& MivoraEffectPaster::fieldTable() const {
    static const json::FieldTable kTable{{
        MIVORA_JSON_FIELD(MivoraEffectPaster, "type", kInt64, type_),
        MIVORA_JSON_FIELD(MivoraEffectPaster, "originDuration", kDouble, originDuration_),
    }};
    return kTable;
}

void MivoraEffectPaster::toDictionary(json::Out& out) const { writeCommonItem(out, 2); }

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithRestore(const json::In& item) {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    p->updateVid();
    p->restoreCommonItem(item);
    // A saved item keeps the type under "pasterType", not under the "type" key that
    // readDescription reads.
    p->type_ = item.integer("pasterType");
    return p;
}
