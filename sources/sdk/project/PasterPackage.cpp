/*
 * Turns the JSON description of an animated package into frame and timing records, and finds the
 * single picture used as its kernel image. The readers take the same description object and share
 * no state, so they can be called in any order. Reading frames only builds picture paths, while
 * the kernel lookup loads an image. Members that are absent or of another type read as zero, false
 * or an empty prefix.
 */
#include "sdk/project/PasterPackage.h"

#include <cmath>
#include <filesystem>

namespace json = mivora::json;

namespace mivora::support {

namespace {

// The integer value of a number member: truncated, saturated to int32 (NaN and others 0).
int32_t int32Of(const json::In& in, const char* key) { return json::toInt32(double(in.integer(key))); }

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

std::vector<MivoraEffectPasterFrameItem> readFrameItems(const json::In& dict, const std::string& dir) {
    const std::string prefix = dict.string("n").value_or("");
    std::vector<MivoraEffectPasterFrameItem> items;
    if (const json::Value* frames = dict.array("frameArry")) {
        for (const json::Value& element : frames->GetArray()) {
            if (!element.IsObject()) continue;
            const json::In f{element};
            MivoraEffectPasterFrameItem item;
            item.time = f.f32("time");
            item.pic = int32Of(f, "pic");
            // With "n" as "a" and "pic" as 3 this gives "<dir>/a3.png"; a missing "pic" gives
            // picture 0.
            item.picPath = joinPath(dir, prefix + std::to_string(item.pic) + ".png");
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<MivoraEffectPasterTimeItem> readTimeItems(const json::In& dict) {
    std::vector<MivoraEffectPasterTimeItem> items;
    if (const json::Value* sections = dict.array("timeArry")) {
        for (const json::Value& element : sections->GetArray()) {
            const json::In s{element};
            MivoraEffectPasterTimeItem item;
            item.beginTime = s.f32("beginTime");
            item.endTime = s.f32("endTime");
            item.shrink = s.boolean("shrink");
            item.minTime = s.f32("minTime");
            item.maxTime = s.f32("maxTime");
            items.push_back(item);
        }
    }
    return items;
}

std::shared_ptr<const MivoraImage> kernelImageOf(const json::In& dict, const std::string& dir) {
    const std::string prefix = dict.string("n").value_or("");
    const int64_t k = dict.integer("kerneframe");
    // The sign is tested on the 64-bit value but the name uses the saturated one: 3000000000 names
    // picture 2147483647.
    if (k > 0) return MivoraImage::load(joinPath(dir, prefix + std::to_string(int32Of(dict, "kerneframe"))));
    // A missing index would read as 0 and wrongly select the first section, hence the separate
    // presence check.
    if (!dict.has("extendSection")) return nullptr;
    const json::Value* sections = dict.array("timeArry");
    const int64_t index = dict.integer("extendSection");
    // Checked before the narrowing cast below: with two sections, only 0 and 1 pass.
    if (!sections || index < 0 || index >= int64_t(sections->Size())) return nullptr;
    const float begin = float(json::In{(*sections)[rapidjson::SizeType(index)]}.f32("beginTime"));
    const json::Value* frames = dict.array("frameArry");
    if (!frames) return nullptr;
    for (const json::Value& element : frames->GetArray()) {
        if (!element.IsObject()) continue;
        const json::In f{element};
        const float t = float(f.f32("time"));
        // The first match decides; later frames are not tried even if its picture fails to load.
        if (std::fabs(t - begin) <= 0.000001f) {
            return MivoraImage::load(joinPath(dir, prefix + std::to_string(int32Of(f, "pic"))));
        }
    }
    return nullptr;
}

}  // namespace mivora::support
