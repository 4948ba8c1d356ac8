/*
 * Serves a folder of picture, video and sound files as a photo library that can be listed,
 * decoded, resized and saved into. A fetch reads library.json, lists the folders through a probe
 * cache, then filters and sorts; image requests later decode from the asset's path. Asynchronous
 * image requests wait for a few decoders on the global queue and are delivered on the main queue,
 * while authorization, video requests and saves share one serial queue. Separate mutexes guard the
 * settings and probe cache, the image requests and the saves. A save publishes its file first and
 * records the creation date afterwards.
 */
#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
#include <libswscale/swscale.h>
}

#include "common/Log.h"
#include "platform/asset/AssetStreams.h"
#include "platform/asset/ImageGenerator.h"
#include "platform/av/AvHandles.h"
#include "platform/av/AvLog.h"
#include "platform/av/MediaInput.h"
#include "platform/av/Scale.h"
#include "platform/capture/CaptureSources.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/file/StagedOutput.h"
#include "platform/media/PictureDecoder.h"
#include "platform/media/PictureLimit.h"
#include "platform/photos/Photos.h"
#include "platform/ui/Image.h"

namespace fs = std::filesystem;

namespace platform::photos {

// ---------------------------------------------------------------------------------------------
// Predicate

struct Predicate::Node {
    // A kCompare node uses mediaType, op and value. A kAnd or kOr node uses left and right, and
    // both are non-null because the parser joins two terms after both have parsed.
    enum Kind { kAnd, kOr, kCompare } kind = kCompare;
    std::shared_ptr<const Node> left, right;
    bool mediaType = true;  // key: mediaType, else duration
    int op = 0;             // 0 ==, 1 >=, 2 <=
    // Whole numbers, compared with the numeric media type or with the duration in seconds.
    int64_t value = 0;
};

namespace {

// Limits of a predicate text: brackets nested, and comparisons in all.
constexpr int kMaxPredicateDepth = 64;
constexpr int kMaxPredicateTerms = 256;
// Longest part of a refused text that the log line quotes.
constexpr int kMaxQuotedPredicate = 200;

// Recursive descent over one cursor: parseOr() calls parseAnd(), which calls parseTerm(), so &&
// binds tighter than ||. "mediaType == 1 || mediaType == 2 && duration >= 3" becomes OR(mediaType
// == 1, AND(mediaType == 2, duration >= 3)). Null from a step means the text is refused and is
// handed straight up. The cursor is not rewound, so one parser object serves one parse.
class PredicateParser {
public:
    // Keeps a reference to the text, which therefore has to outlive the parser.
    explicit PredicateParser(const std::string& text) : s_(text) {}

    std::shared_ptr<const Predicate::Node> parse() {
        auto n = parseOr();
        skipSpace();
        // The whole text must be used up: "duration >= 2.5" stops at the point after the 2 and is
        // refused rather than read as 2.
        if (!n || i_ != s_.size()) return nullptr;
        return n;
    }

private:
    void skipSpace() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Moves past `token` on a match. On a mismatch the cursor has skipped white space but nothing
    // else, so the caller can try the next alternative from the same place. No space is needed
    // between tokens: "mediaType==1" parses.
    bool eat(const char* token) {
        skipSpace();
        const size_t n = std::char_traits<char>::length(token);
        // At the end of the text i_ equals the size, which compare() accepts without throwing; the
        // empty rest then differs from the token.
        if (s_.compare(i_, n, token) != 0) return false;
        i_ += n;
        return true;
    }
    std::shared_ptr<const Predicate::Node> join(Predicate::Node::Kind kind, std::shared_ptr<const Predicate::Node> l,
                                                std::shared_ptr<const Predicate::Node> r) {
        auto n = std::make_shared<Predicate::Node>();
        n->kind = kind;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }
    // The loop grows the tree to the left: three comparisons joined by || give OR(OR(first,
    // second), third). Evaluation therefore meets them in the order written.
    std::shared_ptr<const Predicate::Node> parseOr() {
        auto l = parseAnd();
        while (l && eat("||")) {
            auto r = parseAnd();
            if (!r) return nullptr;
            l = join(Predicate::Node::kOr, l, r);
        }
        return l;
    }
    // The same left-growing loop one level tighter. An operator with nothing after it, as in
    // "duration >= 1 &&", makes parseTerm() return null and so refuses the text.
    std::shared_ptr<const Predicate::Node> parseAnd() {
        auto l = parseTerm();
        while (l && eat("&&")) {
            auto r = parseTerm();
            if (!r) return nullptr;
            l = join(Predicate::Node::kAnd, l, r);
        }
        return l;
    }
    std::shared_ptr<const Predicate::Node> parseTerm() {
        // The count covers the open brackets and the term itself, so 63 brackets around a
        // comparison pass and 64 are refused. This return comes before `leave` exists and keeps
        // depth_ raised, but the null ends the parse and the count is not read again.
        if (++depth_ > kMaxPredicateDepth) return nullptr;
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        // Brackets make no node of their own: the inner expression's node is returned, and the
        // comparisons inside are the ones counted in terms_.
        if (eat("(")) {
            auto n = parseOr();
            if (!n || !eat(")")) return nullptr;
            return n;
        }
        // The tree is as deep as the chain is long, and walking or releasing it recurses.
        if (++terms_ > kMaxPredicateTerms) return nullptr;
        auto n = std::make_shared<Predicate::Node>();
        if (eat("mediaType")) n->mediaType = true;
        else if (eat("duration")) n->mediaType = false;
        else return nullptr;
        // The three operators are the whole set. A plain ">" matches none of them and refuses the
        // text.
        if (eat("==")) n->op = 0;
        else if (eat(">=")) n->op = 1;
        else if (eat("<=")) n->op = 2;
        else return nullptr;
        skipSpace();
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        const size_t digits = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        // Needs one to twelve digits, so a lone "-" is refused. The cap keeps std::stoll() from
        // throwing out_of_range and keeps the value exact when evaluateNode() turns it into a
        // double: 999999999999 passes, 1000000000000 does not.
        if (i_ == digits || i_ - digits > 12) return nullptr;
        n->value = std::stoll(s_.substr(start, i_ - start));
        return n;
    }

