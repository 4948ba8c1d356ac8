// The project file: what a new store writes, how bad documents are read, which paster items
// survive, a full round trip through a fresh store, and the atomic replacement of the file.
#include <mivora/MivoraEffectCaption.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraProjectClient.h>
#include <mivora/MivoraProjectJson.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "platform/ui/Geometry.h"
#include "sdk/project/ModelJson.h"
#include "support/HeapUsage.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::readJson;
using mivora::test::readText;
using mivora::test::TempDir;
using mivora::test::writeText;

namespace {

// Gathers the member names into a sorted set, so comparisons below don't depend on the order in
// which the writer emits them; a name that occurs twice counts once. `obj` must be a JSON object,
// as RapidJSON asserts on any other type here.
std::set<std::string> keysOf(const rapidjson::Value& obj) {
    std::set<std::string> keys;
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) keys.insert(it->name.GetString());
    return keys;
}

}  // namespace

// Works in two stages: opening a store on an empty folder makes the layout and a project file of
// zero bytes, and only the first write puts the defaults into it.
TEST(ProjectFile, NewStoreCreatesLayoutAndFirstWriteHoldsExactlyTheDefaultKeys) {
    TempDir dir;
    auto store = MivoraProjectClient::create(dir.path().string());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "video"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "photo"));
    ASSERT_TRUE(std::filesystem::exists(dir / "project.json"));
    EXPECT_EQ(std::filesystem::file_size(dir / "project.json"), 0u);

    // Nothing has been changed yet, so this explicit call is what brings the defaults to disk.
    ASSERT_TRUE(store->syncToDisk());
    const rapidjson::Document doc = readJson(dir / "project.json");
    ASSERT_TRUE(doc.IsObject());
    const std::set<std::string> expected{
        "trackList", "pasterList", "animationFilters", "primaryAudioVolume", "fps", "gop", "videoQuality",
        "scaleMode", "audioMixVolume", "refreshFps", "outputWidth", "outputHeight", "firstVideoRotation",
        "mediaType", "lastModifyTimestamp", "version", "bitrate"};
    // Whole sets are compared, so an extra key fails as surely as a missing one. Members such as
    // "music", "watermark" or "filterEffect" must stay out of the file until they are set.
    EXPECT_EQ(keysOf(doc), expected);
    for (const char* list : {"trackList", "pasterList", "animationFilters"}) {
        ASSERT_TRUE(doc[list].IsArray()) << list;
        EXPECT_TRUE(doc[list].Empty()) << list;
    }
    // These 14 numbers and the 3 lists above make up the 17 expected keys, so a key added to the
    // set needs a value here too. IsInt comes before GetInt because RapidJSON asserts on a getter
    // of the wrong type.
    const std::pair<const char*, int> numbers[] = {
        {"primaryAudioVolume", 100}, {"fps", 25}, {"gop", 5}, {"videoQuality", 1}, {"scaleMode", 0},
        {"audioMixVolume", 50}, {"refreshFps", 30}, {"outputWidth", 0}, {"outputHeight", 0},
        {"firstVideoRotation", 0}, {"mediaType", 0}, {"lastModifyTimestamp", 0}, {"version", 0}, {"bitrate", 0}};
    for (const auto& [key, value] : numbers) {
        ASSERT_TRUE(doc[key].IsInt()) << key;
        EXPECT_EQ(doc[key].GetInt(), value) << key;
    }
}

