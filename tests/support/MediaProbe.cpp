/*
 * Runs ffprobe as a child process and copies its JSON report into plain structs, and separately
 * walks the top-level boxes of an MP4 file straight from its bytes. probe() builds the command
 * line, parses the output into one document and hands the array elements to parseStream and
 * parsePacket, which read their keys through small typed getters. The getters turn a missing key
 * or a value of the wrong type into an absent value, so the parsers need no checks of their own.
 * readTopLevelBoxes uses none of this and throws at the first malformed header.
 */
#include "support/MediaProbe.h"

#include "support/Process.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <rapidjson/document.h>

namespace fs = std::filesystem;

namespace mivora::test {
namespace {

using Value = rapidjson::Value;

// The object check has to come first, because rapidjson asserts when FindMember is called on
// another type. The pointer returned points into the document and must not outlive it.
const Value* member(const Value& obj, const char* key) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// ffprobe writes some numbers as JSON numbers and others as strings ("44100", "1.000000");
// both are accepted, anything else counts as absent.
std::optional<std::int64_t> getInt(const Value& obj, const char* key) {
    const Value* v = member(obj, key);
    if (!v) return std::nullopt;
    if (v->IsInt64()) return v->GetInt64();
    if (v->IsUint64()) return static_cast<std::int64_t>(v->GetUint64());
    if (v->IsString()) {
        const char* s = v->GetString();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it, so a stale error would make a good
        // number look out of range.
        errno = 0;
        long long n = std::strtoll(s, &end, 10);
        // The whole string has to be a number in range: "44100" is taken, while "", "N/A" and
        // "12.5" count as absent.
        if (end != s && *end == '\0' && errno == 0) return n;
    }
    return std::nullopt;
}

std::optional<double> getDouble(const Value& obj, const char* key) {
    const Value* v = member(obj, key);
    if (!v) return std::nullopt;
    if (v->IsNumber()) return v->GetDouble();
    if (v->IsString()) {
        // ffprobe writes a point whatever the locale; read it so in every locale.
        const char* s = v->GetString();
        const char* e = s + v->GetStringLength();
        double d = 0;
        // from_chars stops at the first character it cannot use, so its end is compared too:
        // "1.000000" gives 1.0, "1.0x" gives nothing.
        if (const auto r = std::from_chars(s, e, d); r.ec == std::errc() && r.ptr == e && r.ptr != s) return d;
    }
    return std::nullopt;
}

std::string getString(const Value& obj, const char* key) {
    const Value* v = member(obj, key);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

int getInt32(const Value& obj, const char* key) {
    return static_cast<int>(getInt(obj, key).value_or(-1));
}

// Both halves must be whole numbers: "30000/1001" gives {30000, 1001}, while "30", "30.5/1" and
// "30/" give the empty {0, 0}. "0/0" parses to that same value, so valid() is false for it as
// well.
Rational getRational(const Value& obj, const char* key) {
    const std::string s = getString(obj, key);
    const auto slash = s.find('/');
    if (slash == std::string::npos) return {};
    char* end = nullptr;
    const long long num = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() + slash) return {};
    const char* denStart = s.c_str() + slash + 1;
    const long long den = std::strtoll(denStart, &end, 10);
    if (end == denStart || *end != '\0') return {};
    return {num, den};
}

Tags getTags(const Value& obj) {
    Tags tags;
    const Value* t = member(obj, "tags");
    if (!t || !t->IsObject()) return tags;
    for (auto it = t->MemberBegin(); it != t->MemberEnd(); ++it)
        if (it->name.IsString() && it->value.IsString())
            tags[it->name.GetString()] = it->value.GetString();
    return tags;
}

int normaliseDegrees(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    double d = std::fmod(std::round(degrees), 360.0);
    if (d < 0) d += 360.0;
    return static_cast<int>(d) % 360;
}

std::optional<double> getMatrixRotation(const Value& stream) {
    if (const Value* list = member(stream, "side_data_list"); list && list->IsArray()) {
        for (const Value& sd : list->GetArray())
            if (auto r = getDouble(sd, "rotation")) return r;
    }
    return std::nullopt;
}

// The display matrix wins over the tag. Its sign is flipped because it counts the other way: -90
// becomes 90. The tag is used as it stands.
int getRotation(const Value& stream, const Tags& tags) {
    if (auto r = getMatrixRotation(stream)) return normaliseDegrees(-*r);
    if (auto it = tags.find("rotate"); it != tags.end()) {
        const std::string& t = it->second;
        double r = 0;
        // A leading number is enough here: "90 deg" still counts as 90, and text without one falls
        // through to 0.
        if (const auto res = std::from_chars(t.data(), t.data() + t.size(), r); res.ptr != t.data())
            return normaliseDegrees(r);
    }
    return 0;
}

ProbeStream parseStream(const Value& s) {
    ProbeStream st;
    st.index = getInt32(s, "index");
    st.codecType = getString(s, "codec_type");
    st.codecName = getString(s, "codec_name");
    st.codecTag = getString(s, "codec_tag_string");
    st.profile = getString(s, "profile");
    st.level = getInt32(s, "level");
    st.width = getInt32(s, "width");
    st.height = getInt32(s, "height");
    st.pixFmt = getString(s, "pix_fmt");
    st.colorPrimaries = getString(s, "color_primaries");
    st.colorTransfer = getString(s, "color_transfer");
    st.colorSpace = getString(s, "color_space");
    st.colorRange = getString(s, "color_range");
    st.hasBFrames = getInt32(s, "has_b_frames");
    st.rFrameRate = getRational(s, "r_frame_rate");
    st.avgFrameRate = getRational(s, "avg_frame_rate");
    st.timeBase = getRational(s, "time_base");
    st.sampleFmt = getString(s, "sample_fmt");
    st.sampleRate = getInt32(s, "sample_rate");
    st.channels = getInt32(s, "channels");
    st.duration = getDouble(s, "duration");
    st.startTime = getDouble(s, "start_time");
    st.bitRate = getInt(s, "bit_rate").value_or(-1);
    st.nbFrames = getInt(s, "nb_frames").value_or(-1);
    st.nbReadFrames = getInt(s, "nb_read_frames").value_or(-1);
    st.tags = getTags(s);
    // Reads st.tags, so it must stay after the line that fills them.
    st.rotation = getRotation(s, st.tags);
    st.matrixRotation = getMatrixRotation(s);
    return st;
}

ProbePacket parsePacket(const Value& p) {
    ProbePacket pk;
    pk.streamIndex = getInt32(p, "stream_index");
    pk.pts = getInt(p, "pts");
    pk.dts = getInt(p, "dts");
    pk.duration = getInt(p, "duration");
    pk.ptsTime = getDouble(p, "pts_time");
    pk.dtsTime = getDouble(p, "dts_time");
    pk.durationTime = getDouble(p, "duration_time");
    pk.size = getInt(p, "size").value_or(-1);
    pk.key = getString(p, "flags").find('K') != std::string::npos;
    return pk;
}

// Takes at most 8 bytes; more would shift the first ones out. The bytes 00 00 01 00 give 256.
std::uint64_t bigEndian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The pointer points into streams, so it is good only while this result lives and the vector is
// left unchanged.
const ProbeStream* ProbeResult::first(std::string_view codecType) const {
    for (const ProbeStream& s : streams)
        if (s.codecType == codecType) return &s;
    return nullptr;
}

std::vector<ProbePacket> ProbeResult::packetsOf(int streamIndex) const {
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : packets)
        if (p.streamIndex == streamIndex) out.push_back(p);
    return out;
}

ProbeResult probe(const fs::path& path, const ProbeOptions& options) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "json", "-show_format",
                                     "-show_streams"};
    if (options.packets) argv.push_back("-show_packets");
    if (options.countFrames) argv.push_back("-count_frames");
    argv.insert(argv.end(), {"-i", path.string()});
    const ProcessResult r = runChecked(argv);

    rapidjson::Document doc;
    doc.Parse(r.out.c_str(), r.out.size());
    if (doc.HasParseError() || !doc.IsObject())
        throw std::runtime_error("ffprobe printed unreadable JSON for " + path.string() + "\n" +
                                 r.err);

    ProbeResult result;
    // A section that is missing leaves its struct or list at the defaults instead of failing. The
    // structs hold copies, so doc may go when the function returns.
    if (const Value* f = member(doc, "format")) {
        result.format.formatName = getString(*f, "format_name");
        result.format.nbStreams = getInt32(*f, "nb_streams");
        result.format.duration = getDouble(*f, "duration");
        result.format.size = getInt(*f, "size").value_or(-1);
        result.format.bitRate = getInt(*f, "bit_rate").value_or(-1);
        result.format.tags = getTags(*f);
    }
    if (const Value* s = member(doc, "streams"); s && s->IsArray())
        for (const Value& v : s->GetArray()) result.streams.push_back(parseStream(v));
    if (const Value* p = member(doc, "packets"); p && p->IsArray())
        for (const Value& v : p->GetArray()) result.packets.push_back(parsePacket(v));
    return result;
}

