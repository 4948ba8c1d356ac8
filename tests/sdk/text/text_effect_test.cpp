// Subtitle and caption effects: caption packages, the items they write, what restoring gives
// back, and the text images drawn on restoring, read back pixel by pixel.
#include <mivora/MivoraEffectCaption.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraProjectClient.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/ui/Screen.h"
#include "sdk/project/ModelJson.h"
#include "sdk/text/Ink.h"
#include "support/MediaFixtures.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::inkOf;
using mivora::test::inkWhere;
using mivora::test::readJson;
using mivora::test::Rgba;
using mivora::test::TempDir;
using mivora::test::wordAt;
using mivora::test::writeText;

namespace {

constexpr uint32_t kKernelColour = 0x30C060;
const char* const kChineseAndLatin = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95 Caption";

std::string captionConfig(const std::string& extra) {
    return R"({"tFont": "Display Face", "fontId": 12, "pText": "Hello", "tLeft": 100, "tTop": 50,
        "tWidth": 80, "tHeight": 20, "du": 3, "tBegin": 0.5, "tEnd": 2.5, "tR": 255, "tG": 128, "tB": 0,
        "x": 180, "y": 320, "w": 200, "h": 120, "a": 0.25, "n": "frame",
        "frameArry": [{"time": 0, "pic": 1}, {"time": 1, "pic": 7}, {"time": 3, "pic": 9}],
        "timeArry": [{"beginTime": 0, "endTime": 1}, {"beginTime": 1, "endTime": 3, "shrink": true},
                     {"beginTime": 3, "endTime": 6}])" +
           extra + "}";
}

// A caption item as "project.json" holds it, on a 360 x 640 display with a 720 x 1280 output.
std::string captionItem() {
    return R"({"pasterType": 3, "uri": "/captions/bubble", "text": ")" + std::string(kChineseAndLatin) +
           R"(", "fontName": "Helvetica", "rotation": 0, "startTime": 1, "endTime": 4, "textColor": 16711680,
        "textLabelColor": null, "textStrokeColor": 255, "faceId": 0, "mirror": false, "hasTextLabel": 1,
        "width": 480, "height": 320, "xCoord": 320, "yCoord": 569, "textWidth": 480, "textHeight": 160,
        "textOffsetX": 80, "textOffsetY": 400, "displaySize": "{360, 640}", "outputSize": "{720, 1280}",
        "textRelativeToEndTime": 0.5, "textRelativeToBeginTime": 0.25, "originTextDuration": 2,
        "originTextBeginTime": 0.25, "originDuration": 3})";
}

// Restores captionItem() with the members of `overrides` (a JSON object text) replacing its own.
std::shared_ptr<MivoraEffectCaption> restoreCaption(const std::string& overrides = "{}") {
    mivora::json::Document doc;
    EXPECT_TRUE(mivora::json::parseObject(captionItem(), doc));
    mivora::json::Document extra;
    EXPECT_TRUE(mivora::json::parseObject(overrides, extra)) << overrides;
    for (auto& m : extra.GetObject()) {
        doc.RemoveMember(m.name.GetString());
        doc.AddMember(mivora::json::Value(m.name, doc.GetAllocator()), mivora::json::Value(m.value, doc.GetAllocator()),
                      doc.GetAllocator());
    }
    return MivoraEffectCaption::createWithRestore(mivora::json::In{doc});
}

std::shared_ptr<MivoraEffectSubtitle> restoreSubtitle(const std::string& json) {
    mivora::json::Document doc;
    EXPECT_TRUE(mivora::json::parseObject(json, doc)) << json;
    return MivoraEffectSubtitle::createWithRestore(mivora::json::In{doc});
}

// Restores the screen scale however the test ends.
struct ScreenScale {
    explicit ScreenScale(double s) { platform::ui::setMainScreenScale(s); }
    ~ScreenScale() { platform::ui::setMainScreenScale(1.0); }
};

}  // namespace