    const std::string& s_;
    size_t i_ = 0;
    int depth_ = 0;
    int terms_ = 0;
};

// Walks the tree recursively and stops at the first side that settles an AND or OR. The recursion
// depth is bounded by the parser's limits on brackets and terms, so raising those limits also
// raises the stack used here.
bool evaluateNode(const Predicate::Node& n, const Asset& a) {
    switch (n.kind) {
        case Predicate::Node::kAnd: return evaluateNode(*n.left, a) && evaluateNode(*n.right, a);
        case Predicate::Node::kOr: return evaluateNode(*n.left, a) || evaluateNode(*n.right, a);
        case Predicate::Node::kCompare: break;
    }
    // Both keys are compared as doubles. "duration == 3" matches exactly 3.0 seconds, so a clip of
    // 3.04 seconds needs ">=" or "<=".
    const double v = n.mediaType ? double(static_cast<int>(a.mediaType)) : a.duration;
    const double w = double(n.value);
    switch (n.op) {
        case 0: return v == w;
        case 1: return v >= w;
        default: return v <= w;
    }
}

}  // namespace

std::shared_ptr<const Predicate> Predicate::parse(const std::string& text) {
    auto root = PredicateParser(text).parse();
    if (!root) {
        const bool cut = text.size() > size_t(kMaxQuotedPredicate);
        // The precision of %.*s limits the quote. text.size() is narrowed to int in the branch
        // where it is at most 200, so the cast cannot overflow.
        WK_LOGW("photo library: predicate refused: \"%.*s%s\"", cut ? kMaxQuotedPredicate : int(text.size()),
                text.c_str(), cut ? "..." : "");
        return nullptr;
    }
    auto p = std::make_shared<Predicate>();
    p->text_ = text;
    p->root_ = std::move(root);
    return p;
}

// Relies on parse() having set root_ before it hands the predicate out.
bool Predicate::evaluate(const Asset& asset) const { return evaluateNode(*root_, asset); }

// ---------------------------------------------------------------------------------------------
// Fetch results

AssetPtr FetchResult::objectAtIndex(int64_t index) const {
    // Index 0 of an empty result is refused like a negative one: null and a log line instead of a
    // read outside the vector.
    if (index < 0 || index >= count()) {
        WK_LOGW("photo library: index %lld outside a fetch of %lld assets", static_cast<long long>(index),
                static_cast<long long>(count()));
        return nullptr;
    }
    return assets_[size_t(index)];
}

// Counts by walking the whole result on each call; callers in a loop should keep the number.
int64_t FetchResult::countOfAssetsWithMediaType(MediaType type) const {
    return std::count_if(assets_.begin(), assets_.end(), [&](const AssetPtr& a) { return a->mediaType == type; });
}

// ---------------------------------------------------------------------------------------------
// Probing

namespace {

constexpr const char kLibraryJson[] = "library.json";

// Image requests decoded at once (on the global queue, whose other users keep a worker), and the
// memory the resized pictures of recent requests may keep.
const int kImageDecoders = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 3);
constexpr size_t kImageCacheBytes = size_t(48) << 20;

// Wall-clock seconds since 1970, the same scale as the dates in library.json and file modification
// times, so saved and probed dates sort together.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Recognises FFmpeg's still-picture demuxers by the end of their name: "png_pipe" has 8 characters
// and its last 5 are "_pipe". The size test demands something before the suffix and keeps size() -
// 5 from wrapping. GIF has a demuxer of its own, so an animated one counts as a picture too. A
// null format gives an empty name and false.
bool isImageFormat(const AVInputFormat* f) {
    const std::string name = f ? f->name : "";
    return name == "gif" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

/// The ISO family's sample table must lie inside the file: a cut-off copy is not an asset.
bool samplesInsideFile(AVFormatContext* in, const AVStream* st, int64_t fileSize) {
    const std::string name = in->iformat->name;
    // The ISO demuxer's name is a list that contains "mov"; files of other formats pass without
    // this check.
    if (name.find("mov") == std::string::npos) return true;
    const int n = avformat_index_get_entries_count(st);
    if (n <= 0) return false;
    // Tests the end of the last index entry. In a file of 1000 bytes, a last sample at 900 with
    // 200 bytes would end at 1100, so the file is refused. An index without entries was refused
    // above.
    const AVIndexEntry* last = avformat_index_get_entry(const_cast<AVStream*>(st), n - 1);
    return last && last->pos + last->size <= fileSize;
}

// readLibraryJson() keeps a burst when it ends up with at least one picture, and adds a
// representative that the list lacks. If the representative is empty, no picture stands for the
// burst and fetchAssets() shows none of them.
struct Burst {
    std::string representative;               // relative path
    std::vector<std::string> assets;          // relative paths, in shooting order
};

// Paths are matched as exact strings against what lexically_relative() gives, such as
// "Trip/clip.mp4". A missing file leaves `valid` true, so the first save creates one. When `valid`
// is false the saves leave the file as it is instead of replacing content they could not read.
struct LibraryJson {
    std::vector<std::string> slowMotion;      // paths relative to the root
    std::map<std::string, double> created;    // relative path -> seconds since 1970
    std::map<std::string, Burst> bursts;      // identifier -> its pictures
    bool valid = true;                        // false: present but unreadable
};

// Deepest nesting of arrays and objects "library.json" may have (it needs three levels).
constexpr int kMaxLibraryJsonDepth = 64;

/// True when `text` is JSON nested no deeper than `limit`, checked without recursion, so that a
/// hostile file never reaches the document parser, whose depth is the stack's.
bool jsonDepthWithin(const std::string& text, int limit) {
    // Returning false makes the reader stop with an error, so too deep nesting and bad syntax come
    // back the same way. The comma expressions in the End handlers keep the decreased depth from
    // being the result: a depth of 0 would read as false and stop the parse at the outermost
    // closing bracket.
    struct DepthHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthHandler> {
        int depth = 0, limit = 0;
        bool StartObject() { return ++depth <= limit; }
        bool EndObject(rapidjson::SizeType) { return --depth, true; }
        bool StartArray() { return ++depth <= limit; }
        bool EndArray(rapidjson::SizeType) { return --depth, true; }
    } handler;
    handler.limit = limit;
    rapidjson::Reader reader;
    // The stream ends at the first null byte, as does doc.Parse() on the same c_str(), so the
    // check and the real parse see the same text.
    rapidjson::StringStream stream(text.c_str());
    return !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
}

LibraryJson readLibraryJson(const fs::path& root) {
    LibraryJson out;
    std::ifstream in(root / kLibraryJson, std::ios::binary);
    // A file that cannot be opened counts as absent: empty settings with `valid` still true.
    if (!in) return out;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    rapidjson::Document doc;
    const bool shallow = jsonDepthWithin(text, kMaxLibraryJsonDepth);
    if (shallow) doc.Parse(text.c_str());
    // `shallow` is tested first because a document that was not parsed holds no error to report.
    if (!shallow || doc.HasParseError() || !doc.IsObject()) {
        WK_LOGW("photo library: %s is not a JSON object; ignored", (root / kLibraryJson).c_str());
        out.valid = false;
        return out;
    }
    // From here on, an entry of the wrong type is dropped by itself and the others are kept; a
    // wrong type does not make the file invalid.
    if (auto it = doc.FindMember("slowMotion"); it != doc.MemberEnd() && it->value.IsArray()) {
        for (const auto& v : it->value.GetArray())
            if (v.IsString()) out.slowMotion.emplace_back(v.GetString());
    }
    if (auto it = doc.FindMember("created"); it != doc.MemberEnd() && it->value.IsObject()) {
        for (const auto& m : it->value.GetObject())
            if (m.value.IsNumber()) out.created[m.name.GetString()] = m.value.GetDouble();
    }
    if (auto it = doc.FindMember("bursts"); it != doc.MemberEnd() && it->value.IsObject()) {
        for (const auto& m : it->value.GetObject()) {
            if (!m.value.IsObject()) continue;
            Burst b;
            if (auto r = m.value.FindMember("representative"); r != m.value.MemberEnd() && r->value.IsString())
                b.representative = r->value.GetString();
            if (auto a = m.value.FindMember("assets"); a != m.value.MemberEnd() && a->value.IsArray())
                for (const auto& v : a->value.GetArray())
                    if (v.IsString()) b.assets.emplace_back(v.GetString());
            const bool listed = std::find(b.assets.begin(), b.assets.end(), b.representative) != b.assets.end();
            // A representative missing from the list goes to its end: assets ["a.jpg"] with
            // representative "b.jpg" become a.jpg, b.jpg. The assets list is then enough to find a
            // file's burst in assetsIn().
            if (!b.representative.empty() && !listed) b.assets.push_back(b.representative);
            if (!b.assets.empty()) out.bursts[m.name.GetString()] = std::move(b);
        }
    }
    return out;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken and repeats a
// call interrupted by a signal. On false, errno still holds the error of the failed write; callers
// that report it must read it before calling anything else.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Rewrites the whole file from `j`. A new kind of entry has to be added both here and in
// readLibraryJson(), or the next save drops it. The saves hold saveMutex from reading to writing,
// so that one save cannot overwrite the entry another has just added.
bool writeLibraryJson(const fs::path& root, const LibraryJson& j) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("slowMotion");
    w.StartArray();
    for (const auto& s : j.slowMotion) w.String(s.c_str(), rapidjson::SizeType(s.size()));
    w.EndArray();
    w.Key("created");
    w.StartObject();
    for (const auto& [k, v] : j.created) {
        w.Key(k.c_str(), rapidjson::SizeType(k.size()));
        w.Double(v);
    }
    w.EndObject();
    w.Key("bursts");
    w.StartObject();
    for (const auto& [id, b] : j.bursts) {
        w.Key(id.c_str(), rapidjson::SizeType(id.size()));
        w.StartObject();
        w.Key("representative");
        w.String(b.representative.c_str(), rapidjson::SizeType(b.representative.size()));
        w.Key("assets");
        w.StartArray();
        for (const auto& a : b.assets) w.String(a.c_str(), rapidjson::SizeType(a.size()));
        w.EndArray();
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    // Staged like every file the kit writes: whole or not at all, its temporary cleaned after a kill.
    file::StagedOutput staged;
    if (!staged.open((root / kLibraryJson).string())) return false;
    // There is no O_CREAT, so the temporary must already exist once staged.open() has succeeded.
    const int fd = ::open(staged.tempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(sb.GetString()), sb.GetSize());
    if (::close(fd) != 0) ok = false;  // the last bytes reach the disk here: a full disk fails now
    return ok && staged.commit();
}

/// libav's text for the result code `rv`.
std::string photoProbeErrorText(int rv) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror() answers below zero for a code it has no text for; the number is shown then.
    if (av_strerror(rv, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", rv);
    return text;
}

/// `a` made a picture asset from its file's header (its size, orientation and the kit's limit), or
/// `skip` with the decoder's reason. No picture data is read: a picture that turns out not to
/// decode is listed, and its requests fail.
template <typename Skip>
std::optional<Asset> probePicture(Asset& a, const Skip& skip) {
    media::PictureInfo info;
    std::string why;
    if (media::readPictureInfo(a.path, &info, &why) != media::PictureError::kNone) return skip(why);
    if (info.width < 1 || info.height < 1) return skip("the picture's header gives it no size");
    a.mediaType = MediaType::kImage;
    // The upright size is listed so that it agrees with the turned picture decodeAssetPicture()
    // returns: 4000 x 3000 stored with a quarter turn is listed as 3000 x 4000. requestImage()
    // computes its target sizes from these numbers.
    a.pixelWidth = info.uprightWidth();
    a.pixelHeight = info.uprightHeight();
    return a;
}

/// The asset of one file, or null when the file is not one (probed afresh); then `*why` (when
/// given) says why not.
std::optional<Asset> probeFile(const fs::path& path, int64_t fileSize, double mtime, std::string* why = nullptr) {
    // Stores the reason and yields nullopt, so a refusal is one return statement. saveVideo()
    // passes no `why`, hence the test.
    const auto skip = [why](std::string reason) -> std::optional<Asset> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    Asset a;
    a.path = path.string();
    a.filename = path.filename().string();
    a.creationDate = mtime;
    // Pictures are read by the kit's picture decoder, as the grid, the picker and the crop screen
    // read them: the size is the upright one (EXIF or HEIF orientation applied) from the header,
    // and a picture beyond the kit's limit is refused from it. Only the header is read: a listing
    // of thousands of photos costs their headers, not their pictures.
    if (ui::Image::recognises(a.path)) return probePicture(a, skip);
    AVFormatContext* raw = nullptr;
    if (const int rv = av::OpenMediaInput(path.c_str(), &raw, av::kLibraryFormatWhitelist); rv < 0) {
        return skip(rv == AVERROR_INVALIDDATA ? "it does not read as a picture or a media file"
                                              : std::string("cannot be opened: ") + photoProbeErrorText(rv));
    }
    // `in` owns the input from here, so the returns below need no clean-up of their own.
    av::MediaInputPtr in(raw);
    if (const int rv = av::FindStreamInfo(raw); rv < 0) return skip(std::string("cannot be read: ") + photoProbeErrorText(rv));
    const int videoIndex = av::ChooseMediaStream(*raw, AVMEDIA_TYPE_VIDEO);
    const int audioIndex = av::ChooseMediaStream(*raw, AVMEDIA_TYPE_AUDIO);
    const AVStream* video = videoIndex >= 0 ? raw->streams[videoIndex] : nullptr;
    const AVStream* audio = audioIndex >= 0 ? raw->streams[audioIndex] : nullptr;
    // Reached by a picture that ui::Image::recognises() did not claim but FFmpeg identified. It
    // goes through the same header reading as the others, so its size and limit follow the same
    // rules.
    if (isImageFormat(raw->iformat)) {
        if (!video) return skip("no picture in it");
        // Closes the input before the picture decoder opens the same file. `raw` and `video`
        // dangle after this and must not be used on this path.
        in.reset();
        return probePicture(a, skip);
    } else {
        // Container durations are in units of AV_TIME_BASE, one million per second: 2500000
        // becomes 2.5 s. An unknown or non-positive duration becomes 0, which is refused below.
        double duration = raw->duration != AV_NOPTS_VALUE && raw->duration > 0 ? raw->duration / double(AV_TIME_BASE) : 0;
        if (video) {
            const int rotation = asset::clockwiseRotation(video);
            a.mediaType = MediaType::kVideo;
            a.pixelWidth = video->codecpar->width;
            a.pixelHeight = video->codecpar->height;
            // The codec gives the size as stored; a quarter turn swaps the sides, so 1920 x 1080
            // turned by 90 degrees is listed as 1080 x 1920.
            if (rotation == 90 || rotation == 270) std::swap(a.pixelWidth, a.pixelHeight);
            if (a.pixelWidth < 1 || a.pixelHeight < 1) return skip("the video has no picture size");
            if (!samplesInsideFile(raw, video, fileSize)) return skip("the video is cut off");
        } else if (audio) {
            a.mediaType = MediaType::kAudio;
            if (!samplesInsideFile(raw, audio, fileSize)) return skip("the sound is cut off");
        } else {
            return skip("no picture or sound in it");
        }
        if (!(duration > 0)) return skip("it lasts no time");
        a.duration = duration;
    }
    // The container's date goes before the video stream's; with neither, creationDate keeps the
    // modification time set at the top.
    const AVDictionaryEntry* tag = av_dict_get(raw->metadata, "creation_time", nullptr, 0);
    if (!tag && video) tag = av_dict_get(video->metadata, "creation_time", nullptr, 0);
    int64_t us = 0;
    // av_parse_time() gives microseconds since 1970. A tag it cannot read leaves the modification
    // time in place.
    if (tag && av_parse_time(&us, tag->value, 0) == 0) a.creationDate = double(us) / 1e6;
    return a;
}

// What the library reads of its files, over every thread: the counts and the hook of
// PhotoLibrary's test seams. Process-wide, as the library is.
struct ReadWatch {
    std::atomic<int64_t> decodes{0};
    std::atomic<int64_t> mainThreadReads{0};
    std::mutex mutex;
    PhotoLibrary::ReadHook hook;

    static ReadWatch& shared() {
        static auto& watch = *new ReadWatch;  // lives for the process
        return watch;
    }
    /// Counts a read of `path` about to start on this thread and lets the hook see it.
    void note(PhotoLibrary::Read read, const std::string& path) {
        if (read == PhotoLibrary::Read::kDecode) ++decodes;
        if (dispatch::isMainQueueThread()) ++mainThreadReads;
        PhotoLibrary::ReadHook h;
        {
            // Copies the hook under the lock and calls it after releasing it, so a hook may call
            // setReadHook() or cause another read without deadlocking on this mutex.
            std::lock_guard lock(mutex);
            h = hook;
        }
        if (h) h(read, path);
    }
};

// The outcome of one probe, usable while the file keeps the same size and modification time. An
// entry without an asset is a remembered refusal, which spares the next listing another probe. The
// default size of -1 matches no real file.
struct CacheEntry {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    std::optional<Asset> asset;  // nullopt: not an asset
};

bool isLibraryFile(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file counts. The error_code form answers
    // false for an entry that cannot be examined instead of throwing out of the listing.
    return !name.empty() && name[0] != '.' && name != kLibraryJson && e.is_regular_file(ec);
}

// Follows links too, so a linked folder passes; fetchTopLevelUserCollections() sorts out links
// that lead to a folder already listed.
bool isAlbumDirectory(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    std::error_code ec;
    return !name.empty() && name[0] != '.' && e.is_directory(ec);
}

}  // namespace

// Shared so that queued work can keep the state alive. `mutex` guards root, status, answer, cache
// and probing; requestMutex guards the image request fields; saveMutex is held while a save
// writes. No code here takes one of them while holding another, and new code should keep it so or
// fix an order.
struct PhotoLibrary::State {
    mutable std::mutex mutex;
    std::string root = PhotoLibrary::defaultRoot();
    AuthorizationStatus status = kAuthorizationNotDetermined;
    AuthorizationStatus answer = kAuthorizationAuthorized;
    mutable std::unordered_map<std::string, CacheEntry> cache;
    // Paths being probed now: a second listing meeting one waits for that probe (under `mutex`)
    // rather than probing the file again, so a file is probed, and a skipped one named, once.
    mutable std::unordered_set<std::string> probing;
    mutable std::condition_variable probeDone;
    mutable std::atomic<int64_t> probes{0};
    std::atomic<int32_t> nextRequest{1};
    std::mutex saveMutex;  // one save at a time: names and library.json
    // Authorization answers, video requests and saves run here one after another in the order
    // asked, so a long save delays the ones behind it. Image requests do not use it.
    std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::createSerial("com.mivora.photos");

    // Asynchronous image requests: decoded on the global queue, at most kImageDecoders at once,
    // in the order asked; a request cancelled before it starts is dropped, one cancelled later
    // delivers nothing. Every field under `requestMutex`.
    struct PendingImage {
        int32_t id = 0;
        std::function<void()> work;
    };
    std::mutex requestMutex;
    std::deque<PendingImage> pendingImages;
    int imageDecoders = 0;  // serving the pending requests now
    // Requests asked and not yet delivered (their last delivery not yet run on the main queue):
    // the flag is set when one is cancelled.
    std::unordered_map<int32_t, std::shared_ptr<std::atomic<bool>>> liveImages;
    // Resized pictures of recent asynchronous requests, by file and request, least recently used
    // first, kImageCacheBytes at most in all.
    struct CachedImage {
        std::string key;
        std::shared_ptr<const MivoraImage> image;
        size_t bytes = 0;
    };
    std::list<CachedImage> imageCache;
    // List iterators stay valid when other entries are erased or moved, which is what lets the
    // index hold them.
    std::unordered_map<std::string, std::list<CachedImage>::iterator> imageCacheIndex;
    size_t imageCacheBytes = 0;

    std::shared_ptr<const MivoraImage> cachedImage(const std::string& key) {
        std::lock_guard lock(requestMutex);
        const auto it = imageCacheIndex.find(key);
        if (it == imageCacheIndex.end()) return nullptr;
        // Moves the entry to the recently used end. splice() relinks the node without copying it,
        // so the iterator in the index stays good.
        imageCache.splice(imageCache.end(), imageCache, it->second);
        return it->second->image;
    }
    void cacheImage(const std::string& key, const std::shared_ptr<const MivoraImage>& image) {
        if (!image) return;
        const size_t bytes = image->pixels().size() * sizeof(uint32_t);
        // One picture may take a quarter of the cache at most: 12 MiB, or 3145728 pixels of 4
        // bytes. A 2048 x 1536 picture is exactly that and is kept; one more row and it is not.
        if (bytes > kImageCacheBytes / 4) return;
        std::lock_guard lock(requestMutex);
        // Two decoders may finish the same key; the older entry is removed first so that its bytes
        // are not counted twice.
        if (const auto it = imageCacheIndex.find(key); it != imageCacheIndex.end()) {
            imageCacheBytes -= it->second->bytes;
            imageCache.erase(it->second);
            imageCacheIndex.erase(it);
        }
        imageCache.push_back({key, image, bytes});
        imageCacheIndex[key] = std::prev(imageCache.end());
        imageCacheBytes += bytes;
        // Drops the least recently used until the total fits. The new picture is at the other end
        // and at most a quarter of the limit, so it survives its own insertion.
        while (imageCacheBytes > kImageCacheBytes && !imageCache.empty()) {
            imageCacheBytes -= imageCache.front().bytes;
            // Must come before pop_front(), because the key is read from the node being removed.
            imageCacheIndex.erase(imageCache.front().key);
            imageCache.pop_front();
        }
    }
    /// Queues `work` for request `id` and starts a decoder for it when fewer than the most run.
    static void queueImage(const std::shared_ptr<State>& state, int32_t id, std::function<void()> work) {
        bool start = false;
        {
            std::lock_guard lock(state->requestMutex);
            state->pendingImages.push_back({id, std::move(work)});
            // The slot is claimed here under the lock, not when the decoder begins to run, so that
            // quick successive calls cannot start more than kImageDecoders. With all of them busy
            // the work stays queued and a running decoder picks it up.
            if (state->imageDecoders < kImageDecoders) {
                ++state->imageDecoders;
                start = true;
            }
        }
        if (start) dispatch::globalAsync([state] { serveImages(state); });
    }
    /// One decoder: the pending requests, first asked first, until none is left.
    static void serveImages(const std::shared_ptr<State>& state) {
        for (;;) {
            PendingImage next;
            {
                std::lock_guard lock(state->requestMutex);
                // The empty test and the decrement share one lock. A request queued afterwards
                // sees the lower count and starts a decoder; were they separate, it could count on
                // this one just as it leaves and then wait unserved.
                if (state->pendingImages.empty()) {
                    --state->imageDecoders;
                    return;
                }
                next = std::move(state->pendingImages.front());
                state->pendingImages.pop_front();
            }
            // Runs without the lock: the work decodes a picture and takes requestMutex itself for
            // the cache, and std::mutex is not recursive.
            next.work();
        }
    }
    // An unknown or finished id does nothing. Waiting work is removed here; work already running
    // shares the flag and checks it before it posts, and a posted delivery checks it again on the
    // main queue.
    void cancel(int32_t id) {
        std::lock_guard lock(requestMutex);
        const auto live = liveImages.find(id);
        if (live == liveImages.end()) return;
        live->second->store(true);
        liveImages.erase(live);
        std::erase_if(pendingImages, [id](const PendingImage& p) { return p.id == id; });
    }
    void forget(int32_t id) {
        std::lock_guard lock(requestMutex);
        liveImages.erase(id);
    }

    /// The assets directly in `dir`, from the cache where the file has not changed.
    std::vector<AssetPtr> assetsIn(const fs::path& dir, const LibraryJson& json, const fs::path& rootPath) const {
        std::vector<AssetPtr> out;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        // A folder that cannot be read gives an empty list, not an error.
        if (ec) return out;
        for (const auto& e : it) {
            if (!isLibraryFile(e)) continue;
            struct stat st {};
            // Follows links, so size and time are those of the target. A file removed since the
            // directory was read is passed over.
            if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            const std::string key = e.path().string();
            std::optional<Asset> asset;
            {
                std::unique_lock lock(mutex);
                // Waits out a probe of the same path on another thread, then looks in the cache,
                // where that probe has put its result. If the probe threw there is no entry, and
                // this thread takes the file over.
                probeDone.wait(lock, [&] { return probing.count(key) == 0; });
                const auto found = cache.find(key);
                if (found != cache.end() && found->second.size == st.st_size && found->second.mtimeNs == mtimeNs) {
                    if (!found->second.asset) continue;
                    asset = found->second.asset;
                } else {
                    // Marks this thread as the one probing. Both ways out below, normal and by
                    // exception, have to take the key out again.
                    probing.insert(key);
                }
            }
            if (!asset) {
                // Counts empty files as well; they are refused without being opened.
                ++probes;
                ReadWatch::shared().note(Read::kProbe, key);
                std::optional<Asset> probed;
                std::string why = "the file is empty";
                if (st.st_size > 0) {
                    // FFmpeg's words about a file it cannot read name no file: they stay at debug
                    // level, and the one warning below names the file and the reason.
                    av::QuietLibavScope quiet;
                    try {
                        probed = probeFile(e.path(), st.st_size, double(mtimeNs) / 1e9, &why);
                    } catch (...) {
                        {
                            // Without this an exception would leave the key in `probing`, and
                            // later listings of the file would wait for ever.
                            std::lock_guard lock(mutex);
                            probing.erase(key);
                        }
                        probeDone.notify_all();
                        throw;
                    }
                    if (!probed && !quiet.lastMessage().empty()) why += " (" + quiet.lastMessage() + ")";
                }
                {
                    std::lock_guard lock(mutex);
                    // The result is stored and the key released in one locked step, so a waiting
                    // thread finds the entry. Size and time were read before the probe: a file
                    // that changes meanwhile no longer matches its entry and is probed again next
                    // time.
                    cache[key] = CacheEntry{st.st_size, mtimeNs, probed};
                    probing.erase(key);
                }
                probeDone.notify_all();
                if (!probed) {
                    // Once per path, size and modification time, as the probe.
                    WK_LOG_AT(kWkLogWarning, "photo library: skipped %s: %s\n", key.c_str(), why.c_str());
                    continue;
                }
                asset = std::move(probed);
            }
            // From here on the work is done on this listing's own copy and not put in the cache,
            // because library.json can change while the file does not.
            asset->fileSize = st.st_size;
            asset->modifiedNs = mtimeNs;
            const std::string rel = e.path().lexically_relative(rootPath).string();
            // A date in library.json overrides the one found in the file or its modification time.
            if (auto c = json.created.find(rel); c != json.created.end()) asset->creationDate = c->second;
            asset->slowMotion = asset->mediaType == MediaType::kVideo &&
                                std::find(json.slowMotion.begin(), json.slowMotion.end(), rel) != json.slowMotion.end();
            asset->burstIdentifier.clear();
            asset->representsBurst = false;
            // The map is ordered by identifier, so a file named by two bursts belongs to the one
            // whose identifier sorts first.
            for (const auto& [id, burst] : json.bursts) {
                if (std::find(burst.assets.begin(), burst.assets.end(), rel) == burst.assets.end()) continue;
                asset->burstIdentifier = id;
                asset->representsBurst = rel == burst.representative;
                break;
            }
            out.push_back(std::make_shared<const Asset>(std::move(*asset)));
        }
        return out;
    }
};

PhotoLibrary& PhotoLibrary::shared() {
    static PhotoLibrary* library = new PhotoLibrary();  // lives for the process
    return *library;
}

PhotoLibrary::PhotoLibrary() : state_(std::make_shared<State>()) {}

// Fetches and saves asked for later use the new root. A save already queued keeps the root it
// captured, and collections handed out earlier keep their directory.
void PhotoLibrary::setRoot(std::string root) {
    std::lock_guard lock(state_->mutex);
    state_->root = std::move(root);
}

std::string PhotoLibrary::root() const {
    std::lock_guard lock(state_->mutex);
    return state_->root;
}

std::string PhotoLibrary::defaultRoot() {
    // A relative XDG_PICTURES_DIR is ignored in favour of the home folder. With no absolute path
    // from either variable the root is empty: fetches return nothing and saves fail.
    if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? (fs::path(home) / "Pictures").string() : std::string();
}

AuthorizationStatus PhotoLibrary::authorizationStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
}

void PhotoLibrary::setAuthorizationAnswer(AuthorizationStatus answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = answer;
}

void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus)> handler) {
    auto state = state_;
    state->queue->async([state, handler = std::move(handler)] {
        AuthorizationStatus status;
        {
            std::lock_guard lock(state->mutex);
            // The first request turns the undetermined status into the prepared answer; later ones
            // repeat the settled status, whatever answer has been set since.
            if (state->status == kAuthorizationNotDetermined) state->status = state->answer;
            status = state->status;
        }
        // Called on the library's queue, after the lock is released, so the handler may call
        // authorizationStatus().
        if (handler) handler(status);
    });
}

