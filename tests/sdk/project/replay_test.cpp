// Replaying a stored project to an editor: the order and arguments of the commands, fresh effect
// ids on every replay, an untouched file, delegates that are missing or go away, and text images
// the editor reads through the public image.
#include <mivora/MivoraCommandLoaderDelegate.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraProjectClient.h>

#include <set>

#include <gtest/gtest.h>

#include "sdk/text/Ink.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::FileWatch;
using mivora::test::inkOf;
using mivora::test::inkWhere;
using mivora::test::Rgba;
using mivora::test::readText;
using mivora::test::TempDir;

namespace {

// Writes one line per command, and keeps every effect it was given.
class Recorder : public MivoraCommandLoaderDelegate {
public:
    void commandDidLoadWithSubtitle(std::shared_ptr<MivoraEffectSubtitle> s) override { note("subtitle", s); }
    void commandDidLoadWithCaption(std::shared_ptr<MivoraEffectCaption> c) override {
        note("caption", c);
        // Pushes 0 when the caption or its subtitle is null, so the list gains one entry per
        // caption command whatever arrives.
        captionSubtitleVids.push_back(c && c->effectSubtitle() ? c->effectSubtitle()->vid() : 0);
    }
    void commandDidLoadWithPaster(std::shared_ptr<MivoraEffectPaster> p) override { note("paster", p); }
    void commandDidLoadWithStaticImage(std::shared_ptr<MivoraEffectStaticImage> i) override { note("static", i); }
    void commandDidLoadWithAnimationFilter(std::shared_ptr<MivoraEffectFilter> f) override { note("animation", f); }
    // A path is not an effect, so this adds to lines and leaves effects and vids alone; the same
    // holds for the filter and volume commands.
    void commandDidLoadWithMV(std::optional<std::string> path) override { lines.push_back("mv " + text(path)); }
    void commandDidLoadWithFilter(std::optional<std::string> path) override {
        lines.push_back("filter " + text(path));
    }
    void commandDidLoadWithMusic(std::shared_ptr<MivoraEffectMusic> m) override {
        lines.push_back(m ? "music " + m->path().value_or("?") : "music none");
        // Kept even when null, and with no entry in vids: after a full replay effects holds nine
        // items and vids eight, so the two lists must not be indexed together.
        effects.push_back(m);
    }
    void commandDidLoadWithVolume(int32_t primary, int32_t mix) override {
        lines.push_back("volume " + std::to_string(primary) + " " + std::to_string(mix));
    }
    void commandDidLoadWithPaint(std::shared_ptr<MivoraEffectImage> i) override { note("paint", i); }
    void commandDidLoadWithWatermark(std::shared_ptr<MivoraEffectImage> i) override { note("watermark", i); }

    std::vector<std::string> lines;
    std::vector<std::shared_ptr<MivoraEffect>> effects;
    std::vector<int32_t> vids;
    std::vector<int32_t> captionSubtitleVids;

protected:
    // Reads the id at the moment of the command, so a later renewal does not alter what was
    // recorded. A null effect is noted with id 0 instead of being dereferenced.
    virtual void note(const std::string& what, const std::shared_ptr<MivoraEffect>& effect) {
        lines.push_back(what);
        effects.push_back(effect);
        vids.push_back(effect ? effect->vid() : 0);
    }

private:
    // Quotes keep an empty path apart from an absent one: "" comes out as two quote marks, nullopt
    // as none.
    static std::string text(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
};

// Everything a project can replay, written by one store.
void writeFullProject(const std::string& task) {
    // The client lives only inside this function, so callers open their own on the same directory
    // and replay what was stored there.
    auto store = MivoraProjectClient::create(task);
    auto subtitle = MivoraEffectSubtitle::create();
    subtitle->setText(std::string("Words"));
    subtitle->setDisplaySize({360, 640});
    subtitle->setOutputSize({360, 640});
    subtitle->setFrame({{10, 10}, {100, 40}});
    store->addPaster(subtitle);
    // Built from JSON because a caption from create() has no subtitle of its own, and the first
    // replay test follows the id of that inner subtitle through two rounds.
    auto caption = MivoraEffectCaption::createWithDictJSON(
        R"({"pText": "Caption", "tLeft": 50, "tTop": 20, "tWidth": 80, "tHeight": 30, "w": 100, "h": 60,
            "x": 60, "y": 40, "path": "/captions/one"})");
    caption->setDisplaySize({360, 640});
    caption->setOutputSize({360, 640});
    store->addPaster(caption);
    auto paster = MivoraEffectPaster::createWithFile("/pasters/cat");
    paster->setDisplaySize({360, 640});
    store->addPaster(paster);
    auto still = MivoraEffectStaticImage::createWithFile("/img/still.png");
    still->setDisplaySize({360, 640});
    store->addPaster(still);
    store->addAnimationFilter(MivoraEffectFilter::createWithFile("/filters/a"));
    store->addAnimationFilter(MivoraEffectFilter::createWithFile("/filters/b"));
    store->addFilter(std::nullopt);  // stored as ""
    store->setMusic(MivoraEffectMusic::createWithFile("/music/song.m4a"));
    store->setPrimaryAudioVolume(90);
    store->setAudioMixVolume(40);
    auto paint = MivoraEffectImage::createWithFile("/img/paint.png");
    paint->setDisplaySize({360, 640});
    store->setPaintImage(paint);
    auto watermark = MivoraEffectImage::createWithFile("/img/wm.png");
    watermark->setDisplaySize({360, 640});
    store->setWatermark(watermark);
}

// writeFullProject sets no MV, yet the mv line is expected with none; the filter line shows quotes
// because its path is present but empty.
const std::vector<std::string> kFullOrder = {
    "subtitle", "caption", "paster", "static", "animation", "animation", "mv none", "filter \"\"",
    "music /music/song.m4a", "volume 90 40", "paint", "watermark"};

}  // namespace

