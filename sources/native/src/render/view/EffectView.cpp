/*
 * Draws a picture through a shader program and lookup pictures that a record describes at run
 * time. An accepted record only waits in pending_; the GL objects are replaced when the view next
 * draws or is asked whether it merely copies. Of several records arriving between two frames, just
 * the last is therefore built. The fault check builds a description separately and discards the
 * result, leaving the state of any view alone.
 */
#include "render/view/EffectView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <string>

#include "common/Log.h"
#include "platform/media/PictureDecoder.h"
#include "render/GlCheck.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/PngReader.h"
#include "render/texture/PngTexture.h"
#include "render/view/EffectShaders.h"
#include "render/view/RecordFields.h"

namespace korva::render {

namespace {

// Entry i is read from texture unit i + 1, as unit 0 holds the input picture.
const char* const kLookupSamplers[EffectView::kMaxLookups] = {"inputImageTexture2", "inputImageTexture3",
                                                              "inputImageTexture4", "inputImageTexture5"};

}  // namespace

// Paths past the fourth are dropped without making the result false: six paths store a count of 4.
// Each putText stands left of "&& ok" so that the remaining fields are still written after one was
// refused.
bool writeFilterDescription(RenderOperation& record, std::string vertex, std::string fragment,
                            const std::vector<std::string>& imagePaths) {
    const int count = int(std::min<size_t>(imagePaths.size(), FilterField::kMaxImages));
    bool ok = record.set<int32_t>(FilterField::kImageCount, count);
    ok = putText(record, FilterField::kVertex, std::move(vertex)) && ok;
    ok = putText(record, FilterField::kFragment, std::move(fragment)) && ok;
    for (int i = 0; i < count; ++i)
        ok = putText(record, FilterField::kImagePaths + size_t(i) * FilterField::kImagePathStep, imagePaths[size_t(i)]) && ok;
    return ok;
}

EffectView::EffectView(uint32_t id) : View3D(id), pending_(RenderOperation::create(OpCode::kFilterPass)) {}

EffectView::~EffectView() {
    deleteLookups();
}

void EffectView::deleteLookups() {
    if (lookupCount_ > 0) {
        // Slots whose picture failed to load hold name 0, which glDeleteTextures ignores, so the
        // whole array can be passed.
        glDeleteTextures(kMaxLookups, lookups_);
        checkGlError("glDeleteTextures");
    }
    std::fill(std::begin(lookups_), std::end(lookups_), 0u);
    lookupCount_ = 0;
}

int32_t EffectView::handleOwn(RenderOperationPtr& record) {
    const uint32_t code = record->code();
    if (code != OpCode::kFilterPass && code != OpCode::kFilter) return OpResult::kNotHandled;
    // The canvas may have put this very view into the record: never keep a reference to itself.
    record->release(FilterField::kView);
    pending_ = std::move(record);
    return OpResult::kApplied;
}

// Stops at the first fault, the program before the pictures. Each picture's format and size are
// checked from its header before it is decoded, so an oversized one is turned down without
// allocating its pixels.
std::string EffectView::buildFault(const RenderOperation& description) {
    const std::string* vertex = textAt(description, FilterField::kVertex);
    const std::string* fragment = textAt(description, FilterField::kFragment);
    {
        const ShaderProgram program(!vertex || vertex->empty() ? effect_shaders::kVertexDefault : vertex->c_str(),
                                    !fragment || fragment->empty() ? effect_shaders::kFragmentCopy : fragment->c_str());
        if (!program.linked()) return program.fault().empty() ? "the program does not link" : program.fault();
    }
    const int count = std::clamp(description.get<int32_t>(FilterField::kImageCount), 0, kMaxLookups);
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    for (int i = 0; i < count; ++i) {
        const std::string* path = textAt(description, FilterField::kImagePaths + size_t(i) * FilterField::kImagePathStep);
        if (!path) return "lookup picture " + std::to_string(i + 1) + " has no path";
        platform::media::PictureInfo info;
        std::string why;
        if (platform::media::readPictureInfo(*path, &info, &why, false) != platform::media::PictureError::kNone)
            return "lookup picture " + *path + ": " + why;
        if (info.format != platform::media::PictureFormat::kPng) return "lookup picture " + *path + " is not a PNG";
        // A GL limit of 0 counts as no answer and leaves PngReader's limit alone; otherwise the
        // smaller one applies. The byte count below takes 4 bytes a pixel in 64 bits: 4096 x 4096
        // needs 64 MiB.
        const uint64_t side = uint64_t(std::min<int64_t>(maxSide > 0 ? maxSide : PngReader::kMaxSide, PngReader::kMaxSide));
        if (uint64_t(info.width) > side || uint64_t(info.height) > side ||
            uint64_t(info.width) * uint64_t(info.height) * 4 > PngReader::kMaxBytes)
            return "lookup picture " + *path + ": the picture is " + std::to_string(info.width) + "x" +
                   std::to_string(info.height) + ", larger than a lookup may be (" + std::to_string(side) +
                   " pixels a side, " + std::to_string(PngReader::kMaxBytes >> 20) + " MiB)";
        GLuint texture = loadPngTexture(*path);
        if (texture == 0) return "lookup picture " + *path + " does not decode";
        glDeleteTextures(1, &texture);
    }
    return {};
}

void EffectView::applyDescription() {
    // Moving the record out empties pending_, so copiesOnly() followed by drawFilter() builds the
    // program once. The local owner keeps the texts alive while the pointers below refer to them.
    RenderOperationPtr description = std::move(pending_);
    program_.reset();
    deleteLookups();

    const std::string* vertex = textAt(*description, FilterField::kVertex);
    const std::string* fragment = textAt(*description, FilterField::kFragment);
    const bool defaultVertex = !vertex || vertex->empty();
    const bool defaultFragment = !fragment || fragment->empty();
    program_ = std::make_unique<ShaderProgram>(defaultVertex ? effect_shaders::kVertexDefault : vertex->c_str(),
                                               defaultFragment ? effect_shaders::kFragmentCopy : fragment->c_str());

    const int count = std::clamp(description->get<int32_t>(FilterField::kImageCount), 0, kMaxLookups);
    // The requested count decides, not the number loaded: a default program with one unreadable
    // lookup is not treated as a plain copy.
    defaultProgram_ = defaultVertex && defaultFragment && count == 0;
    for (int i = 0; i < count; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        const std::string* path = textAt(*description, FilterField::kImagePaths + size_t(i) * FilterField::kImagePathStep);
        lookups_[i] = path ? loadPngTexture(*path) : 0;
        if (lookups_[i] == 0) WK_LOG("filter lookup %d unreadable: %s\n", i, path ? path->c_str() : "(none)");
    }
    // Failed slots count too, so that later lookups keep their unit and sampler.
    lookupCount_ = count;
    glActiveTexture(GL_TEXTURE0);
}

int32_t EffectView::draw(int64_t) {
    return drawFilter();
}

bool EffectView::copiesOnly() {
    // The waiting record may change the answer, so it has to be applied before the program is
    // judged.
    if (pending_) applyDescription();
    // The default vertex stage places the quad by its texture coordinates: the whole grid covers
    // the viewport once, texel centres on pixel centres.
    return defaultProgram_ && mesh_.layers == 1 && mesh_.first == 0 && mesh_.drawableCount() == mesh_.fullCount();
}

int32_t EffectView::drawFilter() {
    if (pending_) applyDescription();
    // This check follows the build, so a pending description is used up even in a frame without an
    // input texture.
    if (inputTexture_ == kNoTexture || !program_) return 8;
    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("inputTextureCoordinate", mesh_.texCoords().data(), 2);
    p.setAttrib("inputTextureCoordinate2", mesh_.texCoords().data(), 2);
    p.setAttrib("position", mesh_.positions().data(), 3);
    glActiveTexture(GL_TEXTURE0);
    checkGlError("after glActiveTexture");
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    checkGlError("after glBindTexture");
    p.setUniform1i("inputImageTexture", 0);
    for (int i = 0; i < lookupCount_; ++i) {
        // Texture bindings belong to the context, not to the program, and other drawing may have
        // changed them since the last frame.
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_2D, lookups_[i]);
        p.setUniform1i(kLookupSamplers[i], 1 + i);
    }
    checkGlError("after uniform");
    mesh_.draw();
    checkGlError("after drawmesh");
    p.setAttrib("inputTextureCoordinate", nullptr, 2);
    p.setAttrib("inputTextureCoordinate2", nullptr, 2);
    p.setAttrib("position", nullptr, 3);
    // The loop leaves the last lookup's unit active, unit 3 after three lookups; later code that
    // binds without choosing a unit would otherwise hit that one.
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
    return 0;
}

}  // namespace korva::render
