/*
 * Answers questions about a media file's picture size, rates, durations and tags, mostly through a
 * probe made for that one call. Two helpers pick the first video or audio track from the probe's
 * result. A failed probe or a missing track becomes an empty size, 0 or no value, except in
 * avAssetVideoTrackDuration, which returns -1.
 */
#include <mivora/MivoraSDKInfo.h>

#include "platform/asset/Asset.h"

namespace {

// The pointer looks into the optional passed in, so the caller must keep that probe result alive
// while it uses the track.
const platform::asset::Track* firstVideo(const std::optional<platform::asset::AssetInfo>& a) {
    return a && !a->videoTracks.empty() ? &a->videoTracks.front() : nullptr;
}
const platform::asset::Track* firstAudio(const std::optional<platform::asset::AssetInfo>& a) {
    return a && !a->audioTracks.empty() ? &a->audioTracks.front() : nullptr;
}

}  // namespace

MivoraSize mivoraNaturalSize(const std::string& path) {
    auto a = platform::asset::probe(path);
    const auto* v = firstVideo(a);
    if (!v) return {};
    float w = static_cast<float>(v->naturalWidth), h = static_cast<float>(v->naturalHeight);
    // A quarter turn puts the picture on its side: 1920x1080 as stored is reported as 1080x1920.
    if (v->quarterTurn()) std::swap(w, h);
    return {w, h};
}

double mivoraFrameRate(const std::string& path) {
    const auto a = platform::asset::probe(path);
    const auto* v = firstVideo(a);
    return v ? v->nominalFrameRate : 0.0;
}

double mivoraBitrate(const std::string& path) {
    const auto a = platform::asset::probe(path);
    const auto* v = firstVideo(a);
    return v ? v->estimatedDataRate : 0.0;
}

double mivoraDuration(const std::string& path) {
    const auto a = platform::asset::probe(path);
    return a ? a->duration : 0.0;
}

double mivoraVideoDuration(const std::string& path) {
    const auto a = platform::asset::probe(path);
    const auto* v = firstVideo(a);
    return v ? v->end() : 0.0;
}

double mivoraAudioDuration(const std::string& path) {
    const auto a = platform::asset::probe(path);
    const auto* t = firstAudio(a);
    return t ? t->end() : 0.0;
}

float mivoraEstimatedKeyframeInterval(const std::string& path) { return platform::asset::estimatedKeyframeInterval(path); }

MivoraSize avAssetNaturalSize(const std::string& path) { return mivoraNaturalSize(path); }

float frameRate(const std::string& path) { return static_cast<float>(mivoraFrameRate(path)); }

// An audio-only file still gets a length from its audio track; -1 tells a file with neither track
// from one whose track ends at 0.
double avAssetVideoTrackDuration(const std::string& path) {
    const auto a = platform::asset::probe(path);
    if (const auto* v = firstVideo(a)) return v->end();
    if (const auto* t = firstAudio(a)) return t->end();
    return -1.0;
}

namespace {
// A failed probe and an absent key look the same to the caller: both give nullopt.
std::optional<std::string> tag(const std::string& path, const char* key) {
    const auto a = platform::asset::probe(path);
    if (!a) return std::nullopt;
    auto it = a->metadata.find(key);
    if (it == a->metadata.end()) return std::nullopt;
    return it->second;
}
}  // namespace

std::optional<std::string> title(const std::string& path) { return tag(path, "title"); }
std::optional<std::string> artist(const std::string& path) { return tag(path, "artist"); }
