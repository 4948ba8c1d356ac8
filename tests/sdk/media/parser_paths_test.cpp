// The media parser wrappers, the asset facts and the working paths, checked against files made
// by the ffmpeg command line.
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraMediator.h>
#include <mivora/MivoraParser.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKImage.h>
#include <mivora/MivoraSDKInfo.h>
#include <mivora/MivoraSDKPath.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "sdk/support/ResourceDirectory.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

// Builds small media files from recipes and checks what the SDK reports about them, then checks
// where it looks for paths, screens and images. Figures that depend on the encoder, such as
// durations and bit rate, are compared with ffprobe's reading of the same file; the rest are fixed
// by the recipe. The path manager, the config, the mediator and the environment outlive a single
// test, so each test that changes them sets them back before it ends.
TEST(MivoraParser, CodecKeysOfRealFiles) {
    MediaRecipe silent;
    silent.audio = AudioCodec::None;
    MediaRecipe mjpeg;
    mjpeg.video = VideoCodec::MJPEG;
    mjpeg.container = Container::MOV;
    MediaRecipe mp3;
    mp3.video = VideoCodec::MPEG4;
    mp3.audio = AudioCodec::MP3;
    struct Case {
        std::filesystem::path file;
        std::string video, audio;
    };
    // The strings are matched letter for letter, "unkown" included. They keep two situations
    // apart: a file that opens but has no sound answers "no_audio", while a file that cannot be
    // opened answers "unkown" for both keys.
    const Case cases[] = {
        {makeMedia({}), "h264", "aac"},
        {makeMedia(silent), "h264", "no_audio"},
        {makeMedia(mjpeg), "hevc", "aac"},  // any other video codec reads "hevc"
        {makeMedia(mp3), "mpeg4", "mp3"},
        {"/no/such/file.mp4", "unkown", "unkown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto p = MivoraParser::createWithFile(c.file.string());
        EXPECT_EQ(p->fmtWithKey(1), c.video);
        EXPECT_EQ(p->fmtWithKey(16), c.audio);
        // The native parser takes the same keys, 1 for the video codec and 16 for the audio codec,
        // and has to agree with the wrapper above.
        auto n = MivoraNativeParser::createWithPath(c.file.string());
        EXPECT_EQ(n->getValueForKey(1), c.video);
        EXPECT_EQ(n->getValueForKey(16), c.audio);
    }
}

// Takes one parser through its states. A reset parser answers like one that never opened a file
// and can open another; a destroyed one has handle 0 and must still accept calls.
TEST(MivoraParser, ResetDestroyAndPlainCreate) {
    auto p = MivoraParser::create();
    EXPECT_EQ(p->fmtWithKey(1), "unkown");
    p->open(makeMedia({}).string());
    EXPECT_EQ(p->fmtWithKey(1), "h264");
    p->reset();
    EXPECT_EQ(p->fmtWithKey(1), "unkown");
    p->open(makeMedia({}).string());
    EXPECT_EQ(p->fmtWithKey(16), "aac");
    p->destroy();
    EXPECT_EQ(p->handle(), 0);
    p->destroy();  // a second destroy frees nothing twice
    EXPECT_EQ(p->fmtWithKey(1), "unkown");
    p->reset();
}

TEST(AssetFacts, AgreeWithFfprobe) {
    MediaRecipe portrait;
    portrait.seconds = 2;
    portrait.gop = 10;
    portrait.rotation = 90;
    const auto video = makeMedia(portrait);
    const auto ref = probe(video);
    ASSERT_TRUE(ref.video());
    // The recipe asks for a 90 degree rotation, and the size expected is the upright one, 240 wide
    // and 320 high.
    EXPECT_EQ(mivoraNaturalSize(video.string()), (MivoraSize{240, 320}));
    EXPECT_DOUBLE_EQ(mivoraFrameRate(video.string()), ref.video()->avgFrameRate.value());
    // If ffprobe gives no duration the reference becomes -1, which no real duration comes within
    // 1e-3 of, so the check fails instead of passing on nothing.
    EXPECT_NEAR(mivoraDuration(video.string()), ref.format.duration.value_or(-1), 1e-3);
    EXPECT_NEAR(mivoraVideoDuration(video.string()), ref.video()->duration.value_or(-1), 1e-3);
    EXPECT_NEAR(mivoraBitrate(video.string()), double(ref.video()->bitRate), 1.0);
    // The interval is counted in frames, not seconds: it equals the recipe's gop of 10, and the
    // whole clip lasts only 2 seconds.
    EXPECT_FLOAT_EQ(mivoraEstimatedKeyframeInterval(video.string()), 10.0f);

    MediaRecipe audioOnly;
    audioOnly.video = VideoCodec::None;
    audioOnly.container = Container::M4A;
    const auto audio = makeMedia(audioOnly);
    const auto aref = probe(audio);
    EXPECT_EQ(mivoraVideoDuration(audio.string()), 0.0);
    // Despite its name this function answers the audio stream's duration when the file has no
    // video, where mivoraVideoDuration answers 0. For a file that does not exist it answers -1.
    EXPECT_NEAR(avAssetVideoTrackDuration(audio.string()), aref.audio()->duration.value_or(-1), 1e-3);
    EXPECT_NEAR(mivoraAudioDuration(audio.string()), aref.audio()->duration.value_or(-1), 1e-3);
    EXPECT_EQ(mivoraNaturalSize(audio.string()), (MivoraSize{}));
    // No video, no file: no key frame, and no division by zero.
    EXPECT_EQ(mivoraEstimatedKeyframeInterval(audio.string()), 0.0f);
    EXPECT_EQ(mivoraEstimatedKeyframeInterval("/no/such.mp4"), 0.0f);
    EXPECT_EQ(avAssetVideoTrackDuration("/no/such.mp4"), -1.0);

    MediaRecipe tagged;
    tagged.extraArgs = {"-metadata", "title=Sea", "-metadata", "artist=Band"};
    const auto t = makeMedia(tagged);
    EXPECT_EQ(title(t.string()).value_or(""), "Sea");
    EXPECT_EQ(artist(t.string()).value_or(""), "Band");
    EXPECT_FALSE(title(video.string()));
}

TEST(Paths, FollowTheConfiguredRoots) {
    TempDir home;
    MivoraPathManager::setHomeDirectory(home.path().string());
    EXPECT_EQ(MivoraPathManager::rootPath(), (home / "Documents").string());
    EXPECT_EQ(MivoraPathManager::cachePath(), (home / "Library/Caches").string());
    EXPECT_EQ(MivoraPathManager::createResourceDir(), (home / "Documents/com.tolvek.demo/VJRes").string());
    EXPECT_EQ(MivoraPathManager::resourceRelativeDir(), "Documents/com.tolvek.demo/VJRes");
    EXPECT_FALSE(std::filesystem::exists(home / "Documents")) << "the getters create nothing";
    // Asking for the dub path does create its folder, unlike the getters above, so this has to
    // come after the check that Documents does not exist.
    EXPECT_EQ(dubTempPath(), (home / "Documents/com.tolvek.sdk/dub.mp4").string());
    EXPECT_TRUE(std::filesystem::is_directory(home / "Documents/com.tolvek.sdk"));

    // A documents directory set explicitly replaces the one derived from home, even though home is
    // still set.
    MivoraPathManager::setDocumentsDirectory((home / "docs").string());
    EXPECT_EQ(MivoraPathManager::mivoraRootPath(), (home / "docs/com.tolvek.demo").string());

    const auto d = home / "a/b";
    MivoraPathManager::clearDir(d.string());  // missing: created
    EXPECT_TRUE(std::filesystem::is_directory(d));
    std::ofstream(d / "x") << "1";
    // The second call finds a file inside: the contents go, the directory itself stays.
    MivoraPathManager::clearDir(d.string());
    EXPECT_TRUE(std::filesystem::is_empty(d));
    EXPECT_EQ(MivoraPathManager::uuidString().size(), 36u);
    MivoraPathManager::setDocumentsDirectory("");
    MivoraPathManager::setHomeDirectory("");
}

// The kit's resources: the application's directory, else MIVORA_RESOURCE_DIR, else share/mivora
// of the tree the library was installed into (any prefix, found from the library's file), else
// the build tree's resources beside a library loaded from there, else the configured prefix's.
TEST(Paths, ResourceDirectoryFollowsTheApplicationTheEnvironmentAndTheInstalledLibrary) {
    namespace fs = std::filesystem;
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    // Afterwards the pointer serves only to tell whether the variable was set at all.
    const char* saved = std::getenv("MIVORA_RESOURCE_DIR");
    const std::string before = saved ? saved : "";
    unsetenv("MIVORA_RESOURCE_DIR");
    // With no library path there is nowhere to search from, so this is the last fallback, which
    // the checks below compare against.
    const std::string configured = mivora::support::installedResourceDirectory("");
    EXPECT_TRUE(fs::path(configured).is_absolute()) << configured;
    EXPECT_EQ(fs::path(configured).filename(), "mivora");

    // An install tree under another prefix, reached through a link to the library as the
    // loader names it: found from the library's folder.
    TempDir prefix;
    const fs::path libDir = prefix / "opt/kit/lib/deeper";
    fs::create_directories(libDir);
    std::ofstream(libDir / "libMivoraVideoSDK.so.0.1") << "elf";
    fs::create_symlink("libMivoraVideoSDK.so.0.1", libDir / "libMivoraVideoSDK.so.0");
    const fs::path share = (libDir / mivora::support::libraryToResourceDirectory()).lexically_normal();
    // rfind from position 0 matches only at the start, making this a prefix test. It stops the
    // test before it creates folders outside the temporary directory, should the relative step
    // climb too far.
    ASSERT_EQ(share.string().rfind(prefix.path().string(), 0), 0u) << share;
    EXPECT_EQ(mivora::support::installedResourceDirectory((libDir / "libMivoraVideoSDK.so.0").string()), configured)
        << "no share/mivora installed there: the configured prefix";
    // The library in its build tree: the icons the build drew beside it, once they are there.
    const fs::path built = libDir / "resources";
    fs::create_directories(built);
    EXPECT_EQ(mivora::support::installedResourceDirectory((libDir / "libMivoraVideoSDK.so.0").string()), configured)
        << "a resources folder without the icons is no build tree";
    fs::create_directories(built / "image.bundle");
    // The answer is expected with links resolved, hence canonical on this side too.
    EXPECT_EQ(mivora::support::installedResourceDirectory((libDir / "libMivoraVideoSDK.so.0").string()),
              (fs::canonical(libDir) / "resources").string());
    // An installed share/mivora comes first.
    fs::create_directories(share);
    EXPECT_EQ(mivora::support::installedResourceDirectory((libDir / "libMivoraVideoSDK.so.0").string()),
              fs::canonical(share).string());

    // The environment overrides the installed place; the application's own choice overrides both.
    EXPECT_NE(MivoraPathManager::resourceDirectory(), share.string());
    setenv("MIVORA_RESOURCE_DIR", share.c_str(), 1);
    EXPECT_EQ(MivoraPathManager::resourceDirectory(), share.string());
    MivoraPathManager::setResourceDirectory("/somewhere/else");
    EXPECT_EQ(MivoraPathManager::resourceDirectory(), "/somewhere/else");
    // An empty string withdraws the application's choice, and the environment counts again.
    MivoraPathManager::setResourceDirectory("");
    EXPECT_EQ(MivoraPathManager::resourceDirectory(), share.string());
    setenv("MIVORA_RESOURCE_DIR", "", 1);
    EXPECT_NE(MivoraPathManager::resourceDirectory(), "") << "an empty variable counts as unset";

    if (saved) setenv("MIVORA_RESOURCE_DIR", before.c_str(), 1);
    else unsetenv("MIVORA_RESOURCE_DIR");
}

TEST(Mediator, MakesOnlyRegisteredScreens) {
    auto m = MivoraMediator::shared();
    EXPECT_EQ(m->editViewController(), nullptr);
    m->registerClass("MivoraEditViewController", [] { return std::make_shared<int>(7); });
    auto a = m->editViewController(), b = m->editViewController();
    ASSERT_TRUE(a);
    // Both objects are alive here, so different addresses prove they are separate.
    EXPECT_NE(a, b) << "a new instance per call";
    m->registerClass("MivoraEditViewController", nullptr);  // taken out again
    EXPECT_EQ(m->editViewController(), nullptr);
    EXPECT_EQ(m->liveModule(), nullptr);
}

TEST(MivoraImage, NamedThroughTheConfigAndRawPixels) {
    TempDir res;
    std::filesystem::create_directories(res / "Skin.bundle");
    std::filesystem::copy_file(makeStillPng({4, 2, 0x102030}), res / "Skin.bundle/dot.png");
    auto config = MivoraIConfig::config();
    config->setResourceRoot(res.path().string());
    config->setBundleName("Skin");
    EXPECT_EQ(config->imageName("dot"), "Skin.bundle/dot");
    auto image = MivoraImage::imageNamed("dot.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 4);
    uint8_t* bgra = dataRGBAFromImage(*image);
    ASSERT_TRUE(bgra);
    // The bytes come blue first, whatever the function's name says: colour 0x102030 is read as 30,
    // 20, 10, then opaque alpha.
    EXPECT_EQ(bgra[0], 0x30);
    EXPECT_EQ(bgra[1], 0x20);
    EXPECT_EQ(bgra[2], 0x10);
    EXPECT_EQ(bgra[3], 0xFF);
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(bgra);
    // Index 7 is the last of the 4 x 2 pixels; here each pixel is one word with alpha in the high
    // byte.
    EXPECT_EQ(dataFromImage(*image)[7], 0xFF102030u);
    EXPECT_FALSE(MivoraImage::imageNamed("missing.png"));
    // A name without an extension finds its PNG; a name with another extension is taken as given.
    auto bare = MivoraImage::imageNamed("dot");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->pixelWidth(), 4);
    EXPECT_FALSE(MivoraImage::imageNamed("dot.jpg"));
    EXPECT_FALSE(MivoraImage::imageNamed("missing"));
    config->setResourceRoot("");
    config->setBundleName("MivoraResource");
}

}  // namespace
