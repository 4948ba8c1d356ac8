// The camera recorder's live effects: pasters and face stickers, filters, animated filters, MV,
// images, beautification events, background music and the replay of the kept effects after a
// preview start.
//
// Threading: the effect methods, applyMusic and the music objects' replacement run on the main
// thread; faceTrack on the render thread or the face queue; MV switches on the recorder's MV
// queue; frontMVBeginPlay on an MV decoder's thread. `effectsMu` guards the caches, the previous
// faces and the music item and player. Render calls that may wait for the render thread (the MV
// switch, the trial build of a filter) are made without it.
#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraErrorCode.h>
#include <mivora/MivoraIRecorder.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "panel/StickerRecords.h"
#include "panel/resource/Dongtu.h"
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/record/MivoraRecordSupport.h"

namespace {

using mivora::record::kEventFilter;
using mivora::record::kEventMusic;
using mivora::record::kEventPaster;
using mivora::record::kEventTypeRecord;
constexpr int32_t kNoPasterPath = -700011;
constexpr int64_t kFaceSticker = 1;

struct Stage {
    std::shared_ptr<MivoraRender> render;
    MivoraSize size;
};

Stage StageOf(MivoraIRecorder::Internals& in) {
    std::lock_guard<std::mutex> l(in.mu);
    return {in.render, in.videoSize};
}

/// The public code of a native refusal; never 0.
int32_t Refusal(int32_t native) {
    const int32_t c = MivoraErrorCode::code(native);
    return c == 0 ? -1 : c;
}

/// The public code of a native code reported now, with what failed in words when given.
int32_t Reported(uint32_t native, const std::string& detail = {}) {
    return MivoraErrorCode::code(int32_t(WkErrorCode::Report(native, detail)));
}

const char* PathOf(const std::shared_ptr<MivoraEffect>& e) { return e && e->path() ? e->path()->c_str() : nullptr; }

/// A centred paster of w x h output pixels at (x, y), normalised to the video size.
MivoraRect CentredRect(MivoraPoint centre, double w, double h, MivoraSize size) {
    const double nw = w / size.width, nh = h / size.height;
    return {{centre.x / size.width - nw / 2, centre.y / size.height - nh / 2}, {nw, nh}};
}

/// Where a face copy starts: off the picture at (-1, -1) for a face sticker until the face's points
/// place it, else centred.
MivoraRect FaceCopyRect(const MivoraEffectPaster& c, MivoraSize size) {
    const double nw = c.width() / size.width, nh = c.height() / size.height;
    if (c.type() == kFaceSticker) return {{-1, -1}, {nw, nh}};
    return {{0.5 - nw / 2, 0.5 - nh / 2}, {nw, nh}};
}

std::string FaceKey(int64_t id) { return std::to_string(static_cast<long>(id)); }

/// The face copy drawn for the first time (or again, with a fresh id).
void DrawFaceCopy(MivoraRender* render, const MivoraEffectPaster& c, MivoraSize size) {
    if (!render || !c.path()) return;
    if (const int32_t r = render->addGif(c.path()->c_str(), uint32_t(c.effectVid()), FaceCopyRect(c, size), false, 0.0f);
        r != 0)
        WK_LOG("face sticker %s refused: %d\n", c.path()->c_str(), r);
}

/// Puts `panel` in place of the recorder's audio panel (the old one released), recording into the
/// current media recorder.
void InstallAudioPanel(MivoraIRecorder::Internals& in, std::shared_ptr<MivoraAudioPanel> panel) {
    std::shared_ptr<MivoraAudioPanel> old;
    std::shared_ptr<MivoraMediaRecorder> recorder;
    {
        std::lock_guard<std::mutex> l(in.mu);
        old = std::exchange(in.audioPanel, panel);
        recorder = in.mediaRecorder;
    }
    if (old) old->destory();
    old.reset();
    panel->setRecordTarget(recorder);
}

/// The recorder's new audio panel, for the music to be set on. A running segment keeps the panel
/// it started with (its sound input is the segment's: taking it away would end the segment's
/// sound, and the picture with it): the new one waits in `nextAudioPanel` for the next segment.
std::shared_ptr<MivoraAudioPanel> ReplaceAudioPanel(MivoraIRecorder::Internals& in) {
    auto panel = MivoraAudioPanel::create();
    panel->setDelegate(in.panelEvents);
    if (in.recordingStatus.load() != 0) {
        in.nextAudioPanel = panel;
        return panel;
    }
    in.nextAudioPanel.reset();
    InstallAudioPanel(in, panel);
    return panel;
}

void DropPlayer(MivoraIRecorder::Internals& in) {
    if (!in.musicPlayer) return;
    in.musicPlayer->stop();
    in.musicPlayer->destroy();
    in.musicPlayer.reset();
}

bool IsSourceId(int32_t id) { return id == 1 || id == 2; }

/// The public code of music the audio panel refused: always negative. A file without sound has
/// no sound to decode.
int32_t MusicRefusal(int32_t native) {
    if (static_cast<uint32_t>(native) == WkErrorCode::kNoAudioStreamFound) return MivoraErrorCode::kAudioCodecNotSupported;
    const int32_t c = Refusal(native);
    return c < 0 ? c : -1;
}

}  // namespace

