/*
 * Holds the JSON groundwork the models share. In reads members leniently, turning missing or
 * mistyped values into defaults, and Out writes them into an object whose memory belongs to one
 * allocator. Text goes from file through readFileText and parseObject into a document, and back
 * through serialize and writeFileAtomically. File functions report 0 or an errno value. Two
 * process-wide atomics let tests step into the write path.
 */
#include "sdk/project/ModelJson.h"
#include "platform/file/StagedOutput.h"
#include "platform/file/UserFile.h"
#include "platform/text/TextLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

namespace mivora::json {

namespace {

std::atomic<void (*)()> g_writeSeam{nullptr};
std::atomic<int> g_writeError{0};

// Sets ok to false for strings, null, arrays and objects, so callers can fall back to their
// default. Integers beyond 2^53 may lose their low digits here.
double numberOf(const Value& v, bool& ok) {
    ok = true;
    if (v.IsInt64()) return double(v.GetInt64());
    if (v.IsUint64()) return double(v.GetUint64());
    if (v.IsNumber()) return v.GetDouble();
    if (v.IsBool()) return v.GetBool() ? 1.0 : 0.0;
    ok = false;
    return 0;
}

}  // namespace

// Clamps before the cast, because casting an out-of-range double to an integer is undefined.
// Fractions are cut toward zero: -3.9 gives -3.
int32_t toInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

int64_t toInt64(double v) {
    if (std::isnan(v)) return 0;
    // This literal rounds to 2^63 as a double, one more than int64_t can hold, so the comparison
    // must include equality.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// Infinities and large values become the largest finite float of their sign; NaN fails both
// comparisons and stays NaN.
float toF32(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::max();
    if (v < -kMax) return -std::numeric_limits<float>::max();
    return float(v);
}

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// The type check comes first because FindMember may only be called on an object. With duplicate
// keys the first one wins.
const Value* In::member(const char* key) const {
    if (!value.IsObject()) return nullptr;
    auto it = value.FindMember(key);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

double In::number(const char* key, double def) const {
    const Value* v = member(key);
    if (!v) return def;
    bool ok = false;
    const double d = numberOf(*v, ok);
    return ok ? d : def;
}

// Going through float gives the value the precision a float field would have: 0.1 comes back as
// about 0.100000001.
double In::f32(const char* key) const { return double(toF32(number(key))); }

int64_t In::integer(const char* key, int64_t def) const {
    const Value* v = member(key);
    if (!v) return def;
    // Read directly, as the detour through double would turn 9007199254740993 into
    // 9007199254740992.
    if (v->IsInt64()) return v->GetInt64();
    bool ok = false;
    const double d = numberOf(*v, ok);
    return ok ? toInt64(d) : def;
}

bool In::boolean(const char* key) const {
    const Value* v = member(key);
    if (!v) return false;
    if (v->IsBool()) return v->GetBool();
    bool ok = false;
    const double d = numberOf(*v, ok);
    return ok && d != 0 && !std::isnan(d);
}

std::optional<std::string> In::string(const char* key) const {
    const Value* v = member(key);
    if (!v || !v->IsString()) return std::nullopt;
    return std::string(v->GetString(), v->GetStringLength());
}

const Value* In::object(const char* key) const {
    const Value* v = member(key);
    return v && v->IsObject() ? v : nullptr;
}

const Value* In::array(const char* key) const {
    const Value* v = member(key);
    return v && v->IsArray() ? v : nullptr;
}

// AddMember does not look for duplicates, so an existing key is overwritten in place. The key text
// is copied into the allocator and need not outlive the call.
void Out::set(const char* key, Value&& v) {
    auto it = value.FindMember(key);
    if (it != value.MemberEnd()) {
        it->value = std::move(v);
        return;
    }
    value.AddMember(Value(key, alloc), std::move(v), alloc);
}

void Out::remove(const char* key) { value.RemoveMember(key); }

// RapidJSON's writer refuses NaN and infinity, and one such value would make serialize return an
// empty string.
void Out::number(const char* key, double v) { set(key, Value(finiteOr0(v))); }

void Out::integer(const char* key, int64_t v) { set(key, Value(v)); }

void Out::boolean(const char* key, bool v) { set(key, Value(v)); }

void Out::stringOrNull(const char* key, const std::optional<std::string>& v) {
    if (v) {
        set(key, Value(v->data(), rapidjson::SizeType(v->size()), alloc));
    } else {
        set(key, Value(rapidjson::kNullType));
    }
}

void Out::stringOrEmpty(const char* key, const std::optional<std::string>& v) {
    set(key, v ? Value(v->data(), rapidjson::SizeType(v->size()), alloc) : Value("", alloc));
}

void Out::null(const char* key) { set(key, Value(rapidjson::kNullType)); }

// The child shares this allocator, so the result can be moved into the parent but must not outlive
// the allocator.
Value Out::objectOf(const MivoraJSONModel& model) {
    Value obj(rapidjson::kObjectType);
    Out sub{obj, alloc};
    model.toDictionary(sub);
    return obj;
}

// Iterative parsing keeps deeply nested input from exhausting the call stack. Valid JSON with an
// array or scalar at its root is rejected too.
bool parseObject(const std::string& text, Document& doc) {
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    return !doc.HasParseError() && doc.IsObject();
}

std::optional<std::string> validText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::text::sanitizeUtf8(*text);
}

// On failure text is empty and the result is nonzero, with EIO standing in when errno was not set.
int readFileText(const std::string& path, std::string& text) {
    text.clear();
    std::FILE* f = platform::file::OpenRegularFile(path.c_str(), "rb");  // a FIFO would block
    if (!f) return errno ? errno : EIO;
    char buf[65536];
    int error = 0;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        text.append(buf, n);
        // Checked after each block, so an oversized file is given up at most one buffer past the
        // limit; a file of exactly kMaxFileBytes passes.
        if (text.size() > kMaxFileBytes) {
            error = EFBIG;
            break;
        }
        // fread returns a short count only at end of file or on error, and ferror tells which. A
        // file of exactly 65536 bytes takes a second read that returns 0.
        if (n < sizeof buf) {
            if (std::ferror(f)) error = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(f);
    if (error) text.clear();
    return error;
}

bool readObjectFile(const std::string& path, Document& doc) {
    std::string text;
    return readFileText(path, text) == 0 && parseObject(text, doc);
}

std::string serialize(const Value& v) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    if (!v.Accept(writer)) return {};
    return std::string(buffer.GetString(), buffer.GetSize());
}

void setWriteSeamForTesting(void (*seam)()) { g_writeSeam.store(seam); }

void setWriteErrorForTesting(int error) { g_writeError.store(error); }

int writeFileAtomically(const std::string& path, const std::string& data) {
    // Staged like every output of the kit: a temporary of its own beside the file, cleaned after a
    // kill, synced and renamed over the file (which keeps its mode), the folder synced after.
    platform::file::StagedOutput staged;
    if (!staged.open(path)) return staged.error() ? staged.error() : EIO;
    const int fd = ::open(staged.tempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    const char* p = data.data();
    size_t left = data.size();
    int error = 0;
    while (left > 0) {
        // write may take only part of the data: if 4 of 10 bytes go out, the next round sends the
        // other 6.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    // close can report a delayed write error, but an earlier error is kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) error = g_writeError.load();
    if (error) return error;  // the stage removes its temporary
    // Runs when the temporary is complete and the target still has its old content.
    if (auto seam = g_writeSeam.load()) seam();
    if (!staged.commit()) return staged.error() ? staged.error() : EIO;
    return 0;
}

}  // namespace mivora::json
