// Colours as 0xRRGGBB, and the optional-string JSON form.
#include <mivora/MivoraJSONModel.h>
#include <mivora/MivoraSDKColor.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

TEST(SDKColor, DecimalConversionsBothWays) {
    const MivoraColor orange = colorWithDecimal(0xFF8000);
    EXPECT_DOUBLE_EQ(orange.red, 1.0);
    EXPECT_DOUBLE_EQ(orange.green, 128.0 / 255.0);
    EXPECT_DOUBLE_EQ(orange.blue, 0.0);
    EXPECT_DOUBLE_EQ(orange.alpha, 1.0);
    EXPECT_EQ(colorToDecimal({0, 1, 0, 1}), 0x00FF00);
    // Every 0xRRGGBB survives a round trip.
    for (int32_t v : {0x000000, 0x123456, 0xFFFFFF, 0x00FF01, 0x7F8081}) {
        EXPECT_EQ(colorToDecimal(colorWithDecimal(v)), v) << std::hex << v;
    }
    // The shift is arithmetic and red is not masked: bits above 23 land in red.
    EXPECT_DOUBLE_EQ(colorWithDecimal(-1).red, -1.0 / 255.0);
    EXPECT_DOUBLE_EQ(colorWithDecimal(0x1FF0000).red, 511.0 / 255.0);
    // Components outside [0, 1] or NaN cannot reach an undefined conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(colorToDecimal({nan, 2.0, -1.0, 1}), 0x00FF00);
}

TEST(JSONModel, ObjectOrNullIsTheJsonFormOfAnOptionalString) {
    EXPECT_EQ(WKSDKObjectOrNull(std::nullopt), "null");
    EXPECT_EQ(WKSDKObjectOrNull(std::string()), "\"\"");
    EXPECT_EQ(WKSDKObjectOrNull(std::string("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
}
