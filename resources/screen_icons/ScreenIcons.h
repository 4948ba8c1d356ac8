// The pictures of the packaged screens' image bundle ("image.bundle"), drawn at build time by
// make_screen_icons into <build>/resources/image.bundle/<name>.png: one entry per image name the
// recording screen's bars and focus square ask for, with its size in pixels (scale 1) and the one
// colour it is filled with. Each icon is opaque in its colour over its centre (a filled circle or
// rounded rectangle over its whole size; only the antialiased rim and the corners outside the
// shape are transparent), and no two icons share a colour, so a pixel of a drawn screen tells
// which icon it came from.
//
// Threading: constant data.
#pragma once

#include <cstdint>
#include <string_view>

namespace mivora::screen_icons {

enum class Shape { kRoundedRect, kCircle };

struct Icon {
    const char* name;
    int width;
    int height;
    uint32_t rgb;  ///< 0xRRGGBB, fully opaque
    Shape shape;
};

/// The bundle's name, as the default screen configuration gives it.
inline constexpr const char* kBundleName = "image";

inline constexpr Icon kIcons[] = {
    // top bar: 40 x 40 buttons, each image drawn at its own size in the middle
    {"back", 24, 24, 0x1050D0, Shape::kRoundedRect},
    {"camera_flash_close", 24, 24, 0xD09010, Shape::kRoundedRect},
    {"camera_flash_on", 24, 24, 0xD0D010, Shape::kRoundedRect},
    {"camera_flash_auto", 24, 24, 0x90D010, Shape::kRoundedRect},
    {"camera_flash_dis", 24, 24, 0x905010, Shape::kRoundedRect},
    {"camera_id", 24, 24, 0x10D0D0, Shape::kRoundedRect},
    {"camera_id_dis", 24, 24, 0x109090, Shape::kRoundedRect},
    {"record_beauty", 24, 24, 0xD010D0, Shape::kRoundedRect},
    {"record_beauty_dis", 24, 24, 0x901090, Shape::kRoundedRect},
    {"record_beauty_on", 24, 24, 0xD050D0, Shape::kRoundedRect},
    {"record_ratio", 24, 24, 0x5010D0, Shape::kRoundedRect},
    {"record_ratio_dis", 24, 24, 0x905050, Shape::kRoundedRect},
    {"record_videoSize_1_1", 24, 24, 0x10D050, Shape::kRoundedRect},
    {"record_videoSize_9_16", 24, 24, 0x50D090, Shape::kRoundedRect},
    {"record_videoSize_4_3", 24, 24, 0x90D090, Shape::kRoundedRect},
    // bottom bar: the record button's background fills its 60 x 60 circle; the other buttons are
    // 40 / 320 of the screen's width square
    {"record_btn_normal", 60, 60, 0xD01050, Shape::kCircle},
    {"record_btn_hold", 60, 60, 0x10D010, Shape::kCircle},
    {"record_btn_suspend", 60, 60, 0x1010D0, Shape::kCircle},
    {"record_delete", 40, 40, 0xD05010, Shape::kRoundedRect},
    {"record_delete_sure", 40, 40, 0x901010, Shape::kRoundedRect},
    {"record_finish", 40, 40, 0x109010, Shape::kRoundedRect},
    {"record_lib", 40, 40, 0x9050D0, Shape::kRoundedRect},
    // focus square (the screen gives it 72 x 72) and the 12-point-wide exposure slider; the
    // slider's ends differ in height so that a layout mixing them up shows
    {"record_focus", 72, 72, 0xD0D090, Shape::kRoundedRect},
    {"record_light_up", 12, 14, 0x50D0D0, Shape::kRoundedRect},
    {"record_light_down", 12, 12, 0x1090D0, Shape::kRoundedRect},
    // created with the frame (0, 15, 20, 19): frame and image agree
    {"record_light_sun", 20, 19, 0xD09050, Shape::kCircle},
    // crop screen's bottom bar: 40 x 40 buttons filled by their images
    {"cancel", 40, 40, 0x101010, Shape::kRoundedRect},
    {"cut_ratio", 40, 40, 0x101090, Shape::kRoundedRect},
    {"normal", 40, 40, 0x105010, Shape::kRoundedRect},
    {"check", 40, 40, 0x105090, Shape::kRoundedRect},
    // crop screen's trim strip (a 375-point screen: thumbnails 46.875 square, handles 16 wide):
    // the cursor, the two handles and the frame stretched over the kept part
    {"progress", 4, 46, 0x109050, Shape::kRoundedRect},
    {"cut_bar_left", 16, 46, 0x10D090, Shape::kRoundedRect},
    {"cut_bar_right", 16, 46, 0x501010, Shape::kRoundedRect},
    {"paster_time_edit_slider_bg", 40, 46, 0x501090, Shape::kRoundedRect},
    // media picker: the title button's arrow, an album row's disclosure arrow (its 13 x 13
    // frame) and the camera cell's picture
    {"roll_list", 12, 8, 0x90D050, Shape::kRoundedRect},
    {"roll_more", 13, 13, 0x5090D0, Shape::kRoundedRect},
    {"import_to_record", 80, 80, 0xD09090, Shape::kRoundedRect},
};

/// The entry named `name`, or null.
constexpr const Icon* find(std::string_view name) {
    for (const Icon& icon : kIcons) {
        if (name == icon.name) return &icon;
    }
    return nullptr;
}

}  // namespace mivora::screen_icons
