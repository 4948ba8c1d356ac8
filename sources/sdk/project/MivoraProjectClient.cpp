#include <mivora/MivoraProjectClient.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "sdk/project/ModelJson.h"
#include "sdk/support/Uuid.h"

namespace fs = std::filesystem;

namespace {

// Creates an empty file; errors ignored (the store keeps going in memory).
void touchFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// True when `path` names something inside `dir` (after resolving "..", links and the like).
bool isInside(const std::string& path, const std::string& dir) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) return false;
    const fs::path rel = p.lexically_relative(d);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

std::shared_ptr<MivoraProjectClient> MivoraProjectClient::create(const std::string& taskPath) {
    return std::shared_ptr<MivoraProjectClient>(new MivoraProjectClient(taskPath));
}

MivoraProjectClient::MivoraProjectClient(const std::string& taskPath)
    : taskPath_(taskPath),
      projectJsonPath_((fs::path(taskPath) / "project.json").string()),
      videoPath_((fs::path(taskPath) / "video").string()),
      photoPath_((fs::path(taskPath) / "photo").string()) {
    std::error_code ec;
    fs::create_directories(videoPath_, ec);
    fs::create_directories(photoPath_, ec);
    if (!fs::exists(projectJsonPath_, ec)) touchFile(projectJsonPath_);
}

std::shared_ptr<MivoraProjectJson> MivoraProjectClient::projectJson() {
    if (!projectJson_) projectJson_ = MivoraProjectJson::createWithFile(projectJsonPath_);
    return projectJson_;
}

bool MivoraProjectClient::syncToDisk() {
    auto doc = projectJson();
    auto param = videoParam();
    doc->setFps(param->fps());
    doc->setGop(param->gop());
    doc->setVideoQuality(int32_t(param->videoQuality()));  // keeps the low 32 bits
    doc->setScaleMode(int32_t(param->scaleMode()));
    doc->setBitrate(param->bitrate());
    return doc->jsonToFile(projectJsonPath_);
}

std::shared_ptr<MivoraVideoParam> MivoraProjectClient::videoParam() {
    if (!param_) {
        auto doc = projectJson();
        param_ = MivoraVideoParam::create();
        param_->setFps(doc->fps());
        param_->setGop(doc->gop());
        param_->setScaleMode(doc->scaleMode());
        param_->setVideoQuality(doc->videoQuality());
        param_->setBitrate(doc->bitrate());
    }
    return param_;
}

void MivoraProjectClient::setVideoParam(std::shared_ptr<MivoraVideoParam> param) {
    if (!param) param = MivoraVideoParam::create();
    param_ = std::move(param);
    syncToDisk();  // copies the five values into the document, then writes
}

MivoraSize MivoraProjectClient::videoSize() {
    auto doc = projectJson();
    return {double(doc->outputWidth()), double(doc->outputHeight())};
}

void MivoraProjectClient::setVideoSize(MivoraSize size) {
    auto doc = projectJson();
    doc->setOutputWidth(mivora::json::toInt32(size.width));
    doc->setOutputHeight(mivora::json::toInt32(size.height));
    syncToDisk();
}

int32_t MivoraProjectClient::refreshFps() { return projectJson()->refreshFps(); }

void MivoraProjectClient::setRefreshFps(int32_t fps) {
    projectJson()->setRefreshFps(fps);
    syncToDisk();
}

void MivoraProjectClient::setWatermark(std::shared_ptr<MivoraEffectImage> image) {
    watermark_ = image;
    projectJson()->setWatermark(std::move(image));
    syncToDisk();
}

void MivoraProjectClient::setPaintImage(std::shared_ptr<MivoraEffectImage> image) {
    paintImage_ = image;
    projectJson()->setPaintImage(std::move(image));
    syncToDisk();
}

void MivoraProjectClient::setMusic(std::shared_ptr<MivoraEffectMusic> music) {
    music_ = music;
    projectJson()->setMusic(std::move(music));
    syncToDisk();
}

const std::string& MivoraProjectClient::videoPath() {
    std::error_code ec;
    if (!fs::is_directory(videoPath_, ec)) fs::create_directories(videoPath_, ec);
    return videoPath_;
}

// Clips.

std::shared_ptr<MivoraTrack> MivoraProjectClient::track0() {
    auto& tracks = projectJson()->trackList();
    return tracks.empty() ? nullptr : tracks.front();
}

std::string MivoraProjectClient::newClipFile() {
    std::error_code ec;
    fs::path dir = fs::absolute(videoPath(), ec);
    if (ec) dir = videoPath_;
    const std::string path = (dir / (mivora::support::NewUuidString() + ".mp4")).string();
    touchFile(path);
    return path;
}

std::string MivoraProjectClient::clipPath() { return newClipFile(); }

std::string MivoraProjectClient::appendVideoClip(MivoraSize size) {
    const std::string path = newClipFile();
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    addClip(std::move(clip));
    return path;
}