TEST(CaptionPackage, DescriptionGivesTextAreaTimingColourAndSections) {
    struct Case {
        const char* extend;
        double minDuration;
    };
    // Sections of 1, 2 and 3 seconds; the stretchable one does not count.
    const Case cases[] = {{R"(, "extendSection": 1)", 4}, {"", 5}, {R"(, "extendSection": -1)", 6},
                          {R"(, "extendSection": 7)", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extend);
        auto caption = MivoraEffectCaption::createWithDictJSON(captionConfig(R"(, "path": "/pkg")" + std::string(c.extend)));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->minDuration(), c.minDuration);
        EXPECT_EQ(caption->textFrame(), (MivoraRect{{60, 40}, {80, 20}}));
        EXPECT_EQ(caption->textCenter(), (MivoraPoint{100, 50}));
        EXPECT_EQ(caption->textSize(), (MivoraSize{80, 20}));
        EXPECT_EQ(caption->originDuration(), 3);
        EXPECT_EQ(caption->originTextDuration(), 2);
        EXPECT_EQ(caption->originTextBeginTime(), 0.5);
        EXPECT_EQ(caption->textRelativeToBeginTime(), 0.5);
        EXPECT_EQ(caption->textRelativeToEndTime(), 0.5);
        EXPECT_EQ(caption->textColor(), (MivoraColor{1, 128 / 255.0, 0, 1}));
        EXPECT_EQ(caption->captionFontName(), "Display Face");
        EXPECT_EQ(caption->captionFontId(), 12);
        EXPECT_EQ(caption->text(), "Hello");
        EXPECT_EQ(caption->fontName(), "Helvetica");
        EXPECT_TRUE(caption->effectSubtitle());
        EXPECT_EQ(caption->frame(), (MivoraRect{{80, 260}, {200, 120}}));
        EXPECT_EQ(caption->rotate(), 0.25);
        ASSERT_EQ(caption->frameItems().size(), 3u);
        EXPECT_EQ(caption->frameItems()[1].pic, 7);
        EXPECT_EQ(caption->frameItems()[1].picPath, "/pkg/frame7.png");
        ASSERT_EQ(caption->timeItems().size(), 3u);
        EXPECT_TRUE(caption->timeItems()[1].shrink);
    }
    // A bare caption has no subtitle object; every other way of making one has its own.
    EXPECT_FALSE(MivoraEffectCaption::create()->effectSubtitle());
    EXPECT_FALSE(MivoraEffectCaption::createWithDictJSON("[1]"));
}

TEST(CaptionPackage, KernelPictureAndPackageDirectory) {
    TempDir dir;
    const auto png = mivora::test::makeStillPng({6, 4, kKernelColour});
    std::filesystem::copy_file(png, dir / "frame7");  // kernel pictures have no extension
    writeText(dir / "config.json", captionConfig(R"(, "kerneframe": 7)"));

    // Read from the directory: pictures are found inside it.
    auto caption = MivoraEffectCaption::createWithFile(dir.path().string());
    EXPECT_EQ(caption->path(), dir.path().string());
    EXPECT_EQ(caption->icon(), (dir / "icon.png").string());
    ASSERT_TRUE(caption->kernelImage());
    EXPECT_EQ(wordAt(*caption->kernelImage(), 2, 2), 0xFF000000u | kKernelColour);
    EXPECT_EQ(caption->frameItems()[2].picPath, (dir / "frame9.png").string());

    // The stretchable section's first frame names the kernel picture when "kerneframe" is 0;
    // bad indexes and missing files leave it unset.
    const std::string path = R"(, "path": ")" + dir.path().string() + "\"";
    const std::pair<std::string, bool> cases[] = {
        {R"(, "kerneframe": 0, "extendSection": 1)", true},
        {R"(, "kerneframe": 0, "extendSection": 3)", false},
        {R"(, "kerneframe": 0, "extendSection": -2)", false},
        {R"(, "kerneframe": 0, "extendSection": 2)", false},  // frame 9: no such file
        {R"(, "kerneframe": 5)", false},
    };
    for (const auto& [extra, found] : cases) {
        SCOPED_TRACE(extra);
        auto c = MivoraEffectCaption::createWithDictJSON(captionConfig(path + extra));
        ASSERT_TRUE(c);
        EXPECT_EQ(bool(c->kernelImage()), found);
    }

    // No config.json: an empty package that still knows where it lives.
    TempDir empty;
    auto bare = MivoraEffectCaption::createWithFile(empty.path().string());
    EXPECT_EQ(bare->path(), empty.path().string());
    EXPECT_EQ(bare->name(), empty.path().filename().string());
    EXPECT_TRUE(bare->effectSubtitle());
    EXPECT_TRUE(bare->frameItems().empty());
    EXPECT_FALSE(bare->kernelImage());
    EXPECT_EQ(bare->textFrame(), MivoraRect{});
    writeText(empty / "config.json", "{\"pText\": ");
    EXPECT_FALSE(MivoraEffectCaption::createWithFile(empty.path().string())->text());
}

