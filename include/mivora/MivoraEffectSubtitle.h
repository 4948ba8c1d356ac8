// A free text placed over the video like a paster: text, font, fill colour, optional outline and
// label colour. Item type 1 of the project's "pasterList". A subtitle read back from a project
// draws its text into renderImage() at the output video's resolution when that is first asked
// for: reading a project draws nothing, whatever sizes its items give.
//
// Threading and ownership: as MivoraEffect.h. The first renderImage() of a restored subtitle
// draws text on the calling thread. The rendered image is shared and immutable.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKColor.h>

#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraEffectSubtitle : public MivoraEffectPasterBase {
public:
    /// A fresh id, white text and outline colours, font name "Helvetica".
    static std::shared_ptr<MivoraEffectSubtitle> create();
    /// create(), then the positioned-effect keys of a package description ("w", "h", "x", "y",
    /// "a", "path"). Null when `json` is not a JSON object.
    static std::shared_ptr<MivoraEffectSubtitle> createWithDictJSON(const std::string& json);
    static std::shared_ptr<MivoraEffectSubtitle> createWithDict(const mivora::json::In& dict);
    /// Restores a "pasterList" item of type 1; renderImage() is drawn on its first call. The
    /// defaults of create() do not apply: missing colours are opaque black; a stored null text or
    /// font name is unset.
    static std::shared_ptr<MivoraEffectSubtitle> createWithRestore(const mivora::json::In& item);

    /// The text drawn through an off-screen text view sized frame() / the main screen's scale and
    /// captured for displaySize() and outputSize(). Null when a size is zero or unusable.
    std::shared_ptr<const MivoraImage> restoreTextImage() const;

    /// The text image: for a restored subtitle, restoreTextImage() made on the first call (null
    /// when a size is unusable or the bitmap would be too large); otherwise what was set. A drawn
    /// image is transparent outside the glyphs, at scale 1 (one pixel per output pixel).
    const std::shared_ptr<const MivoraImage>& renderImage() const;
    void setRenderImage(std::shared_ptr<const MivoraImage> v) {
        renderImage_ = std::move(v);
        renderPending_ = false;
    }
    const std::optional<std::string>& text() const { return text_; }
    /// Ill-formed UTF-8 (and NUL) in the text and the font name is stored as U+FFFD, so that
    /// "project.json" stays valid JSON text.
    void setText(std::optional<std::string> v);
    const std::optional<std::string>& fontName() const { return fontName_; }
    void setFontName(std::optional<std::string> v);
    const std::optional<MivoraColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<MivoraColor> v) { textColor_ = v; }
    const std::optional<MivoraColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<MivoraColor> v) { strokeColor_ = v; }
    bool isStroke() const { return isStroke_; }
    void setIsStroke(bool v) { isStroke_ = v; }
    /// Kept and stored; the text image does not use it.
    const std::optional<MivoraColor>& textLabelColor() const { return textLabelColor_; }
    void setTextLabelColor(std::optional<MivoraColor> v) { textLabelColor_ = v; }
    /// Memory only: written as 0 and not read back.
    bool hasTextLabel() const { return hasTextLabel_; }
    void setHasTextLabel(bool v) { hasTextLabel_ = v; }

    /// The twenty keys of a subtitle item, "pasterType" 1. "mirror" and "hasTextLabel" are
    /// always the number 0; an unset colour is 0.
    void toDictionary(mivora::json::Out& out) const override;

protected:
    MivoraEffectSubtitle() = default;

private:
    mutable std::shared_ptr<const MivoraImage> renderImage_;
    mutable bool renderPending_ = false;  ///< restored, not drawn yet
    std::optional<std::string> text_;
    std::optional<std::string> fontName_;
    std::optional<MivoraColor> textColor_;
    std::optional<MivoraColor> strokeColor_;
    bool isStroke_ = false;
    std::optional<MivoraColor> textLabelColor_;
    bool hasTextLabel_ = false;
};
