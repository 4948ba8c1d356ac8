// Replaying a stored project to an editor: the order and arguments of the commands, fresh effect
// ids on every replay, an untouched file, and delegates that are missing or go away.
#include <mivora/MivoraCommandLoaderDelegate.h>
#include <mivora/MivoraProjectClient.h>

#include <set>

#include <gtest/gtest.h>

#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::FileWatch;
using mivora::test::readText;
using mivora::test::TempDir;

namespace {

// Writes one line per command, and keeps every effect it was given.
class Recorder : public MivoraCommandLoaderDelegate {
public:
    void commandDidLoadWithSubtitle(std::shared_ptr<MivoraEffectSubtitle> s) override { note("subtitle", s); }
    void commandDidLoadWithCaption(std::shared_ptr<MivoraEffectCaption> c) override {
        note("caption", c);
        captionSubtitleVids.push_back(c && c->effectSubtitle() ? c->effectSubtitle()->vid() : 0);
    }
    void commandDidLoadWithPaster(std::shared_ptr<MivoraEffectPaster> p) override { note("paster", p); }
    void commandDidLoadWithStaticImage(std::shared_ptr<MivoraEffectStaticImage> i) override { note("static", i); }
    void commandDidLoadWithAnimationFilter(std::shared_ptr<MivoraEffectFilter> f) override { note("animation", f); }
    void commandDidLoadWithMV(std::optional<std::string> path) override { lines.push_back("mv " + text(path)); }
    void commandDidLoadWithFilter(std::optional<std::string> path) override {
        lines.push_back("filter " + text(path));
    }
    void commandDidLoadWithMusic(std::shared_ptr<MivoraEffectMusic> m) override {
        lines.push_back(m ? "music " + m->path().value_or("?") : "music none");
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
    virtual void note(const std::string& what, const std::shared_ptr<MivoraEffect>& effect) {
        lines.push_back(what);
        effects.push_back(effect);
        vids.push_back(effect ? effect->vid() : 0);
    }

private:
    static std::string text(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
};

// Everything a project can replay, written by one store.
void writeFullProject(const std::string& task) {
    auto store = MivoraProjectClient::create(task);
    auto subtitle = MivoraEffectSubtitle::create();
    subtitle->setText(std::string("Words"));
    subtitle->setDisplaySize({360, 640});
    subtitle->setOutputSize({360, 640});
    subtitle->setFrame({{10, 10}, {100, 40}});
    store->addPaster(subtitle);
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

const std::vector<std::string> kFullOrder = {
    "subtitle", "caption", "paster", "static", "animation", "animation", "mv none", "filter \"\"",
    "music /music/song.m4a", "volume 90 40", "paint", "watermark"};

}  // namespace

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
    for (const auto& p : doc->pasterList()) seen.insert(p->vid());
    for (int replay = 0; replay < 2; ++replay) {
        SCOPED_TRACE(replay);
        recorder->lines.clear();
        recorder->effects.clear();
        recorder->vids.clear();
        store->loadAllCommands();
        EXPECT_EQ(recorder->lines, kFullOrder);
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
    auto doc = store->projectJson();
    doc->setPasterList({nullptr, MivoraEffectImage::create(), bare, MivoraEffectPasterBase::create()});
    doc->setAnimationFilters({nullptr, MivoraEffectFilter::create()});

    class SelfReleasing : public Recorder {
    public:
        std::shared_ptr<SelfReleasing>* owner = nullptr;
        std::vector<std::string>* linesAtEnd = nullptr;
        ~SelfReleasing() override {
            if (linesAtEnd) *linesAtEnd = lines;
        }

    protected:
        void note(const std::string& what, const std::shared_ptr<MivoraEffect>& effect) override {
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
    EXPECT_EQ(lines, (std::vector<std::string>{"caption", "animation", "mv none", "music none", "volume 100 50"}));
}
