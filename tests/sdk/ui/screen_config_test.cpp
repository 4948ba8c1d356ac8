// The screens' configuration: the application's defaults, the process-wide installed object (blank
// until installed, the resource root kept across installations) and its resource lookups.
#include <gtest/gtest.h>

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoUIConfig.h>

#include <filesystem>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "platform/ui/Screen.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace icons = mivora::screen_icons;
using mivora::test::TempDir;

MivoraColor rgb255(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

// Every test starts and ends with nothing installed and the default resource root.
class ScreenConfig : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        MivoraIConfig::setConfig(nullptr);
        MivoraIConfig::setResourceRoot("");
    }
};

TEST_F(ScreenConfig, ApplicationConfigurationStartsAtTheDefaults) {
    auto c = MivoraVideoUIConfig::create();
    EXPECT_EQ(c->backgroundColor(), rgb255(35, 42, 66));
    EXPECT_EQ(c->timelineTintColor(), rgb255(239, 75, 129));
    EXPECT_EQ(c->timelineBackgroundCollor(), rgb255(255, 255, 255));
    EXPECT_EQ(c->timelineDeleteColor(), rgb255(255, 0, 0));
    EXPECT_EQ(c->durationLabelTextColor(), rgb255(255, 0, 0));
    EXPECT_EQ(c->cutTopLineColor(), rgb255(255, 0, 0));
    EXPECT_EQ(c->cutBottomLineColor(), rgb255(255, 0, 0));
    EXPECT_EQ(c->noneFilterText(), "无滤镜");
    EXPECT_FALSE(c->hiddenDurationLabel());
    EXPECT_FALSE(c->hiddenBeautyButton());
    EXPECT_FALSE(c->hiddenCameraButton());
    EXPECT_FALSE(c->hiddenFlashButton());
    EXPECT_FALSE(c->hiddenImportButton());
    EXPECT_FALSE(c->hiddenDeleteButton());
    EXPECT_FALSE(c->hiddenFinishButton());
    EXPECT_FALSE(c->recordOnePart());
    EXPECT_TRUE(c->showCameraButton());
    EXPECT_EQ(c->recordType(), 0);
    EXPECT_TRUE(c->filterArray().empty());
    EXPECT_EQ(c->imageBundleName(), "image");
    EXPECT_EQ(c->filterBundleName(), "FilterResource");
    // A colour can be taken away (it then draws nothing).
    c->setTimelineTintColor(std::nullopt);
    EXPECT_FALSE(c->timelineTintColor());
}

// Before any installation every setting reads unset and no packaged image is found, even with the
// resource root pointing at the icons.
TEST_F(ScreenConfig, NothingInstalledReadsBlank) {
    MivoraIConfig::setResourceRoot(icons::kResourceRoot);
    EXPECT_FALSE(MivoraIConfig::installed());
    auto c = MivoraIConfig::config();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->backgroundColor());
    EXPECT_FALSE(c->timelineTintColor());
    EXPECT_FALSE(c->timelineBackgroundCollor());
    EXPECT_FALSE(c->timelineDeleteColor());
    EXPECT_FALSE(c->durationLabelTextColor());
    EXPECT_FALSE(c->cutTopLineColor());
    EXPECT_FALSE(c->cutBottomLineColor());
    EXPECT_EQ(c->noneFilterText(), "");
    for (bool flag : {c->hiddenDurationLabel(), c->hiddenRatioButton(), c->hiddenBeautyButton(),
                      c->hiddenCameraButton(), c->hiddenFlashButton(), c->hiddenImportButton(),
                      c->hiddenDeleteButton(), c->hiddenFinishButton(), c->recordOnePart(), c->showCameraButton()}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(c->recordType(), 0);
    EXPECT_TRUE(c->filterArray().empty());
    EXPECT_EQ(c->imageBundleName(), "");
    EXPECT_EQ(c->filterBundleName(), "");
    EXPECT_EQ(c->imageName("back"), "");
    EXPECT_FALSE(MivoraImage::imageNamed("back.png"));
    EXPECT_FALSE(MivoraImage::imageNamed("back"));

    // Nor is a file of the root taken for a name: a PNG named ".png" beside the bundles, or in
    // the bundle for an empty name.
    TempDir root;
    const fs::path icon = fs::path(icons::kResourceRoot) / (std::string(icons::kBundleName) + ".bundle") / "back.png";
    fs::create_directories(root / "Skin.bundle");
    fs::copy_file(icon, root / ".png");
    fs::copy_file(icon, root / "Skin.bundle/.png");
    MivoraIConfig::setResourceRoot(root.path().string());
    EXPECT_FALSE(MivoraImage::imageNamed("back"));
    EXPECT_FALSE(MivoraImage::imageNamed(""));
    auto skin = MivoraIConfig::create();
    skin->setImageBundleName("Skin");
    MivoraIConfig::setConfig(skin);
    EXPECT_FALSE(MivoraImage::imageNamed(""));
    fs::copy_file(icon, root / "Skin.bundle/back.png");
    EXPECT_TRUE(MivoraImage::imageNamed("back")) << "the bundle itself is read";
}

