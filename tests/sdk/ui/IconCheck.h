// Whether a rendered view shows a given icon of the build-time bundle, and where: the icon's own
// file is laid over the place the view drew it, and its solid parts must be there in its colour
// while its clear parts show something else. Only pixels whose whole 3 x 3 neighbourhood in the
// icon is solid (or clear) are compared, so that a place a fraction of a pixel off still matches,
// while a different glyph, a different record-button state or a blank slot does not.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Render.h"
#include "platform/ui/View.h"

namespace icon_check {

/// The bundle's file of `name`: "<name>.png", or "<name>@2x.png" for a scale of 2.
inline std::filesystem::path iconFile(const std::string& name, double scale = 1) {
    return std::filesystem::path(mivora::screen_icons::kResourceRoot) /
           (std::string(mivora::screen_icons::kBundleName) + ".bundle") / (name + (scale >= 2 ? "@2x.png" : ".png"));
}

inline int channelDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16, 24}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

/// `pic` (premultiplied ARGB, drawn at `scale`) shows the icon `name` stretched over `rect`
/// (points, in the picture's own coordinates).
inline ::testing::AssertionResult showsIcon(const platform::ui::RenderedPicture& pic, double scale,
                                            platform::ui::Rect rect, const std::string& name) {
    const auto icon = platform::ui::Image::load(iconFile(name, scale).string());
    if (!icon) return ::testing::AssertionFailure() << "no icon file for " << name;
    const int iw = icon->pixelWidth(), ih = icon->pixelHeight();
    const auto& px = icon->pixels();
    const auto alpha = [&](int x, int y) { return int(px[size_t(y) * iw + x] >> 24); };
    // Thin strokes (a glyph's at scale 1) have no pixel whose whole neighbourhood is solid: then
    // the solid pixels themselves are compared, which needs the icon placed on whole pixels.
    int wholeSolid = 0;
    for (int y = 1; y + 1 < ih; ++y)
        for (int x = 1; x + 1 < iw; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx) all = alpha(x + dx, y + dy) >= 250;
            wholeSolid += all;
        }
    const int reach = wholeSolid >= 4 ? 1 : 0;
    const auto uniform = [&](int x, int y, bool solid) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int a = alpha(std::clamp(x + dx, 0, iw - 1), std::clamp(y + dy, 0, ih - 1));
                if (solid ? a < 250 : a != 0) return false;
            }
        return true;
    };
    // The colours of the icon's solid parts.
    std::vector<uint32_t> inks;
    for (uint32_t p : px)
        if ((p >> 24) == 0xFF && std::none_of(inks.begin(), inks.end(), [&](uint32_t c) { return channelDistance(c, p) <= 24; }))
            inks.push_back(p);
    int solid = 0, clear = 0, wrongSolid = 0, clearLikeInk = 0;
    std::string first;
    for (int y = 0; y < ih; ++y) {
        for (int x = 0; x < iw; ++x) {
            const bool isSolid = uniform(x, y, true);
            if (!isSolid && !uniform(x, y, false)) continue;
            const int sx = int((rect.origin.x + (x + 0.5) * rect.size.width / iw) * scale);
            const int sy = int((rect.origin.y + (y + 0.5) * rect.size.height / ih) * scale);
            if (sx < 0 || sy < 0 || sx >= pic.width || sy >= pic.height) continue;
            const uint32_t got = pic.pixel(sx, sy);
            if (isSolid) {
                // The icon's colour, whatever lies beneath.
                ++solid;
                if (channelDistance(got, px[size_t(y) * iw + x]) > 24 && wrongSolid++ == 0)
                    first = "(" + std::to_string(sx) + ", " + std::to_string(sy) + ")";
            } else {
                // What lies beneath, which does not look like the icon's solid parts (else a blob
                // over the whole place would pass).
                ++clear;
                if (std::any_of(inks.begin(), inks.end(), [&](uint32_t c) { return channelDistance(got, c) <= 24; }))
                    ++clearLikeInk;
            }
        }
    }
    if (solid < 4) return ::testing::AssertionFailure() << name << ": too little of the icon in the picture";
    if (wrongSolid > 0)
        return ::testing::AssertionFailure() << name << ": " << wrongSolid << " of " << solid
                                             << " solid pixels differ, the first at " << first;
    if (clearLikeInk > clear / 200)
        return ::testing::AssertionFailure() << name << ": " << clearLikeInk << " of " << clear
                                             << " clear pixels show the icon's colours";
    return ::testing::AssertionSuccess();
}

/// `pic`, rendered from `root` at `scale`, shows `name` where the image view `shown` sits.
inline ::testing::AssertionResult showsIcon(const platform::ui::RenderedPicture& pic, double scale,
                                            const platform::ui::View& root, const platform::ui::View& shown,
                                            const std::string& name) {
    return showsIcon(pic, scale, shown.convertRectToView(shown.bounds(), &root), name);
}

}  // namespace icon_check