// Documents that are not a project object give the defaults of a new project; an object gives
// its values, with zeros for what is missing or of another type. Nothing may assert or crash.
TEST(ProjectFile, BadDocumentsReadAsDefaultsOrZeros) {
    // Each case is a file text and the one choice that decides its expected numbers: whether the
    // root parsed as an object.
    struct Case {
        const char* name;
        std::string text;
        bool defaults;  // true: the defaults of a new project; false: zeros
    };
    // The brackets balance, so only the depth is unusual: a reader that recursed once per level
    // would need 100000 nested calls. The root is an array, hence the defaults; `deepObject` puts
    // the nesting under a key of an object, hence zeros.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObject = "{\"trackList\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
    // The truncated text holds "fps": 30 before the cut, yet 25 is expected: values met before a
    // parse error must not leak into the document. In the last case each key is known but has a
    // type its reader can't use.
    const Case cases[] = {
        {"empty", "", true},
        {"garbage", "\x01\xff not json at all", true},
        {"truncated", "{\"fps\": 30, \"trackList\": [{\"clipList\": [", true},
        {"root array", "[1, 2, 3]", true},
        {"root number", "42", true},
        {"nested deep", deep, true},
        {"empty object", "{}", false},
        {"nested deep inside object", deepObject, false},
        {"wrong types",
         R"({"fps": "25", "gop": [5], "refreshFps": {}, "audioMixVolume": null, "primaryAudioVolume": "x",
             "trackList": {"a": 1}, "pasterList": "no", "animationFilters": 7, "music": [1],
             "watermark": "w", "paintImage": 3, "filterEffect": 12, "videoQuality": true,
             "scaleMode": false})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeText(dir / "project.json", c.text);
        auto store = MivoraProjectClient::create(dir.path().string());
        auto doc = store->projectJson();
        // The two outcomes differ on purpose: a file that is no project gives 25, while "{}" is a
        // project whose fps is absent and gives 0.
        EXPECT_EQ(doc->fps(), c.defaults ? 25 : 0);
        EXPECT_EQ(doc->gop(), c.defaults ? 5 : 0);
        EXPECT_EQ(doc->refreshFps(), c.defaults ? 30 : 0);
        EXPECT_EQ(doc->audioMixVolume(), c.defaults ? 50 : 0);
        EXPECT_EQ(doc->primaryAudioVolume(), c.defaults ? 100 : 0);
        EXPECT_TRUE(doc->trackList().empty());
        EXPECT_TRUE(doc->pasterList().empty());
        EXPECT_TRUE(doc->animationFilters().empty());
        EXPECT_FALSE(doc->music());
        EXPECT_FALSE(doc->watermark());
        EXPECT_FALSE(doc->filterEffect());
        EXPECT_EQ(store->totalDuration(), 0.0);
        // The bad file is replaced by a good one at the next write.
        store->setRefreshFps(24);
        // The store is still open and syncToDisk was not called, so the setter itself must have
        // written the file.
        const rapidjson::Document back = readJson(dir / "project.json");
        ASSERT_TRUE(back.IsObject());
        EXPECT_EQ(back["refreshFps"].GetInt(), 24);
    }
}

// Fractions are cut towards zero, numbers out of range stop at the nearest limit, and a string is
// not parsed as a number. List elements that are not objects vanish without disturbing their
// neighbours.
TEST(ProjectFile, NumbersOfAnotherWidthAreConvertedAndElementsOfAnotherTypeSkipped) {
    TempDir dir;
    writeText(dir / "project.json", R"({
        "fps": 29.97, "gop": -3.9, "outputWidth": 1e300, "outputHeight": -1e300, "bitrate": 4294967297,
        "videoQuality": true, "refreshFps": 30.0,
        "trackList": [null, 5, {"idTrack": 2.5, "volume": 1e300, "clipList": [7, {"src": 5, "endTime": "x",
                      "duration": 2, "rotation": 90.9}]}],
        "animationFilters": [null, {"uri": null, "startTime": 1e300, "endTime": "3"}]
    })");
    // Reads the document straight from the file, with no store and no task folder involved.
    auto doc = MivoraProjectJson::createWithFile((dir / "project.json").string());
    EXPECT_EQ(doc->fps(), 29);
    // -3.9 becomes -3, not -4: the fraction is dropped rather than rounded down.
    EXPECT_EQ(doc->gop(), -3);
    EXPECT_EQ(doc->outputWidth(), 2147483647);
    // Spelled as a subtraction because 2147483648 does not fit an int, so the smallest int can't
    // be written as one negated int literal.
    EXPECT_EQ(doc->outputHeight(), -2147483647 - 1);
    // The input is 2^32 + 1; keeping its low 32 bits would give 1, a wrong value that looks
    // plausible.
    EXPECT_EQ(doc->bitrate(), 2147483647);  // saturated, not wrapped
    EXPECT_EQ(doc->videoQuality(), 1);
    EXPECT_EQ(doc->refreshFps(), 30);
    // The null and the 5 before the object are skipped, so one track is left of three elements.
    ASSERT_EQ(doc->trackList().size(), 1u);
    const auto& track = doc->trackList()[0];
    EXPECT_EQ(track->idTrack(), 2);
    // 1e300 is beyond float and must stop at the largest finite value. An infinity would break the
    // write at the end of this test, since JSON has no such number and RapidJSON's writer refuses
    // it by default.
    EXPECT_EQ(track->volume(), std::numeric_limits<float>::max());
    ASSERT_EQ(track->clipList().size(), 1u);
    // A "src" that is a number counts as unset; it is not turned into the text "5".
    EXPECT_FALSE(track->clipList()[0]->src());
    EXPECT_EQ(track->clipList()[0]->endTime(), 0.0);
    EXPECT_EQ(track->clipList()[0]->duration(), 2.0);
    EXPECT_EQ(track->clipList()[0]->rotation(), 90);
    ASSERT_EQ(doc->animationFilters().size(), 1u);
    EXPECT_FALSE(doc->animationFilters()[0]->path());
    EXPECT_EQ(doc->animationFilters()[0]->startTime(), std::numeric_limits<float>::max());
    EXPECT_EQ(doc->animationFilters()[0]->endTime(), 0.0f);
    // What was read writes out as valid JSON again.
    ASSERT_TRUE(doc->jsonToFile((dir / "again.json").string()));
    EXPECT_TRUE(readJson(dir / "again.json").IsObject());
}

