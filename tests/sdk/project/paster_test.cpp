// Paster packages made by the test: timing, kernel image choice, bad packages, restore, copy.
#include <mivora/MivoraEffectPaster.h>

#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "sdk/project/ModelJson.h"
#include "support/MediaFixtures.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::TempDir;
using mivora::test::writeText;

namespace {

// Three different colours, so that one pixel is enough to tell which picture was chosen.
constexpr uint32_t kColour3 = 0x102030;
constexpr uint32_t kColour4 = 0x40A050;
constexpr uint32_t kColour5 = 0xC06070;

// "gift<pic>.png" for pics 3, 4, 5 and the extensionless kernel pictures "gift<pic>", each a
// solid colour made by ffmpeg.
void addPictures(const std::filesystem::path& dir) {
    const std::pair<int, uint32_t> pics[] = {{3, kColour3}, {4, kColour4}, {5, kColour5}};
    for (const auto& [pic, rgb] : pics) {
        const auto png = mivora::test::makeStillPng({8, 6, rgb});
        // The two names serve different readers: frame items point at the .png name, while the
        // kernel image is read from the name without an extension.
        std::filesystem::copy_file(png, dir / ("gift" + std::to_string(pic) + ".png"));
        std::filesystem::copy_file(png, dir / ("gift" + std::to_string(pic)));
    }
}

// The extra text is pasted just before the closing brace, so it must be empty or begin with a
// comma. x and y are the centre of the item: with w 50 and h 40 the frame starts at 100 - 25 = 75
// and 200 - 20 = 180.
std::string config(const std::string& extra) {
    return R"({"type": 1, "x": 100, "y": 200, "w": 50, "h": 40, "du": 3.5, "n": "gift",
        "frameArry": [{"time": 0.5, "pic": 3}, {"time": 1.0, "pic": 4}, {"time": 1.5, "pic": 5}],
        "timeArry": [{"beginTime": 0, "endTime": 1, "shrink": true, "minTime": 0.5, "maxTime": 2},
                     {"beginTime": 1, "endTime": 3}, {"beginTime": 3, "endTime": 3.5}])" +
           extra + "}";
}

// The dictionary form of a package item, with "path".
std::string dict(const std::filesystem::path& dir, const std::string& extra) {
    // The directory goes into the JSON text unescaped, so it must hold no quotes or backslashes.
    return config(", \"path\": \"" + dir.string() + "\"" + extra);
}

// Pixels hold alpha in the top byte, so 0x102030 is expected as 0xFF102030.
uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

}  // namespace

