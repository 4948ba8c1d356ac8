// The icons drawn at build time, read back with Cairo's own PNG reader: one file per table entry
// at the table's size and one at twice it, showing the same picture; glyphs white on clear,
// filling their box; icons that share a place on a screen told apart; and the drawn shapes (the
// record button's states, the trim strip's handles, frame and cursor) as the screens use them.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"

namespace {

namespace fs = std::filesystem;
namespace icons = mivora::screen_icons;
using icons::Art;

fs::path bundle() { return fs::path(icons::kResourceRoot) / (std::string(icons::kBundleName) + ".bundle"); }

/// An icon file, decoded: premultiplied ARGB words.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
    int alpha(int x, int y) const { return int(at(x, y) >> 24); }
};

Picture load(const std::string& name, int scale) {
    const fs::path file = bundle() / (name + (scale == 2 ? "@2x.png" : ".png"));
    Picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < p.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
            p.px.insert(p.px.end(), row, row + p.width);
        }
    }
    cairo_surface_destroy(s);
    return p;
}

int channel(uint32_t px, int shift) { return int((px >> shift) & 0xFF); }

/// Straight (unpremultiplied) red, green, blue of a pixel that is not clear.
std::array<double, 3> straight(uint32_t px) {
    const double a = channel(px, 24);
    return {channel(px, 16) * 255 / a, channel(px, 8) * 255 / a, channel(px, 0) * 255 / a};
}

bool near(uint32_t px, unsigned rgb, double tolerance = 3) {
    if (channel(px, 24) < 250) return false;
    const auto c = straight(px);
    return std::abs(c[0] - double((rgb >> 16) & 0xFF)) <= tolerance && std::abs(c[1] - double((rgb >> 8) & 0xFF)) <= tolerance &&
           std::abs(c[2] - double(rgb & 0xFF)) <= tolerance;
}

TEST(ScreenIcons, EveryIconIsDrawnAtItsSizeAndAtTwiceItAndNothingElseIsInTheBundle) {
    std::set<std::string> expected;
    for (const icons::Icon& icon : icons::kIcons) {
        SCOPED_TRACE(icon.name);
        EXPECT_EQ(icons::find(icon.name), &icon) << "names are unique";
        for (int scale : {1, 2}) {
            expected.insert(std::string(icon.name) + (scale == 2 ? "@2x.png" : ".png"));
            const Picture p = load(icon.name, scale);
            EXPECT_EQ(p.width, icon.width * scale);
            EXPECT_EQ(p.height, icon.height * scale);
        }
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(bundle())) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(icons::find("no_such_icon"), nullptr);
}

// The @2x picture is the same drawing at twice the size: the same place and extent of its ink
// (within a pixel of the small one) and about four times the coverage.
TEST(ScreenIcons, TheTwoSizesShowOnePicture) {
    struct Ink {
        double cx = 0, cy = 0, coverage = 0;
        int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    };
    const auto inkOf = [](const Picture& p) {
        Ink ink;
        int maxAlpha = 0;
        for (uint32_t px : p.px) maxAlpha = std::max(maxAlpha, channel(px, 24));
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const double a = p.alpha(x, y) / 255.0;
                ink.coverage += a;
                ink.cx += a * (x + 0.5);
                ink.cy += a * (y + 0.5);
                if (2 * p.alpha(x, y) < maxAlpha) continue;
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y + 1);
            }
        }
        ink.cx /= ink.coverage;
        ink.cy /= ink.coverage;
        return ink;
    };
    for (const icons::Icon& icon : icons::kIcons) {
        SCOPED_TRACE(icon.name);
        const Ink one = inkOf(load(icon.name, 1)), two = inkOf(load(icon.name, 2));
        ASSERT_GT(one.coverage, 0);
        EXPECT_NEAR(two.coverage / 4, one.coverage, one.coverage * 0.12 + 1);
        EXPECT_NEAR(two.cx / 2, one.cx, 0.5);
        EXPECT_NEAR(two.cy / 2, one.cy, 0.5);
        EXPECT_NEAR(two.left / 2.0, one.left, 1.0);
        EXPECT_NEAR(two.right / 2.0, one.right, 1.0);
        EXPECT_NEAR(two.top / 2.0, one.top, 1.0);
        EXPECT_NEAR(two.bottom / 2.0, one.bottom, 1.0);
    }
}