// Reads headers only and skips the bodies by adding the box size to pos. An empty file gives an
// empty list.
std::vector<Mp4Box> readTopLevelBoxes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0) throw std::runtime_error("cannot read " + path.string());
    const std::uint64_t fileSize = static_cast<std::uint64_t>(end);

    auto fail = [&](const std::string& why, std::uint64_t offset) {
        throw std::runtime_error(path.string() + ": " + why + " at offset " +
                                 std::to_string(offset));
    };
    std::vector<Mp4Box> boxes;
    std::uint64_t pos = 0;
    while (pos < fileSize) {
        const std::uint64_t left = fileSize - pos;
        if (left < 8) fail("box header cut short", pos);
        unsigned char h[16];
        in.seekg(static_cast<std::streamoff>(pos));
        // Sixteen bytes cover a header with a 64-bit size, but the last box may be a bare 8-byte
        // one, for which asking for more would fail.
        const std::streamsize want = left >= 16 ? 16 : 8;
        if (!in.read(reinterpret_cast<char*>(h), want)) fail("read error", pos);

        std::uint64_t size = bigEndian(h, 4);
        std::uint64_t header = 8;
        // A size of 1 means that the real one follows the type as 64 bits, which makes the header
        // 16 bytes long.
        if (size == 1) {
            if (want < 16) fail("64-bit box size cut short", pos);
            size = bigEndian(h + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        std::string type(reinterpret_cast<const char*>(h + 4), 4);
        // This also keeps the loop moving: pos grows by at least 8 on each turn.
        if (size < header) fail("box '" + type + "' smaller than its header", pos);
        // Compared with the bytes left, not as pos + size, which a huge 64-bit size could wrap
        // around.
        if (size > left) fail("box '" + type + "' runs past the end of the file", pos);
        boxes.push_back({std::move(type), pos, size});
        pos += size;
    }
    return boxes;
}

std::vector<std::string> topLevelBoxes(const fs::path& path) {
    std::vector<std::string> types;
    for (Mp4Box& b : readTopLevelBoxes(path)) types.push_back(std::move(b.type));
    return types;
}

}  // namespace mivora::test
