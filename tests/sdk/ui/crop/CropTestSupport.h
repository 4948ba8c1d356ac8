// What the crop screen's suites share: the view-tree test base with the packaged icons installed.
#pragma once

#include <mivora/MivoraIConfig.h>

#include "../../../platform/ui/UiTestSupport.h"
#include "../IconCheck.h"
#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "platform/ui/Render.h"

namespace crop_test {

class CropUiTest : public ui_test::UiTest {
protected:
    void SetUp() override {
        ui_test::UiTest::SetUp();
        MivoraIConfig::setResourceRoot(mivora::screen_icons::kResourceRoot);
        config_ = MivoraIConfig::create();
        config_->setImageBundleName(mivora::screen_icons::kBundleName);
        config_->setBackgroundColor(MivoraColor{0x23 / 255.0, 0x2A / 255.0, 0x42 / 255.0, 1});
        config_->setCutTopLineColor(MivoraColor{1, 1, 1, 1});
        config_->setCutBottomLineColor(MivoraColor{1, 0, 0, 1});
        MivoraIConfig::setConfig(config_);
    }
    void TearDown() override {
        MivoraIConfig::setConfig(nullptr);
        MivoraIConfig::setResourceRoot("");
        ui_test::UiTest::TearDown();
    }
    std::shared_ptr<MivoraIConfig> config_;
};

/// Red, green, blue and alpha of a premultiplied ARGB32 word.
inline std::array<int, 4> channels(uint32_t px) {
    return {int(px >> 16 & 0xFF), int(px >> 8 & 0xFF), int(px & 0xFF), int(px >> 24)};
}

/// An opaque pixel within one step of the colour's 8-bit value.
inline ::testing::AssertionResult pixelIs(uint32_t px, platform::ui::Color c) {
    const auto ch = channels(px);
    const int want[4] = {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)), 255};
    for (int i = 0; i < 4; ++i)
        if (std::abs(ch[i] - want[i]) > 1)
            return ::testing::AssertionFailure() << "pixel " << ch[0] << "," << ch[1] << "," << ch[2] << "," << ch[3]
                                                 << " wanted " << want[0] << "," << want[1] << "," << want[2];
    return ::testing::AssertionSuccess();
}

}  // namespace crop_test
