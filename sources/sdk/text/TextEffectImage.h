// What the subtitle and the caption share when they turn their text into an image, and the size
// and colour values of their items.
//
// Threading: plain functions; any thread.
#pragma once

#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKColor.h>

#include <memory>
#include <optional>
#include <string>

#include "sdk/project/ModelJson.h"

namespace mivora::support {

/// What the off-screen text view is given.
struct TextImageRequest {
    MivoraRect frame;  ///< the text area in display points
    std::optional<std::string> text;
    std::optional<std::string> fontName;
    std::optional<MivoraColor> textColor;
    std::optional<MivoraColor> strokeColor;
    bool isStroke = false;
    MivoraSize displaySize;
    MivoraSize outputSize;
};

/// The text drawn by an off-screen text view whose frame is `frame` divided by the main screen's
/// scale (in f32), captured for the display and output sizes. Null when a size is unusable.
std::shared_ptr<const MivoraImage> renderTextImage(const TextImageRequest& request);

/// The item integer of a colour (0 when unset).
int64_t colorItem(const std::optional<MivoraColor>& color);
/// A colour key read as a 32-bit integer (missing: 0, opaque black).
MivoraColor colorFromItem(const mivora::json::In& item, const char* key);

/// Writes `size` as "{w, h}".
void writeSize(mivora::json::Out& out, const char* key, MivoraSize size);
/// Reads "{w, h}"; anything else is {0, 0}.
MivoraSize readSize(const mivora::json::In& item, const char* key);

}  // namespace mivora::support