// The type must be a number the reader knows: 7, a missing type and the string "2" drop the item,
// while 2.0 is accepted as 2. Three of the seven elements survive.
TEST(ProjectFile, PasterItemsOfUnknownOrMissingTypeAreDroppedAndTheRestKeepTheirOrder) {
    TempDir dir;
    writeText(dir / "project.json", R"({"pasterList": [
        {"pasterType": 2, "uri": "a", "displaySize": "{640, 640}"},
        {"pasterType": 7, "uri": "seven"},
        {"uri": "none"},
        "not an object",
        {"pasterType": "2", "uri": "string type"},
        {"pasterType": 4, "uri": "b", "displaySize": "{640, 640}"},
        {"pasterType": 2.0, "uri": "c", "displaySize": "{640, 640}"}]})");
    auto store = MivoraProjectClient::create(dir.path().string());
    std::vector<std::string> uris;
    // An item without a path would show up as "?" in the comparison instead of being read through
    // an empty optional.
    for (const auto& p : store->projectJson()->pasterList()) uris.push_back(p->path().value_or("?"));
    EXPECT_EQ(uris, (std::vector<std::string>{"a", "b", "c"}));
    // The number picks the class: 2 makes a MivoraEffectPaster, 4 a MivoraEffectStaticImage.
    EXPECT_TRUE(std::dynamic_pointer_cast<MivoraEffectPaster>(store->projectJson()->pasterList()[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<MivoraEffectStaticImage>(store->projectJson()->pasterList()[1]));
    // The dropped items disappear from the file at the next write.
    store->syncToDisk();
    // Item "b" stood at index 5 of the file and now stands at index 1, so indexes into the list
    // are not stable across a read and a write.
    const rapidjson::Document doc = readJson(dir / "project.json");
    ASSERT_EQ(doc["pasterList"].Size(), 3u);
    EXPECT_EQ(doc["pasterList"][1]["pasterType"].GetInt(), 4);
}

// Everything the store can hold, written by one store and read by a fresh one.
TEST(ProjectFile, FullProjectReadsBackEqualInAFreshStore) {
    TempDir dir;
    const std::string task = dir.path().string();
    {
        // This store lives in its own scope and is gone before the second one opens, so what is
        // checked afterwards has come through the file. There is no syncToDisk here: the changes
        // reach the disk through the calls that make them.
        auto store = MivoraProjectClient::create(task);
        // The size is kept in whole pixels: 720.9 x 1280.2 reads back as 720 x 1280.
        store->setVideoSize({720.9, 1280.2});
        auto param = MivoraVideoParam::defaultVideoParam();
        param->setGop(12);
        param->setBitrate(4000000);
        param->setVideoQuality(2);
        store->setVideoParam(param);
        store->setRefreshFps(24);
        // The files must exist, because a clip whose file does not open is refused; their content
        // need not be a video.
        writeText(dir / "one.mp4", "one");
        writeText(dir / "two.mov", "two");
        store->appendVideoWithPath((dir / "one.mp4").string(), {720, 1280}, 2.0, 90);
        // This overload takes start, duration, fade and display mode, while the one above takes
        // duration and rotation. The end time is derived: 0.5 + 1.25 = 1.75.
        store->appendVideoWithPath((dir / "two.mov").string(), {1280, 720}, 0.5, 1.25, 0.3, 2);
        auto music = MivoraEffectMusic::createWithFile("/music/song.m4a");
        music->setStartTime(3.5);
        music->setDuration(12.25);
        store->setMusic(music);
        auto f1 = MivoraEffectFilter::createWithFile("/filters/glow");
        f1->setStartTime(1.5f);
        f1->setEndTime(3.25f);
        auto f2 = MivoraEffectFilter::create();
        // Unlike 1.5 and 3.25, the values 0.1f and 0.7f have no exact binary form, so they show
        // whether the file keeps enough digits to give back the same float.
        f2->setStartTime(0.1f);
        f2->setEndTime(0.7f);
        store->addAnimationFilter(f1);
        store->addAnimationFilter(f2);
        store->addFilter(std::string("/filters/warm"));
        store->addMV(std::string("/mv/party"));
        auto wm = MivoraEffectImage::createWithFile("/img/wm.png");
        wm->setFrame({{10, 20}, {100, 50}});
        wm->setDisplaySize({360, 640});
        store->setWatermark(wm);
        auto paint = MivoraEffectImage::createWithFile("/img/paint.png");
        paint->setFrame({{0, 0}, {360, 640}});
        paint->setDisplaySize({360, 640});
        store->setPaintImage(paint);
        store->setAudioMixVolume(30);
        store->setPrimaryAudioVolume(80.5);
        auto paster = MivoraEffectPaster::createWithFile("/pasters/cat");
        paster->setDisplaySize({360, 640});
        paster->setFrame({{100, 200}, {90, 60}});
        paster->setStartTime(0.1);
        paster->setEndTime(2.7);
        paster->setRotate(0.3);
        paster->setMirror(true);
        store->addPaster(paster);
        auto still = MivoraEffectStaticImage::createWithFile("/img/still.png");
        still->setDisplaySize({640, 360});
        still->setFrame({{300, 100}, {120, 80}});
        still->setStartTime(1.0);
        still->setEndTime(4.5);
        store->addPaster(still);
        auto subtitle = MivoraEffectSubtitle::create();
        subtitle->setText(std::string("Sub title"));
        subtitle->setFontName(std::string("DejaVu Serif"));
        subtitle->setTextColor(MivoraColor{1, 0.5, 0, 1});
        subtitle->setStrokeColor(MivoraColor{0, 0, 1, 1});
        subtitle->setIsStroke(true);
        subtitle->setDisplaySize({360, 640});
        subtitle->setOutputSize({720, 1280});
        subtitle->setFrame({{20, 300}, {200, 80}});
        subtitle->setStartTime(0.5);
        subtitle->setEndTime(2.0);
        store->addPaster(subtitle);
        // The dictionary gives the text box by its centre, and its times count from the start of
        // the caption. The values checked at the end of the model part are derived from these
        // numbers.
        auto caption = MivoraEffectCaption::createWithDictJSON(
            R"({"pText": "Cap", "tLeft": 100, "tTop": 60, "tWidth": 120, "tHeight": 40, "du": 3, "tBegin": 0.5,
                "tEnd": 2.5, "tB": 255, "w": 200, "h": 120, "x": 150, "y": 200, "path": "/captions/bubble"})");
        caption->setDisplaySize({360, 640});
        caption->setOutputSize({720, 1280});
        caption->setTextStrokeColor(MivoraColor{0, 1, 0, 1});
        caption->setMirror(true);
        store->addPaster(caption);
    }
    auto store = MivoraProjectClient::create(task);
    auto doc = store->projectJson();
    EXPECT_EQ(store->videoSize(), (MivoraSize{720, 1280}));
    EXPECT_EQ(doc->fps(), 25);
    EXPECT_EQ(doc->gop(), 12);
    EXPECT_EQ(doc->bitrate(), 4000000);
    EXPECT_EQ(doc->videoQuality(), 2);
    // A new project holds 0 here and the test never names a scale mode, so the 1 was brought in by
    // the calls on the first store, not by the document's defaults.
    EXPECT_EQ(doc->scaleMode(), 1);
    EXPECT_EQ(store->videoParam()->gop(), 12);
    EXPECT_EQ(store->refreshFps(), 24);
    EXPECT_EQ(doc->audioMixVolume(), 30);
    // The volume is stored as a whole number, so 80.5 comes back as 80.
    EXPECT_EQ(doc->primaryAudioVolume(), 80);
    EXPECT_EQ(doc->filterEffect(), "/filters/warm");
    EXPECT_EQ(doc->mvEffect(), "/mv/party");

    ASSERT_EQ(store->videoClipCount(), 2);
    const auto clips = *store->clips();
    EXPECT_EQ(clips[0]->src(), (dir / "one.mp4").string());
    EXPECT_EQ(clips[0]->mediaWidth(), 720);
    EXPECT_EQ(clips[0]->endTime(), 2.0);
    EXPECT_EQ(clips[0]->duration(), 2.0);
    EXPECT_EQ(clips[0]->rotation(), 90);
    EXPECT_EQ(clips[1]->src(), (dir / "two.mov").string());
    EXPECT_EQ(clips[1]->startTime(), 0.5);
    EXPECT_EQ(clips[1]->endTime(), 1.75);
    EXPECT_EQ(clips[1]->fadeDuration(), 0.3);
    EXPECT_EQ(clips[1]->displayMode(), 2);
    // 3.75 is 2.0 + 1.75, the two end times added; neither the second clip's start of 0.5 nor its
    // fade of 0.3 is taken off.
    EXPECT_EQ(store->totalDuration(), 3.75);
    EXPECT_EQ(store->firstClipVideoRotation(), 90);

    ASSERT_TRUE(doc->music());
    EXPECT_EQ(doc->music()->path(), "/music/song.m4a");
    // Icon and name were not set above: they follow from the path, the icon as path + "/icon.png"
    // and the name as its last component.
    EXPECT_EQ(doc->music()->icon(), "/music/song.m4a/icon.png");
    EXPECT_EQ(doc->music()->name(), "song.m4a");
    EXPECT_EQ(doc->music()->startTime(), 3.5);
    EXPECT_EQ(doc->music()->duration(), 12.25);

    ASSERT_EQ(doc->animationFilters().size(), 2u);
    EXPECT_EQ(doc->animationFilters()[0]->path(), "/filters/glow");
    EXPECT_EQ(doc->animationFilters()[0]->startTime(), 1.5f);
    EXPECT_EQ(doc->animationFilters()[0]->endTime(), 3.25f);
    EXPECT_FALSE(doc->animationFilters()[1]->path());
    EXPECT_EQ(doc->animationFilters()[1]->startTime(), 0.1f);
    EXPECT_EQ(doc->animationFilters()[1]->endTime(), 0.7f);

    ASSERT_TRUE(doc->watermark());
    EXPECT_EQ(doc->watermark()->path(), "/img/wm.png");
    EXPECT_EQ(doc->watermark()->frame(), (MivoraRect{{10, 20}, {100, 50}}));
    EXPECT_EQ(doc->watermark()->displaySize(), (MivoraSize{360, 640}));
    ASSERT_TRUE(doc->paintImage());
    EXPECT_EQ(doc->paintImage()->frame(), (MivoraRect{{0, 0}, {360, 640}}));

    ASSERT_EQ(doc->pasterList().size(), 4u);
    auto paster = std::dynamic_pointer_cast<MivoraEffectPaster>(doc->pasterList()[0]);
    ASSERT_TRUE(paster);
    EXPECT_EQ(paster->path(), "/pasters/cat");
    EXPECT_EQ(paster->type(), 2);
    // The time was set as a double but passes through a float, so the result is 0.1f widened
    // again, which is not equal to 0.1. The still image's 1.0 and 4.5 are exact in a float and can
    // be compared directly.
    EXPECT_EQ(paster->startTime(), double(0.1f));
    EXPECT_EQ(paster->endTime(), double(2.7f));
    EXPECT_EQ(paster->rotate(), double(0.3f));
    EXPECT_TRUE(paster->mirror());
    EXPECT_EQ(paster->displaySize(), (MivoraSize{360, 640}));
    // The position is the centre of the frame: 100 + 90 / 2 = 145 and 200 + 60 / 2 = 230. The
    // still image follows the same rule with 300 + 120 / 2 = 360 and 100 + 80 / 2 = 140.
    EXPECT_NEAR(paster->position().x, 145, 1e-4);
    EXPECT_NEAR(paster->position().y, 230, 1e-4);
    EXPECT_NEAR(paster->size().width, 90, 1e-4);
    EXPECT_NEAR(paster->size().height, 60, 1e-4);
    auto still = std::dynamic_pointer_cast<MivoraEffectStaticImage>(doc->pasterList()[1]);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->path(), "/img/still.png");
    EXPECT_EQ(still->startTime(), 1.0);
    EXPECT_EQ(still->endTime(), 4.5);
    EXPECT_FALSE(still->mirror());
    EXPECT_NEAR(still->position().x, 360, 1e-4);
    EXPECT_NEAR(still->position().y, 140, 1e-4);
    EXPECT_NEAR(still->width(), 120, 1e-4);
    EXPECT_NEAR(still->height(), 80, 1e-4);
    auto subtitle = std::dynamic_pointer_cast<MivoraEffectSubtitle>(doc->pasterList()[2]);
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), "Sub title");
    EXPECT_EQ(subtitle->fontName(), "DejaVu Serif");
    // Colours are stored with 8 bits a channel: 0.5 * 255 = 127.5 is cut to 127, so green returns
    // as 127 / 255, about 0.498.
    EXPECT_EQ(subtitle->textColor(), (MivoraColor{1, 127 / 255.0, 0, 1}));
    EXPECT_EQ(subtitle->strokeColor(), (MivoraColor{0, 0, 1, 1}));
    EXPECT_TRUE(subtitle->isStroke());
    EXPECT_EQ(subtitle->startTime(), 0.5);
    EXPECT_EQ(subtitle->outputSize(), (MivoraSize{720, 1280}));
    EXPECT_NEAR(subtitle->frame().origin.y, 300, 1e-3);
    EXPECT_NEAR(subtitle->frame().size.width, 200, 1e-3);
    EXPECT_TRUE(subtitle->renderImage());
    auto caption = std::dynamic_pointer_cast<MivoraEffectCaption>(doc->pasterList()[3]);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->path(), "/captions/bubble");
    EXPECT_EQ(caption->text(), "Cap");
    EXPECT_EQ(caption->fontName(), "Helvetica");
    // The dictionary gives only "tB": 255, so the channels it leaves out count as 0 and the text
    // is pure blue.
    EXPECT_EQ(caption->textColor(), (MivoraColor{0, 0, 1, 1}));
    EXPECT_EQ(caption->textStrokeColor(), (MivoraColor{0, 1, 0, 1}));
    EXPECT_TRUE(caption->mirror());
    // Centre to corner: 100 - 120 / 2 = 40 across and 60 - 40 / 2 = 40 down.
    EXPECT_NEAR(caption->textFrame().origin.x, 40, 1e-3);
    EXPECT_NEAR(caption->textFrame().origin.y, 40, 1e-3);
    EXPECT_NEAR(caption->textSize().width, 120, 1e-3);
    EXPECT_NEAR(caption->frame().size.height, 120, 1e-3);
    // "du" is the whole duration of 3, the text lasts tEnd - tBegin = 2.5 - 0.5 = 2, and 3 - 2.5 =
    // 0.5 remains after it.
    EXPECT_EQ(caption->originDuration(), 3);
    EXPECT_EQ(caption->originTextDuration(), 2);
    EXPECT_EQ(caption->textRelativeToEndTime(), 0.5);
    EXPECT_TRUE(caption->renderImage());
    EXPECT_TRUE(caption->effectSubtitle());

    // The file itself, read without the model: the ten clip keys, music strings, item keys.
    const rapidjson::Document file = readJson(dir / "project.json");
    EXPECT_EQ(file["trackList"].Size(), 1u);
    EXPECT_EQ(file["trackList"][0]["idTrack"].GetInt(), 0);
    EXPECT_EQ(file["trackList"][0]["volume"].GetDouble(), 1.0);
    // The sets from here on fix the file format itself. A key renamed in both the reader and the
    // writer would pass the model checks above and fail only here.
    EXPECT_EQ(keysOf(file["trackList"][0]["clipList"][0]),
              (std::set<std::string>{"mediaType", "mediaHeight", "mediaWidth", "src", "startTime", "endTime",
                                     "fadeDuration", "displayMode", "rotation", "duration"}));
    EXPECT_EQ(keysOf(file["pasterList"][0]),
              (std::set<std::string>{"uri", "text", "fontName", "rotation", "startTime", "endTime", "textColor",
                                     "textLabelColor", "textStrokeColor", "faceId", "pasterType", "mirror",
                                     "hasTextLabel", "width", "height", "xCoord", "yCoord", "displaySize"}));
    // An unset text keeps its key with a null value, unlike a clip's "src", which is left out when
    // unset.
    EXPECT_TRUE(file["pasterList"][0]["text"].IsNull());
    EXPECT_TRUE(file["pasterList"][0]["mirror"].IsBool());
    EXPECT_STREQ(file["pasterList"][0]["displaySize"].GetString(), "{360, 640}");
    // A subtitle has the keys of a plain paster plus "isStroke" and "outputSize"; a caption has
    // "outputSize" and its own text keys, but no "isStroke".
    EXPECT_EQ(keysOf(file["pasterList"][2]),
              (std::set<std::string>{"uri", "text", "fontName", "rotation", "startTime", "endTime", "textColor",
                                     "textLabelColor", "textStrokeColor", "isStroke", "displaySize", "outputSize",
                                     "faceId", "pasterType", "mirror", "hasTextLabel", "width", "height", "xCoord",
                                     "yCoord"}));
    EXPECT_EQ(keysOf(file["pasterList"][3]),
              (std::set<std::string>{"uri", "text", "fontName", "rotation", "startTime", "endTime", "textColor",
                                     "textLabelColor", "textStrokeColor", "faceId", "pasterType", "mirror",
                                     "hasTextLabel", "width", "height", "xCoord", "yCoord", "textWidth", "textHeight",
                                     "textOffsetX", "textOffsetY", "displaySize", "textRelativeToEndTime",
                                     "textRelativeToBeginTime", "originTextDuration", "originTextBeginTime",
                                     "originDuration", "outputSize"}));
    EXPECT_EQ(file["pasterList"][2]["pasterType"].GetInt(), 1);
    EXPECT_EQ(file["pasterList"][3]["pasterType"].GetInt(), 3);
    // This flag is written as a number, whereas "mirror" is written as a JSON boolean.
    EXPECT_EQ(file["pasterList"][3]["hasTextLabel"].GetInt(), 1);
    EXPECT_TRUE(file["pasterList"][3]["textLabelColor"].IsNull());
    // A colour is one integer with red in the high byte, then green, then blue; alpha has no place
    // in it.
    EXPECT_EQ(file["pasterList"][3]["textStrokeColor"].GetInt(), 0x00FF00);
    // Lengths are scaled in the file from the display width of 360 to 640: 120 becomes about
    // 213.33, and reading turns it back into the 120 checked above.
    EXPECT_NEAR(file["pasterList"][3]["textWidth"].GetDouble(), 120 * 640 / 360.0, 1e-9);
    EXPECT_EQ(keysOf(file["watermark"]),
              (std::set<std::string>{"uri", "width", "height", "xCoord", "yCoord", "displaySize"}));
    // The file holds the centre of the watermark, unscaled: 10 + 100 / 2 = 60 and 20 + 50 / 2 =
    // 45.
    EXPECT_EQ(file["watermark"]["xCoord"].GetDouble(), 60.0);
    EXPECT_EQ(file["watermark"]["yCoord"].GetDouble(), 45.0);
    EXPECT_EQ(keysOf(file["animationFilters"][1]), (std::set<std::string>{"uri", "startTime", "endTime"}));
    EXPECT_TRUE(file["animationFilters"][1]["uri"].IsNull());
}

