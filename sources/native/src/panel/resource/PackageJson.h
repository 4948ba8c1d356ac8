// Reading the "config.json" of effect packages with RapidJSON: loading a document from a file
// and typed reads of object members that never touch a value of the wrong type.
//
// Every read answers kAbsent (the key is missing: the output is left alone), kOk (read), or kBad
// (the key is there with a value of another type, or an integer outside int32): the package
// readers decide what a bad value means. Documents are parsed iteratively, so deeply nested input
// cannot exhaust the stack.
//
// Threading: plain functions; any thread.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace package_json {

enum class Read { kAbsent, kOk, kBad };

enum class Load {
    kOk,
    kOpenFailed,  ///< the file could not be opened
    kNotObject,   ///< it did not parse, or its root is not an object
};

/// Parses the file at `path` (opened with `mode`, read through a buffer of `bufferSize` bytes)
/// into `doc`.
Load loadDocument(const std::string& path, const char* mode, size_t bufferSize, rapidjson::Document& doc);
/// Loads "<dir>/config.json" into `doc`, setting `path` to the file's path. Logs
/// "config dir nullptr" for a null `dir` (answered as kOpenFailed), "<path> open failed" and
/// "<path> is not Object".
Load loadConfig(const char* dir, std::string& path, rapidjson::Document& doc);

Read readString(const rapidjson::Value& object, const char* key, std::string& out);
/// An integer member within int32.
Read readInt(const rapidjson::Value& object, const char* key, int32_t& out);
/// Any number member.
Read readNumber(const rapidjson::Value& object, const char* key, double& out);
/// A number member stored as f32 (finite: values beyond the float range are bad).
Read readFloat(const rapidjson::Value& object, const char* key, float& out);

/// The typed reads of one package's members for its reader: a value of the wrong type is logged
/// as "<path> bad value: <key> <what>" and answered false; an absent member leaves the output
/// alone and is answered true, unless it is a required string ("is missing").
class MemberReader {
public:
    explicit MemberReader(std::string path) : path_(std::move(path)) {}

    /// Logs the bad value; always false.
    bool bad(const char* key, const char* what) const;
    bool string(const rapidjson::Value& object, const char* key, std::string& out, bool required) const;
    bool number(const rapidjson::Value& object, const char* key, double& out) const;
    bool floating(const rapidjson::Value& object, const char* key, float& out) const;
    bool integer(const rapidjson::Value& object, const char* key, int32_t& out) const;

    /// The path of the file being read, for the reader's own log lines.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/// The member's value when it is an array, else null.
const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* key);
/// True when the key is present.
bool hasMember(const rapidjson::Value& object, const char* key);

/// truncate(frames x 1 000 000 / 30) in single precision, saturated to the int64 range.
int64_t framesToMicros(double frames);
/// truncate(seconds x 1 000 000) in single precision, saturated to the int64 range.
int64_t secondsToMicros(double seconds);
/// (int64) of a float, saturated (NaN gives 0).
int64_t saturatingTruncate(float value);

}  // namespace package_json
