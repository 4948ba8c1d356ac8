// The screens' configuration: the application's defaults, the process-wide installed object (blank
// until installed, the resource root kept across installations) and its resource lookups.
#include <gtest/gtest.h>

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraVideoUIConfig.h>

#include <filesystem>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace icons = mivora::screen_icons;
using mivora::test::TempDir;

MivoraColor rgb255(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

// Every test starts and ends with nothing installed and the working directory as resource root.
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
    const uint32_t centre = image->pixels()[size_t(sun->height / 2) * sun->width + sun->width / 2];
    EXPECT_EQ(centre, 0xFF000000u | sun->rgb);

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

    // A relative root (the working directory by default) comes back absolute.
    MivoraIConfig::setResourceRoot("");
    c->setFilterBundleName("");
    EXPECT_EQ(c->filterPath("warm"), (fs::current_path() / "warm").string());
}

}  // namespace
