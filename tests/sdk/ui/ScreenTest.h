// What the recording screen's bar suites share: the view-tree fixture on a virtual clock with a
// screen configuration installed (the default colours, the build-time icons as the image bundle)
// on a 375 x 667 screen of scale 1, and pixel helpers for rendered pictures (read back from the
// PNG the view tree writes).
#pragma once

#include <gtest/gtest.h>

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraVideoUIConfig.h>

#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "IconCheck.h"
#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "platform/ui/Image.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UiTestSupport.h"
#include "support/TempDir.h"

namespace screen_test {

class ScreenTest : public ui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::setMainScreenScale(1);
        platform::ui::setMainScreenSize({375, 667});
        const auto defaults = MivoraVideoUIConfig::create();
        config = MivoraIConfig::create();
        config->setBackgroundColor(defaults->backgroundColor());
        config->setTimelineTintColor(defaults->timelineTintColor());
        config->setTimelineBackgroundCollor(defaults->timelineBackgroundCollor());
        config->setTimelineDeleteColor(defaults->timelineDeleteColor());
        config->setImageBundleName(mivora::screen_icons::kBundleName);
        config->setHiddenRatioButton(true);  // as the facade installs it
        MivoraIConfig::setResourceRoot(mivora::screen_icons::kResourceRoot);
        MivoraIConfig::setConfig(config);
    }
    void TearDown() override {
        UiTest::TearDown();
        MivoraIConfig::setConfig(nullptr);
        MivoraIConfig::setResourceRoot("");
        platform::ui::setMainScreenScale(1);
        platform::ui::setMainScreenSize({375, 667});
    }

    std::shared_ptr<MivoraIConfig> config;
};

/// 0xAARRGGBB of an opaque colour, each component rounded to 8 bits as Cairo stores it.
inline uint32_t argb(const MivoraColor& c) {
    const auto byte = [](double v) { return uint32_t(std::lround(v * 255)); };
    return 0xFF000000u | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

/// `view` written by renderPng() at `scale` and decoded again with the platform's PNG reader
/// (libpng): premultiplied ARGB words, as renderPicture() gives them. Empty when nothing was drawn.
inline platform::ui::RenderedPicture pngPicture(platform::ui::View& view, double scale) {
    platform::ui::RenderedPicture out;
    const mivora::test::TempDir dir;
    const auto path = (dir / "view.png").string();
    EXPECT_TRUE(platform::ui::writePng(view, scale, path));
    const auto image = platform::ui::Image::load(path);
    EXPECT_TRUE(image) << path;
    if (!image) return out;
    out.width = image->pixelWidth();
    out.height = image->pixelHeight();
    out.pixels = image->pixels();
    return out;
}

/// The dump entry of the view named `name` (depth first), or null.
inline const rapidjson::Value* findNamed(const rapidjson::Value& node, const std::string& name) {
    if (node.HasMember("name") && node["name"].IsString() && name == node["name"].GetString()) return &node;
    if (!node.HasMember("subviews")) return nullptr;
    for (const auto& child : node["subviews"].GetArray()) {
        if (const auto* hit = findNamed(child, name)) return hit;
    }
    return nullptr;
}

}  // namespace screen_test
