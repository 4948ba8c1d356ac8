// The packaged screens in a program of its own, with the public headers only: a screen host (the
// window, its touches and its pictures), the facade, and the photo library's folder. It records a
// video on the recording screen, then crops one from the picker:
//
//   1. the recording screen: a tap on the record button, 1.5 s, a second tap, then the finish
//      button; the facade reports the finished file;
//   2. the picker over LIBRARY (the kit's photo library folder): the longest video is picked, its
//      crop screen opens, the trim handles are dragged to 0.5 s and to 0.5 s before the end, and
//      the check button crops; the facade reports the cut file.
//
//   screens_demo LIBRARY OUTDIR
//
// Writes into OUTDIR: record.mp4, cut.mp4, a PNG of each screen (record.png, picker.png,
// crop.png) and slots.txt, one line per icon slot of those screens ("<png> <name> x y w h", in
// pixels of the PNG) for whoever checks the pictures. Prints one line per step; exits 0 when both
// files were reported, 1 at the first step that fails.
//
// Everything runs on this program's thread, which drains the kit's main queue
// (MivoraMainQueue.h); the host's touch helpers drain it while a finger is down.
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen_dump.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kWidth = 375, kHeight = 667, kScale = 2;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "screens_demo: %s\n", what.c_str());
    std::exit(1);
}

class Outcomes : public MivoraVideoBaseDelegate {
public:
    void videoBaseRecordCompeleteWithRecordViewController(MivoraVideoBase&, MivoraRecordViewController&,
                                                          const std::string& videoPath) override {
        recorded = videoPath;
    }
    void videoBaseCutCompeleteWithCropViewController(MivoraVideoBase&, MivoraCropViewController&,
                                                     const std::string& videoPath) override {
        cut = videoPath;
    }
    std::optional<std::string> recorded, cut;
};

// ---- the program's loop ----

/// Drains the main queue until `done` holds; fails the demo after `patience`.
void waitFor(const char* what, const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) fail(std::string("timed out waiting for ") + what);
        MivoraMainQueue::runUntil(done, 50ms);
    }
}

struct Demo {
    std::shared_ptr<MivoraScreenHost> host;
    fs::path out;
    std::ofstream slots;
    std::string dump;
    std::vector<ScreenView> views;

