/*
 * Loads the JSON config of a package and reads its members by type. loadConfig builds the path and
 * leaves opening and parsing to loadDocument. The free read functions sort each lookup into
 * absent, bad or read, and they write the output in the last case alone. MemberReader sits on top
 * of them and turns that three-way answer into a logged true or false, so a package reader can
 * chain its reads with ||. The time helpers at the end work in float and share one saturating
 * conversion.
 */
#include "panel/resource/PackageJson.h"

#include <rapidjson/filereadstream.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "common/Log.h"
#include "platform/file/UserFile.h"

namespace package_json {

namespace {

// Lets unique_ptr own a C stream, so that each return path of loadDocument closes the file.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

Load loadDocument(const std::string& path, const char* mode, size_t bufferSize, rapidjson::Document& doc) {
    std::unique_ptr<FILE, FileCloser> file(platform::file::OpenRegularFile(path.c_str(), mode));
    if (!file) return Load::kOpenFailed;
    std::vector<char> buffer(bufferSize);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    doc.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    // A file that parses but holds, say, an array at its root gets the same answer as broken JSON;
    // the caller can tell them apart through doc's parse error.
    if (doc.HasParseError() || !doc.IsObject()) return Load::kNotObject;
    return Load::kOk;
}

Load loadConfig(const char* dir, std::string& path, rapidjson::Document& doc) {
    if (!dir) {
        WK_LOG("config dir nullptr\n");
        return Load::kOpenFailed;
    }
    // The path is set before the load is tried, so the caller can name the file in its own log
    // lines after a failure too.
    path = std::string(dir) + "/config.json";
    const Load load = loadDocument(path, "rb", 65536, doc);
    if (load == Load::kOpenFailed) WK_LOG("%s open failed\n", path.c_str());
    if (load == Load::kNotObject) WK_LOG("%s is not Object\n", path.c_str());
    return load;
}

// The constant false lets a caller log and refuse in a single return statement.
bool MemberReader::bad(const char* key, const char* what) const {
    WK_LOG("%s bad value: %s %s\n", path_.c_str(), key, what);
    return false;
}

bool MemberReader::string(const rapidjson::Value& object, const char* key, std::string& out, bool required) const {
    const Read r = readString(object, key, out);
    if (r == Read::kBad) return bad(key, "is not a string");
    if (r == Read::kAbsent && required) return bad(key, "is missing");
    return true;
}

bool MemberReader::number(const rapidjson::Value& object, const char* key, double& out) const {
    if (readNumber(object, key, out) == Read::kBad) return bad(key, "is not a number");
    return true;
}

bool MemberReader::floating(const rapidjson::Value& object, const char* key, float& out) const {
    if (readFloat(object, key, out) == Read::kBad) return bad(key, "is not a float");
    return true;
}

bool MemberReader::integer(const rapidjson::Value& object, const char* key, int32_t& out) const {
    if (readInt(object, key, out) == Read::kBad) return bad(key, "is not an int32");
    return true;
}

// A member whose value is JSON null counts as present here, whereas the typed reads answer kBad
// for it.
bool hasMember(const rapidjson::Value& object, const char* key) {
    return object.IsObject() && object.FindMember(key) != object.MemberEnd();
}

const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsArray()) return nullptr;
    return &it->value;
}

Read readString(const rapidjson::Value& object, const char* key, std::string& out) {
    if (!object.IsObject()) return Read::kAbsent;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return Read::kAbsent;
    if (!it->value.IsString()) return Read::kBad;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return Read::kOk;
}

Read readInt(const rapidjson::Value& object, const char* key, int32_t& out) {
    if (!object.IsObject()) return Read::kAbsent;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return Read::kAbsent;
    // RapidJSON stores 3.0 as a double, so it is refused here although its value is whole; 3 is
    // accepted.
    if (!it->value.IsInt()) return Read::kBad;
    out = it->value.GetInt();
    return Read::kOk;
}

Read readNumber(const rapidjson::Value& object, const char* key, double& out) {
    if (!object.IsObject()) return Read::kAbsent;
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return Read::kAbsent;
    if (!it->value.IsNumber()) return Read::kBad;
    out = it->value.GetDouble();
    return Read::kOk;
}

Read readFloat(const rapidjson::Value& object, const char* key, float& out) {
    double v = 0;
    const Read r = readNumber(object, key, v);
    if (r != Read::kOk) return r;
    // A double such as 1e39 turns into infinity as a float. The check comes before the write, so a
    // bad value leaves the output alone.
    if (!std::isfinite(float(v))) return Read::kBad;
    out = float(v);
    return Read::kOk;
}

int64_t saturatingTruncate(float value) {
    if (std::isnan(value)) return 0;
    // As a float this limit rounds to 2^63, one more than the largest int64, so the comparison has
    // to include equality: casting 2^63 itself would be undefined.
    if (value >= 9.2233720e18f) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720e18f) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

int64_t framesToMicros(double frames) {
    // One frame gives 33333.33, cut to 33333; 45 frames give 1500000.
    return saturatingTruncate(float(frames) * 1000000.0f / 30.0f);
}

int64_t secondsToMicros(double seconds) {
    return saturatingTruncate(float(seconds) * 1000000.0f);
}

}  // namespace package_json
