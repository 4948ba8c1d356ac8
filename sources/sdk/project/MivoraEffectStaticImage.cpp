/*
 * Makes static image items, either bare, from a file or from a stored project item. Reading and
 * writing the stored form is left to restoreCommonItem and writeCommonItem of the base class, with
 * 4 as the paster type.
 */
#include <mivora/MivoraEffectStaticImage.h>

#include "sdk/project/ModelJson.h"

namespace json = mivora::json;

std::shared_ptr<MivoraEffectStaticImage> MivoraEffectStaticImage::create() {
    std::shared_ptr<MivoraEffectStaticImage> s(new MivoraEffectStaticImage());
    s->updateVid();
    return s;
}

std::shared_ptr<MivoraEffectStaticImage> MivoraEffectStaticImage::createWithFile(const std::string& path) {
    auto s = create();
    s->setFromFile(path);
    return s;
}

std::shared_ptr<MivoraEffectStaticImage> MivoraEffectStaticImage::createWithRestore(const json::In& item) {
    auto s = create();
    s->restoreCommonItem(item);
    return s;
}

void MivoraEffectStaticImage::toDictionary(json::Out& out) const { writeCommonItem(out, 4); }
