/*
 * Holds a styled text that can be made with defaults, from a description or from a stored item,
 * drawn to an image and written back as an item. create() sets white text and stroke in Helvetica,
 * and createWithDict builds on it, whereas createWithRestore takes these fields from the item. A
 * restored subtitle is drawn on the first renderImage call and the result is kept.
 */
#include <mivora/MivoraEffectSubtitle.h>

#include "sdk/project/ModelJson.h"
#include "sdk/text/TextEffectImage.h"

namespace json = mivora::json;
namespace support = mivora::support;

namespace {
constexpr MivoraColor kSubtitleWhite{1, 1, 1, 1};
}

std::shared_ptr<MivoraEffectSubtitle> MivoraEffectSubtitle::create() {
    std::shared_ptr<MivoraEffectSubtitle> s(new MivoraEffectSubtitle());
    s->updateVid();
    s->textColor_ = kSubtitleWhite;
    s->strokeColor_ = kSubtitleWhite;
    s->fontName_ = "Helvetica";
    return s;
}

std::shared_ptr<MivoraEffectSubtitle> MivoraEffectSubtitle::createWithDict(const json::In& dict) {
    auto s = create();
    s->initWithDict(dict);
    return s;
}

std::shared_ptr<MivoraEffectSubtitle> MivoraEffectSubtitle::createWithDictJSON(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithDict(json::In{doc});
}

std::shared_ptr<MivoraEffectSubtitle> MivoraEffectSubtitle::createWithRestore(const json::In& item) {
    // Base initialisation only: the defaults of create() do not apply on this path.
    std::shared_ptr<MivoraEffectSubtitle> s(new MivoraEffectSubtitle());
    s->updateVid();
    s->text_ = json::validText(item.string("text"));  // a stored null is unset
    s->fontName_ = json::validText(item.string("fontName"));
    s->restoreCommonItem(item);
    s->textColor_ = support::colorFromItem(item, "textColor");
    s->textLabelColor_ = support::colorFromItem(item, "textLabelColor");
    s->strokeColor_ = support::colorFromItem(item, "textStrokeColor");
    s->isStroke_ = item.boolean("isStroke");
    s->setOutputSize(support::readSize(item, "outputSize"));
    // Relies on restoreCommonItem having run, as the position and size come from it. A centre of
    // (100, 50) with a size of 40x20 gives a frame origin of (80, 40).
    const MivoraPoint centre = s->position();
    const MivoraSize size{s->width(), s->height()};
    s->setFrame({{centre.x - size.width * 0.5, centre.y - size.height * 0.5}, size});
    s->setPosition(centre);
    s->renderPending_ = true;  // drawn when first asked for: reading draws nothing
    return s;
}

void MivoraEffectSubtitle::setText(std::optional<std::string> v) { text_ = json::validText(v); }

void MivoraEffectSubtitle::setFontName(std::optional<std::string> v) { fontName_ = json::validText(v); }

// Clearing the flag first means one attempt per restore: a null image is returned again without
// another drawing.
const std::shared_ptr<const MivoraImage>& MivoraEffectSubtitle::renderImage() const {
    if (renderPending_) {
        renderPending_ = false;
        renderImage_ = restoreTextImage();
    }
    return renderImage_;
}

// The subtitle's whole frame is the text area here, unlike a caption, which passes a separate text
// frame.
std::shared_ptr<const MivoraImage> MivoraEffectSubtitle::restoreTextImage() const {
    support::TextImageRequest r;
    r.frame = frame();
    r.text = text_;
    r.fontName = fontName_;
    r.textColor = textColor_;
    r.strokeColor = strokeColor_;
    r.isStroke = isStroke_;
    r.displaySize = displaySize();
    r.outputSize = outputSize();
    return support::renderTextImage(r);
}

// Writes the keys that createWithRestore reads. An unset text or font name is written as null,
// which reads back as unset.
void MivoraEffectSubtitle::toDictionary(json::Out& out) const {
    writeCommonItem(out, 1);
    out.null("uri");
    out.stringOrNull("text", text_);
    out.stringOrNull("fontName", fontName_);
    out.integer("textColor", support::colorItem(textColor_));
    out.integer("textLabelColor", support::colorItem(textLabelColor_));
    out.integer("textStrokeColor", support::colorItem(strokeColor_));
    out.boolean("isStroke", isStroke_);
    support::writeSize(out, "outputSize", outputSize());
    // Written as plain zeros whatever the object holds: a stored subtitle comes back unmirrored
    // and without its label flag.
    out.integer("mirror", 0);
    out.integer("hasTextLabel", 0);
}
