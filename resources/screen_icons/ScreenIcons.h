// The pictures of the packaged screens' image bundle ("image.bundle"), drawn at build time by
// make_screen_icons into <build>/resources/image.bundle: for every entry <name>.png at its size in
// points and <name>@2x.png at twice that size, for screens of scale 2. This table is the one
// place that says which picture each image name the screens ask for shows.
//
// Most entries are one glyph of the icon font Material Icons (Debian's
// fonts-material-design-icons-iconfont, Apache-2.0), white on transparent, its ink scaled to fill
// the picture less a margin and centred; a disabled look is the same glyph at lower opacity. The
// rest are drawn shapes: the record button's three states, the trim strip's handles, its frame
// (clear inside, so the thumbnails of the kept range show) and its playback cursor.
//
// Threading: constant data.
#pragma once

#include <string_view>

namespace mivora::screen_icons {

enum class Art {
    kGlyph,         ///< the glyph, white at `opacity`
    kRecordIdle,    ///< white ring round an accent disc: ready to record
    kRecordHeld,    ///< white ring round an accent rounded square: recording while held
    kRecordPaused,  ///< white ring round an accent disc with the glyph (pause) in white
    kHandle,        ///< white rounded bar with the glyph in the backdrop's dark colour
    kFrame,         ///< white border of `line` points round a clear inside
    kCursor,        ///< white vertical line of `line` points down the middle, with a dark edge
};

struct Icon {
    const char* name;
    int width;          ///< points; the @2x picture has twice as many pixels each way
    int height;
    Art art;
    char32_t glyph;     ///< code point in Material Icons, 0 for none
    double margin;      ///< points left clear round the glyph's ink (kGlyph)
    double opacity;     ///< of the white glyph (kGlyph)
    double line;        ///< line width in points (kFrame, kCursor)
};

/// The bundle's name, as the default screen configuration gives it.
inline constexpr const char* kBundleName = "image";
/// The icon font's family, as fontconfig names it.
inline constexpr const char* kFontFamily = "Material Icons";
/// The white glyphs' look while their button is disabled.
inline constexpr double kDisabledOpacity = 0.4;
/// The record button's disc: the configuration's default segment colour (0xRRGGBB).
inline constexpr unsigned kAccentRgb = 0xEF4B81;
/// Dark parts (the handles' arrows, the cursor's edge): the configuration's default background.
inline constexpr unsigned kDarkRgb = 0x232A42;

// Material Icons code points.
namespace glyph {
inline constexpr char32_t kArrowBack = 0xE5C4;
inline constexpr char32_t kFlashOff = 0xE3E6;
inline constexpr char32_t kFlashOn = 0xE3E7;
inline constexpr char32_t kFlashAuto = 0xE3E5;
inline constexpr char32_t kFlipCamera = 0xEA38;        // flip_camera_ios
inline constexpr char32_t kBeautyOff = 0xF007;         // face_retouching_off
inline constexpr char32_t kBeautyOn = 0xEF4E;          // face_retouching_natural
inline constexpr char32_t kAspectRatio = 0xE85B;
inline constexpr char32_t kCropSquare = 0xE3C6;        // 1:1
inline constexpr char32_t kCropPortrait = 0xE3C5;      // a 3:4 frame
inline constexpr char32_t kSmartphone = 0xE32C;        // a tall phone: 9:16
inline constexpr char32_t kDelete = 0xE872;
inline constexpr char32_t kDeleteForever = 0xE92B;
inline constexpr char32_t kCheckCircle = 0xE86C;
inline constexpr char32_t kPhotoLibrary = 0xE413;
inline constexpr char32_t kFocus = 0xE3C2;             // crop_free: four corners
inline constexpr char32_t kBrightnessHigh = 0xE1AC;
inline constexpr char32_t kBrightnessLow = 0xE1AD;
inline constexpr char32_t kSun = 0xE430;               // wb_sunny
inline constexpr char32_t kClose = 0xE5CD;
inline constexpr char32_t kCrop = 0xE3BE;
inline constexpr char32_t kFitScreen = 0xEA10;
inline constexpr char32_t kCheck = 0xE5CA;
inline constexpr char32_t kPause = 0xE034;
inline constexpr char32_t kChevronLeft = 0xE5CB;
inline constexpr char32_t kChevronRight = 0xE5CC;
inline constexpr char32_t kDropDown = 0xE5C5;
inline constexpr char32_t kPhotoCamera = 0xE412;
}  // namespace glyph

/// A white glyph whose ink fills the picture less `margin` points on every side.
constexpr Icon white(const char* name, int w, int h, char32_t g, double margin) {
    return {name, w, h, Art::kGlyph, g, margin, 1.0, 0};
}
/// The same, dimmed: the disabled look.
constexpr Icon disabled(const char* name, int w, int h, char32_t g, double margin) {
    return {name, w, h, Art::kGlyph, g, margin, kDisabledOpacity, 0};
}
constexpr Icon shape(const char* name, int w, int h, Art art, char32_t g = 0, double line = 0) {
    return {name, w, h, art, g, 0, 1.0, line};
}

inline constexpr Icon kIcons[] = {
    // recording screen, top bar: 40 x 40 buttons, each image drawn at its own size in the middle
    white("back", 24, 24, glyph::kArrowBack, 2),
    white("camera_flash_close", 24, 24, glyph::kFlashOff, 2),
    white("camera_flash_on", 24, 24, glyph::kFlashOn, 2),
    white("camera_flash_auto", 24, 24, glyph::kFlashAuto, 2),
    disabled("camera_flash_dis", 24, 24, glyph::kFlashOn, 2),
    white("camera_id", 24, 24, glyph::kFlipCamera, 2),
    disabled("camera_id_dis", 24, 24, glyph::kFlipCamera, 2),
    white("record_beauty", 24, 24, glyph::kBeautyOff, 2),
    disabled("record_beauty_dis", 24, 24, glyph::kBeautyOn, 2),
    white("record_beauty_on", 24, 24, glyph::kBeautyOn, 2),
    white("record_ratio", 24, 24, glyph::kAspectRatio, 2),
    disabled("record_ratio_dis", 24, 24, glyph::kAspectRatio, 2),
    white("record_videoSize_1_1", 24, 24, glyph::kCropSquare, 2),
    white("record_videoSize_9_16", 24, 24, glyph::kSmartphone, 2),
    // "4_3" is shown for the ratio 0.75, a picture 3 wide and 4 high
    white("record_videoSize_4_3", 24, 24, glyph::kCropPortrait, 2),
    // bottom bar: the record button's background fills its 60 x 60 circle; the other buttons are
    // 40 / 320 of the screen's width square
    shape("record_btn_normal", 60, 60, Art::kRecordIdle),
    shape("record_btn_hold", 60, 60, Art::kRecordHeld),
    shape("record_btn_suspend", 60, 60, Art::kRecordPaused, glyph::kPause),
    white("record_delete", 40, 40, glyph::kDelete, 8),
    white("record_delete_sure", 40, 40, glyph::kDeleteForever, 8),
    white("record_finish", 40, 40, glyph::kCheckCircle, 8),
    white("record_lib", 40, 40, glyph::kPhotoLibrary, 8),
    // focus square (the screen gives it 72 x 72) and the 12-point-wide exposure slider; the
    // slider's ends differ in height so that a layout mixing them up shows
    white("record_focus", 72, 72, glyph::kFocus, 0),
    white("record_light_up", 12, 14, glyph::kBrightnessHigh, 1),
    white("record_light_down", 12, 12, glyph::kBrightnessLow, 1),
    // created with the frame (0, 15, 20, 19): frame and image agree
    white("record_light_sun", 20, 19, glyph::kSun, 1),
    // crop screen's bottom bar (dark): 40 x 40 buttons filled by their images
    white("cancel", 40, 40, glyph::kClose, 8),
    white("cut_ratio", 40, 40, glyph::kCrop, 8),
    white("normal", 40, 40, glyph::kFitScreen, 8),
    white("check", 40, 40, glyph::kCheck, 8),
    // crop screen's trim strip (a 375-point screen: thumbnails 46.875 square, handles 16 wide).
    // The cursor is stretched to a thumbnail's square and centred on the playing time; the frame
    // is stretched over the kept part, 343 points on that screen.
    shape("progress", 46, 46, Art::kCursor, 0, 2),
    shape("cut_bar_left", 16, 46, Art::kHandle, glyph::kChevronLeft),
    shape("cut_bar_right", 16, 46, Art::kHandle, glyph::kChevronRight),
    shape("paster_time_edit_slider_bg", 343, 46, Art::kFrame, 0, 2),
    // media picker: the title button's arrow, an album row's disclosure arrow (its 13 x 13
    // frame) and the camera cell's picture
    white("roll_list", 12, 8, glyph::kDropDown, 1),
    white("roll_more", 13, 13, glyph::kChevronRight, 1),
    white("import_to_record", 80, 80, glyph::kPhotoCamera, 16),
};

/// The entry named `name`, or null.
constexpr const Icon* find(std::string_view name) {
    for (const Icon& icon : kIcons) {
        if (name == icon.name) return &icon;
    }
    return nullptr;
}

}  // namespace mivora::screen_icons
