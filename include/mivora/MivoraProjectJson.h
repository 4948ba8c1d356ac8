// The project document kept in "project.json": output settings, volumes, effects, the tracks
// with their clips, and the encoding parameters.
//
// Threading: not thread-safe; see MivoraJSONModel.h. The document shares its tracks and effects.
#pragma once

#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraJSONModel.h>
#include <mivora/MivoraTrack.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Holds a whole project in memory as plain values and shared lists, which the base class's JSON
// machinery reaches through the three overrides below. There are two ways in: create() applies the
// defaults, while an object read from a file keeps 0 for each number it lacks, so a file without
// "fps" gives 0 and not 25. Setters only assign members; nothing reaches the disk until the store
// writes the document. No call here locks, so a document handed out by the store is read or
// changed under that store's lock().
class MIVORA_EXPORT MivoraProjectJson : public MivoraJSONModel {
public:
    /// A new project with the defaults (setupDefaultValues).
    static std::shared_ptr<MivoraProjectJson> create();
    /// The project of the file at `path`. A missing, empty, unparsable or non-object file gives
    /// the defaults; an object gives its values, missing ones 0, unset or empty.
    static std::shared_ptr<MivoraProjectJson> createWithFile(const std::string& path);

    /// primaryAudioVolume 100, fps 25, gop 5, videoQuality 1, scaleMode 0, audioMixVolume 50,
    /// refreshFps 30.
    void setupDefaultValues();

// Getter, setter and member are passed separately because the preprocessor cannot capitalise a
// name: (fps, setFps, fps_) gives fps() and setFps(int32_t). The value is stored as given, with no
// range check.
#define MIVORA_PROJECT_INT(getter, setter, member) \
    int32_t getter() const { return member; }      \
    void setter(int32_t v) { member = v; }
// nullopt (unset) and "" stay distinct values. The getter returns a reference to the member, so
// copy the string if it must outlast a later set.
#define MIVORA_PROJECT_STRING(getter, setter, member)                       \
    const std::optional<std::string>& getter() const { return member; } \
    void setter(std::optional<std::string> v) { member = std::move(v); }
    MIVORA_PROJECT_STRING(thumbnail, setThumbnail, thumbnail_)
    MIVORA_PROJECT_STRING(outputPath, setOutputPath, outputPath_)
    MIVORA_PROJECT_INT(outputWidth, setOutputWidth, outputWidth_)
    MIVORA_PROJECT_INT(outputHeight, setOutputHeight, outputHeight_)
    MIVORA_PROJECT_INT(firstVideoRotation, setFirstVideoRotation, firstVideoRotation_)
    MIVORA_PROJECT_INT(mediaType, setMediaType, mediaType_)
    MIVORA_PROJECT_INT(lastModifyTimestamp, setLastModifyTimestamp, lastModifyTimestamp_)
    MIVORA_PROJECT_STRING(filterEffect, setFilterEffect, filterEffect_)
    MIVORA_PROJECT_STRING(mvEffect, setMvEffect, mvEffect_)
    MIVORA_PROJECT_INT(refreshFps, setRefreshFps, refreshFps_)
    MIVORA_PROJECT_STRING(audioPath, setAudioPath, audioPath_)
    MIVORA_PROJECT_INT(audioMixVolume, setAudioMixVolume, audioMixVolume_)
    MIVORA_PROJECT_INT(primaryAudioVolume, setPrimaryAudioVolume, primaryAudioVolume_)
    MIVORA_PROJECT_INT(version, setVersion, version_)
    MIVORA_PROJECT_INT(fps, setFps, fps_)
    MIVORA_PROJECT_INT(gop, setGop, gop_)
    MIVORA_PROJECT_INT(videoQuality, setVideoQuality, videoQuality_)
    MIVORA_PROJECT_INT(scaleMode, setScaleMode, scaleMode_)
    MIVORA_PROJECT_INT(bitrate, setBitrate, bitrate_)
    MIVORA_PROJECT_STRING(requestId, setRequestId, requestId_)
#undef MIVORA_PROJECT_INT
#undef MIVORA_PROJECT_STRING

