// Builds a small editing project through the public API, prints its "project.json", then opens
// it again and replays it to an editor that prints each command.
//
//   project_demo <task directory>
#include <mivora/MivoraCommandLoaderDelegate.h>
#include <mivora/MivoraEffectCaption.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraProjectClient.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The text image's size and how many of its pixels carry ink: its pixels are the application's to
// read (premultiplied ARGB32, alpha in the high byte) or to draw into its own editor.
std::string describe(const std::shared_ptr<const MivoraImage>& image) {
    if (!image) return "no text image";
    size_t ink = 0;
    for (uint32_t p : image->pixels()) ink += (p >> 24) != 0;
    return "text image " + std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) +
           ", " + std::to_string(ink) + " pixels of ink";
}

// An editor that only says what it is given.
class PrintingEditor : public MivoraCommandLoaderDelegate {
public:
    void commandDidLoadWithSubtitle(std::shared_ptr<MivoraEffectSubtitle> s) override {
        std::printf("subtitle \"%s\", %s\n", s->text().value_or("").c_str(), describe(s->renderImage()).c_str());
    }
    void commandDidLoadWithCaption(std::shared_ptr<MivoraEffectCaption> c) override {
        std::printf("caption \"%s\", %s\n", c->text().value_or("").c_str(), describe(c->renderImage()).c_str());
    }
    void commandDidLoadWithPaster(std::shared_ptr<MivoraEffectPaster> p) override {
        std::printf("paster %s\n", p->path().value_or("").c_str());
    }
    void commandDidLoadWithStaticImage(std::shared_ptr<MivoraEffectStaticImage> i) override {
        std::printf("static image %s\n", i->path().value_or("").c_str());
    }
    void commandDidLoadWithAnimationFilter(std::shared_ptr<MivoraEffectFilter> f) override {
        std::printf("animation filter %s\n", f->path().value_or("").c_str());
    }
    void commandDidLoadWithMV(std::optional<std::string> path) override {
        std::printf("MV %s\n", path ? path->c_str() : "(none)");
    }
    void commandDidLoadWithFilter(std::optional<std::string> path) override {
        std::printf("filter \"%s\"\n", path.value_or("").c_str());
    }
    void commandDidLoadWithMusic(std::shared_ptr<MivoraEffectMusic> m) override {
        std::printf("music %s\n", m ? m->path().value_or("").c_str() : "(none)");
    }
    void commandDidLoadWithVolume(int32_t primary, int32_t mix) override {
        std::printf("volumes %d / %d\n", primary, mix);
    }
    void commandDidLoadWithPaint(std::shared_ptr<MivoraEffectImage>) override { std::printf("paint image\n"); }
    void commandDidLoadWithWatermark(std::shared_ptr<MivoraEffectImage>) override { std::printf("watermark\n"); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <task directory>\n", argv[0]);
        return 2;
    }
    auto store = MivoraProjectClient::create(argv[1]);
    store->setVideoSize({720, 1280});

    // Two recorded segments: the store names their files.
    for (double seconds : {2.0, 3.5}) {
        const std::string path = store->clipPath();
        store->appendVideoWithPath(path, {720, 1280}, seconds, 0);
    }
    auto music = MivoraEffectMusic::createWithFile("/music/theme.m4a");
    music->setDuration(5.5);
    store->setMusic(music);

    auto sticker = MivoraEffectPaster::createWithFile("/pasters/cat");
    sticker->setDisplaySize({360, 640});
    sticker->setFrame({{135, 55}, {90, 90}});
    sticker->setEndTime(2.0);
    store->addPaster(sticker);

    auto logo = MivoraEffectStaticImage::createWithFile("/images/logo.png");
    logo->setDisplaySize({360, 640});
    logo->setFrame({{10, 10}, {80, 40}});
    logo->setEndTime(5.5);
    store->addPaster(logo);

    auto title = MivoraEffectSubtitle::create();
    title->setText(std::string("A day at the sea"));
    title->setDisplaySize({360, 640});
    title->setOutputSize({720, 1280});
    title->setFrame({{30, 480}, {300, 80}});
    title->setIsStroke(true);
    title->setStrokeColor(MivoraColor{0, 0, 0, 1});
    store->addPaster(title);

    std::printf("clips: %lld, total %.2f s\n", static_cast<long long>(store->videoClipCount()),
                store->totalDuration());
    std::ifstream in(store->projectJsonPath());
    std::stringstream text;
    text << in.rdbuf();
    std::cout << text.str() << "\n";

    // The editor is handed the stored project, command by command. The store is let go first: an
    // open task folder hands back the store already open, and this one should read the file.
    store.reset();
    auto reopened = MivoraProjectClient::create(argv[1]);
    auto editor = std::make_shared<PrintingEditor>();
    reopened->setLoaderDelegate(editor);
    reopened->loadAllCommands();
    return 0;
}
