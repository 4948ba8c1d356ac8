// An image overlay described directly in display space (the project's "watermark" and
// "paintImage"): a picture file and a rectangle, stored without conversion.
//
// Threading and ownership: as MivoraEffect.h.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>

#include <memory>
#include <string>

class MIVORA_EXPORT MivoraEffectImage : public MivoraEffectPasterBase {
public:
    static std::shared_ptr<MivoraEffectImage> create();
    /// A fresh id and `path` (no icon or name).
    static std::shared_ptr<MivoraEffectImage> createWithFile(const std::string& path);
    /// From "xCoord", "yCoord" (the centre), "width", "height" (f32) and "uri": a fresh effect
    /// whose frame is centred there. Null when `json` is not a JSON object.
    static std::shared_ptr<MivoraEffectImage> createWithJSONString(const std::string& json);
    static std::shared_ptr<MivoraEffectImage> createWithDictionary(const mivora::json::In& dict);
    /// Restores a "watermark" or "paintImage" object.
    static std::shared_ptr<MivoraEffectImage> createWithRestore(const mivora::json::In& item);

    /// "uri", "width", "height", "xCoord", "yCoord" (the frame's centre), "displaySize".
    void toDictionary(mivora::json::Out& out) const override;

protected:
    MivoraEffectImage() = default;
};
