// An animated sticker from a package directory: "config.json", numbered frame pictures
// "<n><pic>.png" and the still "kernel" picture "<n><pic>" (no extension). Item type 2 of the
// project's "pasterList".
//
// Threading and ownership: as MivoraEffect.h. Building from a package reads files on the
// calling thread. The kernel image is shared and immutable.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraImage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraEffectPaster : public MivoraEffectPasterBase {
public:
    /// The paster of the package directory `dir` ("config.json" in it): type, geometry, duration,
    /// frames, timing sections and minDuration. No kernel image. A missing or bad "config.json"
    /// gives zero geometry and empty lists.
    static std::shared_ptr<MivoraEffectPaster> createWithFile(const std::string& dir);
    /// The paster of one package description given as JSON text (including "path"): with the
    /// rotation "a" and the kernel image, without minDuration. Null when `json` is no object.
    static std::shared_ptr<MivoraEffectPaster> createWithDictJSON(const std::string& json);
    static std::shared_ptr<MivoraEffectPaster> createWithDict(const mivora::json::In& dict);
    /// Restores a "pasterList" item of type 2.
    static std::shared_ptr<MivoraEffectPaster> createWithRestore(const mivora::json::In& item);

    /// Chooses and loads kernelImage() from a package description (see the .cpp).
    void calculateKernelFrame(const mivora::json::In& dict);
    /// A new paster with a fresh id carrying type, width, height, path, icon, name, frame, size
    /// and position; nothing else.
    std::shared_ptr<MivoraEffectPaster> copyAnother() const;

    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    const std::shared_ptr<const MivoraImage>& kernelImage() const { return kernelImage_; }
    void setKernelImage(std::shared_ptr<const MivoraImage> v) { kernelImage_ = std::move(v); }
    const std::vector<MivoraEffectPasterTimeItem>& timeItems() const { return timeItems_; }
    void setTimeItems(std::vector<MivoraEffectPasterTimeItem> v) { timeItems_ = std::move(v); }
    const std::vector<MivoraEffectPasterFrameItem>& frameItems() const { return frameItems_; }
    void setFrameItems(std::vector<MivoraEffectPasterFrameItem> v) { frameItems_ = std::move(v); }
    double originDuration() const { return originDuration_; }
    void setOriginDuration(double v) { originDuration_ = v; }

    /// The eighteen keys of a paster item, "pasterType" 2.
    void toDictionary(mivora::json::Out& out) const override;

protected:
    MivoraEffectPaster() = default;
    const mivora::json::FieldTable& fieldTable() const override;

private:
    void readDescription(const mivora::json::In& dict, const std::string& dir);

    int64_t type_ = 0;
    std::shared_ptr<const MivoraImage> kernelImage_;
    std::vector<MivoraEffectPasterTimeItem> timeItems_;
    std::vector<MivoraEffectPasterFrameItem> frameItems_;
    double originDuration_ = 0;
};
