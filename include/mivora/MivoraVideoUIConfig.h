// The look and the switches of the packaged screens as an application gives them to the facade,
// which copies them into the process-wide MivoraIConfig. create() sets every default below.
//
// A colour set to std::nullopt draws nothing where it is used; an empty string stands for a
// missing text or name.
//
// Threading: a plain value object; not thread-safe. Shared by std::shared_ptr.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraVideoUIConfig {
public:
    /// Every field at its default.
    static std::shared_ptr<MivoraVideoUIConfig> create();

    /// Red 35, green 42, blue 66 of 255.
    const std::optional<MivoraColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<MivoraColor> v) { backgroundColor_ = v; }
    /// Recorded segments of the progress bar: red 239, green 75, blue 129 of 255.
    const std::optional<MivoraColor>& timelineTintColor() const { return timelineTintColor_; }
    void setTimelineTintColor(std::optional<MivoraColor> v) { timelineTintColor_ = v; }
    /// Background of the progress bar: white.
    const std::optional<MivoraColor>& timelineBackgroundCollor() const { return timelineBackgroundCollor_; }
    void setTimelineBackgroundCollor(std::optional<MivoraColor> v) { timelineBackgroundCollor_ = v; }
    /// The segment picked for deletion: red.
    const std::optional<MivoraColor>& timelineDeleteColor() const { return timelineDeleteColor_; }
    void setTimelineDeleteColor(std::optional<MivoraColor> v) { timelineDeleteColor_ = v; }
    /// Text of the recorded-time label: red.
    const std::optional<MivoraColor>& durationLabelTextColor() const { return durationLabelTextColor_; }
    void setDurationLabelTextColor(std::optional<MivoraColor> v) { durationLabelTextColor_ = v; }
    /// Top border of the crop screen's trim strip: red.
    const std::optional<MivoraColor>& cutTopLineColor() const { return cutTopLineColor_; }
    void setCutTopLineColor(std::optional<MivoraColor> v) { cutTopLineColor_ = v; }
    /// Bottom border of the crop screen's trim strip: red.
    const std::optional<MivoraColor>& cutBottomLineColor() const { return cutBottomLineColor_; }
    void setCutBottomLineColor(std::optional<MivoraColor> v) { cutBottomLineColor_ = v; }
    /// Name shown for a filter without one: "无滤镜".
    const std::string& noneFilterText() const { return noneFilterText_; }
    void setNoneFilterText(const std::string& v) { noneFilterText_ = v; }

    /// The switches below are all false by default, except showCameraButton.
    bool hiddenDurationLabel() const { return hiddenDurationLabel_; }
    void setHiddenDurationLabel(bool v) { hiddenDurationLabel_ = v; }
    bool hiddenBeautyButton() const { return hiddenBeautyButton_; }
    void setHiddenBeautyButton(bool v) { hiddenBeautyButton_ = v; }
    bool hiddenCameraButton() const { return hiddenCameraButton_; }
    void setHiddenCameraButton(bool v) { hiddenCameraButton_ = v; }
    bool hiddenFlashButton() const { return hiddenFlashButton_; }
    void setHiddenFlashButton(bool v) { hiddenFlashButton_ = v; }
    bool hiddenImportButton() const { return hiddenImportButton_; }
    void setHiddenImportButton(bool v) { hiddenImportButton_ = v; }
    bool hiddenDeleteButton() const { return hiddenDeleteButton_; }
    void setHiddenDeleteButton(bool v) { hiddenDeleteButton_ = v; }
    bool hiddenFinishButton() const { return hiddenFinishButton_; }
    void setHiddenFinishButton(bool v) { hiddenFinishButton_ = v; }
    /// Finish the recording as soon as the first segment ends.
    bool recordOnePart() const { return recordOnePart_; }
    void setRecordOnePart(bool v) { recordOnePart_ = v; }
    /// A camera cell first in the picker's grid: true.
    bool showCameraButton() const { return showCameraButton_; }
    void setShowCameraButton(bool v) { showCameraButton_ = v; }
    /// Record button mode: 0 tap or hold (default), 1 tap, 2 hold.
    int64_t recordType() const { return recordType_; }
    void setRecordType(int64_t v) { recordType_ = v; }
    /// Names of the filter folders offered by swiping on the preview; empty (default): no swiping.
    const std::vector<std::string>& filterArray() const { return filterArray_; }
    void setFilterArray(std::vector<std::string> v) { filterArray_ = std::move(v); }
    /// Resource bundle of the screens' images: "image".
    const std::string& imageBundleName() const { return imageBundleName_; }
    void setImageBundleName(const std::string& v) { imageBundleName_ = v; }
    /// Resource bundle of the filter folders: "FilterResource".
    const std::string& filterBundleName() const { return filterBundleName_; }
    void setFilterBundleName(const std::string& v) { filterBundleName_ = v; }

private:
    MivoraVideoUIConfig();

    std::optional<MivoraColor> backgroundColor_, timelineTintColor_, timelineBackgroundCollor_,
        timelineDeleteColor_, durationLabelTextColor_, cutTopLineColor_, cutBottomLineColor_;
    std::string noneFilterText_;
    bool hiddenDurationLabel_ = false, hiddenBeautyButton_ = false, hiddenCameraButton_ = false,
         hiddenFlashButton_ = false, hiddenImportButton_ = false, hiddenDeleteButton_ = false,
         hiddenFinishButton_ = false, recordOnePart_ = false, showCameraButton_ = true;
    int64_t recordType_ = 0;
    std::vector<std::string> filterArray_;
    std::string imageBundleName_, filterBundleName_;
};
