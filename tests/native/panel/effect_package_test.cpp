// The readers of effect packages: MV, filter and paster/GIF "config.json" files written into a
// scratch directory, read into the values the readers promise, and a table of bad files that
// must be refused (or, for filters, leave the description empty) without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "panel/resource/Dongtu.h"
#include "panel/resource/FilterPackageHandler.h"
#include "panel/resource/parseEffect.h"
#include "render/RenderOperation.h"
#include "render/view/RecordFields.h"
#include "support/HostileInputs.h"
#include "support/LocaleChild.h"
#include "support/TempDir.h"

using korva::render::RenderOperation;

namespace {

// Owns one scratch directory and, when given text, the "config.json" in it. Each test case makes
// its own, so no file is left over from the case before.
class PackageDir {
public:
    explicit PackageDir(const std::string& config) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so a reader called right after construction sees the whole text.
        std::ofstream(tmp_ / "config.json") << config;
    }
    // Leaves the directory without a "config.json": the "no file" cases, and the test that puts
    // something else under that name.
    PackageDir() = default;
    std::string path() const { return tmp_.path().string(); }
    // path() returns a temporary, so the text is kept in path_ to give the pointer something to
    // point into. It stays valid until the next c_str() call or the end of this object.
    const char* c_str() {
        path_ = path();
        return path_.c_str();
    }

private:
    mivora::test::TempDir tmp_{"effect-package"};
    std::string path_;
};

