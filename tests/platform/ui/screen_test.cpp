// The main screen's scale and pictures made from pixels in memory.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

using platform::ui::Image;

// The scale outlives the test, so the last line puts 1.0 back for whatever runs next in the
// process.
TEST(Screen, ScaleIsOneUntilSetAndIgnoresUnusableValues) {
    EXPECT_EQ(platform::ui::mainScreenScale(), 1.0);
    platform::ui::setMainScreenScale(3.0);
    // Starting from 3.0 tells an ignored value from one that resets the scale to 1.
    for (double bad : {0.0, -2.0, std::nan(""), double(INFINITY)}) platform::ui::setMainScreenScale(bad);
    EXPECT_EQ(platform::ui::mainScreenScale(), 3.0);
    platform::ui::setMainScreenScale(1.0);
}

TEST(Screen, BoundsAreAPhonesUntilSetAndIgnoreUnusableSizes) {
    EXPECT_EQ(platform::ui::mainScreenBounds(), (platform::ui::Rect{{0, 0}, {375, 667}}));
    platform::ui::setMainScreenSize({375, 812});
    // Each size has one usable side, so one bad side is enough to refuse the whole size.
    for (platform::ui::Size bad : {platform::ui::Size{0, 812}, {375, -1}, {std::nan(""), 812}, {375, double(INFINITY)}})
        platform::ui::setMainScreenSize(bad);
    EXPECT_EQ(platform::ui::mainScreenBounds(), (platform::ui::Rect{{0, 0}, {375, 812}}));
    platform::ui::setMainScreenSize({375, 667});
}

TEST(Image, FromPixelsChecksItsSizes) {
    const auto ok = Image::fromPixels(3, 2, std::vector<uint32_t>(6, 0xFF112233u), 2.0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->pixel(2, 1), 0xFF112233u);
    EXPECT_EQ(ok->size(), (MivoraSize{1.5, 1}));
    EXPECT_FALSE(Image::fromPixels(3, 2, std::vector<uint32_t>(5)));
    EXPECT_FALSE(Image::fromPixels(0, 2, {}));
    // The product of -1 and -1 is 1 and matches the vector, so the signs need a check of their
    // own.
    EXPECT_FALSE(Image::fromPixels(-1, -1, std::vector<uint32_t>(1)));
    // The pixel count matches here too, so the refusal comes from the width alone.
    EXPECT_FALSE(Image::fromPixels(16385, 1, std::vector<uint32_t>(16385)));
}
