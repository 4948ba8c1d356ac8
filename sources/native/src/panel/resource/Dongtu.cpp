/*
 * Turns a paster's parsed config into a filled Dongtu in one forward pass. readPasterPackageConfig
 * has package_json load the document, then a PasterReader copies scalars, frames and time sections
 * in that order, giving up at the first bad value. The picture paths and a missing duration are
 * derived last, because they need the finished lists.
 */
#include "panel/resource/Dongtu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "panel/resource/PackageJson.h"

using rapidjson::Value;

namespace {

class PasterReader : private package_json::MemberReader {
public:
    using MemberReader::MemberReader;

    bool read(const Value& root, const std::string& dir, Dongtu& d) {
        double du = 0;
        if (!integer(root, "pid", d.pid) || !integer(root, "fid", d.fid) || !integer(root, "type", d.type) ||
            !integer(root, "pExtend", d.pExtend) || !integer(root, "extendSection", d.extendSection) ||
            !number(root, "du", du)) {
            return false;
        }
        d.du = package_json::secondsToMicros(du);
        for (auto [key, out] : {std::pair{"x", &d.x}, {"y", &d.y}, {"w", &d.w}, {"h", &d.h}, {"a", &d.a},
                                {"fx", &d.fx}, {"fy", &d.fy}, {"fw", &d.fw}, {"fh", &d.fh}, {"c", &d.c}}) {
            if (!floating(root, key, *out)) return false;
            // Refuses a value that became infinite as a float, as 1e39 would beyond float's
            // maximum of about 3.4e38.
            if (!std::isfinite(*out)) return bad(key, "is not a finite number");
        }
        // The face placement scales the height by h / w: a width given must be positive (a
        // package without one is not placed on faces).
        if (root.HasMember("w") && !(d.w > 0.0f)) return bad("w", "is not positive");
        if (!string(root, "n", d.n, true)) return false;

        const Value* frames = package_json::arrayMember(root, "frameArry");
        if (!frames) return bad("frameArry", "is not an array");
        for (const Value& f : frames->GetArray()) {
            if (!f.IsObject()) return bad("frameArry", "element");
            double time = 0;
            int32_t pic = 0;
            if (!number(f, "time", time) || !integer(f, "pic", pic)) return false;
            // Both lists grow together, so one index gives a frame's time and its picture number.
            d.frameTimes.push_back(package_json::secondsToMicros(time));
            d.pics.push_back(pic);
        }
        const Value* sections = package_json::arrayMember(root, "timeArry");
        if (!sections) return bad("timeArry", "is not an array");
        for (const Value& s : sections->GetArray()) {
            if (!s.IsObject()) return bad("timeArry", "element");
            double begin = 0, end = 0, min = 0, max = 0;
            int32_t shrink = 0;
            if (!number(s, "beginTime", begin) || !number(s, "endTime", end) || !number(s, "minTime", min) ||
                !number(s, "maxTime", max) || !integer(s, "shrink", shrink)) {
                return false;
            }
            // The values are matched to PasterTimeSection by position: shrink goes third, before
            // the minimum and maximum, unlike the order they are read in above.
            d.timeSections.push_back({package_json::secondsToMicros(begin), package_json::secondsToMicros(end),
                                      shrink != 0, package_json::secondsToMicros(min),
                                      package_json::secondsToMicros(max)});
        }

        // Works on a copy, since pics must keep file order. Pictures 3, 1, 3 give the paths of 1
        // and 3, so a path's index is the rank of its number, not the number itself.
        std::vector<int32_t> numbers(d.pics);
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (int32_t number : numbers) {
            char digits[16];
            std::snprintf(digits, sizeof(digits), "%d", number);
            d.framePaths.push_back(dir + "/" + d.n + digits + ".png");
        }
        // Takes the last section in file order, not the latest end. A last "endTime" of 2 gives
        // 2000000.
        if (d.du < 1 && !d.timeSections.empty()) d.du = d.timeSections.back().endTime;
        return true;
    }
};

}  // namespace

std::unique_ptr<Dongtu> readPasterPackageConfig(const char* dir) {
    std::string path;
    rapidjson::Document doc;
    if (package_json::loadConfig(dir, path, doc) != package_json::Load::kOk) return nullptr;
    auto d = std::make_unique<Dongtu>();
    // Building a std::string from a null dir would be undefined, so loadConfig must refuse null
    // first. A failed read drops the half-filled Dongtu.
    if (!PasterReader(path).read(doc, dir, *d)) return nullptr;
    return d;
}