// A glyph is white wherever it is not clear, at the table's opacity, and its ink reaches the
// margin on two opposite sides and is centred between them.
TEST(ScreenIcons, GlyphsAreWhiteOnClearAndFillTheirBox) {
    for (const icons::Icon& icon : icons::kIcons) {
        if (icon.art != Art::kGlyph) continue;
        SCOPED_TRACE(icon.name);
        const Picture p = load(icon.name, 2);
        int maxAlpha = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const uint32_t px = p.at(x, y);
                const int a = channel(px, 24);
                if (a == 0) {
                    ASSERT_EQ(px, 0u) << "clear means clear";
                    continue;
                }
                maxAlpha = std::max(maxAlpha, a);
                // White, premultiplied: every colour channel equals alpha.
                for (int shift : {16, 8, 0}) ASSERT_NEAR(channel(px, shift), a, 1) << x << "," << y;
            }
        }
        EXPECT_NEAR(maxAlpha, icon.opacity * 255, 2);
        // The ink: pixels at least half as opaque as the glyph's own opacity.
        int left = p.width, right = -1, top = p.height, bottom = -1;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                if (2 * p.alpha(x, y) < maxAlpha) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        const double m = icon.margin * 2;
        const double boxW = p.width - 2 * m, boxH = p.height - 2 * m;
        const double inkW = right - left + 1, inkH = bottom - top + 1;
        EXPECT_TRUE(std::abs(inkW - boxW) <= 2.5 || std::abs(inkH - boxH) <= 2.5)
            << "ink " << inkW << " x " << inkH << " in a box of " << boxW << " x " << boxH;
        EXPECT_LE(inkW, boxW + 1);
        EXPECT_LE(inkH, boxH + 1);
        EXPECT_NEAR(left, p.width - 1 - right, 2.5) << "centred across";
        EXPECT_NEAR(top, p.height - 1 - bottom, 2.5) << "centred down";
    }
}

// Icons that take turns in one place (a button's states, the ratio marks, the top bar's slots)
// differ in a fair part of their pixels, so that a person, and a test, tells them apart.
TEST(ScreenIcons, IconsOfOnePlaceTellApart) {
    const std::vector<std::vector<std::string>> places = {
        {"back", "camera_flash_close", "camera_flash_on", "camera_flash_auto", "camera_flash_dis", "camera_id",
         "camera_id_dis", "record_beauty", "record_beauty_dis", "record_beauty_on", "record_ratio", "record_ratio_dis",
         "record_videoSize_1_1", "record_videoSize_9_16", "record_videoSize_4_3"},
        {"record_btn_normal", "record_btn_hold", "record_btn_suspend"},
        {"record_delete", "record_delete_sure", "record_finish", "record_lib"},
        {"cancel", "cut_ratio", "normal", "check"},
        {"cut_bar_left", "cut_bar_right"},
    };
    for (const auto& place : places) {
        for (size_t i = 0; i < place.size(); ++i) {
            const Picture a = load(place[i], 2);
            for (size_t j = i + 1; j < place.size(); ++j) {
                const Picture b = load(place[j], 2);
                ASSERT_EQ(a.px.size(), b.px.size()) << place[i] << " / " << place[j];
                size_t differ = 0;
                for (size_t k = 0; k < a.px.size(); ++k) {
                    int d = 0;
                    for (int shift : {24, 16, 8, 0}) d = std::max(d, std::abs(channel(a.px[k], shift) - channel(b.px[k], shift)));
                    if (d > 100) ++differ;
                }
                EXPECT_GT(differ, a.px.size() / 40) << place[i] << " / " << place[j];
            }
        }
    }
}

