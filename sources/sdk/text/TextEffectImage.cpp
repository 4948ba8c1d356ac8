/*
 * Turns a text request into an image by filling an off-screen view and capturing it, and converts
 * the colours and sizes of items to and from their JSON values.
 */
#include "sdk/text/TextEffectImage.h"

#include <mivora/MivoraOffScreenRenderView.h>

#include "platform/ui/Geometry.h"
#include "platform/ui/Screen.h"

namespace json = mivora::json;

namespace mivora::support {

std::shared_ptr<const MivoraImage> renderTextImage(const TextImageRequest& r) {
    // The scale is rounded to single precision before it divides the frame. At a scale of 2, a 200
    // x 100 frame at (20, 10) becomes a 100 x 50 view at (10, 5), while displaySize and outputSize
    // are passed on undivided.
    const double s = double(float(platform::ui::mainScreenScale()));
    auto view = MivoraOffScreenRenderView::create(
        {{r.frame.origin.x / s, r.frame.origin.y / s}, {r.frame.size.width / s, r.frame.size.height / s}});
    view->setText(r.text);
    view->setFontName(r.fontName);
    view->setTextColor(r.textColor);
    view->setStrokeColor(r.strokeColor);
    view->setIsStroke(r.isStroke);
    return view->captureImage(r.displaySize, r.outputSize);
}

int64_t colorItem(const std::optional<MivoraColor>& color) { return color ? colorToDecimal(*color) : 0; }

MivoraColor colorFromItem(const json::In& item, const char* key) {
    return colorWithDecimal(json::toInt32(double(item.integer(key))));
}

void writeSize(json::Out& out, const char* key, MivoraSize size) {
    const std::string text = platform::ui::StringFromSize(size);
    out.set(key, json::Value(text.data(), rapidjson::SizeType(text.size()), out.alloc));
}

MivoraSize readSize(const json::In& item, const char* key) {
    return platform::ui::SizeFromString(item.string(key).value_or(""));
}

}  // namespace mivora::support