// Null means that the record holds no text at this byte offset, which the tests keep apart from a
// text that is present but empty.
const std::string* text(const RenderOperation& r, size_t offset) {
    return korva::render::textAt(r, offset);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MV packages

TEST(MvPackageReader, ReadsEverySectionIntoTheDocumentedValues) {
    // Times in "filter_effects" and in keyframes count frames, 30 to the second, and come out in
    // microseconds. An animation's "duration" is in whole seconds and stays so.
    PackageDir dir(R"({
      "music": "song.mp3", "sound": "fx.aac",
      "filter_effects": [{"name": "Soul", "start": 30, "duration": 1}, {"name": "Shake", "start": 1, "duration": 45}],
      "animations": [
        {"name": "intro", "frames": [
          {"track": "logo", "a": 0.5, "fw": 720, "fh": 1280, "x": 10, "y": 20, "w": 1.5, "h": 2, "cx": 3, "cy": 4,
           "t": 30, "alpha": "62.5"},
          {"track": "logo", "t": 45, "alpha": 50.0},
          {"track": "text", "t": 0, "alpha": 50},
          {"track": "text", "t": 1},
          {"track": "text", "t": 2, "alpha": 5e1},
          {"track": "text", "t": 3, "alpha": "not a number"}
        ]},
        {"name": "outro", "duration": 4, "frames": []}
      ],
      "filters": [{"images": ["a.png", "b.png"], "fragment": "void main(){}", "name": "warm"},
                  {"images": [], "fragment": "f", "name": "cold", "vertex": "v"}],
      "effects": [{"eid": 1, "filterName": "warm", "info": {"animation": "intro"}}, {"eid": 2, "video": "x.mp4"}],
      "time": [1, 2.5, -3]
    })");
    auto pkg = parseEffectPackage(dir.c_str());
    ASSERT_TRUE(pkg);
    EXPECT_EQ(pkg->music, "song.mp3");
    EXPECT_EQ(pkg->sound, "fx.aac");

    ASSERT_EQ(pkg->filterEffects.size(), 2u);
    EXPECT_EQ(pkg->filterEffects[0]->name, "Soul");
    // 30 frames are 1,000,000 us. One frame is 33,333.3 us and loses its fraction, giving 33333;
    // 45 frames give 1,500,000.
    EXPECT_EQ(pkg->filterEffects[0]->start, 1000000);
    EXPECT_EQ(pkg->filterEffects[0]->duration, 33333);
    EXPECT_EQ(pkg->filterEffects[1]->start, 33333);
    EXPECT_EQ(pkg->filterEffects[1]->duration, 1500000);

    ASSERT_EQ(pkg->animations.size(), 2u);
    const MvAnimation& intro = pkg->animations[0];
    EXPECT_EQ(intro.name, "intro");
    EXPECT_EQ(intro.duration, 15);  // absent: repeats every 15 s
    EXPECT_EQ(pkg->animations[1].duration, 4);
    // The keyframes of both tracks stay in one list in file order, two of "logo" and then four of
    // "text". The indexes below rely on that.
    ASSERT_EQ(intro.keyframes.size(), 6u);
    const MvKeyframe& k = intro.keyframes[0];
    EXPECT_EQ(k.track, "logo");
    EXPECT_FLOAT_EQ(k.a, 0.5f);
    EXPECT_FLOAT_EQ(k.fw, 720);
    EXPECT_FLOAT_EQ(k.fh, 1280);
    EXPECT_FLOAT_EQ(k.x, 10);
    EXPECT_FLOAT_EQ(k.y, 20);
    EXPECT_FLOAT_EQ(k.w, 1.5f);
    EXPECT_FLOAT_EQ(k.h, 2);
    EXPECT_FLOAT_EQ(k.cx, 3);
    EXPECT_FLOAT_EQ(k.cy, 4);
    EXPECT_EQ(k.t, 1000000);
    EXPECT_EQ(intro.keyframes[1].t, 1500000);
    EXPECT_EQ(intro.keyframes[1].x, 0.0f);  // absent numbers read 0
    EXPECT_EQ(intro.keyframes[3].t, 33333);
    // The reader does not group keyframes by track: this stays empty although the keyframes name
    // two tracks.
    EXPECT_TRUE(intro.tracks.empty());
    // Row i is what keyframe i of "intro" should read. A number written with a point or an
    // exponent, or a string holding a number, is a percentage: "62.5" gives 0.625 and 5e1 gives
    // 0.5. A plain integer is not taken as one, so 50 gives 1.0, just like a missing or unreadable
    // alpha.
    struct AlphaCase {
        const char* written;
        float alpha;
    } alphas[] = {{"\"62.5\"", 0.625f}, {"50.0", 0.5f}, {"50 (integer)", 1.0f}, {"absent", 1.0f}, {"5e1", 0.5f},
                  {"\"not a number\"", 1.0f}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(alphas[i].written);
        EXPECT_FLOAT_EQ(intro.keyframes[i].alpha, alphas[i].alpha);
    }

    ASSERT_EQ(pkg->filters.size(), 2u);
    EXPECT_EQ(pkg->filters[0]->images, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(pkg->filters[0]->fragment, "void main(){}");
    // "vertex" may be left out and then reads as empty. Leaving out "images", "fragment" or "name"
    // refuses the whole package, as the table of bad packages shows.
    EXPECT_EQ(pkg->filters[0]->vertex, "");
    EXPECT_EQ(pkg->filters[0]->name, "warm");
    EXPECT_EQ(pkg->filters[1]->vertex, "v");

    ASSERT_EQ(pkg->effects.size(), 2u);
    EXPECT_EQ(pkg->effects[0]->eid, 1);
    EXPECT_EQ(pkg->effects[0]->filterName, "warm");
    // An effect has an info object only if the file gives it one, so the pointer is checked before
    // it is followed. Effect 2 has none and keeps a null pointer.
    ASSERT_TRUE(pkg->effects[0]->info);
    EXPECT_EQ(pkg->effects[0]->info->animation, "intro");
    EXPECT_EQ(pkg->effects[0]->info->freeze, "");
    EXPECT_FALSE(pkg->effects[1]->info);
    EXPECT_EQ(pkg->effects[1]->video, "x.mp4");

    // These values are copied as written, fraction and minus sign included, with no conversion
    // from frames.
    EXPECT_EQ(pkg->times, (std::vector<float>{1.0f, 2.5f, -3.0f}));
}

TEST(MvPackageReader, EffectsWaitForTheEffectsTheyTakeInputFrom) {
    // "src" lists the eids an effect depends on, separated by commas. Spaces around a number are
    // allowed, as in " 5 ,3 ", but one entry that is no number drops the effect: 10 goes although
    // 3 exists.
    PackageDir dir(R"({"effects": [
      {"eid": 1, "src": "3,5"},
      {"eid": 3, "video": "a.mp4"},
      {"eid": 5, "video": "b.mov"},
      {"eid": 6, "src": "99"},
      {"eid": 7, "src": "1"},
      {"eid": 8, "src": "9"}, {"eid": 9, "src": "8"},
      {"eid": 10, "src": "3, x"},
      {"eid": 11, "src": " 5 ,3 "}
    ]})");
    auto pkg = parseEffectPackage(dir.c_str());
    ASSERT_TRUE(pkg);
    std::vector<int32_t> order;
    for (const auto& e : pkg->effects) order.push_back(e->eid);
    // 1 waits for 3 and 5 and comes round after 11; 7 waits for 1. 6 names a missing effect, 8
    // and 9 wait for each other, 10 names no number: all dropped.
    EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 11, 1, 7}));
    // Entry 2 is effect 11 and entry 3 is effect 1. Both take input from 3 and 5, yet only the
    // "a.mp4" of effect 3 is listed, not the "b.mov" of effect 5.
    EXPECT_EQ(pkg->effects[2]->inputVideos, (std::vector<std::string>{"a.mp4"}));
    EXPECT_EQ(pkg->effects[3]->inputVideos, (std::vector<std::string>{"a.mp4"}));
    // Effect 7 takes input from effect 1, which has no video of its own. The videos effect 1 takes
    // in are not handed on.
    EXPECT_TRUE(pkg->effects[4]->inputVideos.empty());
}

