// The HUD's closed-form layout: bezel frame, item frames and padding constants for each input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ui/HudLayout.h"

namespace {

using namespace platform::ui;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Size kZero{0, 0};
const Size kIndicator{37, 37};
const Size kTitle{50, 19};

struct Case {
    const char* name;
    HudLayoutInput input;
    Rect bezel;
    std::vector<Rect> items;        // empty: not checked
    std::vector<double> paddings;   // top spacer to first item ... last item to bottom spacer
};

void expectRect(const Rect& got, const Rect& want, const std::string& what) {
    EXPECT_DOUBLE_EQ(got.origin.x, want.origin.x) << what;
    EXPECT_DOUBLE_EQ(got.origin.y, want.origin.y) << what;
    EXPECT_DOUBLE_EQ(got.size.width, want.size.width) << what;
    EXPECT_DOUBLE_EQ(got.size.height, want.size.height) << what;
}

HudLayoutInput hud(std::vector<HudLayoutItem> items) {
    HudLayoutInput in;
    in.hudSize = {320, 480};
    in.items = std::move(items);
    return in;
}

TEST(HudLayoutTest, Table) {
    std::vector<Case> cases;
    // Text only with nothing in it: the two spacers make a 40 x 40 bezel in the middle.
    cases.push_back({"empty", hud({{kZero}, {kZero}, {kZero}}), {{140, 220}, {40, 40}}, {}, {0, 0, 0, 0}});
    // Indicator and title: 4 between them, nothing after the title.
    cases.push_back({"indicator and title", hud({{kIndicator}, {kTitle}, {kZero}, {kZero}}),
                     {{115, 190}, {90, 100}},
                     {{{26.5, 20}, kIndicator}, {{20, 61}, kTitle}, {{45, 80}, kZero}, {{45, 80}, kZero}},
                     {0, 4, 0, 0, 0}});
    // A hidden indicator keeps its height, but sets nothing off.
    cases.push_back({"hidden indicator", hud({{kIndicator, true}, {kTitle}, {kZero}, {kZero}}),
                     {{115, 192}, {90, 96}},
                     {{{26.5, 20}, kIndicator}, {{20, 57}, kTitle}, {}, {}},
                     {0, 0, 0, 0, 0}});
    // A huge offset pins the bezel to the bottom margin.
    {
        auto in = hud({{kTitle}});
        in.offset = {0, 1000000.0};
        cases.push_back({"offset to the bottom", in, {{115, 401}, {90, 59}}, {}, {0, 0}});
    }
    // Square with wide content: as tall as it is wide, the content centred by the spacers.
    {
        auto in = hud({{{200, 19}}});
        in.square = true;
        cases.push_back({"square", in, {{40, 120}, {240, 240}}, {{{20, 110.5}, {200, 19}}}, {0, 0}});
    }
    // Square that the HUD cannot hold: the margins win.
    {
        auto in = hud({{{200, 19}}});
        in.hudSize = {480, 200};
        in.square = true;
        cases.push_back({"square capped", in, {{120, 20}, {240, 160}}, {{{20, 70.5}, {200, 19}}}, {0, 0}});
    }
    // A minimum size.
    {
        auto in = hud({{kTitle}});
        in.minSize = {200, 100};
        cases.push_back({"min size", in, {{60, 190}, {200, 100}}, {{{75, 40.5}, kTitle}}, {0, 0}});
    }
    // A label wider than the HUD: the bezel stops at the margins and the label is squeezed.
    cases.push_back({"wide label", hud({{kIndicator}, {{400, 19}}}), {{20, 190}, {280, 100}},
                     {{{121.5, 20}, kIndicator}, {{20, 61}, {240, 19}}}, {0, 4, 0}});
    // Content taller than the HUD: the bezel stops at the margins, the lowest item gives way.
    {
        auto in = hud({{{60, 300}}, {{60, 300}}});
        cases.push_back({"tall content", in, {{110, 20}, {100, 440}},
                         {{{20, 20}, {60, 300}}, {{20, 324}, {60, 96}}}, {0, 4, 0}});
    }
    // Bad numbers count as 0.
    {
        auto in = hud({{kTitle}});
        in.margin = -5;
        in.minSize = {kNaN, -3};
        in.offset = {kNaN, kNaN};
        cases.push_back({"negative margin", in, {{135, 230.5}, {50, 19}}, {{{0, 0}, kTitle}}, {0, 0}});
        in.margin = kNaN;
        cases.push_back({"NaN margin", in, {{135, 230.5}, {50, 19}}, {{{0, 0}, kTitle}}, {0, 0}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HudLayoutResult r = solveHudLayout(c.input);
        expectRect(r.bezel, c.bezel, "bezel");
        ASSERT_EQ(r.items.size(), c.input.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            if (c.items[i].size.width == 0 && c.items[i].size.height == 0 && c.items[i].origin.x == 0) continue;
            expectRect(r.items[i], c.items[i], "item " + std::to_string(i));
        }
        ASSERT_EQ(r.paddings.size(), c.paddings.size());
        for (size_t i = 0; i < c.paddings.size(); ++i) {
            EXPECT_EQ(r.paddings[i].constant, c.paddings[i]) << r.paddings[i].describe();
            EXPECT_EQ(r.paddings[i].lower, i + 1);
        }
        // The spacers share what the content leaves, and are equal.
        EXPECT_DOUBLE_EQ(r.topSpacer.size.height, r.bottomSpacer.size.height);
    }
}

TEST(HudLayoutTest, PaddingRecordsReadAsText) {
    const auto r = solveHudLayout(hud({{kIndicator}, {kTitle}}));
    EXPECT_EQ(r.paddings[1].describe(), "item 2 below item 1: 4");
}

}  // namespace
