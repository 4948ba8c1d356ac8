// The filter package reader: readFilterPackage reads the "config.json" of a filter package
// directory with RapidJSON's event parser (FilterPackageHandler) and fills the filter description
// of one render operation record (0x1000007C or 0x1000007D).
//
// Events: the string value of a key "fragment" becomes the fragment stage and that of a key
// "vertex" the vertex stage; the integer value of a key "type" becomes the effect kind; the array
// value of a key "images" lists the lookup pictures: each string directly in it is stored as the
// directory (with one "/") followed by the string. Other keys and values are ignored, as are
// values of the wrong type for their key. The description holds at most four pictures: later
// ones are dropped (logged).
//
// Record fields written (byte positions; the filter description of EffectView.h): 28-31 picture
// count (int32), 32-55 vertex stage, 56-79 fragment stage, 80-175 four picture paths 24 bytes
// apart (RecordText members), 208-211 effect kind (int32). A file that cannot be opened or does
// not parse leaves the record untouched (an empty description), and the reader says why.
//
// Threading: readFilterPackage may be called from any thread for a record the caller owns.
#pragma once

#include <rapidjson/reader.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/RenderOperation.h"

/// What a filter package describes.
struct FilterDescription {
    std::string vertex;
    std::string fragment;
    std::vector<std::string> images;  ///< full paths, at most four
    int32_t kind = 0;
};

class FilterPackageHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FilterPackageHandler> {
public:
    static constexpr size_t kMaxImages = 4;

    /// `dir` ends with "/".
    explicit FilterPackageHandler(std::string dir) : dir_(std::move(dir)) {}

    bool Key(const char* str, rapidjson::SizeType length, bool copy);
    bool String(const char* str, rapidjson::SizeType length, bool copy);
    bool Int(int i);
    bool Uint(unsigned u);
    bool Int64(int64_t i);
    bool Uint64(uint64_t u);
    bool StartObject();
    bool EndObject(rapidjson::SizeType members);
    bool StartArray();
    bool EndArray(rapidjson::SizeType elements);
    /// Every other value (null, booleans, doubles).
    bool Default();

    const FilterDescription& description() const { return result_; }
    /// Pictures listed beyond the four the description holds.
    size_t droppedImages() const { return dropped_; }

private:
    enum class Expect { kNothing, kFragment, kVertex, kKind, kImages };
    void kind(int64_t value);

    std::string dir_;
    FilterDescription result_;
    Expect expect_ = Expect::kNothing;
    int depth_ = 0;        ///< containers open
    int imagesDepth_ = -1; ///< depth of the open "images" array, -1 when none is open
    size_t dropped_ = 0;
};

/// Reads dir + ("/" unless dir ends with one) + "config.json" (opened "r", read through a
/// 4 096-byte buffer) into the filter description of `record`. A null dir reads nothing. False when
/// the file cannot be opened or does not parse, with `*why` (when given) saying so.
bool readFilterPackage(const char* dir, korva::render::RenderOperation& record, std::string* why = nullptr);