TEST(PasterPackage, BuildsFramesSectionsAndMinimumDuration) {
    struct Case {
        const char* extra;
        double minDuration;
    };
    // The sections last 1, 2 and 0.5 seconds, 3.5 in all, and the minimum is that sum without the
    // extendable section. Leaving out section 1 gives 1 + 0.5 = 1.5, section 0 gives 2 + 0.5 =
    // 2.5, and index 9 matches none, so all 3.5 remain. 2.9 is cut to 2 and gives 1 + 2 = 3.0. The
    // minTime of section 0 plays no part, or the second case would be 3.0.
    const Case cases[] = {
        {R"(, "extendSection": 1)", 1.5},
        {"", 2.5},  // no extendable section named: section 0 is left out
        {R"(, "extendSection": 9)", 3.5},
        {R"(, "extendSection": 2.9)", 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        TempDir dir;
        writeText(dir / "config.json", config(c.extra));
        auto p = MivoraEffectPaster::createWithFile(dir.path().string());
        EXPECT_DOUBLE_EQ(p->minDuration(), c.minDuration);
        EXPECT_EQ(p->type(), 1);
        EXPECT_EQ(p->originDuration(), 3.5);
        EXPECT_EQ(p->frame(), (MivoraRect{{75, 180}, {50, 40}}));
        EXPECT_EQ(p->position(), (MivoraPoint{100, 200}));
        // The name comes from the directory, not from "n", which is "gift" in the configuration.
        EXPECT_EQ(p->name(), dir.path().filename().string());
        ASSERT_EQ(p->frameItems().size(), 3u);
        EXPECT_EQ(p->frameItems()[1].pic, 4);
        EXPECT_EQ(p->frameItems()[1].time, 1.0);
        // The path is built from "n" and the picture number alone; this directory holds only
        // config.json, so the picture need not exist.
        EXPECT_EQ(p->frameItems()[1].picPath, (dir / "gift4.png").string());
        ASSERT_EQ(p->timeItems().size(), 3u);
        EXPECT_TRUE(p->timeItems()[0].shrink);
        EXPECT_EQ(p->timeItems()[0].maxTime, 2.0);
        EXPECT_EQ(p->timeItems()[2].endTime, 3.5);
        EXPECT_FALSE(p->kernelImage());  // not chosen on this path
    }
}

TEST(PasterPackage, KernelImageChoice) {
    TempDir dir;
    addPictures(dir.path());
    struct Case {
        const char* name;
        std::string extra;
        std::optional<uint32_t> colour;  // empty: no kernel image
    };
    // A kerneframe other than 0 decides alone, and 0 or a missing one falls back to extendSection.
    // Section 1 begins at 1.0, where the frame has pic 4, so that picture is used. Section 2
    // begins at 3, where no frame lies, and 3 equals the number of sections, so both give no
    // image.
    const Case cases[] = {
        {"kerneframe wins over frames", R"(, "kerneframe": 5, "extendSection": 1)", kColour5},
        {"frame at the extendable section's start", R"(, "kerneframe": 0, "extendSection": 1)", kColour4},
        {"no extendSection", R"(, "kerneframe": 0)", std::nullopt},
        {"extendSection beyond the sections", R"(, "extendSection": 3)", std::nullopt},
        {"negative extendSection", R"(, "extendSection": -1)", std::nullopt},
        {"no frame at that time", R"(, "extendSection": 2)", std::nullopt},
        {"kernel picture missing", R"(, "kerneframe": 9)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MivoraEffectPaster::createWithDictJSON(dict(dir.path(), c.extra));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->path(), dir.path().string());
        // The dictionary form leaves the minimum duration at 0 even when extendSection is given,
        // unlike createWithFile on the same values.
        EXPECT_EQ(p->minDuration(), 0.0);
        ASSERT_EQ(p->frameItems().size(), 3u);
        EXPECT_EQ(p->frameItems()[0].picPath, (dir / "gift3.png").string());
        if (!c.colour) {
            EXPECT_FALSE(p->kernelImage());
            // The checks below dereference the image, so cases without one must stop here.
            continue;
        }
        ASSERT_TRUE(p->kernelImage());
        EXPECT_EQ(p->kernelImage()->pixelWidth(), 8);
        EXPECT_EQ(p->kernelImage()->pixelHeight(), 6);
        // Row 2, column 3 of a picture 8 pixels wide, index 19, counting one 32-bit value per
        // pixel with no padding between rows.
        EXPECT_EQ(p->kernelImage()->pixels()[2 * 8 + 3], opaque(*c.colour));
    }
}

TEST(PasterPackage, CorruptKernelPicturesGiveNoImage) {
    TempDir dir;
    addPictures(dir.path());
    // Only the extensionless copy goes; gift5.png stays intact, so the empty result below also
    // shows that the loader does not fall back to it.
    std::filesystem::remove(dir / "gift5");
    mivora::test::truncatedCopyBytes(dir / "gift3.png", dir / "gift5", 60);
    mivora::test::writeRandomFile(dir / "gift7", 300, 7);
    // Both pictures are named through kerneframe, so the choice by section has no part in the
    // result.
    for (int k : {5, 7}) {
        SCOPED_TRACE(k);
        auto p = MivoraEffectPaster::createWithDictJSON(dict(dir.path(), ", \"kerneframe\": " + std::to_string(k)));
        // A picture that cannot be decoded costs only the image; the item itself is still created.
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->kernelImage());
    }
}

TEST(PasterPackage, BadConfigGivesZeroGeometryAndEmptyLists) {
    // The last text is valid JSON with the wrong type in each field. A number given as a string,
    // such as "w": "50", is not converted but counts as missing, so it ends with the same zeros as
    // a file that cannot be parsed.
    const char* configs[] = {
        nullptr,  // no config.json
        "",
        "{\"type\": 2, \"w\": ",
        "[1, 2]",
        R"({"type": "1", "w": "50", "x": [], "du": null, "n": 5, "frameArry": {}, "timeArry": "x"})",
    };
    for (const char* text : configs) {
        SCOPED_TRACE(text ? text : "(missing)");
        TempDir dir;
        if (text) writeText(dir / "config.json", text);
        auto p = MivoraEffectPaster::createWithFile(dir.path().string());
        EXPECT_EQ(p->type(), 0);
        EXPECT_EQ(p->frame(), MivoraRect{});
        EXPECT_EQ(p->size(), MivoraSize{});
        EXPECT_EQ(p->originDuration(), 0.0);
        EXPECT_EQ(p->minDuration(), 0.0);
        EXPECT_TRUE(p->frameItems().empty());
        EXPECT_TRUE(p->timeItems().empty());
        // The path comes from the argument, so it survives whatever config.json holds.
        EXPECT_EQ(p->path(), dir.path().string());
    }
}

TEST(PasterPackage, RestoreAndCopy) {
    TempDir dir;
    writeText(dir / "config.json", config(""));
    auto p = MivoraEffectPaster::createWithFile(dir.path().string());
    // On a 640 x 640 display, display and base coordinates are the same, so the position and size
    // below come back from the project form exactly.
    p->setDisplaySize({640, 640});
    p->setStartTime(0.1);
    p->setEndTime(2.0);
    p->setRotate(0.25);

    // A copy takes over type, geometry and name under a new id. Times, rotation and frame items
    // start afresh, which is why p was given non-zero times and a rotation first.
    auto copy = p->copyAnother();
    EXPECT_NE(copy->vid(), p->vid());
    EXPECT_EQ(copy->type(), 1);
    EXPECT_EQ(copy->frame(), p->frame());
    EXPECT_EQ(copy->size(), p->size());
    EXPECT_EQ(copy->position(), p->position());
    EXPECT_EQ(copy->width(), 50.0);
    EXPECT_EQ(copy->name(), p->name());
    EXPECT_EQ(copy->startTime(), 0.0);
    EXPECT_EQ(copy->rotate(), 0.0);
    EXPECT_TRUE(copy->frameItems().empty());

    // Through the project file: kind 1 comes back as item type 2, times at float precision.
    rapidjson::Document doc;
    const std::string text = p->toJSONString();
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["pasterType"].GetInt(), 2);
    // The text still holds 0.1 as a double; the precision is lost only on reading, where the value
    // passes through a float.
    EXPECT_EQ(doc["startTime"].GetDouble(), 0.1);
    mivora::json::In in{doc};
    auto back = MivoraEffectPaster::createWithRestore(in);
    EXPECT_EQ(back->type(), 2);
    EXPECT_EQ(back->startTime(), double(0.1f));
    // Shows that the check above is not met by chance: 0.1f widened to double is about
    // 0.1000000015. The rotation of 0.25 is exact in both types, so it would not reveal the
    // narrowing.
    EXPECT_NE(back->startTime(), 0.1);
    EXPECT_EQ(back->rotate(), 0.25);
    EXPECT_EQ(back->position(), (MivoraPoint{100, 200}));
    EXPECT_EQ(back->size(), (MivoraSize{50, 40}));
    EXPECT_TRUE(back->frameItems().empty());
    EXPECT_FALSE(back->name());
}