void MivoraProjectClient::appendVideoWithPath(const std::string& path, MivoraSize size, double duration,
                                              int32_t rotation) {
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setEndTime(duration);
    clip->setDuration(duration);
    clip->setRotation(rotation);
    addClip(std::move(clip));
}

void MivoraProjectClient::appendVideoWithPath(const std::string& path, MivoraSize size, double startTime,
                                              double duration, double fadeDuration, int32_t mode) {
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setStartTime(startTime);
    clip->setEndTime(startTime + duration);
    clip->setDuration(duration);
    clip->setDisplayMode(mode);
    addClip(std::move(clip));
}

void MivoraProjectClient::appendPhotoWithPath(const std::string& path, MivoraSize size, double duration,
                                              double fadeDuration, int32_t mode) {
    auto clip = MivoraClip::create();
    clip->setMediaType(1);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setDisplayMode(mode);
    clip->setDuration(duration);
    addClip(std::move(clip));
}

void MivoraProjectClient::addClip(std::shared_ptr<MivoraClip> clip) {
    if (!clip) return;
    clipCountChanged_ = true;
    auto track = track0();
    if (!track) {
        track = MivoraTrack::create();
        track->setIdTrack(0);
        track->setVolume(1.0f);
        projectJson()->trackList().push_back(track);
    }
    track->clipList().push_back(std::move(clip));
    syncToDisk();
}

void MivoraProjectClient::deleteAllPart() {
    if (!track0()) return;
    clipCountChanged_ = true;
    std::error_code ec;
    const fs::path dir = videoPath();
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) fs::remove_all(entry, ec);
    projectJson()->trackList().clear();
    syncToDisk();
}

void MivoraProjectClient::deleteLastPart() {
    const int64_t n = videoClipCount();
    if (n == 0) return;
    deletePartAtIndex(n - 1);
}

void MivoraProjectClient::deletePartAtIndex(int64_t index) {
    auto track = track0();
    if (!track) return;
    auto& clips = track->clipList();
    if (index < 0 || index >= int64_t(clips.size())) return;
    clipCountChanged_ = true;
    const auto clip = clips[size_t(index)];
    // Only the store's own recordings are deleted: an imported clip's src is the caller's file.
    if (clip && clip->src() && isInside(*clip->src(), videoPath_)) {
        std::error_code ec;
        fs::remove(*clip->src(), ec);
    }
    clips.erase(clips.begin() + index);
    syncToDisk();
}

int64_t MivoraProjectClient::videoClipCount() {
    auto track = track0();
    return track ? int64_t(track->clipList().size()) : 0;
}

std::optional<std::vector<std::shared_ptr<MivoraClip>>> MivoraProjectClient::clips() {
    auto track = track0();
    if (!track) return std::nullopt;
    return track->clipList();
}

std::vector<std::string> MivoraProjectClient::clipsAbsolutePaths() {
    std::vector<std::string> paths;
    if (auto track = track0()) {
        for (const auto& clip : track->clipList()) paths.push_back(clip ? clip->src().value_or("") : "");
    }
    return paths;
}

int32_t MivoraProjectClient::firstClipVideoRotation() {
    auto track = track0();
    if (!track) return -1;
    const auto& clips = track->clipList();
    return clips.empty() || !clips.front() ? 0 : clips.front()->rotation();
}

void MivoraProjectClient::currentClipDuration(double duration) {
    auto track = track0();
    if (!track) return;
    if (!track->clipList().empty() && track->clipList().back()) track->clipList().back()->setEndTime(duration);
    syncToDisk();
}

double MivoraProjectClient::totalDuration() {
    auto track = track0();
    if (!track) return 0;
    if (!clipCountChanged_) return recordDuration_;
    clipCountChanged_ = false;
    recordDuration_ = 0;
    for (const auto& clip : track->clipList()) {
        if (clip) recordDuration_ += clip->endTime();
    }
    return recordDuration_;
}

int32_t MivoraProjectClient::setFadeDuration(double fade, int64_t index) {
    auto track = track0();
    if (!track) return -1;
    auto& clips = track->clipList();
    if (index < 0 || index >= int64_t(clips.size()) || !clips[size_t(index)]) return -1;
    clips[size_t(index)]->setFadeDuration(fade);
    syncToDisk();
    return 0;
}

// Effects.

void MivoraProjectClient::addPaster(std::shared_ptr<MivoraEffectPasterBase> paster) {
    auto& list = projectJson()->pasterList();
    if (paster && std::find(list.begin(), list.end(), paster) == list.end()) list.push_back(std::move(paster));
    syncToDisk();
}

void MivoraProjectClient::removePaster(const std::shared_ptr<MivoraEffectPasterBase>& paster) {
    auto& list = projectJson()->pasterList();
    auto it = std::find(list.begin(), list.end(), paster);
    if (!paster || it == list.end()) return;
    list.erase(it);
    syncToDisk();
}

