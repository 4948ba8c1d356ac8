// Draws the packaged screens' icons (ScreenIcons.h) as PNG files:
//   make_screen_icons <resource root>
// writes <resource root>/image.bundle/<name>.png and <name>@2x.png for every icon and removes any
// other PNG there. The glyphs come from the icon font Material Icons through Pango and fontconfig.
// Exits non-zero, saying why, when the font is not installed or a file cannot be written.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>

#include "ScreenIcons.h"

namespace fs = std::filesystem;
using mivora::screen_icons::Art;
using mivora::screen_icons::Icon;

namespace {

constexpr double kPi = std::numbers::pi;

void setRgb(cairo_t* cr, unsigned rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

/// Fills the glyph `c` with the current source, its ink scaled to fit the box (x, y, w, h) and
/// centred in it. False when the font lacks the glyph (or is not installed at all).
bool glyph(cairo_t* cr, char32_t c, double x, double y, double w, double h) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Outlines as drawn, not snapped to the pixel grid: the glyph is scaled to its box, and the
    // two sizes of an icon show one drawing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, mivora::screen_icons::kFontFamily);
    pango_font_description_set_absolute_size(font, 100 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string text = utf8(c);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    bool ok = pango_layout_get_unknown_glyphs_count(layout) == 0;
    // fontconfig falls back to another family when the icon font is missing: refuse its glyph.
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0); ok && line && line->runs) {
        const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
        PangoFontDescription* used = pango_font_describe(run->item->analysis.font);
        ok = std::string(pango_font_description_get_family(used)) == mivora::screen_icons::kFontFamily;
        pango_font_description_free(used);
    }
    PangoRectangle ink{};
    pango_layout_get_extents(layout, &ink, nullptr);
    ok = ok && ink.width > 0 && ink.height > 0;
    if (ok) {
        const double iw = double(ink.width) / PANGO_SCALE, ih = double(ink.height) / PANGO_SCALE;
        const double ix = double(ink.x) / PANGO_SCALE, iy = double(ink.y) / PANGO_SCALE;
        const double k = std::min(w / iw, h / ih);
        cairo_save(cr);
        cairo_translate(cr, x + (w - iw * k) / 2, y + (h - ih * k) / 2);
        cairo_scale(cr, k, k);
        cairo_translate(cr, -ix, -iy);
        // As a path: Cairo places shown glyphs on whole pixels, which would shift a small icon
        // by up to half a pixel from its drawing at twice the size.
        cairo_new_path(cr);
        pango_cairo_layout_path(cr, layout);
        cairo_restore(cr);
        cairo_fill(cr);
    }
    g_object_unref(layout);
    return ok;
}

/// The record button's ring and what sits inside it (60 x 60 points).
bool recordButton(cairo_t* cr, const Icon& icon) {
    const double w = icon.width, h = icon.height, r = std::min(w, h) / 2;
    const double cx = w / 2, cy = h / 2, ring = r * 0.1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, ring);
    cairo_arc(cr, cx, cy, r - ring / 2, 0, 2 * kPi);
    cairo_stroke(cr);
    setRgb(cr, mivora::screen_icons::kAccentRgb);
    if (icon.art == Art::kRecordHeld) {
        const double side = r * 0.9;
        roundedRect(cr, cx - side / 2, cy - side / 2, side, side, side * 0.18);
        cairo_fill(cr);
        return true;
    }
    cairo_arc(cr, cx, cy, r - ring * 2.2, 0, 2 * kPi);
    cairo_fill(cr);
    if (icon.art != Art::kRecordPaused) return true;
    cairo_set_source_rgb(cr, 1, 1, 1);
    const double g = r * 0.7;
    return glyph(cr, icon.glyph, cx - g / 2, cy - g / 2, g, g);
}

bool paint(cairo_t* cr, const Icon& icon) {
    const double w = icon.width, h = icon.height;
    switch (icon.art) {
    case Art::kGlyph:
        cairo_set_source_rgba(cr, 1, 1, 1, icon.opacity);
        return glyph(cr, icon.glyph, icon.margin, icon.margin, w - 2 * icon.margin, h - 2 * icon.margin);
    case Art::kRecordIdle:
    case Art::kRecordHeld:
    case Art::kRecordPaused: return recordButton(cr, icon);
    case Art::kHandle:
        cairo_set_source_rgb(cr, 1, 1, 1);
        roundedRect(cr, 0, 0, w, h, w * 0.3);
        cairo_fill(cr);
        setRgb(cr, mivora::screen_icons::kDarkRgb);
        return glyph(cr, icon.glyph, w * 0.15, h / 2 - w * 0.45, w * 0.7, w * 0.9);
    case Art::kFrame: {
        const double l = icon.line;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_rectangle(cr, l, l, w - 2 * l, h - 2 * l);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        return true;
    }
    case Art::kCursor: {
        // A dark edge on each side keeps the line visible over a light thumbnail.
        const double l = icon.line;
        setRgb(cr, mivora::screen_icons::kDarkRgb, 0.6);
        cairo_rectangle(cr, (w - l) / 2 - 1, 0, l + 2, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, (w - l) / 2, 0, l, h);
        cairo_fill(cr);
        return true;
    }
    }
    return false;
}

bool draw(const Icon& icon, int scale, const fs::path& file) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.width * scale, icon.height * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const bool painted = paint(cr, icon);
    cairo_destroy(cr);
    if (!painted) {
        std::fprintf(stderr,
                     "make_screen_icons: %s: no glyph U+%04X in the font \"%s\" (Debian package "
                     "fonts-material-design-icons-iconfont; scripts/setup.sh installs it)\n",
                     icon.name, unsigned(icon.glyph), mivora::screen_icons::kFontFamily);
        cairo_surface_destroy(surface);
        return false;
    }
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

/// The table's name of a file of the bundle: "back.png" and "back@2x.png" are both "back".
std::string iconNameOf(const fs::path& file) {
    std::string stem = file.stem().string();
    if (stem.ends_with("@2x")) stem.resize(stem.size() - 3);
    return stem;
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
        if (p.extension() == ".png" && !mivora::screen_icons::find(iconNameOf(p))) fs::remove(p, ec);
    }
    bool ok = true;
    for (const Icon& icon : mivora::screen_icons::kIcons) {
        ok = draw(icon, 1, bundle / (std::string(icon.name) + ".png")) && ok;
        ok = draw(icon, 2, bundle / (std::string(icon.name) + "@2x.png")) && ok;
    }
    // Pango's font map holds Cairo fonts: let it go before Cairo's caches are emptied.
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    return ok ? 0 : 1;
}