TEST(ScreenIcons, RecordButtonIsAWhiteRingRoundTheAccent) {
    for (const char* name : {"record_btn_normal", "record_btn_hold", "record_btn_suspend"}) {
        SCOPED_TRACE(name);
        const Picture p = load(name, 2);
        const int w = p.width, h = p.height;
        EXPECT_EQ(p.alpha(0, 0), 0) << "a circle: the corners are clear";
        EXPECT_EQ(p.alpha(w - 1, h - 1), 0);
        EXPECT_TRUE(near(p.at(w / 2, 2), 0xFFFFFF)) << "the ring at the top";
        EXPECT_TRUE(near(p.at(w - 3, h / 2), 0xFFFFFF)) << "the ring at the side";
        EXPECT_TRUE(near(p.at(w / 2, h / 4 + 4), icons::kAccentRgb) || near(p.at(w / 2, h / 2), icons::kAccentRgb));
    }
    const Picture idle = load("record_btn_normal", 2), held = load("record_btn_hold", 2),
                  paused = load("record_btn_suspend", 2);
    const int c = idle.width / 2;
    EXPECT_TRUE(near(idle.at(c, c), icons::kAccentRgb)) << "ready: a disc";
    EXPECT_TRUE(near(idle.at(c + 30, c + 30), icons::kAccentRgb)) << "ready: the disc reaches its diagonal";
    EXPECT_TRUE(near(held.at(c, c), icons::kAccentRgb)) << "held: a square";
    EXPECT_EQ(held.alpha(c + 30, c + 30), 0) << "held: clear between the square and the ring";
    // Paused: two white bars either side of the middle, accent between them.
    int whiteLeft = 0, whiteRight = 0;
    for (int x = c - 20; x < c; ++x) whiteLeft += near(paused.at(x, c), 0xFFFFFF, 8);
    for (int x = c + 1; x <= c + 20; ++x) whiteRight += near(paused.at(x, c), 0xFFFFFF, 8);
    EXPECT_GT(whiteLeft, 3);
    EXPECT_GT(whiteRight, 3);
    EXPECT_TRUE(near(paused.at(c, c), icons::kAccentRgb));
}

TEST(ScreenIcons, TrimStripShapes) {
    // The frame over the kept range: a white border, clear inside so the thumbnails show.
    const icons::Icon* frame = icons::find("paster_time_edit_slider_bg");
    ASSERT_TRUE(frame);
    const Picture f = load(frame->name, 1);
    int clearInside = 0;
    for (int y = 3; y < f.height - 3; ++y)
        for (int x = 3; x < f.width - 3; ++x) clearInside += f.alpha(x, y) == 0;
    EXPECT_EQ(clearInside, (f.width - 6) * (f.height - 6)) << "clear inside";
    for (auto [x, y] : {std::pair{f.width / 2, 0}, {f.width / 2, f.height - 1}, {0, f.height / 2}, {f.width - 1, f.height / 2}})
        EXPECT_TRUE(near(f.at(x, y), 0xFFFFFF)) << "border at " << x << "," << y;

    // The cursor: a white line down the middle of a clear square.
    const Picture cursor = load("progress", 1);
    for (int y = 0; y < cursor.height; ++y) ASSERT_TRUE(near(cursor.at(cursor.width / 2, y), 0xFFFFFF)) << y;
    EXPECT_EQ(cursor.alpha(0, 0), 0);
    EXPECT_EQ(cursor.alpha(cursor.width / 4, cursor.height / 2), 0);

    // The handles: white bars with a dark arrow in the middle, pointing outwards.
    for (const char* name : {"cut_bar_left", "cut_bar_right"}) {
        SCOPED_TRACE(name);
        const Picture h = load(name, 2);
        EXPECT_TRUE(near(h.at(h.width / 2, 6), 0xFFFFFF));
        EXPECT_TRUE(near(h.at(h.width / 2, h.height - 7), 0xFFFFFF));
        int dark = 0;
        for (int y = h.height / 2 - 8; y <= h.height / 2 + 8; ++y)
            for (int x = 0; x < h.width; ++x) dark += near(h.at(x, y), icons::kDarkRgb, 12);
        EXPECT_GT(dark, 10);
    }
    // Mirror images of each other.
    const Picture l = load("cut_bar_left", 2), r = load("cut_bar_right", 2);
    int mismatched = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) mismatched += std::abs(l.alpha(x, y) - r.alpha(l.width - 1 - x, y)) > 64;
    EXPECT_LT(mismatched, l.width * l.height / 50);
}

}  // namespace
