// A still picture laid over the video for a time span, placed like a paster. Item type 4 of the
// project's "pasterList".
//
// Threading and ownership: as MivoraEffect.h.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>

#include <memory>
#include <string>

class MIVORA_EXPORT MivoraEffectStaticImage : public MivoraEffectPasterBase {
public:
    static std::shared_ptr<MivoraEffectStaticImage> create();
    /// A fresh id; path, icon and name from the picture's path.
    static std::shared_ptr<MivoraEffectStaticImage> createWithFile(const std::string& path);
    /// Restores a "pasterList" item of type 4.
    static std::shared_ptr<MivoraEffectStaticImage> createWithRestore(const mivora::json::In& item);

    /// The eighteen keys of a paster item, "pasterType" 4.
    void toDictionary(mivora::json::Out& out) const override;

protected:
    MivoraEffectStaticImage() = default;
};
