#include "panel/resource/Dongtu.h"

#include <algorithm>
#include <cstdio>

#include "common/Log.h"
#include "panel/resource/PackageJson.h"

using package_json::Read;
using rapidjson::Value;

namespace {

class PasterReader {
public:
    explicit PasterReader(std::string path) : path_(std::move(path)) {}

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
            if (package_json::readFloat(root, key, *out) == Read::kBad) return bad(key, "is not a float");
        }
        const Read n = package_json::readString(root, "n", d.n);
        if (n != Read::kOk) return bad("n", n == Read::kAbsent ? "is missing" : "is not a string");

        const Value* frames = package_json::arrayMember(root, "frameArry");
        if (!frames) return bad("frameArry", "is not an array");
        for (const Value& f : frames->GetArray()) {
            if (!f.IsObject()) return bad("frameArry", "element");
            double time = 0;
            int32_t pic = 0;
            if (!number(f, "time", time) || !integer(f, "pic", pic)) return false;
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
            d.timeSections.push_back({package_json::secondsToMicros(begin), package_json::secondsToMicros(end),
                                      shrink != 0, package_json::secondsToMicros(min),
                                      package_json::secondsToMicros(max)});
        }

        std::vector<int32_t> numbers(d.pics);
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (int32_t number : numbers) {
            char digits[16];
            std::snprintf(digits, sizeof(digits), "%d", number);
            d.framePaths.push_back(dir + "/" + d.n + digits + ".png");
        }
        if (d.du < 1 && !d.timeSections.empty()) d.du = d.timeSections.back().endTime;
        return true;
    }

private:
    bool bad(const char* key, const char* what) {
        WK_LOG("%s bad value: %s %s\n", path_.c_str(), key, what);
        return false;
    }
    bool number(const Value& o, const char* key, double& out) {
        if (package_json::readNumber(o, key, out) == Read::kBad) return bad(key, "is not a number");
        return true;
    }
    bool integer(const Value& o, const char* key, int32_t& out) {
        if (package_json::readInt(o, key, out) == Read::kBad) return bad(key, "is not an int32");
        return true;
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<Dongtu> readPasterPackageConfig(const char* dir) {
    if (!dir) {
        WK_LOG("config dir nullptr\n");
        return nullptr;
    }
    const std::string path = std::string(dir) + "/config.json";
    rapidjson::Document doc;
    switch (package_json::loadDocument(path, "rb", 65536, doc)) {
        case package_json::Load::kOpenFailed:
            WK_LOG("%s open failed\n", path.c_str());
            return nullptr;
        case package_json::Load::kNotObject:
            WK_LOG("%s is not Object\n", path.c_str());
            return nullptr;
        case package_json::Load::kOk:
            break;
    }
    auto d = std::make_unique<Dongtu>();
    if (!PasterReader(path).read(doc, dir, *d)) return nullptr;
    return d;
}
