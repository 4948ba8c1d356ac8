// The process-wide configuration of the packaged screens: their colours, texts and switches, the
// resource bundle of their images and the bundle of their filter folders.
//
// The facade builds one from the application's MivoraVideoUIConfig and installs it with
// setConfig(); every screen, and MivoraImage::imageNamed(), reads the installed object through
// config() each time it needs a value. An object made by create() has no defaults of its own:
// every field is unset (no colour, empty text, false, 0) until someone sets it. Until the first
// setConfig() (and after setConfig(nullptr)) config() gives such a blank object, so every setting
// reads unset and no packaged image is found.
//
// A colour left unset (std::nullopt) draws nothing where it is used. An empty string stands for
// a missing name or text.
//
// The resource root (the folder holding the program's resource bundles) belongs to the process,
// not to one configuration: it is kept across setConfig().
//
// Threading: config(), setConfig(), installed() and the resource root may be used from any
// thread. An object's fields are plain values: change them on the main thread, and only while no
// other thread reads them (set the configuration up before the screens run).
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraIConfig {
public:
    /// A blank configuration: every field unset.
    static std::shared_ptr<MivoraIConfig> create();

    /// The installed configuration; never null. Until the first setConfig(), or after
    /// setConfig(nullptr), a blank object (installed() is false then).
    static std::shared_ptr<MivoraIConfig> config();
    /// Installs `config` as the process-wide object, replacing the previous one; null uninstalls
    /// (config() gives a fresh blank object again). The resource root is kept.
    static void setConfig(std::shared_ptr<MivoraIConfig> config);
    /// Whether an object was installed by setConfig() (config() always gives one: a blank object
    /// when none was).
    static bool installed();

    /// Folder holding the resource bundles ("image.bundle" and the filter bundle). Unless set, the
    /// kit's installed resources: MivoraPathManager::resourceDirectory(), where `cmake --install`
    /// puts the screens' icons. An application with bundles of its own sets its folder here; an
    /// empty string restores the default. Process-wide, kept across setConfig().
    static std::string resourceRoot();
    static void setResourceRoot(const std::string& dir);

    /// "<imageBundleName>.bundle/<name>", relative to the resource root; empty when no image
    /// bundle is named (no image is found then).
    std::string imageName(const std::string& name) const;
    /// The folder of the filter `name`: with no filterBundleName, <resource root>/<name>;
    /// otherwise <resource root>/<filterBundleName>.bundle/<name>, or nullopt when that bundle
    /// folder does not exist. The resource root is made absolute.
    std::optional<std::string> filterPath(const std::string& name) const;

    const std::optional<MivoraColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<MivoraColor> v) { backgroundColor_ = v; }
    const std::optional<MivoraColor>& timelineTintColor() const { return timelineTintColor_; }
    void setTimelineTintColor(std::optional<MivoraColor> v) { timelineTintColor_ = v; }
    const std::optional<MivoraColor>& timelineBackgroundCollor() const { return timelineBackgroundCollor_; }
    void setTimelineBackgroundCollor(std::optional<MivoraColor> v) { timelineBackgroundCollor_ = v; }
    const std::optional<MivoraColor>& timelineDeleteColor() const { return timelineDeleteColor_; }
    void setTimelineDeleteColor(std::optional<MivoraColor> v) { timelineDeleteColor_ = v; }
    const std::optional<MivoraColor>& durationLabelTextColor() const { return durationLabelTextColor_; }
    void setDurationLabelTextColor(std::optional<MivoraColor> v) { durationLabelTextColor_ = v; }
    const std::optional<MivoraColor>& cutTopLineColor() const { return cutTopLineColor_; }
    void setCutTopLineColor(std::optional<MivoraColor> v) { cutTopLineColor_ = v; }
    const std::optional<MivoraColor>& cutBottomLineColor() const { return cutBottomLineColor_; }
    void setCutBottomLineColor(std::optional<MivoraColor> v) { cutBottomLineColor_ = v; }
    const std::string& noneFilterText() const { return noneFilterText_; }
    void setNoneFilterText(const std::string& v) { noneFilterText_ = v; }

    bool hiddenDurationLabel() const { return hiddenDurationLabel_; }
    void setHiddenDurationLabel(bool v) { hiddenDurationLabel_ = v; }
    bool hiddenRatioButton() const { return hiddenRatioButton_; }
    void setHiddenRatioButton(bool v) { hiddenRatioButton_ = v; }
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
    bool recordOnePart() const { return recordOnePart_; }
    void setRecordOnePart(bool v) { recordOnePart_ = v; }
    bool showCameraButton() const { return showCameraButton_; }
    void setShowCameraButton(bool v) { showCameraButton_ = v; }
    /// Record button mode: 0 tap or hold, 1 tap, 2 hold.
    int64_t recordType() const { return recordType_; }
    void setRecordType(int64_t v) { recordType_ = v; }
    /// Names of the filter folders offered by swiping on the preview.
    const std::vector<std::string>& filterArray() const { return filterArray_; }
    void setFilterArray(std::vector<std::string> v) { filterArray_ = std::move(v); }
    const std::string& imageBundleName() const { return imageBundleName_; }
    void setImageBundleName(const std::string& v) { imageBundleName_ = v; }
    const std::string& filterBundleName() const { return filterBundleName_; }
    void setFilterBundleName(const std::string& v) { filterBundleName_ = v; }

    /// The image bundle's name: the same field as imageBundleName().
    const std::string& bundleName() const { return imageBundleName_; }
    void setBundleName(const std::string& v) { imageBundleName_ = v; }

private:
    MivoraIConfig() = default;

    std::optional<MivoraColor> backgroundColor_, timelineTintColor_, timelineBackgroundCollor_,
        timelineDeleteColor_, durationLabelTextColor_, cutTopLineColor_, cutBottomLineColor_;
    std::string noneFilterText_;
    bool hiddenDurationLabel_ = false, hiddenRatioButton_ = false, hiddenBeautyButton_ = false,
         hiddenCameraButton_ = false, hiddenFlashButton_ = false, hiddenImportButton_ = false,
         hiddenDeleteButton_ = false, hiddenFinishButton_ = false, recordOnePart_ = false,
         showCameraButton_ = false;
    int64_t recordType_ = 0;
    std::vector<std::string> filterArray_;
    std::string imageBundleName_, filterBundleName_;
};
