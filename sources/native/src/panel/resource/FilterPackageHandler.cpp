/*
 * Collects a filter's description from a stream of parse events, without building a document tree.
 * Key notes in expect_ what the coming value means, and the next event uses or clears that note,
 * while the two depth fields tell strings directly in the picture list from nested ones.
 * readFilterPackage drives the parse and fills the record only once the whole file has parsed.
 */
#include "panel/resource/FilterPackageHandler.h"

#include <rapidjson/filereadstream.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/Log.h"
#include "platform/file/UserFile.h"
#include "render/view/EffectView.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

bool FilterPackageHandler::Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view key(str, length);
    if (key == "fragment") {
        expect_ = Expect::kFragment;
    } else if (key == "vertex") {
        expect_ = Expect::kVertex;
    } else if (key == "type") {
        expect_ = Expect::kKind;
    } else if (key == "images") {
        expect_ = Expect::kImages;
    } else {
        expect_ = Expect::kNothing;
    }
    // Every event returns true, even for ignored content: false would make RapidJSON end the parse
    // with an error.
    return true;
}

bool FilterPackageHandler::String(const char* str, rapidjson::SizeType length, bool) {
    // In ["a.png", ["b.png"]] only a.png sits at the list's own depth; b.png is one deeper and is
    // passed over.
    if (imagesDepth_ >= 0 && depth_ == imagesDepth_ && expect_ == Expect::kNothing) {
        if (result_.images.size() < kMaxImages) {
            result_.images.push_back(dir_ + std::string(str, length));
        } else {
            ++dropped_;
        }
        return true;
    }
    if (expect_ == Expect::kFragment) result_.fragment.assign(str, length);
    if (expect_ == Expect::kVertex) result_.vertex.assign(str, length);
    expect_ = Expect::kNothing;
    return true;
}

void FilterPackageHandler::kind(int64_t value) {
    // A number outside int32 leaves the earlier kind in place instead of being cut to 32 bits.
    if (expect_ == Expect::kKind && value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
        result_.kind = int32_t(value);
    }
    expect_ = Expect::kNothing;
}

bool FilterPackageHandler::Int(int i) {
    kind(i);
    return true;
}
bool FilterPackageHandler::Uint(unsigned u) {
    kind(int64_t(u));
    return true;
}
bool FilterPackageHandler::Int64(int64_t i) {
    kind(i);
    return true;
}
bool FilterPackageHandler::Uint64(uint64_t u) {
    // Clamping keeps a huge number out of range for kind(). A plain cast would turn
    // 18446744073709551615 into -1, which would be accepted.
    kind(u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u));
    return true;
}

bool FilterPackageHandler::Default() {
    // Without this reset, the null in "images": [{"fragment": null}, "a.png"] would leave the
    // fragment expected, and a.png would be stored as shader text.
    expect_ = Expect::kNothing;
    return true;
}

bool FilterPackageHandler::StartObject() {
    expect_ = Expect::kNothing;
    ++depth_;
    return true;
}

bool FilterPackageHandler::EndObject(rapidjson::SizeType) {
    --depth_;
    return true;
}

bool FilterPackageHandler::StartArray() {
    ++depth_;
    if (expect_ == Expect::kImages) {
        // A second "images" list replaces the first.
        result_.images.clear();
        dropped_ = 0;
        // Recorded after the increment: a list in the root object has depth 2. EndArray therefore
        // compares before it decrements.
        imagesDepth_ = depth_;
    }
    expect_ = Expect::kNothing;
    return true;
}

bool FilterPackageHandler::EndArray(rapidjson::SizeType) {
    if (depth_ == imagesDepth_) imagesDepth_ = -1;
    --depth_;
    return true;
}

bool readFilterPackage(const char* dir, korva::render::RenderOperation& record, std::string* why) {
    if (!dir) return true;
    std::string base(dir);
    // The empty test comes first because back() on an empty string is undefined.
    if (base.empty() || base.back() != '/') base += '/';
    const std::string path = base + "config.json";

    std::unique_ptr<FILE, FileCloser> file(platform::file::OpenRegularFile(path.c_str(), "r"));
    if (!file) {
        WK_LOG("%s open failed\n", path.c_str());
        if (why) *why = "its config.json cannot be read";
        return false;
    }
    char buffer[4096];
    rapidjson::FileReadStream stream(file.get(), buffer, sizeof(buffer));
    FilterPackageHandler handler(base);
    rapidjson::Reader reader;
    // The iterative flag keeps RapidJSON from recursing, so deep nesting in the file does not use
    // up the call stack.
    const rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    if (!ok) {
        WK_LOG("%s parse error %d offset %zu: description left empty\n", path.c_str(), int(ok.Code()), ok.Offset());
        if (why) *why = "its config.json does not parse (at byte " + std::to_string(ok.Offset()) + ")";
        return false;
    }
    if (handler.droppedImages() > 0) {
        WK_LOG("%s lists %zu pictures beyond the %zu a filter holds: dropped\n", path.c_str(), handler.droppedImages(),
               FilterPackageHandler::kMaxImages);
    }
    const FilterDescription& d = handler.description();
    korva::render::writeFilterDescription(record, d.vertex, d.fragment, d.images);
    // A file that parses without a usable "type" writes 0 here.
    record.set<int32_t>(korva::render::OpField::kEffectKind, d.kind);
    return true;
}
