/*
 * Builds a caption, a paster with its own text area, from a package description or from a stored
 * item, and writes it back as such an item. A description goes through initWithDict and then
 * readDescription, while createWithRestore fills the fields itself and leaves the drawing to the
 * first renderImage call. The text area is held in display units but stored scaled to a display
 * whose shorter side is 640, so the display size must be known before either conversion.
 */
#include <mivora/MivoraEffectCaption.h>

#include <algorithm>
#include <cmath>

#include "sdk/project/ModelJson.h"
#include "sdk/project/PasterPackage.h"
#include "sdk/text/TextEffectImage.h"

namespace json = mivora::json;
namespace support = mivora::support;

namespace {

constexpr double kBase = 640.0;

// 640 / the shorter display side; 0 when that side is not finite and positive.
double baseFactor(MivoraSize display) {
    const double m = std::min(display.width, display.height);
    if (!std::isfinite(m) || !(m > 0)) return 0;
    return kBase / m;
}

}  // namespace

std::shared_ptr<MivoraEffectCaption> MivoraEffectCaption::create() {
    std::shared_ptr<MivoraEffectCaption> c(new MivoraEffectCaption());
    c->updateVid();
    c->fontName_ = "Helvetica";
    return c;
}

std::shared_ptr<MivoraEffectCaption> MivoraEffectCaption::createWithDict(const json::In& dict) {
    std::shared_ptr<MivoraEffectCaption> c(new MivoraEffectCaption());
    c->fontName_ = "Helvetica";
    c->initWithDict(dict);  // fresh id, geometry, rotation, path
    c->readDescription(dict);
    return c;
}

std::shared_ptr<MivoraEffectCaption> MivoraEffectCaption::createWithDictJSON(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithDict(json::In{doc});
}

std::shared_ptr<MivoraEffectCaption> MivoraEffectCaption::createWithFile(const std::string& dir) {
    json::Document doc;
    // A config.json that cannot be read is not fatal: an empty object stands in for it, and the
    // caption is still built, with `dir` as its path.
    if (!json::readObjectFile(support::joinPath(dir, "config.json"), doc)) doc.SetObject();
    // A package's config.json names its pictures relative to the package: read them from `dir`
    // unless the description carries a directory of its own.
    if (!json::In{doc}.string("path")) {
        json::Out out{doc, doc.GetAllocator()};
        // The text of `dir` is copied into the document's allocator, so the value lives as long as
        // `doc`.
        out.set("path", json::Value(dir.data(), rapidjson::SizeType(dir.size()), doc.GetAllocator()));
    }
    auto c = createWithDict(json::In{doc});
    c->setFromFile(dir);
    return c;
}

void MivoraEffectCaption::setText(std::optional<std::string> v) { text_ = json::validText(v); }

void MivoraEffectCaption::setCaptionFontName(std::optional<std::string> v) { captionFontName_ = json::validText(v); }

void MivoraEffectCaption::setFontName(std::optional<std::string> v) { fontName_ = json::validText(v); }

void MivoraEffectCaption::readDescription(const json::In& dict) {
    effectSubtitle_ = MivoraEffectSubtitle::create();
    fontName_ = "Helvetica";
    captionFontName_ = json::validText(dict.string("tFont"));
    captionFontId_ = dict.integer("fontId");
    text_ = json::validText(dict.string("pText"));

    const double du = dict.f32("du");
    const double begin = dict.f32("tBegin");
    const double end = dict.f32("tEnd");
    // With du 5, tBegin 1 and tEnd 4, the text lasts 3, starts 1 after the caption's start and
    // stops 1 before its end.
    originDuration_ = du;
    originTextDuration_ = end - begin;
    originTextBeginTime_ = begin;
    textRelativeToBeginTime_ = begin;
    textRelativeToEndTime_ = du - end;

    // The description gives components from 0 to 255; alpha is not read from it and is fixed at 1.
    textColor_ = MivoraColor{dict.f32("tR") / 255.0, dict.f32("tG") / 255.0, dict.f32("tB") / 255.0, 1.0};

    // "tLeft" and "tTop" give the centre of the text area, not its corner.
    const double x = dict.f32("tLeft");
    const double y = dict.f32("tTop");
    const double w = dict.f32("tWidth");
    const double h = dict.f32("tHeight");
    // A centre of (100, 50) with a size of 80x20 gives a frame whose origin is (60, 40).
    textFrame_ = {{x - w * 0.5, y - h * 0.5}, {w, h}};
    textCenter_ = {x, y};
    textSize_ = {w, h};

    calculateKernelFrame(dict);

    const std::string dir = dict.string("path").value_or("");
    frameItems_ = support::readFrameItems(dict, dir);
    timeItems_ = support::readTimeItems(dict);
    // The stretchable section does not count towards the minimum length. The index is compared
    // as unsigned: a missing key names section 0 and a negative one names none.
    const uint32_t extend = uint32_t(json::toInt32(double(dict.integer("extendSection"))));
    // For sections of length 1, 2 and 1 with extendSection 1, the minimum is 1 + 1 = 2. With
    // extendSection -1 the unsigned index matches no section, so all three count and the minimum
    // is 4.
    double minDuration = 0;
    for (size_t i = 0; i < timeItems_.size(); ++i) {
        if (uint32_t(i) == extend) continue;
        minDuration += timeItems_[i].endTime - timeItems_[i].beginTime;
    }
    setMinDuration(minDuration);
}

void MivoraEffectCaption::calculateKernelFrame(const json::In& dict) {
    kernelImage_ = support::kernelImageOf(dict, dict.string("path").value_or(""));
}