// Installing replaces the process-wide object (the same object, not a copy: changes made in place
// reach every reader); uninstalling brings a fresh blank one back. The resource root stays.
TEST_F(ScreenConfig, InstallReplaceAndUninstall) {
    MivoraIConfig::setResourceRoot(icons::kResourceRoot);
    auto first = MivoraIConfig::create();
    first->setImageBundleName(icons::kBundleName);
    first->setHiddenRatioButton(true);
    MivoraIConfig::setConfig(first);
    EXPECT_TRUE(MivoraIConfig::installed());
    EXPECT_EQ(MivoraIConfig::config(), first);
    EXPECT_EQ(MivoraIConfig::resourceRoot(), icons::kResourceRoot);

    MivoraIConfig::config()->setShowCameraButton(true);
    EXPECT_TRUE(first->showCameraButton());

    const icons::Icon* sun = icons::find("record_light_sun");
    ASSERT_TRUE(sun);
    auto image = MivoraImage::imageNamed("record_light_sun.png");
    ASSERT_TRUE(image) << "the drawn icon is found through the installed bundle name";
    EXPECT_EQ(image->pixelWidth(), sun->width);
    EXPECT_EQ(image->pixelHeight(), sun->height);
    const auto file = MivoraImage::load(
        (fs::path(icons::kResourceRoot) / (std::string(icons::kBundleName) + ".bundle") / "record_light_sun.png").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(image->pixels(), file->pixels());

    auto second = MivoraIConfig::create();
    MivoraIConfig::setConfig(second);
    EXPECT_EQ(MivoraIConfig::config(), second);
    EXPECT_FALSE(MivoraImage::imageNamed("record_light_sun.png")) << "the new object names no bundle";

    MivoraIConfig::setConfig(nullptr);
    EXPECT_FALSE(MivoraIConfig::installed());
    auto blank = MivoraIConfig::config();
    EXPECT_NE(blank, first);
    EXPECT_NE(blank, second);
    EXPECT_FALSE(blank->hiddenRatioButton());
    EXPECT_EQ(MivoraIConfig::resourceRoot(), icons::kResourceRoot);
}

TEST_F(ScreenConfig, ImageName) {
    auto c = MivoraIConfig::create();
    c->setImageBundleName("image");
    EXPECT_EQ(c->imageName("record_lib"), "image.bundle/record_lib");
    c->setBundleName("Skin");
    EXPECT_EQ(c->imageBundleName(), "Skin");
    EXPECT_EQ(c->imageName("x"), "Skin.bundle/x");
}

TEST_F(ScreenConfig, FilterPath) {
    TempDir root;
    fs::create_directories(root / "FilterResource.bundle");
    MivoraIConfig::setResourceRoot(root.path().string());
    auto c = MivoraIConfig::create();

    // No filter bundle: inside the application's own folder.
    EXPECT_EQ(c->filterPath("warm"), (root / "warm").string());
    c->setFilterBundleName("FilterResource");
    EXPECT_EQ(c->filterPath("warm"), (root / "FilterResource.bundle/warm").string());
    c->setFilterBundleName("Missing");
    EXPECT_EQ(c->filterPath("warm"), std::nullopt);

    // A relative root comes back absolute.
    MivoraIConfig::setResourceRoot("filters");
    c->setFilterBundleName("");
    EXPECT_EQ(c->filterPath("warm"), (fs::current_path() / "filters/warm").string());
}

// Unless the application names a root, the screens' images come from the kit's resource
// directory (where `cmake --install` puts image.bundle), whatever the working directory.
TEST_F(ScreenConfig, TheDefaultRootIsTheKitsResourceDirectory) {
    MivoraPathManager::setResourceDirectory(icons::kResourceRoot);
    EXPECT_EQ(MivoraIConfig::resourceRoot(), icons::kResourceRoot);
    auto c = MivoraIConfig::create();
    c->setImageBundleName(icons::kBundleName);
    MivoraIConfig::setConfig(c);
    const auto back = MivoraImage::imageNamed("back");
    MivoraPathManager::setResourceDirectory("");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), icons::find("back")->width);
    EXPECT_NE(MivoraIConfig::resourceRoot(), icons::kResourceRoot);
    EXPECT_EQ(MivoraIConfig::resourceRoot(), MivoraPathManager::resourceDirectory());
}