// The document is built by hand, without a store, to reach states the store's calls above don't
// produce: a clip with no source, a track with no clips and music with no strings.
TEST(ProjectFile, ClipWithoutSourceAndMusicWithUnsetStrings) {
    TempDir dir;
    auto doc = MivoraProjectJson::create();
    auto track = MivoraTrack::create();
    track->clipList().push_back(MivoraClip::create());
    doc->trackList().push_back(track);
    doc->trackList().push_back(MivoraTrack::create());
    auto music = MivoraEffectMusic::create();
    EXPECT_EQ(music->duration(), 360000.0);
    doc->setMusic(music);
    const std::string path = (dir / "p.json").string();
    ASSERT_TRUE(doc->jsonToFile(path));

    const rapidjson::Document file = readJson(path);
    // Unset strings are written in three ways: a clip's "src" is left out, a filter's "uri" is
    // null, and the music's strings are empty.
    EXPECT_FALSE(file["trackList"][0]["clipList"][0].HasMember("src"));
    EXPECT_TRUE(file["trackList"][1]["clipList"].IsArray());
    EXPECT_TRUE(file["trackList"][1]["clipList"].Empty());
    for (const char* key : {"path", "icon", "name"}) EXPECT_STREQ(file["music"][key].GetString(), "") << key;

    auto back = MivoraProjectJson::createWithFile(path);
    // The round trip is not exact here: an unset name was written as "" and returns as a present,
    // empty string.
    EXPECT_EQ(back->music()->name(), std::optional<std::string>(""));
    EXPECT_EQ(back->music()->vid(), 0);  // read through the dictionary: no effect id
    // A music object without "duration" reads as 0, not the 100 hours of a new music.
    auto bare = MivoraEffectMusic::createWithJSONString(R"({"path": "/m.mp3"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->duration(), 0.0);
    // Reading from JSON does not derive the icon from the path, as createWithFile does.
    EXPECT_FALSE(bare->icon());
    EXPECT_FALSE(MivoraEffectMusic::createWithJSONString("[]"));
}

// A writer that dies after writing its temporary file but before the rename leaves the old
// "project.json" as it was.
TEST(ProjectFile, WriterKilledBeforeTheRenameLeavesTheOldFileIntact) {
    TempDir dir;
    {
        auto store = MivoraProjectClient::create(dir.path().string());
        store->addFilter(std::string("/filters/old"));
    }
    const std::string before = readText(dir / "project.json");
    ASSERT_FALSE(before.empty());

    // The writer is a child process, so it can die in the middle of a write while this process
    // lives on to inspect the folder.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The hook ends the child at the point under test. `_exit` runs no destructors or exit
        // handlers, so the child neither deletes the folder it shares with the parent nor goes on
        // with the test run.
        mivora::json::setWriteSeamForTesting([] { ::_exit(42); });
        auto store = MivoraProjectClient::create(dir.path().string());
        store->addFilter(std::string("/filters/new"));
        ::_exit(1);  // the seam was not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves that the child died in the hook; 1 would mean that addFilter returned without
    // reaching it.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    EXPECT_EQ(readText(dir / "project.json"), before);
    const rapidjson::Document doc = readJson(dir / "project.json");
    EXPECT_STREQ(doc["filterEffect"].GetString(), "/filters/old");
    // The new content had been written in full, beside it.
    bool sawNew = false;
    // The temporary file is found by its prefix, since the rest of its name is not fixed. It lies
    // in the task folder itself, next to the file it was to replace.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind(".mivora.project.part-", 0) == 0)
            sawNew = readText(e.path()).find("/filters/new") != std::string::npos;
    }
    EXPECT_TRUE(sawNew);
    // A leftover temporary file must not be taken for the project: a new store still reads the old
    // filter.
    auto store = MivoraProjectClient::create(dir.path().string());
    EXPECT_EQ(store->projectJson()->filterEffect(), "/filters/old");
}