// Opens the stored directory with a second client and replays it twice to one recorder. Comparing
// pointers shows that the document's objects are handed over, and a growing set of ids shows that
// a replay renews them without reusing an earlier one.
TEST(Replay, StoredProjectIsSentInOrderWithTheDocumentsOwnObjectsAndFreshIds) {
    TempDir dir;
    writeFullProject(dir.path().string());
    auto store = MivoraProjectClient::create(dir.path().string());
    auto doc = store->projectJson();
    const std::string before = readText(dir / "project.json");
    FileWatch watch(dir / "project.json");

    auto recorder = std::make_shared<Recorder>();
    store->setLoaderDelegate(recorder);
    std::set<int32_t> seen;
    // Seeds the set with the ids the pasters had on loading. The filters, paint image and
    // watermark are not in it; their first ids enter during round one, and round two proves that
    // those are renewed.
    for (const auto& p : doc->pasterList()) seen.insert(p->vid());
    for (int replay = 0; replay < 2; ++replay) {
        SCOPED_TRACE(replay);
        // captionSubtitleVids is not cleared here, hence the expected size of replay + 1 further
        // down.
        recorder->lines.clear();
        recorder->effects.clear();
        recorder->vids.clear();
        store->loadAllCommands();
        EXPECT_EQ(recorder->lines, kFullOrder);
        // Twelve lines less mv, filter and volume leave nine effects. A wrong size must stop the
        // test, since the fixed indices below would read past the end.
        ASSERT_EQ(recorder->effects.size(), 9u);
        // The document's own objects, not copies.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(recorder->effects[i], doc->pasterList()[i]) << i;
        EXPECT_EQ(recorder->effects[4], doc->animationFilters()[0]);
        EXPECT_EQ(recorder->effects[5], doc->animationFilters()[1]);
        EXPECT_EQ(recorder->effects[6], doc->music());
        EXPECT_EQ(recorder->effects[7], doc->paintImage());
        EXPECT_EQ(recorder->effects[8], doc->watermark());
        // Every id sent is new, the caption's own subtitle's too.
        for (int32_t vid : recorder->vids) EXPECT_TRUE(seen.insert(vid).second) << vid;
        ASSERT_EQ(recorder->captionSubtitleVids.size(), size_t(replay + 1));
        EXPECT_TRUE(seen.insert(recorder->captionSubtitleVids.back()).second);
    }
    // The replay writes nothing.
    EXPECT_FALSE(watch.replaced());
    EXPECT_EQ(readText(dir / "project.json"), before);
}

