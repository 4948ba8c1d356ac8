// The editor that a stored project is replayed to: MivoraProjectClient::loadAllCommands sends
// every effect of the document, in a fixed order, as one message each.
//
// Threading: every message arrives synchronously on the thread that called loadAllCommands.
// Ownership: the objects passed are the document's own (shared, not copies); keep them as long
// as needed. The store holds its delegate weakly; an application keeps it alive.
#pragma once

#include <mivora/MivoraEffectCaption.h>
#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraEffectSubtitle.h>
#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraCommandLoaderDelegate {
public:
    virtual ~MivoraCommandLoaderDelegate() = default;

    virtual void commandDidLoadWithSubtitle(std::shared_ptr<MivoraEffectSubtitle> subtitle) = 0;
    virtual void commandDidLoadWithCaption(std::shared_ptr<MivoraEffectCaption> caption) = 0;
    virtual void commandDidLoadWithPaster(std::shared_ptr<MivoraEffectPaster> paster) = 0;
    virtual void commandDidLoadWithStaticImage(std::shared_ptr<MivoraEffectStaticImage> image) = 0;
    virtual void commandDidLoadWithAnimationFilter(std::shared_ptr<MivoraEffectFilter> filter) = 0;
    /// The MV package path; nullopt when the project has none (always sent).
    virtual void commandDidLoadWithMV(std::optional<std::string> path) = 0;
    /// The filter package path; sent only when the project has one set ("" is set).
    virtual void commandDidLoadWithFilter(std::optional<std::string> path) = 0;
    /// The music; null when the project has none (always sent).
    virtual void commandDidLoadWithMusic(std::shared_ptr<MivoraEffectMusic> music) = 0;
    virtual void commandDidLoadWithVolume(int32_t primaryAudioVolume, int32_t audioMixVolume) = 0;
    virtual void commandDidLoadWithPaint(std::shared_ptr<MivoraEffectImage> paint) = 0;
    virtual void commandDidLoadWithWatermark(std::shared_ptr<MivoraEffectImage> watermark) = 0;

protected:
    MivoraCommandLoaderDelegate() = default;
    MivoraCommandLoaderDelegate(const MivoraCommandLoaderDelegate&) = default;
    MivoraCommandLoaderDelegate& operator=(const MivoraCommandLoaderDelegate&) = default;
};