TEST(MvPackageReader, AnimationsStopAtOneWithoutAFramesArray) {
    // The "frames" of "b" is an object instead of an array. That ends the list without refusing
    // the package: "a" is kept, and "c" is not reached although it is well formed.
    PackageDir dir(R"({"animations": [
      {"name": "a", "frames": [{"track": "t", "t": 1}]},
      {"name": "b", "frames": {"track": "t"}},
      {"name": "c", "frames": []}
    ]})");
    auto pkg = parseEffectPackage(dir.c_str());
    ASSERT_TRUE(pkg);
    ASSERT_EQ(pkg->animations.size(), 1u);
    EXPECT_EQ(pkg->animations[0].name, "a");
}

TEST(MvPackageReader, BadPackagesAreRefused) {
    // One defect anywhere refuses the whole package: the result is null, not a package with the
    // bad part left out.
    struct Case {
        const char* name;
        const char* config;  // null: no file at all
    } cases[] = {
        {"no file", nullptr},
        {"root array", "[1, 2]"},
        {"root null", "null"},
        {"root string", "\"config\""},
        {"not JSON", "{\"music\": "},
        {"empty file", ""},
        {"deep nesting", nullptr},
        {"music not a string", R"({"music": 3})"},
        {"animation without name", R"({"animations": [{"frames": []}]})"},
        {"keyframe without track", R"({"animations": [{"name": "a", "frames": [{"t": 1}]}]})"},
        {"keyframe number as string", R"({"animations": [{"name": "a", "frames": [{"track": "t", "x": "3"}]}]})"},
        {"keyframe beyond float", R"({"animations": [{"name": "a", "frames": [{"track": "t", "x": 1e39}]}]})"},
        {"keyframe not an object", R"({"animations": [{"name": "a", "frames": [3]}]})"},
        {"filter without images", R"({"filters": [{"fragment": "f", "name": "n"}]})"},
        {"filter images of numbers", R"({"filters": [{"images": [1], "fragment": "f", "name": "n"}]})"},
        {"filter without fragment", R"({"filters": [{"images": [], "name": "n"}]})"},
        {"filter without name", R"({"filters": [{"images": [], "fragment": "f"}]})"},
        {"filters of strings", R"({"filters": ["warm"]})"},
        {"eid as string", R"({"effects": [{"eid": "1"}]})"},
        {"eid beyond int32", R"({"effects": [{"eid": 10000000000}]})"},
        {"eid with a fraction", R"({"effects": [{"eid": 1.5}]})"},
        {"info not an object", R"({"effects": [{"eid": 1, "info": "intro"}]})"},
        {"time of strings", R"({"time": ["1"]})"},
        {"filter effect start as string", R"({"filter_effects": [{"name": "a", "start": "30"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PackageDir> dir;
        // This row's config is null because its text is built here, and it is found by its name:
        // if the two strings differed, the row would become a second "no file" case. The 100,000
        // brackets are balanced, so depth is the difficulty: a parser that recursed for each level
        // without a limit could exhaust the stack instead of returning null.
        if (std::string(c.name) == "deep nesting") {
            dir = std::make_unique<PackageDir>("{\"music\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
        } else {
            // A null config must not reach the string constructor, which may not be given a null
            // pointer. The default constructor leaves the file out instead.
            dir = c.config ? std::make_unique<PackageDir>(c.config) : std::make_unique<PackageDir>();
        }
        EXPECT_EQ(parseEffectPackage(dir->c_str()), nullptr);
    }
    EXPECT_EQ(parseEffectPackage(nullptr), nullptr);
}

TEST(MvPackageReader, HugeFrameCountsSaturate) {
    // Converting a double to an integer type that cannot hold it is undefined in C++, so the frame
    // counts here lie far outside int64 to show that the reader clamps at both ends.
    PackageDir dir(R"({"filter_effects": [{"name": "a", "start": 1e300, "duration": -1e300}],
                       "animations": [{"name": "a", "duration": 1e20, "frames": [{"track": "t", "t": 1e30}]}]})");
    auto pkg = parseEffectPackage(dir.c_str());
    ASSERT_TRUE(pkg);
    EXPECT_EQ(pkg->filterEffects[0]->start, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(pkg->filterEffects[0]->duration, std::numeric_limits<int64_t>::min());
    // The duration is not clamped like the times: 1e20 falls back to the same 15 seconds as a
    // missing value.
    EXPECT_EQ(pkg->animations[0].duration, 15);  // not an integer: the default
    EXPECT_EQ(pkg->animations[0].keyframes[0].t, std::numeric_limits<int64_t>::max());
}

// ---------------------------------------------------------------------------------------------
// Filter packages

TEST(FilterPackageReader, FillsTheFilterDescriptionOfARecord) {
    PackageDir dir(R"({"name": "warm", "type": 3, "vertex": "attribute vec4 position;",
                       "fragment": "precision highp float;", "images": ["lut.png", "noise.png"]})");
    // The directory may be given with or without a trailing slash. Both must give the same image
    // paths, with a single slash before the file name.
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
        SCOPED_TRACE(given);
        auto record = RenderOperation::create(0x1000007D);
        readFilterPackage(given.c_str(), *record);
        // The reader fills fixed byte offsets of the record: the image count at 28, the vertex
        // text at 32, the fragment text at 56, image paths from 80 on in steps of 24, and the type
        // at 208.
        EXPECT_EQ(record->get<int32_t>(28), 2);
        ASSERT_TRUE(text(*record, 32));
        EXPECT_EQ(*text(*record, 32), "attribute vec4 position;");
        ASSERT_TRUE(text(*record, 56));
        EXPECT_EQ(*text(*record, 56), "precision highp float;");
        ASSERT_TRUE(text(*record, 80));
        EXPECT_EQ(*text(*record, 80), dir.path() + "/lut.png");
        ASSERT_TRUE(text(*record, 104));
        EXPECT_EQ(*text(*record, 104), dir.path() + "/noise.png");
        // The third image slot, 80 + 2 * 24 = 128, stays without text because the package names
        // two images.
        EXPECT_EQ(text(*record, 128), nullptr);
        EXPECT_EQ(record->get<int32_t>(208), 3);
    }
}

