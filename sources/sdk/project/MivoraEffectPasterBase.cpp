/*
 * Holds the geometry and the stored form that the paster kinds share. In memory an item is placed
 * in the units of its display; in a project it is stored in a base space whose shorter side is 640
 * units, so that saving and restoring go through a pair of opposite conversions. writeCommonItem
 * converts to base space and stores the display size beside the result, and restoreCommonItem
 * needs that size to convert back. A change to one conversion must be matched in the other, or
 * items move each time a project is reopened.
 */
#include <mivora/MivoraEffectPasterBase.h>

#include <algorithm>

#include "platform/ui/Geometry.h"
#include "sdk/project/ModelJson.h"

namespace json = mivora::json;

namespace {

// Base space: the shorter display side is 640 units.
constexpr double kBase = 640.0;
// The middle of the 640-unit base side, the point about which the stretch is taken.
constexpr double kHalfBase = 320.0;

// The stretch along the longer display side, computed as the stored format has always computed
// it: for the item's base-space extent E along that side, c = f32(grown) / f32(640 − E) in f32,
// where grown is r·W − W (wide display) or H / r − H (tall display), the divisor 1 when E is
// exactly 640, and d = f32(longer side / 640 + c).
struct Stretch {
    // `c` shifts the position in proportion to kHalfBase, and `d` is the scale: base = (c * 320 +
    // display) / d.
    double c;
    double d;
};

Stretch stretchOf(double grown, double extent, double longerSide) {
    const float num = float(grown);
    // An extent of exactly 640 would otherwise make the divisor zero.
    const float den = float(extent == kBase ? 1.0 : kBase - extent);
    const float c = num / den;
    const float d = float(longerSide / kBase + double(c));
    return {double(c), double(d)};
}

}  // namespace

std::shared_ptr<MivoraEffectPasterBase> MivoraEffectPasterBase::create() {
    std::shared_ptr<MivoraEffectPasterBase> p(new MivoraEffectPasterBase());
    p->updateVid();
    return p;
}

std::shared_ptr<MivoraEffectPasterBase> MivoraEffectPasterBase::createWithFile(const std::string& path) {
    auto p = create();
    p->setFromFile(path);
    return p;
}

const json::FieldTable& MivoraEffectPasterBase::fieldTable() const {
    // Sizes, points and rectangles are structures: the generic writer skips them.
    static const json::FieldTable& kTable = *new json::FieldTable{{
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "startTime", kDouble, startTime_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "endTime", kDouble, endTime_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "minDuration", kDouble, minDuration_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "rotate", kDouble, rotate_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "width", kDouble, width_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "height", kDouble, height_),
        MIVORA_JSON_FIELD(MivoraEffectPasterBase, "mirror", kBool, mirror_),
    }};
    return kTable;
}

// Size and position follow the frame, but width_ and height_ do not: a caller that needs them
// changed sets them itself.
void MivoraEffectPasterBase::setFrame(MivoraRect v) {
    frame_ = v;
    size_ = v.size;
    position_ = {platform::ui::RectGetMidX(v), platform::ui::RectGetMidY(v)};
}

// Reads size_ and position_ in display units and changes no member. Both sides of displaySize_
// must be above zero, since each serves as a divisor.
PasterPosition MivoraEffectPasterBase::convertToPasterBaseSize() const {
    const double dw = displaySize_.width;
    const double dh = displaySize_.height;
    const double m = std::min(dw, dh);
    const double k = kBase / m;
    const double r = dw / dh;
    PasterPosition out;
    out.width = size_.width * k;
    out.height = size_.height * k;
    if (r > 1) {
        // On a 1280 by 640 display, an item 320 wide centred at x 640 has r = 2 and grown = 320,
        // so c = 320 / 320 = 1 and d = 2 + 1 = 3. Its stored x is (320 + 640) / 3 = 320, the
        // middle of the base space.
        const Stretch s = stretchOf(r * out.width - out.width, out.width, dw);
        out.x = (s.c * kHalfBase + position_.x) / s.d;
        out.y = position_.y / dh * kBase;
    } else if (r < 1) {
        const Stretch s = stretchOf(out.height / r - out.height, out.height, dh);
        out.x = position_.x / dw * kBase;
        out.y = (s.c * kHalfBase + position_.y) / s.d;
    } else {
        out.x = position_.x / dw * kBase;
        out.y = position_.y / dh * kBase;
    }
    return out;
}

