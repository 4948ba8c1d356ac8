// Draws the packaged screens' icons (ScreenIcons.h) as PNG files:
//   make_screen_icons <resource root>
// writes <resource root>/image.bundle/<name>.png for every icon and removes any other PNG there.
// Exits non-zero, saying why, when a file cannot be written.
#include <cairo.h>

#include <algorithm>
#include <numbers>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ScreenIcons.h"

namespace fs = std::filesystem;
using mivora::screen_icons::Icon;
using mivora::screen_icons::Shape;

namespace {

bool draw(const Icon& icon, const fs::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.width, icon.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, ((icon.rgb >> 16) & 0xFF) / 255.0, ((icon.rgb >> 8) & 0xFF) / 255.0,
                         (icon.rgb & 0xFF) / 255.0);
    const double w = icon.width, h = icon.height;
    if (icon.shape == Shape::kCircle) {
        cairo_save(cr);
        cairo_translate(cr, w / 2, h / 2);
        cairo_scale(cr, w / 2, h / 2);
        cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
    } else {
        const double r = std::min(w, h) / 5;
        cairo_new_sub_path(cr);
        cairo_arc(cr, w - r, r, r, -std::numbers::pi / 2, 0);
        cairo_arc(cr, w - r, h - r, r, 0, std::numbers::pi / 2);
        cairo_arc(cr, r, h - r, r, std::numbers::pi / 2, std::numbers::pi);
        cairo_arc(cr, r, r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    // Written under a temporary name and renamed, so that a reader never sees half a file.
    const fs::path tmp = file.string() + ".tmp";
    const cairo_status_t status = cairo_surface_write_to_png(surface, tmp.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "make_screen_icons: %s: %s\n", tmp.c_str(), cairo_status_to_string(status));
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        std::fprintf(stderr, "make_screen_icons: %s: %s\n", file.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_screen_icons <resource root>\n");
        return 2;
    }
    const fs::path bundle = fs::path(argv[1]) / (std::string(mivora::screen_icons::kBundleName) + ".bundle");
    std::error_code ec;
    fs::create_directories(bundle, ec);
    if (ec) {
        std::fprintf(stderr, "make_screen_icons: %s: %s\n", bundle.c_str(), ec.message().c_str());
        return 1;
    }
    // Icons dropped from the table do not linger.
    for (const auto& entry : fs::directory_iterator(bundle, ec)) {
        const fs::path p = entry.path();
        if (p.extension() == ".png" && !mivora::screen_icons::find(p.stem().string())) fs::remove(p, ec);
    }
    bool ok = true;
    for (const Icon& icon : mivora::screen_icons::kIcons) ok = draw(icon, bundle / (std::string(icon.name) + ".png")) && ok;
    cairo_debug_reset_static_data();
    return ok ? 0 : 1;
}