void mivora::record::TakeNextAudioPanel(MivoraIRecorder::Internals& in) {
    std::lock_guard<std::mutex> l(in.effectsMu);
    if (auto panel = std::move(in.nextAudioPanel)) InstallAudioPanel(in, std::move(panel));
}

// ---- Pasters and face stickers ----

int32_t MivoraIRecorder::applyPaster(const std::shared_ptr<MivoraEffectPaster>& paster) {
    if (!paster || !paster->path()) return kNoPasterPath;
    auto& in = *in_;
    if (in.destroyed.load()) return -1;
    const std::string path = *paster->path();
    if (paster->type() == kFaceSticker) {
        // Drawn only when faces come: the package is checked now, so that a bad one is refused.
        if (access(path.c_str(), F_OK) != 0) return Reported(WkErrorCode::kGifPathInvalid);
        const std::unique_ptr<Dongtu> package = readPasterPackageConfig(path.c_str());
        if (!package) return Reported(WkErrorCode::kGifParseFailed);
        if (const std::string why = stickerPicturesFault(*package); !why.empty())
            return Reported(WkErrorCode::kGifParseFailed, "sticker package " + path + ": " + why);
        std::lock_guard<std::mutex> l(in.effectsMu);
        in.effectCache.push_back(paster);
    } else {
        const Stage s = StageOf(in);
        const MivoraRect rect = CentredRect(paster->position(), paster->width(), paster->height(), s.size);
        const int32_t r = s.render ? s.render->addGif(path.c_str(), uint32_t(paster->effectVid()), rect, false, 0.0f) : -1;
        if (r != 0) return Refusal(r);
    }
    in.events->sendEvent(kEventPaster, {{"path", path}}, kEventTypeRecord);
    return 0;
}

void MivoraIRecorder::faceTrack(std::vector<MivoraFacePoint> faces) {
    auto& in = *in_;
    if (in.destroyed.load()) return;
    const Stage s = StageOf(in);
    std::lock_guard<std::mutex> l(in.effectsMu);
    if (in.effectCache.empty()) return;
    const std::shared_ptr<MivoraEffectPaster> tmpl = in.effectCache.front();
    std::set<int64_t> previous, current;
    for (const MivoraFacePoint& f : in.preFacePoints) previous.insert(f.faceId);
    for (const MivoraFacePoint& f : faces) current.insert(f.faceId);

    for (const MivoraFacePoint& f : faces) {
        if (previous.count(f.faceId)) continue;
        auto c = tmpl->copyAnother();
        in.faceEffectCache[FaceKey(f.faceId)] = c;
        DrawFaceCopy(s.render.get(), *c, s.size);
    }
    for (const MivoraFacePoint& f : in.preFacePoints) {
        if (current.count(f.faceId)) continue;
        auto it = in.faceEffectCache.find(FaceKey(f.faceId));
        if (it == in.faceEffectCache.end()) continue;
        if (s.render) s.render->deleteVid(uint32_t(it->second->effectVid()));
        it->second->updateVid();
        in.faceEffectCache.erase(it);
    }
    in.preFacePoints = faces;
    for (MivoraFacePoint& f : faces) {
        auto it = in.faceEffectCache.find(FaceKey(f.faceId));
        if (it == in.faceEffectCache.end() || !s.render) continue;
        s.render->startFaceTrackWithFace(f.getData(), f.getDataLength(), uint32_t(it->second->effectVid()));
    }
}

std::vector<MivoraFacePoint> MivoraIRecorder::preFacePoints() const {
    std::lock_guard<std::mutex> l(in_->effectsMu);
    return in_->preFacePoints;
}

