// The JSON plumbing of the project model, over RapidJSON: the object being read (In) and built
// (Out), the per-class field tables of the generic conversion, typed reads that never call a
// Get... on a value of another type, and whole-file reading and atomic writing.
//
// Reads convert numbers to the target type: a double read as an integer is truncated toward zero
// and saturated (NaN gives 0), a value beyond the float range read as f32 is saturated. A value of
// another type (a string for a number, an array for an object, null) reads as absent.
//
// Threading: plain functions; any thread. The write seam is for tests only and process-wide.
#pragma once

#include <mivora/MivoraJSONModel.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mivora::json {

using Value = rapidjson::Value;
using Document = rapidjson::Document;
using Allocator = rapidjson::Document::AllocatorType;

/// A JSON object being read. `value` is always an object.
struct In {
    const Value& value;

    const Value* member(const char* key) const;
    bool has(const char* key) const { return member(key) != nullptr; }
    /// A number (or bool) member as double; `def` when absent or of another type.
    double number(const char* key, double def = 0) const;
    /// number() rounded to f32 (saturated) and widened back.
    double f32(const char* key) const;
    /// number() truncated toward zero and saturated.
    int64_t integer(const char* key, int64_t def = 0) const;
    /// A bool member, or a number (non-zero is true); false otherwise.
    bool boolean(const char* key) const;
    /// A string member; unset when absent, null or of another type.
    std::optional<std::string> string(const char* key) const;
    /// An object member, or null.
    const Value* object(const char* key) const;
    /// An array member, or null.
    const Value* array(const char* key) const;
};

/// A JSON object being built.
struct Out {
    Value& value;
    Allocator& alloc;

    /// Adds the member, replacing one of the same name.
    void set(const char* key, Value&& v);
    void remove(const char* key);
    /// A non-finite number is written as 0 (JSON has no NaN or infinity).
    void number(const char* key, double v);
    void integer(const char* key, int64_t v);
    void boolean(const char* key, bool v);
    /// The string, or null when unset (WKSDKObjectOrNull).
    void stringOrNull(const char* key, const std::optional<std::string>& v);
    /// The string, or "" when unset.
    void stringOrEmpty(const char* key, const std::optional<std::string>& v);
    void null(const char* key);
    /// The toDictionary of `model` as a new object value.
    Value objectOf(const MivoraJSONModel& model);
};

enum class Kind { kInt32, kInt64, kFloat, kDouble, kBool, kString };

struct Field {
    const char* name;
    Kind kind;
    /// Address of the field in the object (a member of the class that owns the table).
    void* (*at)(const MivoraJSONModel&);
};

struct FieldTable {
    std::vector<Field> fields;
};

/// One table entry for Class::member, written as `key`. Use inside a member function of Class.
#define MIVORA_JSON_FIELD(Class, key, kind, member)                                          \
    ::mivora::json::Field {                                                                  \
        key, ::mivora::json::Kind::kind, [](const MivoraJSONModel& m) -> void* {             \
            return const_cast<void*>(static_cast<const void*>(&static_cast<const Class&>(m).member)); \
        }                                                                                    \
    }

// Conversions that are defined for every input.
int32_t toInt32(double v);  ///< truncated toward zero, saturated, NaN -> 0
int64_t toInt64(double v);
float toF32(double v);      ///< saturated to the float range, NaN stays NaN
double finiteOr0(double v);

/// Text of a model (a subtitle's, a caption's) as it enters the model: every ill-formed UTF-8
/// sequence and every NUL replaced by U+FFFD, so that what is stored is valid JSON text for any
/// reader; unset stays unset.
std::optional<std::string> validText(const std::optional<std::string>& text);

/// Reads the whole regular file at `path` into `text`: 0, or the errno of the step that failed
/// (EINVAL for a file that is not a regular one, EFBIG beyond kMaxFileBytes), `text` then empty.
int readFileText(const std::string& path, std::string& text);
/// Reads the file (at most kMaxFileBytes) and parses it iteratively into `doc`. True when it
/// holds a JSON object.
bool readObjectFile(const std::string& path, Document& doc);
bool parseObject(const std::string& text, Document& doc);
inline constexpr uintmax_t kMaxFileBytes = uintmax_t(64) << 20;

/// Pretty-printed text of `v`; empty when the writer refuses it.
std::string serialize(const Value& v);

/// Writes `data` to `path` through a staged temporary in the same directory
/// (platform/file/StagedOutput.h): written, synced, then renamed over `path`, whose mode the new
/// file keeps (a new one is 0666 under the umask). 0, or the errno of the step that failed (the
/// temporary removed, the file at `path` as it was).
int writeFileAtomically(const std::string& path, const std::string& data);

/// Tests only: called between the temporary's write and its commit (null: none).
void setWriteSeamForTesting(void (*seam)());
/// Tests only: every write fails with `error` once its temporary is written, as a full disk makes
/// it fail (0: none fail).
void setWriteErrorForTesting(int error);

}  // namespace mivora::json