// Keeps the frame, centre and size of the text area in step. Code that assigns textFrame_ directly
// has to update the other two itself.
void MivoraEffectCaption::setTextFrame(MivoraRect v) {
    textFrame_ = v;
    textCenter_ = {v.origin.x + v.size.width / 2, v.origin.y + v.size.height / 2};
    textSize_ = v.size;
}

// Display units to stored units. On a 320x480 display the factor is 640 / 320 = 2, so a frame at
// (10, 20) of 100x30 becomes (20, 40) of 200x60. An unusable display size gives factor 0, hence a
// rectangle of zeros.
MivoraRect MivoraEffectCaption::textToPasterBaseSize() const {
    const double k = baseFactor(displaySize());
    return {{textFrame_.origin.x * k, textFrame_.origin.y * k}, {textSize_.width * k, textSize_.height * k}};
}

// The way back from textToPasterBaseSize: it divides by the same factor, so (20, 40) on a 320x480
// display becomes (10, 20) again. Factor 0 returns an empty rectangle, as dividing by it would
// give infinities or NaN. Results are rounded to float precision.
MivoraRect MivoraEffectCaption::convertTextSize() const {
    const float k = float(baseFactor(displaySize()));
    if (k == 0) return {};
    auto back = [k](double v) { return double(float(v / double(k))); };
    return {{back(textFrame_.origin.x), back(textFrame_.origin.y)},
            {back(textFrame_.size.width), back(textFrame_.size.height)}};
}

// Draws from the current fields on each call and leaves the image kept by renderImage untouched.
std::shared_ptr<const MivoraImage> MivoraEffectCaption::restoreTextImage() const {
    support::TextImageRequest r;
    r.frame = textFrame_;
    r.text = text_;
    r.fontName = fontName_;
    r.textColor = textColor_;
    r.strokeColor = textStrokeColor_;
    r.isStroke = textStroke_;
    r.displaySize = displaySize();
    r.outputSize = outputSize();
    return support::renderTextImage(r);
}

// Counterpart of createWithRestore: a key renamed here must be renamed there too, or its value is
// not found on reading.
void MivoraEffectCaption::toDictionary(json::Out& out) const {
    writeCommonItem(out, 3);
    out.stringOrNull("text", text_);
    out.stringOrNull("fontName", fontName_);
    out.integer("textColor", support::colorItem(textColor_));
    out.null("textLabelColor");
    out.integer("textStrokeColor", support::colorItem(textStrokeColor_));
    out.integer("hasTextLabel", 1);
    // The text area is stored in 640-based units, so the display size held now decides the numbers
    // written.
    const MivoraRect text = textToPasterBaseSize();
    out.number("textWidth", text.size.width);
    out.number("textHeight", text.size.height);
    out.number("textOffsetX", text.origin.x);
    out.number("textOffsetY", text.origin.y);
    out.number("textRelativeToEndTime", textRelativeToEndTime_);
    out.number("textRelativeToBeginTime", textRelativeToBeginTime_);
    out.number("originTextDuration", originTextDuration_);
    out.number("originTextBeginTime", originTextBeginTime_);
    out.number("originDuration", originDuration_);
    support::writeSize(out, "outputSize", outputSize());
}

std::shared_ptr<MivoraEffectCaption> MivoraEffectCaption::createWithRestore(const json::In& item) {
    std::shared_ptr<MivoraEffectCaption> c(new MivoraEffectCaption());
    c->updateVid();
    c->effectSubtitle_ = MivoraEffectSubtitle::create();
    c->text_ = json::validText(item.string("text"));  // a stored null is unset
    c->fontName_ = json::validText(item.string("fontName"));
    // Has to run before the geometry below, which uses the position, width, height and display
    // size it restores.
    c->restoreCommonItem(item);  // path, times, rotation, mirror, display size, geometry
    c->textColor_ = support::colorFromItem(item, "textColor");
    c->textStrokeColor_ = support::colorFromItem(item, "textStrokeColor");
    const MivoraPoint centre = c->position();
    const MivoraSize size{c->width(), c->height()};
    c->setFrame({{centre.x - size.width * 0.5, centre.y - size.height * 0.5}, size});
    // Sets the stored centre once more, so that it stands whatever setFrame made of the position.
    c->setPosition(centre);

    const double w = item.f32("textWidth");
    const double h = item.f32("textHeight");
    const double x = item.f32("textOffsetX");
    const double y = item.f32("textOffsetY");
    c->textSize_ = {w, h};
    // The stored rectangle is still in 640-based units here. It is put in textFrame_ only because
    // convertTextSize reads it from there; setTextFrame then replaces it with the display-unit
    // result and derives the centre and size.
    c->textFrame_ = {{x, y}, {w, h}};
    c->setTextFrame(c->convertTextSize());

    c->textRelativeToBeginTime_ = item.f32("textRelativeToBeginTime");
    c->textRelativeToEndTime_ = item.f32("textRelativeToEndTime");
    c->originTextDuration_ = item.f32("originTextDuration");
    c->originTextBeginTime_ = item.f32("originTextBeginTime");
    c->originDuration_ = item.f32("originDuration");
    c->setOutputSize(support::readSize(item, "outputSize"));
    c->renderPending_ = true;  // drawn when first asked for: reading draws nothing
    return c;
}

// The flag is cleared before drawing, so a null result is kept as well and not tried again on each
// call. The reference is to the member itself and must not outlive the caption.
const std::shared_ptr<const MivoraImage>& MivoraEffectCaption::renderImage() const {
    if (renderPending_) {
        renderPending_ = false;
        renderImage_ = restoreTextImage();
    }
    return renderImage_;
}