void MivoraIRecorder::deletePaster(const std::shared_ptr<MivoraEffectPaster>& paster) {
    auto& in = *in_;
    if (!paster || in.destroyed.load()) return;
    const Stage s = StageOf(in);
    if (paster->type() == kFaceSticker) {
        std::lock_guard<std::mutex> l(in.effectsMu);
        in.effectCache.clear();
        in.preFacePoints.clear();
        for (auto& [key, c] : in.faceEffectCache) {
            if (s.render) s.render->deleteVid(uint32_t(c->effectVid()));
            c->updateVid();
        }
        in.faceEffectCache.clear();
        return;
    }
    if (s.render) s.render->deleteVid(uint32_t(paster->effectVid()));
    paster->updateVid();
}

// ---- Filters, MV, images ----

int32_t MivoraIRecorder::applyFilter(const std::shared_ptr<MivoraEffect>& filter) {
    auto& in = *in_;
    if (in.destroyed.load()) return -1;
    const char* path = PathOf(filter);
    in.events->sendEvent(kEventFilter, {{"path", std::string(path ? path : "")}}, kEventTypeRecord);
    const Stage s = StageOf(in);
    // A filter that cannot be drawn (no readable config.json, a program that does not build, a
    // lookup picture missing or too large) would draw nothing: it is built on the render thread
    // first and refused, and the filter shown stays.
    if (const std::string why = path && s.render ? s.render->filterFault(path) : std::string(); !why.empty())
        return Reported(WkErrorCode::kEditFilterPathInvalid, "filter package " + std::string(path) + ": " + why);
    const int32_t r = s.render ? s.render->startFilter(path) : -1;
    if (r != 0) return Refusal(r);
    std::lock_guard<std::mutex> l(in.effectsMu);
    in.filterCache.clear();
    if (filter) in.filterCache.push_back(filter);
    return 0;
}

void MivoraIRecorder::deleteFilter() {
    auto& in = *in_;
    if (in.destroyed.load()) return;
    if (auto r = StageOf(in).render) r->startFilter(nullptr);
    std::lock_guard<std::mutex> l(in.effectsMu);
    in.filterCache.clear();
}

int32_t MivoraIRecorder::applyAnimationFilter(const std::shared_ptr<MivoraEffect>& filter) {
    auto& in = *in_;
    if (in.destroyed.load()) return -1;
    const Stage s = StageOf(in);
    const int32_t r = s.render ? s.render->applyAnimationFilter(PathOf(filter), uint32_t(filter ? filter->effectVid() : 0))
                               : -1;
    if (r != 0) return Refusal(r);
    std::lock_guard<std::mutex> l(in.effectsMu);
    in.animtionFilterCache.clear();
    if (filter) in.animtionFilterCache.push_back(filter);
    return 0;
}

void MivoraIRecorder::deleteAnimationFilter() {
    auto& in = *in_;
    if (in.destroyed.load()) return;
    const Stage s = StageOf(in);
    std::lock_guard<std::mutex> l(in.effectsMu);
    if (!in.animtionFilterCache.empty() && s.render)
        s.render->deleteVid(uint32_t(in.animtionFilterCache.back()->effectVid()));
    in.animtionFilterCache.clear();
}

int32_t MivoraIRecorder::applyMV(const std::shared_ptr<MivoraEffect>& mv) {
    auto& in = *in_;
    if (in.destroyed.load()) return 0;
    if (!in.mvQueue) in.mvQueue = platform::dispatch::Queue::createSerial("com.tolvek.sdk.recorder.mv");
    // The switch stops the playing MV, which waits for the render thread: it runs off the main
    // thread, one switch after another in the order applied.
    in.mvQueue->async([weak = in.self, mv] {
        auto self = weak.lock();
        if (!self || self->in_->destroyed.load()) return;
        auto& in = *self->in_;
        const char* path = PathOf(mv);
        const Stage s = StageOf(in);
        const int32_t r = s.render ? s.render->applyMV(path, true) : -1;
        WK_LOG("applyMV %s: %d\n", path ? path : "(null)", r);
        if (r == 0) {
            std::lock_guard<std::mutex> l(in.effectsMu);
            in.mvCache.clear();
            if (path) in.mvCache.push_back(mv);
        }
        if (!mv) {
            platform::dispatch::mainAsync([weak] {
                if (auto self = weak.lock(); self && !self->in_->destroyed.load()) self->stopPlayMusic();
            });
        }
        mivora::record::ReleaseOnGlobalQueue(std::move(self));
    });
    return 0;
}