std::vector<AssetCollectionPtr> PhotoLibrary::fetchAssetCollections(int type, int subtype) const {
    const std::string r = root();
    // The camera roll is the one collection offered, and both accepted subtypes give it.
    if (r.empty() || type != kCollectionSmartAlbum || (subtype != kSubtypeUserLibrary && subtype != kSubtypeAlbumRegular))
        return {};
    auto c = std::make_shared<AssetCollection>();
    c->localizedTitle = "Camera Roll";
    c->directory = r;
    // Makes fetchAssets() add the files of the album folders to those directly in the root.
    c->wholeLibrary = true;
    return {c};
}

std::vector<AssetCollectionPtr> PhotoLibrary::fetchTopLevelUserCollections() const {
    const std::string r = root();
    std::vector<AssetCollectionPtr> out;
    if (r.empty()) return out;
    struct stat rootStat {};
    if (::stat(r.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return out;
    std::error_code ec;
    fs::directory_iterator it(r, fs::directory_options::skip_permission_denied, ec);
    if (ec) return out;
    // Each folder is listed once, by device and inode: a symbolic link back to the root ("ln -s .
    // loop") or to an album is no album of its own, so the camera roll never lists a file twice.
    // A link to any other folder is an album; a dangling one is nothing. A real sub-directory
    // keeps its name over a link to it; links to one outside folder, the first name.
    struct Candidate {
        std::string name, path;
        bool link = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Candidate> candidates;
    for (const auto& e : it) {
        if (!isAlbumDirectory(e)) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        candidates.push_back({e.path().filename().string(), e.path().string(), e.is_symlink(ec), st.st_dev, st.st_ino});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Real folders go first so that they win in the loop below: with a folder "Trip" and a
        // link "Alps" to it, Trip is kept although Alps sorts before it by name.
        return a.link != b.link ? !a.link : a.name < b.name;
    });
    // Starting with the root itself is what drops a link that leads back to it.
    std::set<std::pair<dev_t, ino_t>> seen{{rootStat.st_dev, rootStat.st_ino}};
    for (const auto& candidate : candidates) {
        if (!seen.insert({candidate.device, candidate.inode}).second) continue;
        auto c = std::make_shared<AssetCollection>();
        c->localizedTitle = candidate.name;
        c->directory = candidate.path;
        out.push_back(std::move(c));
    }
    // Sorted again by title, since the first order put the links after the real folders.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->localizedTitle < b->localizedTitle; });
    return out;
}

FetchResultPtr PhotoLibrary::fetchAssets(const AssetCollection& collection, const FetchOptions& options) const {
    std::shared_ptr<const Predicate> predicate;
    if (!options.predicate.empty()) {
        predicate = Predicate::parse(options.predicate);
        // A refused predicate gives an empty result, not the unfiltered list.
        if (!predicate) return std::make_shared<FetchResult>();
    }
    const std::string r = root();
    if (r.empty() || collection.directory.empty()) return std::make_shared<FetchResult>();
    const fs::path rootPath(r);
    // Read once for the whole fetch, so the root and the albums are judged by the same settings.
    const LibraryJson json = readLibraryJson(rootPath);
    std::vector<AssetPtr> all = state_->assetsIn(collection.directory, json, rootPath);
    if (collection.wholeLibrary) {
        for (const auto& album : fetchTopLevelUserCollections()) {
            auto more = state_->assetsIn(album->directory, json, rootPath);
            all.insert(all.end(), more.begin(), more.end());
        }
    }
    std::vector<AssetPtr> kept;
    for (auto& a : all) {
        if (!a->burstIdentifier.empty() && !a->representsBurst) continue;  // a burst shows as its representative
        if (!predicate || predicate->evaluate(*a)) kept.push_back(std::move(a));
    }
    // The first descriptor for "creationDate" decides; descriptors with other keys have no effect.
    std::optional<bool> byDate;
    for (const auto& d : options.sortDescriptors)
        if (d.key == "creationDate") {
            byDate = d.ascending;
            break;
        }
    std::sort(kept.begin(), kept.end(), [&](const AssetPtr& a, const AssetPtr& b) {
        if (byDate && a->creationDate != b->creationDate)
            return *byDate ? a->creationDate < b->creationDate : a->creationDate > b->creationDate;
        // Gives equal dates a fixed order, and is the whole order when no date sorting was asked
        // for. Without it std::sort could place equal dates differently from one fetch to the
        // next.
        return a->path < b->path;
    });
    return std::make_shared<FetchResult>(std::move(kept));
}

int64_t PhotoLibrary::probeCount() const { return state_->probes.load(); }

// Replaces the hook for the whole process. A read that has already copied the old hook may still
// call it after this returns.
void PhotoLibrary::setReadHook(ReadHook hook) {
    auto& watch = ReadWatch::shared();
    std::lock_guard lock(watch.mutex);
    watch.hook = std::move(hook);
}

int64_t PhotoLibrary::decodeCount() const { return ReadWatch::shared().decodes.load(); }

int64_t PhotoLibrary::mainThreadReadCount() const { return ReadWatch::shared().mainThreadReads.load(); }

// The next listing probes its files afresh. Assets already handed out are shared objects of their
// own and are not touched.
void PhotoLibrary::clearProbeCache() {
    std::lock_guard lock(state_->mutex);
    state_->cache.clear();
}

// ---------------------------------------------------------------------------------------------
// Pictures

std::shared_ptr<const MivoraImage> decodeAssetPicture(const Asset& asset, int minWidth, int minHeight,
                                                      double thumbnailReach) {
    // Counted before the file is touched and whether or not decoding succeeds. A sound asset reads
    // nothing and is not counted.
    if (asset.mediaType == MediaType::kImage || asset.mediaType == MediaType::kVideo)
        ReadWatch::shared().note(PhotoLibrary::Read::kDecode, asset.path);
    if (asset.mediaType == MediaType::kImage) {
        // The kit's picture decoder, asked for no more than the request needs.
        media::DecodedPicture decoded;
        std::string why;
        if (media::decodePicture(asset.path, minWidth, minHeight, &decoded, &why, true, thumbnailReach) !=
            media::PictureError::kNone) {
            WK_LOGW("photo library: the picture of %s: %s", asset.path.c_str(), why.c_str());
            return nullptr;
        }
        // The decoder returns the pixels with a separate orientation; applying it here gives
        // callers a picture that agrees with the listed upright size.
        return uprightImage(MivoraImage::create(decoded.width, decoded.height, std::move(decoded.pixels), 1.0,
                                                static_cast<MivoraImageOrientation>(decoded.orientation)));
    }
    if (asset.mediaType != MediaType::kVideo) return nullptr;
    asset::ImageGenerator generator(asset.path);
    generator.setAppliesPreferredTrackTransform(true);
    // Zero tolerance on both sides asks for the frame at time 0 itself, not one near it.
    generator.setRequestedTimeToleranceBefore(0);
    generator.setRequestedTimeToleranceAfter(0);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<const asset::GeneratedImage> picture;
    // The callback writes to locals by reference, so this function must not return before it has
    // run; the wait below ensures that. `done` also covers a reply that comes before the wait
    // begins.
    generator.generateImagesAsynchronously({MivoraTime::Make(0, 600)}, [&](const asset::GeneratedImageReply& r) {
        std::lock_guard lock(m);
        picture = r.image;
        done = true;
        // Notifies while holding the lock. Otherwise the waiting thread could see `done`, return
        // and destroy the condition variable while this call still uses it.
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (!picture) return nullptr;
    return MivoraImage::create(picture->width, picture->height, picture->pixels);
}

namespace {

/// The size a W x H picture is scaled to, never enlarged, to fit inside or fill w x h (itself for
/// a side below 1).
std::pair<int, int> scaledSize(int W, int H, int w, int h, ContentMode mode) {
    if (w < 1 || h < 1 || W < 1 || H < 1) return {W, H};
    const double fx = double(w) / W, fy = double(h) / H;
    // For 4000 x 3000 into 400 x 400 the factors are 0.1 and 0.133: filling takes the larger and
    // gives 533 x 400, fitting the smaller and gives 400 x 300. The cap at 1.0 prevents enlarging,
    // and the next line keeps a very thin picture at least one pixel wide and high.
    const double f = std::min(1.0, mode == ContentMode::kAspectFill ? std::max(fx, fy) : std::min(fx, fy));
    return {std::max(1, int(std::lround(W * f))), std::max(1, int(std::lround(H * f)))};
}

}  // namespace

// Returns the burst in the order of library.json, without the date sorting of fetchAssets(). An
// unknown identifier gives an empty result.
FetchResultPtr PhotoLibrary::fetchAssetsWithBurstIdentifier(const std::string& identifier,
                                                            bool includeAllBurstAssets) const {
    const std::string r = root();
    if (r.empty()) return std::make_shared<FetchResult>();
    const fs::path rootPath(r);
    const LibraryJson json = readLibraryJson(rootPath);
    const auto burst = json.bursts.find(identifier);
    if (burst == json.bursts.end()) return std::make_shared<FetchResult>();
    std::vector<AssetPtr> all = state_->assetsIn(rootPath, json, rootPath);
    for (const auto& album : fetchTopLevelUserCollections()) {
        auto more = state_->assetsIn(album->directory, json, rootPath);
        all.insert(all.end(), more.begin(), more.end());
    }
    std::vector<AssetPtr> out;
    for (const auto& rel : burst->second.assets) {
        if (!includeAllBurstAssets && rel != burst->second.representative) continue;
        const std::string path = (rootPath / rel).string();
        // Listed files that are gone or are not assets find no match and are passed over. A file
        // that assetsIn() assigned to another burst is left out as well.
        for (const auto& a : all)
            if (a->path == path && a->burstIdentifier == identifier) {
                out.push_back(a);
                break;
            }
    }
    return std::make_shared<FetchResult>(std::move(out));
}

std::shared_ptr<const MivoraImage> scaledImage(const std::shared_ptr<const MivoraImage>& image, int w, int h,
                                               ContentMode mode) {
    if (!image) return nullptr;
    const auto [sw, sh] = scaledSize(image->pixelWidth(), image->pixelHeight(), w, h, mode);
    // Returns the same object, without a copy, when no scaling is needed.
    if (sw == image->pixelWidth() && sh == image->pixelHeight()) return image;
    return stretchedImage(image, sw, sh, image->scale());
}

std::shared_ptr<const MivoraImage> resizedImage(const std::shared_ptr<const MivoraImage>& image, int w, int h,
                                                ContentMode mode, ResizeMode resize) {
    if (!image || resize == ResizeMode::kNone) return image;
    auto scaled = scaledImage(image, w, h, mode);
    // Cropping applies to an exact fill with a real target size; the other combinations end with
    // the scaled picture.
    if (!scaled || resize != ResizeMode::kExact || mode != ContentMode::kAspectFill || w < 1 || h < 1) return scaled;
    // Exact fill: the centre of the filled picture at the target's size (its aspect at the
    // picture's own size when the picture is smaller than the target).
    const int SW = scaled->pixelWidth(), SH = scaled->pixelHeight();
    // Shrinks the target until it lies inside the picture. A 533 x 400 picture for 400 x 400 gives
    // factor 1, a 400 x 400 crop and x0 = 66. A 300 x 200 picture for the same target gives 0.5, a
    // 200 x 200 crop and x0 = 50.
    const double f = std::min({1.0, double(SW) / w, double(SH) / h});
    const int cw = std::clamp(int(std::lround(w * f)), 1, SW), ch = std::clamp(int(std::lround(h * f)), 1, SH);
    if (cw == SW && ch == SH) return scaled;
    const int x0 = (SW - cw) / 2, y0 = (SH - ch) / 2;
    std::vector<uint32_t> out(size_t(cw) * size_t(ch));
    for (int y = 0; y < ch; ++y)
        std::copy_n(scaled->pixels().begin() + ptrdiff_t(size_t(y0 + y) * size_t(SW) + size_t(x0)), cw,
                    out.begin() + ptrdiff_t(size_t(y) * size_t(cw)));
    return MivoraImage::create(cw, ch, std::move(out), scaled->scale());
}

std::shared_ptr<const MivoraImage> stretchedImage(const std::shared_ptr<const MivoraImage>& image, int sw, int sh,
                                                  double scale) {
    // Refuses sizes outside 1 to 16384 a side, which also bounds the buffer allocated below.
    if (!image || sw < 1 || sh < 1 || sw > 16384 || sh > 16384) return nullptr;
    const int W = image->pixelWidth(), H = image->pixelHeight();
    av::SwsContextPtr sws(
        sws_getContext(W, H, AV_PIX_FMT_BGRA, sw, sh, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    std::vector<uint32_t> out(size_t(sw) * size_t(sh));
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(image->pixels().data()), nullptr, nullptr, nullptr};
    // Strides are in bytes: the pixel vectors hold W four-byte pixels a row with no padding.
    const int srcStride[4] = {W * 4, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {sw * 4, 0, 0, 0};
    if (!av::ScalePicture(sws.get(), src, srcStride, H, AV_PIX_FMT_BGRA, sw, sh, dst, dstStride)) return nullptr;
    return MivoraImage::create(sw, sh, std::move(out), scale);
}

// Returns an id for cancelImageRequest(). A synchronous request calls the handler on this thread
// before returning. An asynchronous one is answered on the main queue, from the cache if possible
// and otherwise after a decoder has served it.
int32_t PhotoLibrary::requestImage(const AssetPtr& asset, int targetWidth, int targetHeight, ContentMode mode,
                                   const ImageRequestOptions& options, ImageHandler handler) {
    const int32_t id = state_->nextRequest.fetch_add(1);
    // Resized pictures of asynchronous requests are kept for the next request of the same file
    // (unchanged) at the same size: a grid scrolled back shows its cells again at once.
    std::string key;
    // An empty key means no caching: synchronous requests and whole pictures neither look in the
    // cache nor fill it.
    if (asset && !options.synchronous && options.resizeMode != ResizeMode::kNone) {
        char request[96];
        // Size and modification time are part of the key, so a file that has changed and been
        // fetched again misses the old picture. The longest text is 90 characters (two numbers of
        // 20, four of 11, six bars) and fits with its terminator.
        std::snprintf(request, sizeof request, "|%lld|%lld|%d|%d|%d|%d", static_cast<long long>(asset->fileSize),
                      static_cast<long long>(asset->modifiedNs), targetWidth, targetHeight, int(mode),
                      int(options.resizeMode));
        key = asset->path + request;
    }
    // Captures by value, because it may run long after this call has returned. Each way through
    // ends with one delivery that is not degraded, and asynchronous requests rely on that to be
    // removed from liveImages.
    auto work = [id, asset, targetWidth, targetHeight, mode, options](const std::function<void(
                    std::shared_ptr<const MivoraImage>, ImageRequestInfo)>& deliver) {
        ImageRequestInfo info;
        info.requestId = id;
        if (!asset) {
            info.error = "no asset";
            deliver(nullptr, info);
            return;
        }
        // What the whole picture would be scaled to; a codec that can decode it smaller (JPEG)
        // decodes no more than that. Without resizing the whole picture comes as it is.
        const bool resize = options.resizeMode != ResizeMode::kNone;
        const auto [sw, sh] = resize ? scaledSize(asset->pixelWidth, asset->pixelHeight, targetWidth, targetHeight, mode)
                                     : std::pair<int, int>{asset->pixelWidth, asset->pixelHeight};
        // A fast request (a grid cell) takes a stored thumbnail that nearly covers it.
        auto picture = decodeAssetPicture(*asset, sw, sh,
                                          options.resizeMode == ResizeMode::kFast ? media::kPreviewThumbnailReach : 1.0);
        if (!picture) {
            info.error = "the picture of " + asset->path + " cannot be decoded";
            deliver(nullptr, info);
            return;
        }
        // A picture decoded smaller than the whole is brought to the size the whole would give.
        const int w = picture->pixelWidth(), h = picture->pixelHeight();
        // True when the decoder returned less than the whole but enough for the target. For 4000 x
        // 3000 filling 400 x 400 the whole would give 533 x 400, so a picture decoded at 1000 x
        // 750 is brought to 533 x 400 first. A thumbnail slightly under that size is left as it
        // is, not enlarged.
        const bool reduced = w < asset->pixelWidth && h < asset->pixelHeight && w >= sw && h >= sh;
        auto image = reduced && (w != sw || h != sh) ? stretchedImage(picture, sw, sh, picture->scale()) : picture;
        image = resizedImage(image, targetWidth, targetHeight, mode, options.resizeMode);
        // The preview is made from the finished picture, a quarter of each side (133 x 100 for 533
        // x 400), and goes out just before it.
        if (options.deliveryMode == DeliveryMode::kOpportunistic && !options.synchronous && image) {
            ImageRequestInfo degraded = info;
            degraded.degraded = true;
            deliver(scaledImage(image, std::max(1, image->pixelWidth() / 4), std::max(1, image->pixelHeight() / 4),
                                ContentMode::kAspectFit),
                    degraded);
        }
        deliver(image, info);
    };
    // A synchronous request is not entered in liveImages, so cancelling its id has no effect.
    if (options.synchronous) {
        work([&](std::shared_ptr<const MivoraImage> image, ImageRequestInfo info) {
            if (handler) handler(std::move(image), info);
        });
        return id;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(state_->requestMutex);
        // Registered before the work is queued, since a decoder may finish the request before this
        // function returns.
        state_->liveImages[id] = cancelled;
    }
    std::weak_ptr<State> weakState = state_;
    auto handlerPtr = std::make_shared<ImageHandler>(std::move(handler));
    // Each delivery reaches the handler on the main queue unless the request was cancelled first;
    // the last one ends the request.
    const auto post = [weakState, cancelled, handlerPtr, id](std::shared_ptr<const MivoraImage> image,
                                                             const ImageRequestInfo& info) {
        const bool last = !info.degraded;
        dispatch::mainAsync([weakState, cancelled, handlerPtr, id, last, image = std::move(image), info] {
            // Forgotten before the handler runs, so the handler no longer sees its own request in
            // imageRequestsIdle(). It happens for a cancelled request too.
            if (last)
                if (auto state = weakState.lock()) state->forget(id);
            // Checked at the moment of delivery, so cancelling on the main queue also stops a
            // picture that is already posted.
            if (!cancelled->load() && *handlerPtr) (*handlerPtr)(image, info);
        });
    };
    if (!key.empty()) {
        if (auto hit = state_->cachedImage(key)) {
            ImageRequestInfo info;
            info.requestId = id;
            // A cached picture still goes through the main queue, so the handler does not run
            // inside this call. It comes as one final delivery without a preview.
            post(std::move(hit), info);
            return id;
        }
    }
    State::queueImage(state_, id, [state = state_, id, work, post, cancelled, key] {
        // Covers a cancel that came after the work left the queue. cancel() has already removed
        // the request, so there is nothing to forget.
        if (cancelled->load()) return;
        // An earlier request of the same picture may have been served meanwhile.
        if (!key.empty()) {
            if (auto hit = state->cachedImage(key)) {
                ImageRequestInfo info;
                info.requestId = id;
                post(std::move(hit), info);
                return;
            }
        }
        work([&](std::shared_ptr<const MivoraImage> image, ImageRequestInfo info) {
            // Stored even if the request was cancelled meanwhile, as the decoding is done and the
            // next request can use it. A preview has to stay out, or a later hit would deliver it
            // as the final picture.
            if (!info.degraded && info.error.empty() && !key.empty()) state->cacheImage(key, image);
            if (!cancelled->load()) post(std::move(image), info);
            else if (!info.degraded) state->forget(info.requestId);
        });
    });
    return id;
}

void PhotoLibrary::cancelImageRequest(int32_t requestId) { state_->cancel(requestId); }

// A request leaves liveImages when its last delivery starts on the main queue, so this can be true
// while that handler is still running.
bool PhotoLibrary::imageRequestsIdle() const {
    std::lock_guard lock(state_->requestMutex);
    return state_->liveImages.empty() && state_->pendingImages.empty();
}

void PhotoLibrary::requestAVAsset(const AssetPtr& asset, VideoHandler handler) {
    state_->queue->async([asset, handler = std::move(handler)] {
        std::optional<VideoAsset> video;
        std::string error;
        std::error_code ec;
        // Sound assets are accepted as well as videos; pictures and a null asset are refused.
        if (!asset || (asset->mediaType != MediaType::kVideo && asset->mediaType != MediaType::kAudio)) {
            error = "not a video";
        } else if (!fs::is_regular_file(asset->path, ec)) {
            error = "the file " + asset->path + " is gone";
        } else {
            VideoAsset v;
            v.path = asset->path;
            // The file is not opened here: both values follow from the slowMotion flag that
            // library.json set at listing time.
            v.composition = asset->slowMotion;
            v.trackCount = asset->slowMotion ? 2 : 1;
            video = v;
        }
        dispatch::mainAsync([handler, video, error] {
            if (handler) handler(video, error);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Saves

namespace {

/// Gives the finished save `staged` the first unused name "<stem>_<n><ext>" in `dir`, never
/// replacing a file; "" when that fails (its temporary is removed either way).
std::string publish(file::StagedOutput& staged, const fs::path& dir, const std::string& stem, const std::string& ext) {
    for (int n = 1; n < 100000; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%04d", stem.c_str(), n);
        const fs::path target = dir / (name + ext);
        if (staged.commitNew(target.string())) return target.string();
        // A taken name moves on to the next number: with IMG_0001 and IMG_0003 present the save
        // becomes IMG_0002. Another error would repeat for the following names, so it ends the
        // search.
        if (staged.error() != EEXIST) break;
    }
    staged.discard();
    return {};
}

/// A save's file in `dir`, staged under a temporary named for "<stem><ext>", open for writing;
/// -1 (errno set) when the folder refuses one.
int openTemp(const fs::path& dir, const std::string& stem, const std::string& ext, file::StagedOutput& staged) {
    if (!staged.open((dir / (stem + ext)).string())) {
        errno = staged.error();
        return -1;
    }
    const int fd = ::open(staged.tempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        // Kept aside because discard() may change errno, which the caller puts in its message.
        const int e = errno;
        staged.discard();
        errno = e;
    }
    return fd;
}

}  // namespace

void PhotoLibrary::saveImage(std::shared_ptr<const MivoraImage> image, ChangeHandler done) {
    auto state = state_;
    // The root is read at the time of the call, so a later setRoot() does not redirect a save that
    // is waiting.
    const std::string r = root();
    state->queue->async([state, r, image = std::move(image), done = std::move(done)] {
        const auto fail = [&](const std::string& why) {
            if (done) done(false, "", why);
        };
        if (!image) return fail("no image");
        std::error_code ec;
        if (r.empty() || !fs::is_directory(r, ec)) return fail("the library folder " + r + " does not exist");
        // The encoder is given bare pixels without an orientation, so the turn has to be applied
        // to them first.
        const auto upright = uprightImage(image);
        const int w = upright->pixelWidth(), h = upright->pixelHeight();
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        for (size_t i = 0; i < upright->pixels().size(); ++i) {
            const uint32_t p = upright->pixels()[i];
            const uint32_t a = p >> 24;
            const auto un = [&](int s) {
                const uint32_t c = p >> s & 0xFF;
                // Undoes the multiplication by alpha, with rounding: red 64 at alpha 128 gives (64
                // * 255 + 64) / 128 = 128. The cap holds a colour larger than its alpha at 255,
                // and full transparency becomes black instead of a division by zero.
                return uint8_t(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
            };
            rgba[i * 4] = un(16);
            rgba[i * 4 + 1] = un(8);
            rgba[i * 4 + 2] = un(0);
            // Written opaque, since JPEG has no alpha.
            rgba[i * 4 + 3] = 0xFF;
        }
        std::vector<uint8_t> jpeg;
        // Quality 0.9 of the platform's scale: quantiser 4 of libavcodec's 1 (best) to 31.
        if (!capture::encodeJpeg(rgba.data(), w, h, &jpeg, 4)) return fail("the picture cannot be encoded");
        // Taken after encoding, so it covers just the writing, the naming and the update of
        // library.json.
        std::lock_guard lock(state->saveMutex);
        file::StagedOutput staged;
        const int fd = openTemp(r, "IMG", ".jpg", staged);
        if (fd < 0) return fail("cannot write into " + r + ": " + std::strerror(errno));
        bool ok = writeAll(fd, jpeg.data(), jpeg.size());
        // errno is read before close() can change it; an error from close() counts when the
        // writing itself went well.
        int err = ok ? 0 : errno;
        if (::close(fd) != 0 && ok) ok = false, err = errno;
        if (!ok) {
            staged.discard();  // before the caller hears of it
            return fail("cannot write into " + r + ": " + std::strerror(err));
        }
        const double now = nowSeconds();
        const std::string path = publish(staged, r, "IMG", ".jpg");
        if (path.empty()) return fail("cannot name the picture in " + r);
        LibraryJson json = readLibraryJson(r);
        // An unreadable library.json is left alone. The save still succeeds, and the picture is
        // then listed with its file's own date.
        if (json.valid) {
            json.created[fs::path(path).lexically_relative(r).string()] = now;
            writeLibraryJson(r, json);
        }
        // Runs on the library's queue, not the main queue, so a slow handler holds up later saves
        // and video requests.
        if (done) done(true, path, "");
    });
}

void PhotoLibrary::saveVideo(std::string source, ChangeHandler done) {
    auto state = state_;
    const std::string r = root();
    state->queue->async([state, r, source = std::move(source), done = std::move(done)] {
        const auto fail = [&](const std::string& why) {
            if (done) done(false, "", why);
        };
        std::error_code ec;
        if (r.empty() || !fs::is_directory(r, ec)) return fail("the library folder " + r + " does not exist");
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no video file at " + source);
        // Probed outside the listing cache and with a modification time of 0, because the media
        // type is the part used here.
        const auto probed = probeFile(source, st.st_size, 0);
        if (!probed || probed->mediaType != MediaType::kVideo) return fail(source + " is not a video");
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail("cannot read " + source);
        std::lock_guard lock(state->saveMutex);
        std::string ext = fs::path(source).extension().string();
        // The copy keeps the source's extension, as its bytes are copied without conversion;
        // ".mp4" stands in when there is none.
        if (ext.empty()) ext = ".mp4";
        file::StagedOutput staged;
        const int out = openTemp(r, "VID", ext, staged);
        if (out < 0) {
            ::close(in);
            return fail("cannot write into " + r + ": " + std::strerror(errno));
        }
        bool ok = true;
        std::string why;
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 bytes is the end of the file and counts as success; a negative result
            // that was not an interruption is a failure.
            if (n <= 0) {
                ok = n == 0;
                if (!ok) why = "cannot read " + source + ": " + std::strerror(errno);
                break;
            }
            if (!writeAll(out, buffer.data(), size_t(n))) {
                ok = false;
                why = std::strerror(errno);
                break;
            }
        }
        ::close(in);
        // A failed close() turns a complete copy into a failed one; if the copy had already
        // failed, its first reason is kept.
        if (::close(out) != 0 && ok) ok = false, why = std::strerror(errno);
        if (!ok) {
            staged.discard();  // before the caller hears of it
            return fail("copying " + source + " into " + r + " failed: " + why);
        }
        const double now = nowSeconds();
        const std::string path = publish(staged, r, "VID", ext);
        if (path.empty()) return fail("cannot name the video in " + r);
        LibraryJson json = readLibraryJson(r);
        if (json.valid) {
            // In listings this date takes precedence over a creation date inside the video, so an
            // old clip saved now sorts as new.
            json.created[fs::path(path).lexically_relative(r).string()] = now;
            writeLibraryJson(r, json);
        }
        if (done) done(true, path, "");
    });
}

}  // namespace platform::photos
