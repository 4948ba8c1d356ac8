// korva::render::EffectView: the filter pass. A shader pair and up to four lookup pictures, all
// given at run time by a filter description record (0x1000007C or 0x00010037), draw the view's
// input texture as one full-screen quad into the bound framebuffer. The camera view is an
// EffectView too, so the camera's colour filter works the same way.
//
// A description is kept as pending until the next draw, which deletes the old program and lookup
// textures, builds the new program (an empty stage stands for the default one: the vertex stage
// passes "inputTextureCoordinate" through, the fragment stage copies "inputImageTexture"), reads
// the lookup PNGs onto units 1 to 4 and frees the description. A new view starts with an empty
// description pending, so its first draw builds the default copy program. A lookup picture that
// cannot be read leaves its texture slot empty (name 0) and the filter draws on.
//
// Filter description (byte positions in the record; texts are RecordText members, RecordFields.h):
//   28-31 int32 number of lookup pictures (0 to 4; other values are clamped)
//   32-55 vertex stage; 56-79 fragment stage; 80-175 four lookup-picture paths, 24 bytes apart
//   176-191 the effect view itself (std::shared_ptr<View3D>, filled by the canvas; the view drops
//   it when it keeps the record, so a view never holds itself)
//
// PProcess<EffectView, false> is the filter pass around one embedded EffectView with id 0; it
// renders its chain target without clearing.
//
// Threading: render thread only (GL objects of its context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/RenderOperation.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace korva::render {

class ShaderProgram;

/// Byte positions of the filter description.
namespace FilterField {
inline constexpr size_t kImageCount = 28;
inline constexpr size_t kVertex = 32;
inline constexpr size_t kFragment = 56;
inline constexpr size_t kImagePaths = 80;
inline constexpr size_t kImagePathStep = 24;
inline constexpr size_t kView = 176;
inline constexpr int kMaxImages = 4;
}  // namespace FilterField

/// Writes a whole filter description into `record`: both stages (empty = default) and up to
/// four lookup-picture paths with their count. False when the record refuses a field.
bool writeFilterDescription(RenderOperation& record, std::string vertex, std::string fragment,
                            const std::vector<std::string>& imagePaths = {});

class EffectView : public View3D {
public:
    static constexpr int kMaxLookups = FilterField::kMaxImages;

    explicit EffectView(uint32_t id);
    /// Deletes the program, the lookup textures and a pending description.
    ~EffectView() override;

    /// Builds what `description` asks for (the program and the lookup textures) on the calling
    /// thread's current context, then deletes it again: empty when the filter can be drawn, else
    /// why not, in words ("the fragment stage does not compile: ...", "lookup picture <path>: the
    /// picture is 9000x9000, ..."). A lookup picture must be a PNG within GL's texture size and
    /// PngReader's limit: lookups are read texel for texel, never scaled.
    static std::string buildFault(const RenderOperation& description);

    /// Applies a pending description, then draws the input texture through the filter program.
    /// 0; 8 without an input texture (nothing drawn).
    int32_t draw(int64_t now) override;
    /// 0x1000007C and 0x00010037: the record becomes the pending description (one not yet
    /// applied is freed); 0. Any other code: 2.
    int32_t handleOwn(RenderOperationPtr& record) override;

    ShaderProgram* filterProgram() const { return program_.get(); }
    int lookupCount() const { return lookupCount_; }
    uint32_t lookupTexture(int i) const { return i >= 0 && i < kMaxLookups ? lookups_[i] : 0; }
    bool hasPendingDescription() const { return pending_ != nullptr; }
    const RenderOperation* pendingDescription() const { return pending_.get(); }

protected:
    /// The filter stage: what draw() does, for subclasses that prepare the input texture first.
    int32_t drawFilter();
    /// Applies a pending description; then true when the filter stage would copy its input 1:1
    /// over the whole viewport (the default program, no lookups, the whole single-layer mesh), so
    /// that whatever draws that input may draw it straight into the bound framebuffer instead.
    bool copiesOnly();

private:
    void applyDescription();
    void deleteLookups();

    std::unique_ptr<ShaderProgram> program_;
    bool defaultProgram_ = false;  ///< program_ is the default copy
    int lookupCount_ = 0;
    uint32_t lookups_[kMaxLookups] = {0, 0, 0, 0};
    RenderOperationPtr pending_;
};

/// The filter pass.
template <>
class PProcess<EffectView, false> : public EmbeddedViewProcess<EffectView> {};

}  // namespace korva::render