int32_t MivoraIRecorder::applyImage(const std::shared_ptr<MivoraEffectImage>& image) {
    auto& in = *in_;
    if (in.destroyed.load() || !image) return -1;
    const Stage s = StageOf(in);
    const MivoraRect f = image->frame();
    const MivoraRect rect{{f.origin.x / s.size.width, f.origin.y / s.size.height},
                          {f.size.width / s.size.width, f.size.height / s.size.height}};
    const char* path = image->path() ? image->path()->c_str() : nullptr;
    const int32_t r = s.render ? s.render->addWaterMark(path, uint32_t(image->effectVid()), rect) : -1;
    return r == 0 ? 0 : Refusal(r);
}

void MivoraIRecorder::deleteImage(const std::shared_ptr<MivoraEffectImage>& image) {
    auto& in = *in_;
    if (!image || in.destroyed.load()) return;
    if (auto r = StageOf(in).render) r->deleteVid(uint32_t(image->effectVid()));
    image->updateVid();
}

void MivoraIRecorder::setEffectView(MivoraRect rect, const std::shared_ptr<MivoraEffect>& effect) {
    auto& in = *in_;
    if (!effect || in.destroyed.load()) return;
    if (auto r = StageOf(in).render) r->setEffectFrame(rect, uint32_t(effect->effectVid()));
}

// ---- Replay after a preview start ----

void MivoraIRecorder::renewEffects() {
    auto& in = *in_;
    const Stage s = StageOf(in);
    std::shared_ptr<MivoraEffect> filter, animation, mv;
    {
        std::lock_guard<std::mutex> l(in.effectsMu);
        for (auto& [key, c] : in.faceEffectCache) {
            if (s.render) s.render->deleteVid(uint32_t(c->effectVid()));
            c->updateVid();
            DrawFaceCopy(s.render.get(), *c, s.size);
        }
        if (!in.filterCache.empty()) filter = in.filterCache.back();
        if (!in.animtionFilterCache.empty()) animation = in.animtionFilterCache.back();
        if (!in.mvCache.empty()) mv = in.mvCache.back();
    }
    if (s.render) {
        if (filter) s.render->startFilter(PathOf(filter));
        if (animation) s.render->applyAnimationFilter(PathOf(animation), uint32_t(animation->effectVid()));
        if (mv) {
            // As applyMV: off the main thread, after the switches already asked for.
            if (!in.mvQueue) in.mvQueue = platform::dispatch::Queue::createSerial("com.tolvek.sdk.recorder.mv");
            in.mvQueue->async([render = std::weak_ptr<MivoraRender>(s.render), mv] {
                if (auto r = render.lock()) {
                    WK_LOG("renew MV %s: %d\n", PathOf(mv), r->applyMV(PathOf(mv), false));
                    mivora::record::ReleaseOnGlobalQueue(std::move(r));
                }
            });
        }
    }
    setBeautifyStatus(in.beautifyStatus.load());
}

// ---- Music ----

void MivoraIRecorder::frontMVBeginPlay(const char* path, float duration, bool needupdate) {
    auto& in = *in_;
    if (in.destroyed.load()) return;
    if (path && needupdate) {
        MivoraAudioPlayItem item;
        item.setIsFrontMV(true);
        item.setMusicPath(path);
        item.setStartTime(0);
        item.setDuration(duration);
        std::lock_guard<std::mutex> l(in.effectsMu);
        in.playItem = std::move(item);
    }
    // The music objects belong to the main thread (segments start and stop there). An MV that
    // began before the preview stopped brings no music after it.
    platform::dispatch::mainAsync([weak = in.self] {
        auto self = weak.lock();
        if (self && !self->in_->destroyed.load() && self->in_->gpuRenderEnabled.load()) self->startPlayMusic();
    });
}

int32_t MivoraIRecorder::startPlayMusic() {
    auto& in = *in_;
    std::lock_guard<std::mutex> l(in.effectsMu);
    DropPlayer(in);
    const std::optional<MivoraAudioPlayItem> item = in.playItem;
    if (item && !item->musicPath().empty()) {
        auto player = MivoraAudioPlayer::create();
        player->setDelegate(in.playerEvents);
        if (player->setAudioWithPath(item->musicPath(), clipManager()->duration(), item->startTime(), item->duration()) ==
            0) {
            player->setTempo(1.0);
            player->play();
        }
        in.musicPlayer = std::move(player);
    }
    auto panel = ReplaceAudioPanel(in);
    if (!item || item->musicPath().empty()) return 0;
    return panel->setAudioWithPath(item->musicPath().c_str(), item->startTime(), item->duration());
}