// Project files found by fuzzing: subtitles whose output size asks for a 16384 x 16384 bitmap
// (1 GiB each), and one with two subtitles and a caption of 8000 x 8000 (each just under the
// bitmap limit).
// Reading draws no text, so it keeps nothing in proportion to the sizes; the text is drawn when
// first asked for, and a bitmap above the limit is refused rather than made. The sizes themselves
// are kept and written back as they were.
TEST(ProjectFile, SizesInTheFileDoNotDecideWhatReadingAllocates) {
    const std::filesystem::path fixtures = std::filesystem::path(MIVORA_SOURCE_DIR) / "tests/fixtures";
    std::string three = R"({"pasterList":[)";
    // The last character tells whether an element came before: after "[" no comma is added, after
    // "}" one is.
    for (const char* type : {"1", "1", "3"})
        three += std::string(three.back() == '[' ? "" : ",") + R"({"pasterType":)" + type +
                 R"(,"text":"x","width":640,"height":640,"textWidth":640,"textHeight":640,)" +
                 R"("displaySize":"{640, 640}","outputSize":"{8000, 8000}"})";
    three += "]}";
    struct Case {
        const char* name;
        std::string text;
        MivoraSize output;
        bool drawTooLarge;  // renderImage() is refused: checked, it costs nothing
    };
    const Case cases[] = {
        {"one subtitle 16384", readText(fixtures / "project_json-one-subtitle-16384-slow.json"), {16384, 16384}, true},
        {"two subtitles 16384", readText(fixtures / "project_json-two-subtitles-16384-oom.json"), {16384, 16384}, true},
        {"two subtitles and a caption 8000", three, {8000, 8000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeText(dir / "project.json", c.text);
        // The baseline is taken after the texts are loaded and the file is written, so only what
        // the store keeps is counted. The difference is signed because memory freed meanwhile
        // could make it negative, which would wrap in size_t.
        const size_t before = mivora::test::heapBytesInUse();
        auto kept = [before] { return int64_t(mivora::test::heapBytesInUse()) - int64_t(before); };
        auto store = MivoraProjectClient::create(dir.path().string());
        const auto& pasters = store->projectJson()->pasterList();
        // The bound is 16 MiB, while one 8000 x 8000 bitmap at 4 bytes a pixel takes 256,000,000
        // bytes, so even a single drawn text would exceed it.
        EXPECT_LT(kept(), int64_t(16) << 20);
        ASSERT_FALSE(pasters.empty());
        ASSERT_EQ(pasters.size(), c.drawTooLarge ? pasters.size() : 3u);
        for (const auto& paster : pasters) {
            ASSERT_TRUE(paster);
            EXPECT_EQ(paster->outputSize(), c.output);
            // The 8000 x 8000 texts are not drawn here, as they are within the limit and would
            // really allocate their bitmaps.
            if (c.drawTooLarge) {
                auto subtitle = std::dynamic_pointer_cast<MivoraEffectSubtitle>(paster);
                ASSERT_TRUE(subtitle);
                EXPECT_FALSE(subtitle->renderImage());
            }
        }
        // Measured again after the refused draws, which must not leave a buffer behind either.
        EXPECT_LT(kept(), int64_t(16) << 20);
        store->addPaster(MivoraEffectSubtitle::create());  // writes the document again
        const rapidjson::Document file = readJson(dir / "project.json");
        // The new subtitle goes to the end of the list, so element 0 is still the first one read,
        // and its size must come back unclamped.
        EXPECT_EQ(platform::ui::SizeFromString(file["pasterList"][0]["outputSize"].GetString()), c.output);
    }
}