// On a screen of scale 2 the @2x picture is taken, as an image of scale 2 and the same size in
// points; a bundle without one falls back to the plain file.
TEST_F(ScreenConfig, ScaleTwoScreensTakeTheDoubleSizedPicture) {
    MivoraIConfig::setResourceRoot(icons::kResourceRoot);
    auto c = MivoraIConfig::create();
    c->setImageBundleName(icons::kBundleName);
    MivoraIConfig::setConfig(c);
    const icons::Icon* check = icons::find("check");
    platform::ui::setMainScreenScale(2);
    const auto dense = MivoraImage::imageNamed("check");
    const auto denseWithExtension = MivoraImage::imageNamed("check.png");
    platform::ui::setMainScreenScale(1);
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->pixelWidth(), 2 * check->width);
    EXPECT_EQ(dense->scale(), 2.0);
    EXPECT_EQ(dense->size().width, check->width);
    ASSERT_TRUE(denseWithExtension);
    EXPECT_EQ(denseWithExtension->pixelWidth(), 2 * check->width);
    const auto plain = MivoraImage::imageNamed("check");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixelWidth(), check->width);
    EXPECT_EQ(plain->scale(), 1.0);

    TempDir root;
    fs::create_directories(root / "Skin.bundle");
    fs::copy_file(fs::path(icons::kResourceRoot) / (std::string(icons::kBundleName) + ".bundle") / "check.png",
                  root / "Skin.bundle/check.png");
    MivoraIConfig::setResourceRoot(root.path().string());
    c->setImageBundleName("Skin");
    platform::ui::setMainScreenScale(2);
    const auto only = MivoraImage::imageNamed("check");
    platform::ui::setMainScreenScale(1);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->pixelWidth(), check->width);
    EXPECT_EQ(only->scale(), 1.0);
}

// A missing image is named once at warning level, however often it is asked for; a found one
// and a lookup with no bundle configured log nothing.
TEST_F(ScreenConfig, AMissingImageIsLoggedOnce) {
    MivoraIConfig::setResourceRoot(icons::kResourceRoot);
    mivora_test::LogCapture log;
    EXPECT_FALSE(MivoraImage::imageNamed("record_missing_for_the_log")) << "nothing installed";
    auto c = MivoraIConfig::create();
    c->setImageBundleName(icons::kBundleName);
    MivoraIConfig::setConfig(c);
    EXPECT_TRUE(MivoraImage::imageNamed("back"));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(MivoraImage::imageNamed("record_missing_for_the_log"));
    EXPECT_EQ(log.count(kWkLogWarning, "record_missing_for_the_log"), 1u);
    EXPECT_EQ(log.count(kWkLogWarning, "\"back\""), 0u);
    EXPECT_EQ(log.events().size(), 1u) << log.text();
}

}  // namespace
