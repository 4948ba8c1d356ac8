// Builds a small editing project through the public API and prints its "project.json".
//
//   project_demo <task directory>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraProjectClient.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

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

    std::printf("clips: %lld, total %.2f s\n", static_cast<long long>(store->videoClipCount()),
                store->totalDuration());
    std::ifstream in(store->projectJsonPath());
    std::stringstream text;
    text << in.rdbuf();
    std::cout << text.str() << "\n";
    return 0;
}
