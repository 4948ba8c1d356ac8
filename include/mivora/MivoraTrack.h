// A track of the project: an id, a volume and its clips in order.
//
// Threading: not thread-safe; see MivoraJSONModel.h. The track shares its clips.
#pragma once

#include <mivora/MivoraClip.h>
#include <mivora/MivoraJSONModel.h>

#include <cstdint>
#include <memory>
#include <vector>

class MIVORA_EXPORT MivoraTrack : public MivoraJSONModel {
public:
    static std::shared_ptr<MivoraTrack> create();

    int32_t idTrack() const { return idTrack_; }
    void setIdTrack(int32_t v) { idTrack_ = v; }
    float volume() const { return volume_; }
    void setVolume(float v) { volume_ = v; }
    /// The clips in order (the live list).
    std::vector<std::shared_ptr<MivoraClip>>& clipList() { return clipList_; }
    const std::vector<std::shared_ptr<MivoraClip>>& clipList() const { return clipList_; }
    void setClipList(std::vector<std::shared_ptr<MivoraClip>> v) { clipList_ = std::move(v); }

protected:
    MivoraTrack() = default;
    const mivora::json::FieldTable& fieldTable() const override;
    void customInit(const mivora::json::In* dict) override;
    void customToDictionary(mivora::json::Out& out) const override;

private:
    int32_t idTrack_ = 0;
    float volume_ = 0;
    std::vector<std::shared_ptr<MivoraClip>> clipList_;
};