TEST(CaptionText, TextAreaConvertsToBaseSpaceAndBack) {
    auto caption = MivoraEffectCaption::create();
    caption->setDisplaySize({360, 640});
    caption->setTextFrame({{45, 100}, {270, 90}});
    const double k = 640.0 / 360.0;
    const MivoraRect base = caption->textToPasterBaseSize();
    EXPECT_DOUBLE_EQ(base.origin.x, 45 * k);
    EXPECT_DOUBLE_EQ(base.size.height, 90 * k);
    caption->setTextFrame(base);
    const MivoraRect back = caption->convertTextSize();
    EXPECT_NEAR(back.origin.x, 45, 1e-4);
    EXPECT_NEAR(back.origin.y, 100, 1e-4);
    EXPECT_NEAR(back.size.width, 270, 1e-4);
    EXPECT_NEAR(back.size.height, 90, 1e-4);
    // An unusable display size converts to nothing rather than to infinities.
    caption->setDisplaySize({0, 640});
    EXPECT_EQ(caption->convertTextSize(), MivoraRect{});
    EXPECT_EQ(caption->textToPasterBaseSize(), MivoraRect{});
}

// The text frame 270 x 90 on a 360 x 640 display, drawn for a 720 x 1280 output: a 540 x 180
// image with the text's ink in its middle; at screen scale 2 the view is half as large.
TEST(CaptionText, RestoredCaptionDrawsItsTextAtOutputResolution) {
    struct Case {
        double scale;
        int width, height;
    };
    for (const Case& c : {Case{1, 540, 180}, Case{2, 270, 90}}) {
        SCOPED_TRACE(c.scale);
        ScreenScale scale(c.scale);
        auto caption = restoreCaption();
        EXPECT_NEAR(caption->textFrame().size.width, 270, 1e-3);
        EXPECT_NEAR(caption->textFrame().size.height, 90, 1e-3);
        EXPECT_NEAR(caption->textFrame().origin.x, 45, 1e-3);
        const auto image = caption->renderImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.width);
        EXPECT_EQ(image->pixelHeight(), c.height);
        const auto ink = inkOf(*image, 127);
        ASSERT_FALSE(ink.empty());
        EXPECT_NEAR(ink.midX(), c.width / 2.0, c.width * 0.02);
        EXPECT_NEAR(ink.midY(), c.height / 2.0, c.height * 0.1);
        EXPECT_GT(ink.x1 - ink.x0, c.width / 3);  // the size search made the text large
        // Red fill, no outline on a restored caption (the stroke colour is blue).
        EXPECT_GT(inkWhere(*image, [](const Rgba& p) { return p.a > 200 && p.r > 200 && p.b < 50; }).count, 0);
        EXPECT_EQ(inkWhere(*image, [](const Rgba& p) { return p.a > 0 && p.b > p.r; }).count, 0);
        EXPECT_FALSE(caption->textStroke());
        EXPECT_TRUE(caption->frameItems().empty());
        EXPECT_TRUE(caption->timeItems().empty());
        EXPECT_FALSE(caption->kernelImage());
        EXPECT_TRUE(caption->effectSubtitle());
    }
}

