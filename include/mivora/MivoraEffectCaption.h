// A caption: an animated picture from a package directory ("config.json", numbered frame
// pictures "<n><pic>.png", the kernel picture "<n><pic>" without extension, "icon.png") with a
// text area inside it, shown during part of the caption's time. Item type 3 of the project's
// "pasterList". A caption read back from a project draws its text into renderImage() when that
// is first asked for: reading a project draws nothing.
//
// Threading and ownership: as MivoraEffect.h. Building from a package reads files, and the first
// renderImage() of a restored caption draws text, on the calling thread. Images are shared and immutable. A caption owns its
// subtitle object (effectSubtitle()), which only create() leaves unset.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraEffectCaption : public MivoraEffectPasterBase {
public:
    /// A fresh id and font name "Helvetica"; no subtitle object.
    static std::shared_ptr<MivoraEffectCaption> create();
    /// The caption of the package directory `dir`: its "config.json" read as createWithDict
    /// reads a description, then path `dir`, icon `dir`/"icon.png", name the directory's name.
    /// A missing or unreadable "config.json" gives an empty package (zero geometry and times, no
    /// frames, no kernel picture) with path, icon and name set.
    static std::shared_ptr<MivoraEffectCaption> createWithFile(const std::string& dir);
    /// From one package description (including "path"). Null when `json` is not a JSON object.
    static std::shared_ptr<MivoraEffectCaption> createWithDictJSON(const std::string& json);
    static std::shared_ptr<MivoraEffectCaption> createWithDict(const mivora::json::In& dict);
    /// Restores a "pasterList" item of type 3; renderImage() is drawn on its first call. Frames,
    /// time sections, kernel picture and package font stay empty; the text is drawn without
    /// outline.
    static std::shared_ptr<MivoraEffectCaption> createWithRestore(const mivora::json::In& item);

    /// Loads kernelImage() from a description: "kerneframe" k > 0 names "<n><k>"; otherwise the
    /// first frame starting with the section "extendSection" names it. An index outside
    /// "timeArry", no matching frame or a missing file leaves the kernel picture unset.
    void calculateKernelFrame(const mivora::json::In& dict);
    /// Base-space text area: textFrame() origin and textSize() times 640 / the shorter display
    /// side. Zero for an unusable display size.
    MivoraRect textToPasterBaseSize() const;
    /// textFrame() read as base space, back in display space (each component rounded to f32).
    /// Zero for an unusable display size.
    MivoraRect convertTextSize() const;
    /// The text drawn through an off-screen text view sized textFrame() / the main screen's
    /// scale and captured for displaySize() and outputSize(). Null when a size is unusable.
    std::shared_ptr<const MivoraImage> restoreTextImage() const;

    const std::shared_ptr<MivoraEffectSubtitle>& effectSubtitle() const { return effectSubtitle_; }
    void setEffectSubtitle(std::shared_ptr<MivoraEffectSubtitle> v) { effectSubtitle_ = std::move(v); }
    /// The text image: for a restored caption, restoreTextImage() made on the first call (null
    /// when a size is unusable or the bitmap would be too large); otherwise what was set. A drawn
    /// image is transparent outside the glyphs, at scale 1 (one pixel per output pixel).
    const std::shared_ptr<const MivoraImage>& renderImage() const;
    void setRenderImage(std::shared_ptr<const MivoraImage> v) {
        renderImage_ = std::move(v);
        renderPending_ = false;
    }
    const std::optional<std::string>& text() const { return text_; }
    /// Ill-formed UTF-8 (and NUL) in the text and the font names is stored as U+FFFD.
    void setText(std::optional<std::string> v);
    const std::optional<std::string>& captionFontName() const { return captionFontName_; }
    void setCaptionFontName(std::optional<std::string> v);
    int64_t captionFontId() const { return captionFontId_; }
    void setCaptionFontId(int64_t v) { captionFontId_ = v; }
    double textRelativeToBeginTime() const { return textRelativeToBeginTime_; }
    void setTextRelativeToBeginTime(double v) { textRelativeToBeginTime_ = v; }
    double textRelativeToEndTime() const { return textRelativeToEndTime_; }
    void setTextRelativeToEndTime(double v) { textRelativeToEndTime_ = v; }
    MivoraRect textFrame() const { return textFrame_; }
    /// Stores the rectangle, sets textCenter() to its middle and textSize() to its size.
    void setTextFrame(MivoraRect v);
    MivoraPoint textCenter() const { return textCenter_; }
    void setTextCenter(MivoraPoint v) { textCenter_ = v; }
    MivoraSize textSize() const { return textSize_; }
    void setTextSize(MivoraSize v) { textSize_ = v; }
    const std::shared_ptr<const MivoraImage>& kernelImage() const { return kernelImage_; }
    void setKernelImage(std::shared_ptr<const MivoraImage> v) { kernelImage_ = std::move(v); }
    /// Memory only (not stored).
    bool textStroke() const { return textStroke_; }
    void setTextStroke(bool v) { textStroke_ = v; }
    const std::optional<MivoraColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<MivoraColor> v) { textColor_ = v; }
    const std::optional<MivoraColor>& textStrokeColor() const { return textStrokeColor_; }
    void setTextStrokeColor(std::optional<MivoraColor> v) { textStrokeColor_ = v; }
    const std::optional<std::string>& fontName() const { return fontName_; }
    void setFontName(std::optional<std::string> v);
    const std::vector<MivoraEffectPasterTimeItem>& timeItems() const { return timeItems_; }
    void setTimeItems(std::vector<MivoraEffectPasterTimeItem> v) { timeItems_ = std::move(v); }
    const std::vector<MivoraEffectPasterFrameItem>& frameItems() const { return frameItems_; }
    void setFrameItems(std::vector<MivoraEffectPasterFrameItem> v) { frameItems_ = std::move(v); }
    double originDuration() const { return originDuration_; }
    void setOriginDuration(double v) { originDuration_ = v; }
    double originTextDuration() const { return originTextDuration_; }
    void setOriginTextDuration(double v) { originTextDuration_ = v; }
    double originTextBeginTime() const { return originTextBeginTime_; }
    void setOriginTextBeginTime(double v) { originTextBeginTime_ = v; }

    /// The twenty-eight keys of a caption item, "pasterType" 3.
    void toDictionary(mivora::json::Out& out) const override;

protected:
    MivoraEffectCaption() = default;

private:
    void readDescription(const mivora::json::In& dict);

    std::shared_ptr<MivoraEffectSubtitle> effectSubtitle_;
    mutable std::shared_ptr<const MivoraImage> renderImage_;
    mutable bool renderPending_ = false;  ///< restored, not drawn yet
    std::optional<std::string> text_;
    std::optional<std::string> captionFontName_;
    int64_t captionFontId_ = 0;
    double textRelativeToBeginTime_ = 0;
    double textRelativeToEndTime_ = 0;
    MivoraRect textFrame_;
    MivoraPoint textCenter_;
    MivoraSize textSize_;
    std::shared_ptr<const MivoraImage> kernelImage_;
    bool textStroke_ = false;
    std::optional<MivoraColor> textColor_;
    std::optional<MivoraColor> textStrokeColor_;
    std::optional<std::string> fontName_;
    std::vector<MivoraEffectPasterTimeItem> timeItems_;
    std::vector<MivoraEffectPasterFrameItem> frameItems_;
    double originDuration_ = 0;
    double originTextDuration_ = 0;
    double originTextBeginTime_ = 0;
};