// Expects width_, height_ and position_ to hold base-space values at the time of the call, unlike
// its counterpart, which takes the size from size_ in display units.
PasterPosition MivoraEffectPasterBase::convertToDisplaySize() const {
    // Undoes convertToPasterBaseSize step by step, with the same f32 stretch terms (which depend
    // only on the base-space size and the display), so an item keeps its place across saves.
    const double dw = displaySize_.width;
    const double dh = displaySize_.height;
    const double m = std::min(dw, dh);
    const double r = dw / dh;
    PasterPosition out;
    out.width = width_ * m / kBase;
    out.height = height_ * m / kBase;
    if (r > 1) {
        const Stretch s = stretchOf(r * width_ - width_, width_, dw);
        // The same example backwards: 320 * 3 - 320 * 1 = 640.
        out.x = position_.x * s.d - kHalfBase * s.c;
        out.y = position_.y / kBase * dh;
    } else if (r < 1) {
        const Stretch s = stretchOf(height_ / r - height_, height_, dh);
        out.x = position_.x / kBase * dw;
        out.y = position_.y * s.d - kHalfBase * s.c;
    } else {
        out.x = position_.x / kBase * dw;
        out.y = position_.y / kBase * dh;
    }
    return out;
}

// Leaves width_ and height_ alone; MivoraEffectPaster sets them in readDescription, which it calls
// next.
void MivoraEffectPasterBase::initWithDict(const json::In& dict) {
    updateVid();
    const double w = dict.f32("w");
    const double h = dict.f32("h");
    const double x = dict.f32("x");
    const double y = dict.f32("y");
    size_ = {w, h};
    position_ = {x, y};
    setFrame({{x - w / 2, y - h / 2}, {w, h}});
    rotate_ = dict.f32("a");
    setPath(dict.string("path"));
}

// The caller supplies the paster type, which tells the stored kinds apart: 2 from
// MivoraEffectPaster, 4 from MivoraEffectStaticImage.
void MivoraEffectPasterBase::writeCommonItem(json::Out& out, int pasterType) const {
    const PasterPosition base = convertToPasterBaseSize();
    out.stringOrNull("uri", path());
    out.null("text");
    out.null("fontName");
    out.number("rotation", rotate_);
    out.number("startTime", startTime_);
    out.number("endTime", endTime_);
    out.null("textColor");
    out.null("textLabelColor");
    out.null("textStrokeColor");
    out.integer("faceId", 0);
    out.integer("pasterType", pasterType);
    out.boolean("mirror", mirror_);
    out.integer("hasTextLabel", 0);
    out.number("width", base.width);
    out.number("height", base.height);
    out.number("xCoord", base.x);
    out.number("yCoord", base.y);
    const std::string size = platform::ui::StringFromSize(displaySize_);
    out.set("displaySize", json::Value(size.data(), rapidjson::SizeType(size.size()), out.alloc));
}

void MivoraEffectPasterBase::restoreCommonItem(const json::In& item) {
    setPath(item.string("uri"));
    startTime_ = item.f32("startTime");
    endTime_ = item.f32("endTime");
    mirror_ = item.boolean("mirror");
    width_ = item.f32("width");
    height_ = item.f32("height");
    displaySize_ = platform::ui::SizeFromString(item.string("displaySize").value_or(""));
    position_ = {item.f32("xCoord"), item.f32("yCoord")};
    rotate_ = item.f32("rotation");
    // The members hold base-space values up to here, and displaySize_ must be loaded already. The
    // results then replace them in display units, so converting a second time would scale the item
    // twice.
    const PasterPosition display = convertToDisplaySize();
    position_ = {display.x, display.y};
    width_ = display.width;
    height_ = display.height;
    size_ = {width_, height_};
    frame_ = {{display.x - display.width / 2, display.y - display.height / 2}, size_};
}