    /// The live lists (never missing).
    std::vector<std::shared_ptr<MivoraTrack>>& trackList() { return trackList_; }
    // Only the vector is const here: the tracks it points to can still be changed through it.
    const std::vector<std::shared_ptr<MivoraTrack>>& trackList() const { return trackList_; }
    // Replaces the whole list, which invalidates iterators into the old one; a track nobody else
    // holds is destroyed.
    void setTrackList(std::vector<std::shared_ptr<MivoraTrack>> v) { trackList_ = std::move(v); }
    std::vector<std::shared_ptr<MivoraEffectPasterBase>>& pasterList() { return pasterList_; }
    const std::vector<std::shared_ptr<MivoraEffectPasterBase>>& pasterList() const { return pasterList_; }
    void setPasterList(std::vector<std::shared_ptr<MivoraEffectPasterBase>> v) { pasterList_ = std::move(v); }
    std::vector<std::shared_ptr<MivoraEffectFilter>>& animationFilters() { return animationFilters_; }
    const std::vector<std::shared_ptr<MivoraEffectFilter>>& animationFilters() const { return animationFilters_; }
    void setAnimationFilters(std::vector<std::shared_ptr<MivoraEffectFilter>> v) { animationFilters_ = std::move(v); }

    // A reference to the member, not a new share: copy the pointer to keep the image across a
    // setWatermark().
    const std::shared_ptr<MivoraEffectImage>& watermark() const { return watermark_; }
    void setWatermark(std::shared_ptr<MivoraEffectImage> v) { watermark_ = std::move(v); }
    const std::shared_ptr<MivoraEffectImage>& paintImage() const { return paintImage_; }
    void setPaintImage(std::shared_ptr<MivoraEffectImage> v) { paintImage_ = std::move(v); }
    const std::shared_ptr<MivoraEffectMusic>& music() const { return music_; }
    void setMusic(std::shared_ptr<MivoraEffectMusic> v) { music_ = std::move(v); }

protected:
    // Leaves all numbers 0; the defaults come only from setupDefaultValues(). Being protected, it
    // sends callers through the factories, which return shared ownership.
    MivoraProjectJson() = default;
    const mivora::json::FieldTable& fieldTable() const override;
    void customInit(const mivora::json::In* dict) override;
    void customToDictionary(mivora::json::Out& out) const override;

private:
    std::optional<std::string> thumbnail_;
    std::optional<std::string> outputPath_;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    int32_t firstVideoRotation_ = 0;
    int32_t mediaType_ = 0;
    int32_t lastModifyTimestamp_ = 0;
    std::optional<std::string> filterEffect_;
    std::optional<std::string> mvEffect_;
    int32_t refreshFps_ = 0;
    std::optional<std::string> audioPath_;
    int32_t audioMixVolume_ = 0;
    int32_t primaryAudioVolume_ = 0;
    int32_t version_ = 0;
    // Order matters: the store's clip calls work on the first element only.
    std::vector<std::shared_ptr<MivoraTrack>> trackList_;
    std::vector<std::shared_ptr<MivoraEffectPasterBase>> pasterList_;
    std::vector<std::shared_ptr<MivoraEffectFilter>> animationFilters_;
    // The store keeps its own pointers for watermark, paint image and music, and its getters
    // return those, so setting one directly on the document does not change what the store
    // reports.
    std::shared_ptr<MivoraEffectImage> watermark_;
    std::shared_ptr<MivoraEffectImage> paintImage_;
    std::shared_ptr<MivoraEffectMusic> music_;
    // syncToDisk() overwrites fps, gop, videoQuality, scaleMode and bitrate from the store's
    // videoParam(), so a value set only here is lost at that call.
    int32_t fps_ = 0;
    int32_t gop_ = 0;
    int32_t videoQuality_ = 0;
    int32_t scaleMode_ = 0;
    // Holds the low 32 bits of the parameter's rate: 5000000000 arrives as 705032704 (5000000000 -
    // 4294967296).
    int32_t bitrate_ = 0;
    std::optional<std::string> requestId_;
};