    void read() {
        dump = host->dumpJson();
        views = screenViews(dump);
    }
    ScreenFrame frameOf(const std::string& name) {
        read();
        const auto e = namedView(views, name);
        if (!e) fail("no view named \"" + name + "\" on " + host->topScreen());
        return e->frame();
    }
    void tapView(const std::string& name) {
        const ScreenFrame f = frameOf(name);
        host->tap(f.midX(), f.midY());
    }
    void picture(const std::string& png, const std::vector<std::string>& icons) {
        if (!host->writePng((out / png).string())) fail("could not write " + png);
        for (const auto& name : icons) {
            read();
            const auto e = namedView(views, name);
            if (!e || e->flag("hidden")) continue;
            const ScreenFrame f = e->frame();
            slots << png << ' ' << name << ' ' << int(f.x * kScale) << ' ' << int(f.y * kScale) << ' '
                  << int(f.w * kScale) << ' ' << int(f.h * kScale) << '\n';
        }
        std::printf("screens_demo: %s: %s\n", host->topScreen().c_str(), (out / png).c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screens_demo LIBRARY OUTDIR\n");
        return 2;
    }
    Demo demo;
    demo.out = fs::absolute(argv[2]);
    fs::create_directories(demo.out);
    demo.slots.open(demo.out / "slots.txt");
    MivoraPathManager::setHomeDirectory(demo.out.string());  // the screens' task folders
    MivoraPhotoLibrary::setRoot(argv[1]);
    MivoraPhotoLibrary::setAuthorizationAnswer(MivoraPhotoLibrary::kAuthorized);

    demo.host = MivoraScreenHost::create(kWidth, kHeight, kScale);
    if (!demo.host) fail("no screen host");
    auto& host = *demo.host;
    auto base = MivoraVideoBase::shared();
    // The record button takes taps only (a tap that a busy machine stretches past 1 s is no hold).
    auto ui = MivoraVideoUIConfig::create();
    ui->setRecordType(1);
    base->registerWithMivoraIConfig(ui);
    auto outcomes = std::make_shared<Outcomes>();
    base->setDelegate(outcomes);

    // ---- 1. record ----
    auto record = MivoraVideoRecordParam::create();
    record->setOutputPath((demo.out / "record.mp4").string());
    record->setMinDuration(0.5);
    if (!host.present(base->createRecordViewControllerWithRecordParam(record))) fail("the recording screen");
    // The camera's picture shows in the preview (the kit's moving test pattern: bright colours).
    const ScreenFrame preview = demo.frameOf("preview");
    waitFor("the camera's picture", [&] {
        int w = 0, h = 0;
        const auto rgba = host.drawRGBA(w, h);
        const size_t at = (size_t(preview.midY() * kScale) * size_t(w) + size_t(preview.midX() * kScale)) * 4;
        return rgba.size() > at + 3 && rgba[at + 3] == 255 && (rgba[at] > 200 || rgba[at + 1] > 200 || rgba[at + 2] > 200);
    });
    const ScreenFrame button = demo.frameOf("record");
    host.tap(button.midX(), button.midY());
    // While a segment records, the delete and finish buttons take no touches.
    demo.read();
    if (namedView(demo.views, "delete").value_or(ScreenView{}).flag("userInteraction"))
        fail("the record button did not start a segment");
    MivoraMainQueue::runFor(1500ms);
    host.tap(button.midX(), button.midY());
    waitFor("the segment", [&] {
        demo.read();
        const auto finish = namedView(demo.views, "finish");
        return finish && finish->flag("enabled");
    });
    demo.picture("record.png", {"back", "flash", "camera", "beauty"});
    demo.tapView("finish");
    waitFor("the recorded file", [&] { return outcomes->recorded.has_value(); });
    std::printf("screens_demo: recorded %s\n", outcomes->recorded->c_str());

    // ---- 2. pick and crop ----
    auto crop = MivoraVideoCropParam::create();
    crop->setOutputPath((demo.out / "cut.mp4").string());
    crop->setMinDuration(1.0);
    if (!host.present(base->createPhotoViewControllerCropParam(crop))) fail("the picker");
    // The longest video: the cell whose length label ("m:ss") reads most.
    std::optional<ScreenFrame> cell;
    waitFor("the picker's videos", [&] {
        demo.read();
        int longest = -1;
        for (size_t i = 0; i < demo.views.size(); ++i) {
            if (demo.views[i].string("class") != "MivoraPhotoListViewCell") continue;
            for (size_t k = i + 1; k < demo.views.size() && demo.views[k].string("class") != "MivoraPhotoListViewCell"; ++k) {
                const auto& label = demo.views[k];
                const auto text = label.string("text");
                if (label.string("name") != "durationLabel" || label.flag("hidden") || !text || text->empty()) continue;
                const auto colon = text->find(':');
                const int seconds = std::atoi(text->c_str()) * 60 + std::atoi(text->c_str() + colon + 1);
                if (colon != std::string::npos && seconds > longest) {
                    longest = seconds;
                    cell = demo.views[i].frame();
                }
            }
        }
        return cell.has_value();
    });
    // Every video's cell shows its thumbnail.
    waitFor("the picker's thumbnails", [&] {
        demo.read();
        bool video = false, shown = false;
        for (const auto& e : demo.views) {
            if (e.string("class") == "MivoraPhotoListViewCell") {
                if (video && !shown) return false;
                video = shown = false;
            } else if (e.string("name") == "imageView") {
                shown = e.string("image").has_value();
            } else if (e.string("name") == "durationLabel") {
                video = !e.flag("hidden") && !e.string("text").value_or("").empty();
            }
        }
        return !video || shown;
    });
    demo.picture("picker.png", {"buttonTitle"});
    host.tap(cell->midX(), cell->midY());
    double length = 0;
    waitFor("the crop screen", [&] {
        if (host.topScreen() != "MivoraCropViewController") return false;
        demo.read();
        const auto label = namedView(demo.views, "durationLabel");
        length = label && label->string("text") ? std::atof(label->string("text")->c_str()) : 0;
        return length > 1.0;
    });
    // A handle moves the range by its travel over the strip (the strip less both handles) times
    // the video's length.
    const ScreenFrame left = demo.frameOf("cutBarLeft"), right = demo.frameOf("cutBarRight");
    const double travel = kWidth - left.w - right.w, dx = travel * 0.5 / length;
    host.drag(left.midX(), left.midY(), left.midX() + dx, left.midY(), 0.3);
    host.drag(right.midX(), right.midY(), right.midX() - dx, right.midY(), 0.3);
    demo.picture("crop.png", {"cancel", "cut_ratio", "check"});
    demo.tapView("check");
    waitFor("the cut file", [&] { return outcomes->cut.has_value(); }, 180s);
    std::printf("screens_demo: cut %.2f s to %.2f s of %.2f s into %s\n", 0.5, length - 0.5, length,
                outcomes->cut->c_str());
    demo.slots.close();
    return 0;
}