// addMV is called in both rows, with nullopt in the first, while addFilter is skipped there. Music
// and volume lines appear though neither was set, and an otherwise empty project gives no paster,
// animation, paint or watermark lines.
TEST(Replay, MvIsAlwaysSentAndFilterOnlyWhenSet) {
    struct Case {
        const char* name;
        std::optional<std::string> mv;
        bool setFilter;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, false, {"mv none", "music none", "volume 100 50"}},
        {"mv and filter", std::string("/mv/party"), true,
         {"mv \"/mv/party\"", "filter \"/filters/warm\"", "music none", "volume 100 50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto store = MivoraProjectClient::create(dir.path().string());
        store->addMV(c.mv);
        if (c.setFilter) store->addFilter(std::string("/filters/warm"));
        auto recorder = std::make_shared<Recorder>();
        store->setLoaderDelegate(recorder);
        store->loadAllCommands();
        EXPECT_EQ(recorder->lines, c.expected);
    }
}

// Covers two ways of having no listener: none set, and one whose owner has let go. In both, the
// replay must leave the paster ids as they were loaded.
TEST(Replay, NothingIsSentWithoutADelegate) {
    TempDir dir;
    writeFullProject(dir.path().string());
    auto store = MivoraProjectClient::create(dir.path().string());
    const auto vids = [&] {
        std::vector<int32_t> v;
        for (const auto& p : store->projectJson()->pasterList()) v.push_back(p->vid());
        return v;
    };
    const auto before = vids();
    store->loadAllCommands();  // never set
    auto recorder = std::make_shared<Recorder>();
    store->setLoaderDelegate(recorder);
    // Watches the recorder without owning it. Had the store kept a strong reference, gone would
    // not be expired after the reset and the second replay would still have a receiver.
    std::weak_ptr<Recorder> gone = recorder;
    recorder.reset();  // released by its owner
    store->loadAllCommands();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(vids(), before);  // no ids renewed either
}

// A bare caption (no subtitle of its own), an item of another class and a null element among the
// pasters; the delegate's owner lets it go during the first command.
TEST(Replay, UnusualItemsAndADelegateReleasedMidwayAreHandled) {
    TempDir dir;
    auto store = MivoraProjectClient::create(dir.path().string());
    auto bare = MivoraEffectCaption::create();
    ASSERT_FALSE(bare->effectSubtitle());
    // The document is shared with the store: lists set on it here are what loadAllCommands walks,
    // with no save or reopening in between.
    auto doc = store->projectJson();
    // Of the four entries bare alone yields a command: the null element, the plain image and the
    // base-class paster are passed over, as is the null filter on the next line.
    doc->setPasterList({nullptr, MivoraEffectImage::create(), bare, MivoraEffectPasterBase::create()});
    doc->setAnimationFilters({nullptr, MivoraEffectFilter::create()});

    // Drops the test's own reference during its first note() and copies its lines out when it
    // dies. The object has to survive the rest of the replay on whatever reference the replay
    // holds.
    class SelfReleasing : public Recorder {
    public:
        std::shared_ptr<SelfReleasing>* owner = nullptr;
        std::vector<std::string>* linesAtEnd = nullptr;
        // By the time the test can look, the recorder is gone, so its lines are saved here. They
        // belong to the base class and are still intact while this destructor body runs.
        ~SelfReleasing() override {
            if (linesAtEnd) *linesAtEnd = lines;
        }

    protected:
        void note(const std::string& what, const std::shared_ptr<MivoraEffect>& effect) override {
            // std::exchange clears owner before the reset, so this happens once; the later
            // animation command finds null. Recorder::note then writes to members of this object,
            // which is why the caller must still hold it.
            if (auto* o = std::exchange(owner, nullptr)) o->reset();  // the application drops its editor
            Recorder::note(what, effect);
        }
    };
    std::vector<std::string> lines;
    auto editor = std::make_shared<SelfReleasing>();
    editor->owner = &editor;
    editor->linesAtEnd = &lines;
    std::weak_ptr<SelfReleasing> weak = editor;
    store->setLoaderDelegate(editor);
    store->loadAllCommands();
    EXPECT_FALSE(editor);
    EXPECT_TRUE(weak.expired());  // released once the replay let go of it
    // Four more commands follow the caption that triggered the release, so the replay keeps the
    // delegate alive to its end.
    EXPECT_EQ(lines, (std::vector<std::string>{"caption", "animation", "mv none", "music none", "volume 100 50"}));
}

// An editor that rebuilds a project from what the store restores reaches the text's pixels through
// the public image alone: the text's colour where its glyphs are, transparent around them, and
// what the effect drew before it was stored (the file's f32 geometry may cost the last pixel).
TEST(Replay, EditorReadsTheRestoredTextImagesPixels) {
    TempDir dir;
    std::shared_ptr<const MivoraImage> subtitleDrawn, captionDrawn;
    {
        auto store = MivoraProjectClient::create(dir.path().string());
        auto subtitle = MivoraEffectSubtitle::create();
        subtitle->setText(std::string("Sea"));
        subtitle->setTextColor(MivoraColor{0, 1, 0, 1});
        subtitle->setDisplaySize({360, 640});
        subtitle->setOutputSize({720, 1280});
        subtitle->setFrame({{30, 480}, {300, 80}});
        store->addPaster(subtitle);
        subtitleDrawn = subtitle->restoreTextImage();
        auto caption = MivoraEffectCaption::createWithDictJSON(
            R"({"pText": "Hi", "tLeft": 50, "tTop": 30, "tWidth": 80, "tHeight": 40, "w": 100, "h": 60,
                "x": 60, "y": 40, "path": "/captions/one"})");
        ASSERT_TRUE(caption);
        caption->setText(std::string("Hi"));
        caption->setTextColor(MivoraColor{1, 0, 0, 1});
        caption->setDisplaySize({360, 640});
        caption->setOutputSize({720, 1280});
        store->addPaster(caption);
        captionDrawn = caption->restoreTextImage();
    }
    ASSERT_TRUE(subtitleDrawn);
    ASSERT_TRUE(captionDrawn);

    // Both overrides skip note(), so the restored subtitle and caption are kept as typed objects
    // and leave no trace in lines or effects.
    struct Editor : Recorder {
        std::shared_ptr<MivoraEffectSubtitle> subtitle;
        std::shared_ptr<MivoraEffectCaption> caption;
        void commandDidLoadWithSubtitle(std::shared_ptr<MivoraEffectSubtitle> s) override { subtitle = s; }
        void commandDidLoadWithCaption(std::shared_ptr<MivoraEffectCaption> c) override { caption = c; }
    };
    auto editor = std::make_shared<Editor>();
    auto store = MivoraProjectClient::create(dir.path().string());
    store->setLoaderDelegate(editor);
    store->loadAllCommands();
    ASSERT_TRUE(editor->subtitle);
    ASSERT_TRUE(editor->caption);

    struct Case {
        const char* name;
        std::shared_ptr<const MivoraImage> image;
        std::shared_ptr<const MivoraImage> drawn;
        bool (*inColour)(const Rgba&);
    };
    // The subtitle's 300 x 80 points at twice the display's size.
    EXPECT_EQ(subtitleDrawn->pixelWidth(), 600);
    EXPECT_EQ(subtitleDrawn->pixelHeight(), 160);
    const Case cases[] = {
        {"subtitle", editor->subtitle->renderImage(), subtitleDrawn,
         [](const Rgba& p) { return p.g > 200 && p.r < 40 && p.b < 40; }},
        {"caption", editor->caption->renderImage(), captionDrawn,
         [](const Rgba& p) { return p.r > 200 && p.g < 40 && p.b < 40; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image);
        const int width = c.image->pixelWidth();
        const int height = c.image->pixelHeight();
        EXPECT_NEAR(width, c.drawn->pixelWidth(), 1);
        EXPECT_NEAR(height, c.drawn->pixelHeight(), 1);
        ASSERT_EQ(c.image->pixels().size(), size_t(width) * size_t(height));
        EXPECT_EQ(c.image->scale(), 1.0);
        EXPECT_TRUE(c.image->hasAlpha());
        // The text is there in its colour, every solid pixel is that colour, and it sits inside
        // the image with a transparent margin on every side.
        const auto solid = inkOf(*c.image, 200);
        // Same limit of 200 as for solid, so equal counts mean no solid pixel has a different
        // colour.
        const auto coloured = inkWhere(*c.image, [&](const Rgba& p) { return p.a > 200 && c.inColour(p); });
        // Without a minimum, an image with no solid pixels would satisfy the equality below with 0
        // and 0.
        EXPECT_GT(coloured.count, 30);
        EXPECT_EQ(coloured.count, solid.count);
        const auto ink = inkOf(*c.image);
        ASSERT_FALSE(ink.empty());
        EXPECT_GT(ink.x0, 0);
        EXPECT_GT(ink.y0, 0);
        EXPECT_LT(ink.x1, width - 1);
        EXPECT_LT(ink.y1, height - 1);
        // Lines and block centred.
        EXPECT_NEAR(ink.midX(), width / 2.0, width * 0.1);
        // For a 600 x 160 image the horizontal middle may lie 60 pixels from 300 and the vertical
        // one 32 pixels from 80.
        EXPECT_NEAR(ink.midY(), height / 2.0, height * 0.2);
        // The same text at the same size and place as the effect drew it before it was stored.
        const auto drawn = inkOf(*c.drawn);
        // Edges may move by two pixels and the ink count by 5 percent, since an image one pixel
        // smaller can shift the centred text and its smoothed edges.
        EXPECT_NEAR(ink.x0, drawn.x0, 2);
        EXPECT_NEAR(ink.x1, drawn.x1, 2);
        EXPECT_NEAR(ink.y0, drawn.y0, 2);
        EXPECT_NEAR(ink.y1, drawn.y1, 2);
        EXPECT_NEAR(double(ink.count), double(drawn.count), drawn.count * 0.05);
    }
}
