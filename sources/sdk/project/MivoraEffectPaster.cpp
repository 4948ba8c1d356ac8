/*
 * Builds pasters from a package folder, a description object or a stored project item. The first
 * two share readDescription, which fills the geometry, the original duration and the frame and
 * time lists. A stored item goes through restoreCommonItem instead, which converts its geometry to
 * display units.
 */
#include <mivora/MivoraEffectPaster.h>

#include "sdk/project/ModelJson.h"
#include "sdk/project/PasterPackage.h"

namespace json = mivora::json;

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithFile(const std::string& dir) {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    p->updateVid();
    p->setFromFile(dir);
    json::Document doc;
    // Without a readable config.json the paster is still returned, but readDescription and the
    // minimum duration are skipped.
    if (!json::readObjectFile(mivora::support::joinPath(dir, "config.json"), doc)) return p;
    const json::In config{doc};
    p->readDescription(config, dir);
    // The minimum length leaves out the extendable section (section 0 when none is named).
    const int64_t extend = config.integer("extendSection", 0);
    double minDuration = 0;
    for (size_t i = 0; i < p->timeItems_.size(); ++i) {
        // With sections 0 to 1, 1 to 3 and 3 to 4 and extendSection 1, the minimum is 1 + 1 = 2.
        // An index outside the list, such as -1, skips nothing, so the full length counts.
        if (int64_t(i) == extend) continue;
        minDuration += p->timeItems_[i].endTime - p->timeItems_[i].beginTime;
    }
    p->setMinDuration(minDuration);
    return p;
}

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithDict(const json::In& dict) {
    std::shared_ptr<MivoraEffectPaster> p(new MivoraEffectPaster());
    // Calls updateVid() itself, which is why this factory has no call of its own.
    p->initWithDict(dict);
    p->readDescription(dict, dict.string("path").value_or(""));
    p->setRotate(dict.f32("a"));
    p->calculateKernelFrame(dict);
    return p;
}

std::shared_ptr<MivoraEffectPaster> MivoraEffectPaster::createWithDictJSON(const std::string& text) {
    json::Document doc;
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
    setFrame({{x - w / 2, y - h / 2}, {w, h}});
    // setFrame has already worked out a position and size from the frame; these two calls put the
    // values back exactly as read, free of rounding in x - w / 2.
    setPosition({x, y});
    setSize({w, h});

    frameItems_ = mivora::support::readFrameItems(dict, dir);
    timeItems_ = mivora::support::readTimeItems(dict);
}

void MivoraEffectPaster::calculateKernelFrame(const json::In& dict) {
    kernelImage_ = mivora::support::kernelImageOf(dict, dict.string("path").value_or(""));
}

// A partial copy: rotation, mirror, times, display size and the frame and time lists are not
// carried over.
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
    // Size and position come after setFrame, which overwrites both; set earlier, values that
    // differ from the frame's would be lost.
    p->setSize(size());
    p->setPosition(position());
    return p;
}

const json::FieldTable& MivoraEffectPaster::fieldTable() const {
    static const json::FieldTable& kTable = *new json::FieldTable{{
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
    p->type_ = item.integer("pasterType");
    return p;
}
