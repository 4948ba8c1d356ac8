/*
 * Chains the PNG reader to texture creation; the decoded bitmap is only a temporary, freed when
 * the function returns.
 */
#include "render/texture/PngTexture.h"

#include "render/texture/PngReader.h"
#include "render/texture/TextureUpload.h"

namespace korva::render {

uint32_t loadPngTexture(const std::string& path) {
    std::shared_ptr<DrawBitmap> bitmap = PngReader::read(path.c_str());
    if (!bitmap) return 0;
    return createTexture(bitmap->width(), bitmap->height(), bitmap->pixels());
}

}  // namespace korva::render