void MivoraProjectClient::addAnimationFilter(std::shared_ptr<MivoraEffectFilter> filter) {
    auto& list = projectJson()->animationFilters();
    if (filter && std::find(list.begin(), list.end(), filter) == list.end()) list.push_back(std::move(filter));
    syncToDisk();
}

void MivoraProjectClient::removeAnimationFilter(const std::shared_ptr<MivoraEffectFilter>& filter) {
    auto& list = projectJson()->animationFilters();
    auto it = std::find(list.begin(), list.end(), filter);
    if (!filter || it == list.end()) return;
    list.erase(it);
    syncToDisk();
}

void MivoraProjectClient::addFilter(std::optional<std::string> path) {
    const std::string value = path.value_or("");
    auto doc = projectJson();
    if (doc->filterEffect() && *doc->filterEffect() == value) return;
    doc->setFilterEffect(value);
    syncToDisk();
}

void MivoraProjectClient::addMV(std::optional<std::string> path) {
    auto doc = projectJson();
    if (doc->mvEffect() && path && *doc->mvEffect() == *path) return;
    doc->setMvEffect(std::move(path));
    syncToDisk();
}

void MivoraProjectClient::addMusic(std::shared_ptr<MivoraEffectMusic> music) {
    projectJson()->setMusic(std::move(music));
    syncToDisk();
}

void MivoraProjectClient::setAudioMixVolume(double volume) {
    if (std::isnan(volume)) volume = 0;
    auto doc = projectJson();
    if (volume == double(doc->audioMixVolume())) return;
    doc->setAudioMixVolume(mivora::json::toInt32(volume));
    syncToDisk();
}

void MivoraProjectClient::setPrimaryAudioVolume(double volume) {
    if (std::isnan(volume)) volume = 0;
    auto doc = projectJson();
    if (volume == double(doc->primaryAudioVolume())) return;
    doc->setPrimaryAudioVolume(mivora::json::toInt32(volume));
    syncToDisk();
}

void MivoraProjectClient::clearAllEffect() {
    auto doc = projectJson();
    doc->setFilterEffect(std::nullopt);
    doc->setMvEffect(std::nullopt);
    doc->setMusic(nullptr);
    doc->setWatermark(nullptr);
    doc->setPaintImage(nullptr);
    doc->setPrimaryAudioVolume(100);
    doc->setAudioMixVolume(50);
    doc->pasterList().clear();
    syncToDisk();
}

// Replay.

void MivoraProjectClient::loadAllCommands() {
    // Locked once: a delegate released by its owner during the replay still receives all of it.
    const std::shared_ptr<MivoraCommandLoaderDelegate> delegate = loaderDelegate_.lock();
    if (!delegate) return;
    const std::shared_ptr<MivoraProjectJson> doc = projectJson();
    // Copies of the lists: a delegate that edits the project while it is replayed does not
    // disturb the walk.
    const auto pasters = doc->pasterList();
    for (const auto& item : pasters) {
        if (auto subtitle = std::dynamic_pointer_cast<MivoraEffectSubtitle>(item)) {
            subtitle->updateVid();
            delegate->commandDidLoadWithSubtitle(std::move(subtitle));
        } else if (auto caption = std::dynamic_pointer_cast<MivoraEffectCaption>(item)) {
            // A caption made bare has no subtitle object of its own.
            if (const auto& inner = caption->effectSubtitle()) inner->updateVid();
            caption->updateVid();
            delegate->commandDidLoadWithCaption(std::move(caption));
        } else if (auto paster = std::dynamic_pointer_cast<MivoraEffectPaster>(item)) {
            paster->updateVid();
            delegate->commandDidLoadWithPaster(std::move(paster));
        } else if (auto still = std::dynamic_pointer_cast<MivoraEffectStaticImage>(item)) {
            still->updateVid();
            delegate->commandDidLoadWithStaticImage(std::move(still));
        }
    }
    const auto filters = doc->animationFilters();
    for (const auto& filter : filters) {
        if (!filter) continue;
        filter->updateVid();
        delegate->commandDidLoadWithAnimationFilter(filter);
    }
    delegate->commandDidLoadWithMV(doc->mvEffect());
    if (doc->filterEffect()) delegate->commandDidLoadWithFilter(doc->filterEffect());
    delegate->commandDidLoadWithMusic(doc->music());
    delegate->commandDidLoadWithVolume(doc->primaryAudioVolume(), doc->audioMixVolume());
    if (auto paint = doc->paintImage()) {
        paint->updateVid();
        delegate->commandDidLoadWithPaint(std::move(paint));
    }
    if (auto watermark = doc->watermark()) {
        watermark->updateVid();
        delegate->commandDidLoadWithWatermark(std::move(watermark));
    }
}
