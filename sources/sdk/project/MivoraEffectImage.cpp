/*
 * Builds image effects from a path, a JSON object or JSON text, and writes them back as JSON. The
 * stored form gives the centre and size of the image, while the frame in memory holds its origin,
 * so the readers subtract half the size and toDictionary writes the frame's midpoint. Each image
 * starts in create(), which calls updateVid() before the values are filled in.
 */
#include <mivora/MivoraEffectImage.h>

#include "platform/ui/Geometry.h"
#include "sdk/project/ModelJson.h"

namespace json = mivora::json;

std::shared_ptr<MivoraEffectImage> MivoraEffectImage::create() {
    std::shared_ptr<MivoraEffectImage> e(new MivoraEffectImage());
    e->updateVid();
    return e;
}

std::shared_ptr<MivoraEffectImage> MivoraEffectImage::createWithFile(const std::string& path) {
    auto e = create();
    e->setPath(path);
    return e;
}

std::shared_ptr<MivoraEffectImage> MivoraEffectImage::createWithDictionary(const json::In& dict) {
    auto e = create();
    const double x = dict.f32("xCoord");
    const double y = dict.f32("yCoord");
    const double w = dict.f32("width");
    const double h = dict.f32("height");
    // The stored point is the centre: xCoord 100 with width 40 gives an origin of 80, and
    // toDictionary writes 100 again.
    e->setFrame({{x - w / 2, y - h / 2}, {w, h}});
    e->setPath(dict.string("uri"));
    return e;
}

std::shared_ptr<MivoraEffectImage> MivoraEffectImage::createWithJSONString(const std::string& text) {
    json::Document doc;
    // Text that parseObject rejects gives nullptr, the one case here where a factory returns no
    // object.
    if (!json::parseObject(text, doc)) return nullptr;
    return createWithDictionary(json::In{doc});
}

std::shared_ptr<MivoraEffectImage> MivoraEffectImage::createWithRestore(const json::In& item) {
    auto e = create();
    e->setPath(item.string("uri"));
    e->setDisplaySize(platform::ui::SizeFromString(item.string("displaySize").value_or("")));
    const double w = item.f32("width");
    const double h = item.f32("height");
    const double cx = item.f32("xCoord");
    const double cy = item.f32("yCoord");
    e->setWidth(w);
    e->setHeight(h);
    e->setFrame({{cx - w * 0.5, cy - h * 0.5}, {w, h}});
    e->setPosition({cx, cy});
    e->setSize({w, h});
    return e;
}

void MivoraEffectImage::toDictionary(json::Out& out) const {
    const MivoraRect f = frame();
    out.stringOrNull("uri", path());
    out.number("width", f.size.width);
    out.number("height", f.size.height);
    out.number("xCoord", platform::ui::RectGetMidX(f));
    out.number("yCoord", platform::ui::RectGetMidY(f));
    const std::string size = platform::ui::StringFromSize(displaySize());
    // Passing the allocator makes rapidjson copy the characters, which it must, as `size` ends
    // with this call.
    out.set("displaySize", json::Value(size.data(), rapidjson::SizeType(size.size()), out.alloc));
}