// Unlike the other two readers, this one takes what it can: a value of the wrong type counts as
// missing and the rest is still read. Only text that is not JSON leaves the record empty.
TEST(FilterPackageReader, OddFilesGiveTheirReadableParts) {
    struct Case {
        const char* name;
        // Keys count at any depth, so "fragment" and "type" inside "stage" are used, but only
        // strings directly in "images" are paths: of "a", ["b"], {"c": "d"}, "e" the first and
        // last remain and fill slots 0 and 1. A repeated "images" starts again at slot 0, giving
        // "b" and "c", not three paths.
        const char* config;
        int32_t count;
        const char* fragment;  // null: no text
        // Stays 0 if "type" is missing, a string, or too large for int32. The value 5000000000 is
        // dropped, not clamped.
        int32_t kind;
        std::vector<std::string> images;
    } cases[] = {
        {"five images keep four", R"({"images": ["1", "2", "3", "4", "5"]})", 4, "", 0, {"1", "2", "3", "4"}},
        {"values of the wrong type", R"({"fragment": 5, "name": "n", "type": "3", "images": "x"})", 0, "", 0, {}},
        {"type beyond int32", R"({"type": 5000000000})", 0, "", 0, {}},
        {"nested strings are not images", R"({"images": ["a", ["b"], {"c": "d"}, "e"]})", 2, "", 0, {"a", "e"}},
        {"keys at any depth", R"({"stage": {"fragment": "f", "type": 2}})", 0, "f", 2, {}},
        {"second images list replaces", R"({"images": ["a"], "images": ["b", "c"]})", 2, "", 0, {"b", "c"}},
        {"not JSON: left empty", R"({"fragment": "f", "images": [)", 0, nullptr, 0, {}},
        {"root array", R"(["fragment", "f"])", 0, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageDir dir(c.config);
        auto record = RenderOperation::create(0x1000007C);
        readFilterPackage(dir.c_str(), *record);
        EXPECT_EQ(record->get<int32_t>(28), c.count);
        if (c.fragment) {
            // Once the file parses, the fragment text is set even if the file has none, so it is
            // present and empty here, not null.
            ASSERT_TRUE(text(*record, 56));
            EXPECT_EQ(*text(*record, 56), c.fragment);
        } else {
            // The broken file holds a complete "fragment" before the text breaks off. Nothing read
            // up to that point may show in the record.
            EXPECT_EQ(record->memberCount(), 0u);
        }
        EXPECT_EQ(record->get<int32_t>(208), c.kind);
        // All four slots are checked, at 80, 104, 128 and 152, so a path too many fails as surely
        // as a missing one.
        for (size_t i = 0; i < 4; ++i) {
            const std::string* path = text(*record, 80 + 24 * i);
            if (i < c.images.size()) {
                ASSERT_TRUE(path);
                EXPECT_EQ(*path, dir.path() + "/" + c.images[i]);
            } else {
                EXPECT_EQ(path, nullptr);
            }
        }
    }
    // No file, or no directory: the description stays empty.
    PackageDir empty;
    auto record = RenderOperation::create(0x1000007C);
    // The reader returns nothing, so a failure shows only in the untouched record. One record
    // serves both calls because neither may add to it.
    readFilterPackage(empty.c_str(), *record);
    readFilterPackage(nullptr, *record);
    EXPECT_EQ(record->memberCount(), 0u);
    EXPECT_EQ(record->get<int32_t>(28), 0);
}

// ---------------------------------------------------------------------------------------------
// Paster/GIF packages

TEST(PasterPackageReader, ReadsPlacementFramesAndSections) {
    // Times in this format are in seconds, not frames, and come out in microseconds: a "du" of 1.5
    // becomes 1500000.
    PackageDir dir(R"({"pid": 7, "fid": 2, "type": 1, "pExtend": 1, "extendSection": 1, "du": 1.5,
      "x": 0.5, "y": 0.25, "w": 0.3, "h": 0.2, "a": 90, "fx": 0.1, "fy": 0.2, "fw": 0.6, "fh": 0.7, "c": 2,
      "n": "gif",
      "frameArry": [{"time": 0, "pic": 3}, {"time": 0.1, "pic": 1}, {"time": 0.2, "pic": 3}, {"time": 0.3, "pic": 2}],
      "timeArry": [{"beginTime": 0, "endTime": 0.5, "minTime": 0, "maxTime": 1, "shrink": 1},
                   {"beginTime": 0.5, "endTime": 1.5, "minTime": -1, "maxTime": 0, "shrink": 0}]})");
    auto d = readPasterPackageConfig(dir.c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->pid, 7);
    EXPECT_EQ(d->fid, 2);
    EXPECT_EQ(d->type, 1);
    EXPECT_EQ(d->pExtend, 1);
    EXPECT_EQ(d->extendSection, 1);
    EXPECT_EQ(d->du, 1500000);
    EXPECT_FLOAT_EQ(d->x, 0.5f);
    EXPECT_FLOAT_EQ(d->y, 0.25f);
    EXPECT_FLOAT_EQ(d->w, 0.3f);
    EXPECT_FLOAT_EQ(d->h, 0.2f);
    EXPECT_FLOAT_EQ(d->a, 90);
    EXPECT_FLOAT_EQ(d->fx, 0.1f);
    EXPECT_FLOAT_EQ(d->fy, 0.2f);
    EXPECT_FLOAT_EQ(d->fw, 0.6f);
    EXPECT_FLOAT_EQ(d->fh, 0.7f);
    EXPECT_FLOAT_EQ(d->c, 2);
    EXPECT_EQ(d->n, "gif");
    // Pictures and frame times run in parallel, one entry per frame in file order, repeats
    // included.
    EXPECT_EQ(d->pics, (std::vector<int32_t>{3, 1, 3, 2}));
    EXPECT_EQ(d->frameTimes, (std::vector<int64_t>{0, 100000, 200000, 300000}));
    const std::string base = dir.path() + "/gif";
    // Each picture is listed once, sorted by number: 3, 1, 3, 2 gives the files 1, 2, 3. A picture
    // number is therefore not an index into this list; number 3 is at index 2. The file name is
    // "n", the number and ".png".
    EXPECT_EQ(d->framePaths, (std::vector<std::string>{base + "1.png", base + "2.png", base + "3.png"}));
    ASSERT_EQ(d->timeSections.size(), 2u);
    EXPECT_EQ(d->timeSections[0].endTime, 500000);
    EXPECT_TRUE(d->timeSections[0].shrink);
    EXPECT_EQ(d->timeSections[0].maxTime, 1000000);
    EXPECT_EQ(d->timeSections[1].beginTime, 500000);
    // Section limits may be negative: -1 second is kept as -1000000, not raised to zero.
    EXPECT_EQ(d->timeSections[1].minTime, -1000000);
    EXPECT_FALSE(d->timeSections[1].shrink);
}