void MivoraIRecorder::stopPlayMusic() {
    auto& in = *in_;
    std::lock_guard<std::mutex> l(in.effectsMu);
    in.playItem.reset();
    DropPlayer(in);
    ReplaceAudioPanel(in);
}

int32_t MivoraIRecorder::applyMusic(const std::shared_ptr<MivoraEffectMusic>& music) {
    auto& in = *in_;
    if (in.destroyed.load()) return -1;
    const std::string path = music && music->path() ? *music->path() : "";
    in.events->sendEvent(kEventMusic, {{"path", path}}, kEventTypeRecord);
    const double start = music ? music->startTime() : 0, duration = music ? music->duration() : 0;
    if (!path.empty()) {
        // Refused before anything changes: the music so far stays.
        if (access(path.c_str(), R_OK) != 0) {
            WK_LOG("applyMusic: %s cannot be read\n", path.c_str());
            return Reported(WkErrorCode::kFileOpenFailed);
        }
        if (!std::isfinite(start) || start < 0 || !std::isfinite(duration) || !(duration > 0)) {
            WK_LOG("applyMusic: start %f, duration %f refused\n", start, duration);
            return Reported(WkErrorCode::kAudioInputParamsInvalid);
        }
    }
    std::optional<MivoraAudioPlayItem> item;
    if (!path.empty()) {
        item.emplace();
        item->setMusicPath(path);
        item->setStartTime(float(start));
        item->setDuration(float(duration));
        item->setIsFrontMV(false);
    }
    bool fromMV;
    {
        std::lock_guard<std::mutex> l(in.effectsMu);
        fromMV = in.playItem && in.playItem->isFrontMV();
        in.playItem = item;
    }
    int32_t r = 0;
    if (fromMV) {
        r = startPlayMusic();
    } else {
        std::lock_guard<std::mutex> l(in.effectsMu);
        auto panel = ReplaceAudioPanel(in);
        if (item) r = panel->setAudioWithPath(path.c_str(), start, duration);
    }
    // The panel answers with the music's source id; anything else is a refusal, which leaves no
    // music to dub at the finish.
    if (!item || IsSourceId(r)) return 0;
    std::lock_guard<std::mutex> l(in.effectsMu);
    if (in.playItem && !in.playItem->isFrontMV() && in.playItem->musicPath() == path) in.playItem.reset();
    WK_LOGW("applyMusic: %s refused (%d)\n", path.c_str(), r);
    return MusicRefusal(r);
}

void MivoraIRecorder::startAudioPlayerIfNeeded() {
    auto& in = *in_;
    std::lock_guard<std::mutex> l(in.effectsMu);
    DropPlayer(in);
    const std::optional<MivoraAudioPlayItem> item = in.playItem;
    if (!item || item->musicPath().empty()) return;
    auto player = MivoraAudioPlayer::create();
    player->setDelegate(in.playerEvents);
    // From where the recorded segments end, at the speed the segment's pictures are stamped with.
    if (const int32_t rv =
            player->setAudioWithPath(item->musicPath(), clipManager()->duration(), item->startTime(), item->duration());
        rv != 0)
        WK_LOG("music player refused %s: %d\n", item->musicPath().c_str(), rv);
    player->setTempo(1.0 / in.segmentTempo.load());
    player->play();
    in.musicPlayer = std::move(player);
}

void MivoraIRecorder::stopAudioPlayerIfNeeded() {
    auto& in = *in_;
    std::lock_guard<std::mutex> l(in.effectsMu);
    if (!in.musicPlayer) return;
    in.musicPlayer->pause();
    DropPlayer(in);
}

// ---- Audio errors ----

void MivoraIRecorder::audioError(const char* domain, int32_t code) {
    // Reported on the mixing thread: the delegate hears it on the main queue, unless the recorder
    // has gone by then.
    WK_LOG("%s error %d\n", domain, code);
    platform::dispatch::mainAsync([weak = in_->self, d = std::string(domain), code] {
        auto self = weak.lock();
        if (!self || self->in_->destroyed.load()) return;
        self->in_->gate.pass([&] {
            std::shared_ptr<MivoraIRecorderDelegate> delegate;
            {
                std::lock_guard<std::mutex> l(self->in_->delegateMu);
                delegate = self->in_->delegate.lock();
            }
            if (delegate) delegate->recoderError(MivoraError{d, code, "audio error " + std::to_string(code)});
        });
    });
}