// Items without usable sizes restore without an image (and allocate none); a null text draws as
// an empty one.
TEST(CaptionText, ItemsWithoutUsableSizesOrTextRestoreSafely) {
    const std::pair<const char*, std::string> noImage[] = {
        {"no display size", R"({"displaySize": null})"},
        {"no output size", R"({"outputSize": "nonsense"})"},
        {"zero display", R"({"displaySize": "{0, 0}"})"},
        {"negative output", R"({"outputSize": "{-720, 1280}"})"},
        {"zero text area", R"({"textWidth": 0})"},
        {"huge output", R"({"outputSize": "{720, 1e9}"})"},
    };
    for (const auto& [name, overrides] : noImage) {
        SCOPED_TRACE(name);
        auto caption = restoreCaption(overrides);
        ASSERT_TRUE(caption);
        EXPECT_FALSE(caption->renderImage());
    }
    auto noText = restoreCaption(R"({"text": null, "fontName": null})");
    EXPECT_FALSE(noText->text());
    EXPECT_FALSE(noText->fontName());
    ASSERT_TRUE(noText->renderImage());
    EXPECT_TRUE(inkOf(*noText->renderImage()).empty());
    auto subtitle = restoreSubtitle(R"({"pasterType": 1, "text": "x", "width": 100, "height": 50})");
    EXPECT_FALSE(subtitle->renderImage());
}

// A subtitle written by one store and read by a fresh one: the stored quirks hold.
TEST(SubtitleItem, StoredQuirksAndTheOutlineSurviveARoundTrip) {
    TempDir dir;
    {
        auto store = MivoraProjectClient::create(dir.path().string());
        auto subtitle = MivoraEffectSubtitle::create();
        subtitle->setText(std::string("Outlined words"));
        subtitle->setDisplaySize({360, 640});
        subtitle->setOutputSize({720, 1280});
        subtitle->setFrame({{30, 200}, {300, 120}});
        subtitle->setMirror(true);
        subtitle->setHasTextLabel(true);
        subtitle->setTextLabelColor(MivoraColor{0.2, 0.4, 0.6, 0.5});
        subtitle->setTextColor(MivoraColor{1, 0, 0, 1});
        subtitle->setStrokeColor(MivoraColor{0, 0, 1, 1});
        subtitle->setIsStroke(true);
        store->addPaster(subtitle);
        auto bare = MivoraEffectSubtitle::create();
        bare->setTextColor(std::nullopt);  // written as 0
        bare->setText(std::nullopt);
        store->addPaster(bare);
    }
    const rapidjson::Document file = readJson(dir / "project.json");
    const auto& item = file["pasterList"][0];
    EXPECT_EQ(item.MemberCount(), 20u);
    ASSERT_TRUE(item["mirror"].IsInt());
    EXPECT_EQ(item["mirror"].GetInt(), 0);
    EXPECT_EQ(item["hasTextLabel"].GetInt(), 0);
    EXPECT_EQ(item["pasterType"].GetInt(), 1);
    EXPECT_TRUE(item["uri"].IsNull());
    EXPECT_TRUE(item["isStroke"].GetBool());
    EXPECT_EQ(item["textLabelColor"].GetInt(), (51 << 16) | (102 << 8) | 153);
    EXPECT_STREQ(item["outputSize"].GetString(), "{720, 1280}");
    EXPECT_EQ(file["pasterList"][1]["textColor"].GetInt(), 0);
    EXPECT_TRUE(file["pasterList"][1]["text"].IsNull());

    auto store = MivoraProjectClient::create(dir.path().string());
    ASSERT_EQ(store->projectJson()->pasterList().size(), 2u);
    auto back = std::dynamic_pointer_cast<MivoraEffectSubtitle>(store->projectJson()->pasterList()[0]);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->mirror());
    EXPECT_FALSE(back->hasTextLabel());
    EXPECT_EQ(back->textLabelColor(), (MivoraColor{51 / 255.0, 102 / 255.0, 153 / 255.0, 1}));
    EXPECT_EQ(back->text(), "Outlined words");
    EXPECT_NEAR(back->frame().origin.x, 30, 1e-3);
    EXPECT_NEAR(back->frame().size.width, 300, 1e-3);
    ASSERT_TRUE(back->renderImage());
    // 300 x 120 points scaled by 2; the f32 values of the file may lose the last pixel.
    EXPECT_NEAR(back->renderImage()->pixelWidth(), 600, 1);
    EXPECT_NEAR(back->renderImage()->pixelHeight(), 240, 1);
    EXPECT_GT(inkWhere(*back->renderImage(), [](const Rgba& p) { return p.a > 200 && p.b > 200 && p.r < 60; }).count,
              0);
    EXPECT_GT(inkWhere(*back->renderImage(), [](const Rgba& p) { return p.a > 200 && p.r > 200 && p.b < 60; }).count,
              0);
    // Missing colours restore as opaque black, not the white of a new subtitle.
    auto bare = std::dynamic_pointer_cast<MivoraEffectSubtitle>(store->projectJson()->pasterList()[1]);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->textColor(), (MivoraColor{0, 0, 0, 1}));
    auto missing = restoreSubtitle(R"({"pasterType": 1})");
    EXPECT_EQ(missing->textColor(), (MivoraColor{0, 0, 0, 1}));
    EXPECT_EQ(missing->strokeColor(), (MivoraColor{0, 0, 0, 1}));
    EXPECT_FALSE(missing->fontName());
    EXPECT_FALSE(missing->isStroke());
}