TEST(PasterPackageReader, MissingDurationComesFromTheLastSection) {
    // Without "du" the duration is the "endTime" of the last section, here 2 seconds.
    PackageDir dir(R"({"n": "p", "frameArry": [{"time": 0, "pic": 0}],
      "timeArry": [{"beginTime": 0, "endTime": 0.5}, {"beginTime": 0.5, "endTime": 2}]})");
    auto d = readPasterPackageConfig(dir.c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->du, 2000000);
    // Both lists must be present but may be empty. With no section to take an end from, the
    // duration is 0 and the package is still accepted. It also leaves out "w" and "h", which is
    // allowed, while a written width of 0 is refused.
    PackageDir none(R"({"n": "p", "frameArry": [], "timeArry": []})");
    auto e = readPasterPackageConfig(none.c_str());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->du, 0);
    EXPECT_TRUE(e->framePaths.empty());
}

TEST(PasterPackageReader, BadPackagesAreRefused) {
    // Here a wrong type refuses the package, where the filter reader would skip the value. Each
    // row has one defect, so a row that fails names the check that let it through.
    struct Case {
        const char* name;
        const char* config;
    } cases[] = {
        {"no file", nullptr},
        {"root array", R"([{"n": "p"}])"},
        {"not JSON", R"({"n": )"},
        {"no frame list", R"({"n": "p", "timeArry": []})"},
        {"frame list not an array", R"({"n": "p", "frameArry": {}, "timeArry": []})"},
        {"no section list", R"({"n": "p", "frameArry": []})"},
        {"section list not an array", R"({"n": "p", "frameArry": [], "timeArry": 3})"},
        {"no prefix", R"({"frameArry": [], "timeArry": []})"},
        {"prefix not a string", R"({"n": 3, "frameArry": [], "timeArry": []})"},
        {"frame not an object", R"({"n": "p", "frameArry": [1], "timeArry": []})"},
        {"pic with a fraction", R"({"n": "p", "frameArry": [{"time": 0, "pic": 1.5}], "timeArry": []})"},
        {"pic beyond int32", R"({"n": "p", "frameArry": [{"time": 0, "pic": 3000000000}], "timeArry": []})"},
        {"time as string", R"({"n": "p", "frameArry": [{"time": "0", "pic": 1}], "timeArry": []})"},
        {"section not an object", R"({"n": "p", "frameArry": [], "timeArry": [null]})"},
        {"placement as string", R"({"n": "p", "x": "0.5", "frameArry": [], "timeArry": []})"},
        {"placement beyond float", R"({"n": "p", "w": 1e300, "frameArry": [], "timeArry": []})"},
        {"zero width", R"({"n": "p", "w": 0, "h": 1, "frameArry": [], "timeArry": []})"},
        {"negative width", R"({"n": "p", "w": -2, "h": 1, "frameArry": [], "timeArry": []})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null config makes a directory without the file, so that case tests a missing file and
        // not a missing directory.
        auto dir = c.config ? std::make_unique<PackageDir>(c.config) : std::make_unique<PackageDir>();
        EXPECT_EQ(readPasterPackageConfig(dir->c_str()), nullptr);
    }
    EXPECT_EQ(readPasterPackageConfig(nullptr), nullptr);
}

TEST(PasterPackageReader, HugeTimesSaturate) {
    // Times too large for int64 are clamped, while a placement number too large for float refuses
    // the package. The negative picture number fits int32, so it is accepted and goes into the
    // file name with its sign.
    PackageDir dir(R"({"n": "p", "du": 1e200, "frameArry": [{"time": -1e200, "pic": -5}], "timeArry": []})");
    auto d = readPasterPackageConfig(dir.c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->du, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(d->frameTimes[0], std::numeric_limits<int64_t>::min());
    EXPECT_EQ(d->framePaths[0], dir.path() + "/p-5.png");
}

// ---------------------------------------------------------------------------------------------
// Every reader, given a package whose "config.json" is a FIFO nobody writes to

TEST(PackageReaders, AConfigThatIsNoRegularFileIsRefusedAtOnce) {
    using mivora::test::kRefusalLimit;
    using mivora::test::resultWithin;
    // No config is given, so the name "config.json" is still free for the FIFO.
    PackageDir dir;
    mivora::test::makeFifo(std::filesystem::path(dir.path()) / "config.json");
    const std::string path = dir.path();
    // Opening a FIFO for reading normally blocks until a writer opens it, so a reader that simply
    // opened the file would hang the test. The work therefore runs under a time limit, and it
    // copies the path and makes its own record so that it refers to none of this test's locals.
    const auto results = resultWithin<std::vector<bool>>(kRefusalLimit, [path] {
        auto record = RenderOperation::create(0x1000007D);
        readFilterPackage(path.c_str(), *record);
        // The first two readers refuse by returning null. The filter reader returns nothing, so
        // its refusal is seen in the missing vertex and fragment texts.
        return std::vector<bool>{parseEffectPackage(path.c_str()) == nullptr,
                                 readPasterPackageConfig(path.c_str()) == nullptr,
                                 text(*record, 32) == nullptr && text(*record, 56) == nullptr};
    });
    // No value means that the limit passed before all three readers returned. This must be checked
    // before the result is read below.
    ASSERT_TRUE(results.has_value()) << "a reader blocked on the FIFO";
    EXPECT_EQ(*results, (std::vector<bool>{true, true, true}));
}

// The readers again in a process whose C library reads numbers with a decimal comma.
TEST(CommaLocale, EffectPackageReaders) {
    // Number parsing that follows the C locale would stop at the point there, reading "62.5" as 62
    // and a "du" of 1.5 as 1 second, and the exact values in these tests would expose it. The
    // pattern matches 12 tests, 5 + 2 + 4 + 1 by suite, so the count has to change when a test is
    // added or removed. This suite is not in the pattern, so the run does not start itself again.
    mivora::test::expectTestsPassUnderLocale(
        mivora::test::kCommaLocale, "MvPackageReader.*:FilterPackageReader.*:PasterPackageReader.*:PackageReaders.*", 12);
}
