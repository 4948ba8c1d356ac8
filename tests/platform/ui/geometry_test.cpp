// The "{w, h}" text of sizes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/ui/Geometry.h"

using platform::ui::Size;
using platform::ui::SizeFromString;
using platform::ui::StringFromSize;

// Checks that a size written as text reads back as the same two doubles, and that text which is
// not a size reads as the zero size. The writer keeps just the digits needed, while the reader
// tolerates spaces, signs and exponents but wants both braces and the comma.
TEST(GeometryText, WritesShortestFormThatReadsBackExactly) {
    EXPECT_EQ(StringFromSize({360, 640}), "{360, 640}");
    EXPECT_EQ(StringFromSize({0.5, -2.25}), "{0.5, -2.25}");
    EXPECT_EQ(StringFromSize({0.1, 1.0 / 3.0}), "{0.1, 0.3333333333333333}");
    // Values that rounding to fewer digits would change, such as the next double above 640.
    const Size awkward[] = {{0.1, 0.2}, {1.0 / 3.0, 2.0 / 3.0}, {1e300, 5e-324}, {123456.789, -0.0},
                            {std::nextafter(640.0, 1000.0), 359.99999999999994}};
    for (const Size& s : awkward) {
        const Size back = SizeFromString(StringFromSize(s));
        EXPECT_EQ(back.width, s.width) << StringFromSize(s);
        EXPECT_EQ(back.height, s.height) << StringFromSize(s);
    }
}

TEST(GeometryText, ReadsLenientlyAndRejectsWhatIsNotASize) {
    struct Case {
        const char* text;
        Size size;
    };
    // One bad half voids the whole size: "{1, inf}" gives zero for both. 1e999 overflows a double
    // and is refused too.
    const Case cases[] = {
        {"{360, 640}", {360, 640}},
        {"  { 1.5 ,2e1 } ", {1.5, 20}},
        {"{+3,-4}", {3, -4}},
        {"", {}},
        {"360, 640", {}},
        {"{360, 640", {}},
        {"{360 640}", {}},
        {"{a, b}", {}},
        {"{nan, 1}", {}},
        {"{1, inf}", {}},
        {"{1e999, 1}", {}},
        {"{1,}", {}},
    };
    for (const Case& c : cases) {
        const Size s = SizeFromString(c.text);
        EXPECT_EQ(s.width, c.size.width) << '"' << c.text << '"';
        EXPECT_EQ(s.height, c.size.height) << '"' << c.text << '"';
    }
}