// Text with ill-formed UTF-8, however it enters a subtitle or a caption (set by the application,
// a caption package's description, an item of a file written before), is kept with U+FFFD in
// place of each bad byte, so that "project.json" is valid JSON text for a strict reader.
TEST(TextItems, IllFormedUtf8IsStoredAsReplacementCharacters) {
    const std::string bad = std::string(kChineseAndLatin) + " ok\xFF and \xC3(";
    const std::string good = std::string(kChineseAndLatin) + " ok\xEF\xBF\xBD and \xEF\xBF\xBD(";
    TempDir dir;
    {
        auto store = MivoraProjectClient::create(dir.path().string());
        auto subtitle = MivoraEffectSubtitle::create();
        subtitle->setText(bad);
        subtitle->setFontName(std::string("Face\xFF"));
        subtitle->setDisplaySize({360, 640});
        subtitle->setFrame({{30, 200}, {300, 120}});
        EXPECT_EQ(subtitle->text(), good);
        store->addPaster(subtitle);

        auto set = restoreCaption();
        set->setText(bad);
        store->addPaster(set);

        std::string description = captionConfig("");
        description.replace(description.find("\"Hello\""), 7, "\"" + bad + "\"");
        auto packaged = MivoraEffectCaption::createWithDictJSON(description);
        ASSERT_TRUE(packaged);
        EXPECT_EQ(packaged->text(), good);
        packaged->setDisplaySize({360, 640});
        store->addPaster(packaged);

        // An item as a file written raw holds it.
        std::string item = captionItem();
        item.replace(item.find(kChineseAndLatin), std::strlen(kChineseAndLatin), bad);
        mivora::json::Document doc;
        ASSERT_TRUE(mivora::json::parseObject(item, doc));
        store->addPaster(MivoraEffectCaption::createWithRestore(mivora::json::In{doc}));
    }
    const std::string text = mivora::test::readText(dir / "project.json");
    rapidjson::Document strict;
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
    ASSERT_FALSE(strict.HasParseError()) << "error " << strict.GetParseError() << " at " << strict.GetErrorOffset();
    const auto& items = strict["pasterList"];
    ASSERT_EQ(items.Size(), 4u);
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(items[i]["text"].IsString());
        EXPECT_EQ(std::string(items[i]["text"].GetString()), good);
    }
    EXPECT_EQ(std::string(items[0]["fontName"].GetString()), "Face\xEF\xBF\xBD");
}
