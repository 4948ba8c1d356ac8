// The icons drawn at build time, read back with Cairo's own PNG reader: one file per table entry
// at the table's size, the table's colour over the centre, and colours far enough apart (from
// each other and from the configuration's default colours) that a pixel names its icon.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"

namespace {

namespace fs = std::filesystem;
namespace icons = mivora::screen_icons;

fs::path bundle() { return fs::path(icons::kResourceRoot) / (std::string(icons::kBundleName) + ".bundle"); }

/// Premultiplied ARGB of pixel (x, y).
uint32_t pixelAt(cairo_surface_t* s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

int channelDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

TEST(ScreenIcons, EveryIconIsDrawnAtItsSizeInItsColour) {
    std::set<std::string> expected;
    for (const icons::Icon& icon : icons::kIcons) {
        SCOPED_TRACE(icon.name);
        expected.insert(std::string(icon.name) + ".png");
        const fs::path file = bundle() / (std::string(icon.name) + ".png");
        cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << file;
        ASSERT_EQ(cairo_image_surface_get_width(s), icon.width);
        ASSERT_EQ(cairo_image_surface_get_height(s), icon.height);
        cairo_surface_flush(s);
        EXPECT_EQ(pixelAt(s, icon.width / 2, icon.height / 2), 0xFF000000u | icon.rgb);
        // A circle leaves its corners clear; a rounded rectangle is opaque along its middle lines.
        if (icon.shape == icons::Shape::kCircle) {
            EXPECT_EQ(pixelAt(s, 0, 0) >> 24, 0u);
        } else {
            EXPECT_EQ(pixelAt(s, 1, icon.height / 2), 0xFF000000u | icon.rgb);
            EXPECT_EQ(pixelAt(s, icon.width / 2, icon.height - 2), 0xFF000000u | icon.rgb);
        }
        cairo_surface_destroy(s);
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(bundle())) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected) << "the bundle holds exactly the table's icons";
}

TEST(ScreenIcons, ColoursAreDistinct) {
    // The default configuration's colours: background, segment tint, white, red.
    const uint32_t configColours[] = {0x232A42, 0xEF4B81, 0xFFFFFF, 0xFF0000};
    for (size_t i = 0; i < std::size(icons::kIcons); ++i) {
        const icons::Icon& a = icons::kIcons[i];
        EXPECT_EQ(icons::find(a.name), &a) << "names are unique";
        for (size_t j = i + 1; j < std::size(icons::kIcons); ++j) {
            EXPECT_GE(channelDistance(a.rgb, icons::kIcons[j].rgb), 0x40) << a.name << " / " << icons::kIcons[j].name;
        }
        for (uint32_t c : configColours) EXPECT_GE(channelDistance(a.rgb, c), 0x30) << a.name;
    }
    EXPECT_EQ(icons::find("no_such_icon"), nullptr);
}

}  // namespace
