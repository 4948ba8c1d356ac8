#include "platform/text/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <mutex>
#include <set>

namespace platform::text {

namespace {

// Pango's font map and its caches are not safe to share between threads without a lock; one map
// for the whole process keeps the font caches warm across the many layouts of a capture.
std::mutex& pangoLock() {
    static std::mutex m;
    return m;
}

struct Shared {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    std::set<std::string> families;  // lower-case
};

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Called with pangoLock() held. Lives for the process (fonts stay loaded until exit).
Shared& shared() {
    static Shared* s = [] {
        auto* sh = new Shared();
        sh->map = pango_cairo_font_map_new();
        sh->context = pango_font_map_create_context(sh->map);
        // Unhinted outlines and metrics: a size measures the same wherever it is drawn, and the
        // size search sees a smooth, monotonic measure.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(sh->context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(sh->context, 72.0);
        PangoFontFamily** list = nullptr;
        int n = 0;
        pango_font_map_list_families(sh->map, &list, &n);
        for (int i = 0; i < n; ++i) sh->families.insert(lower(pango_font_family_get_name(list[i])));
        g_free(list);
        return sh;
    }();
    return *s;
}

bool validSize(double size) { return std::isfinite(size) && size > 0; }

double clamp01(double v) {
    if (!(v > 0)) return 0;  // NaN too
    return v > 1 ? 1 : v;
}

void setSource(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, clamp01(c.red), clamp01(c.green), clamp01(c.blue), clamp01(c.alpha));
}

int pangoUnits(double v) {
    const double u = v * PANGO_SCALE;
    if (!(u > 0)) return 0;
    return u >= double(INT_MAX) ? INT_MAX : int(std::lround(u));
}

}  // namespace

std::optional<Font> fontWithName(const std::string& name, double pointSize) {
    if (!validSize(pointSize)) return std::nullopt;
    // Font names stored projects carry for families this system does not ship: the kit's
    // default name and the one display face the kit thickens.
    if (name == "Helvetica" || name == "SentyTEA") return Font{kFallbackFamily, pointSize};
    std::lock_guard<std::mutex> lock(pangoLock());
    if (shared().families.count(lower(name)) == 0) return std::nullopt;
    return Font{name, pointSize};
}

Font systemFontOfSize(double pointSize) { return Font{kFallbackFamily, pointSize}; }

Font boldSystemFontOfSize(double pointSize) { return Font{kFallbackFamily, pointSize, kFontWeightBold}; }

std::string sanitizeUtf8(std::string_view text) {
    // g_utf8_make_valid keeps NULs (they are code points), which Pango refuses inside a text of
    // given length: each NUL becomes U+FFFD as well, so nothing after it is lost.
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        const std::string_view piece = text.substr(start, nul == std::string_view::npos ? text.npos : nul - start);
        if (!piece.empty()) {
            gchar* valid = g_utf8_make_valid(piece.data(), gssize(piece.size()));
            out += valid;
            g_free(valid);
        }
        if (nul == std::string_view::npos) break;
        out += "\xEF\xBF\xBD";
        start = nul + 1;
    }
    return out;
}

struct TextFrame::Impl {
    PangoLayout* layout = nullptr;
    TextAttributes attributes;
    bool empty = true;
};

TextFrame::TextFrame(std::string_view text, const TextAttributes& attributes, double width)
    : impl_(std::make_unique<Impl>()) {
    impl_->attributes = attributes;
    const std::string valid = sanitizeUtf8(text);
    impl_->empty = valid.empty() || !validSize(attributes.font.pointSize);
    std::lock_guard<std::mutex> lock(pangoLock());
    impl_->layout = pango_layout_new(shared().context);
    pango_layout_set_text(impl_->layout, valid.data(), int(std::min(valid.size(), size_t(INT_MAX))));
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, attributes.font.family.c_str());
    pango_font_description_set_absolute_size(desc, std::max(1, pangoUnits(attributes.font.pointSize)));
    pango_font_description_set_weight(desc, PangoWeight(std::clamp(attributes.font.weight, 100, 1000)));
    pango_layout_set_font_description(impl_->layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_width(impl_->layout, pangoUnits(width));
    pango_layout_set_wrap(impl_->layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(impl_->layout, PANGO_ALIGN_CENTER);
}

TextFrame::~TextFrame() {
    std::lock_guard<std::mutex> lock(pangoLock());
    g_object_unref(impl_->layout);
}

MivoraSize TextFrame::suggestedSize() const {
    if (impl_->empty) return {0, 0};
    std::lock_guard<std::mutex> lock(pangoLock());
    PangoRectangle logical{};
    pango_layout_get_extents(impl_->layout, nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

int TextFrame::lineCount() const {
    if (impl_->empty) return 0;
    std::lock_guard<std::mutex> lock(pangoLock());
    return pango_layout_get_line_count(impl_->layout);
}

void TextFrame::draw(cairo_t* cr, const MivoraRect& rect) const {
    if (impl_->empty || !cr) return;
    const TextAttributes& a = impl_->attributes;
    std::lock_guard<std::mutex> lock(pangoLock());
    cairo_save(cr);
    // The rectangle is given with y up; lay the text out top-down from its top edge.
    cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
    cairo_scale(cr, 1, -1);
    cairo_move_to(cr, 0, 0);
    setSource(cr, a.foreground);
    if (a.strokeWidth == 0 || !std::isfinite(a.strokeWidth)) {
        pango_cairo_show_layout(cr, impl_->layout);
    } else {
        pango_cairo_layout_path(cr, impl_->layout);
        if (a.strokeWidth < 0) cairo_fill_preserve(cr);
        setSource(cr, a.strokeColor);
        cairo_set_line_width(cr, std::fabs(a.strokeWidth) / 100.0 * a.font.pointSize);
        // Round joins keep the outline within half its width of the glyph edge.
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
}

}  // namespace platform::text
