/*
 * Plays an MV package over the camera preview by turning its description into render records and
 * looping video decoders. switchMV stops the old MV, fills the animation and effect lists and
 * gathers the streams, then startStreams opens and starts their decoders. From there tick replays
 * the lists, while decoder callbacks hand picture queues to the canvas and fire the start event.
 * tick_ ties this together: -1 means no MV, and a value equal to the animation count makes the
 * next tick begin a fresh run. listMutex_ guards the lists, mutex_ the start-event and music
 * state.
 */
#include "panel/MvStreamControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "muxer/FileParser.h"
#include "panel/PreviewAnimationClock.h"
#include "render/Animation.h"
#include "render/RenderOperation.h"
#include "render/render.h"
#include "render/view/MergeView.h"
#include "render/view/RecordFields.h"

namespace OpCode = korva::render::OpCode;
namespace OpField = korva::render::OpField;
namespace AnimField = korva::render::AnimField;
namespace MergeField = korva::render::MergeField;
namespace ViewOp = korva::render::ViewOp;
using korva::render::RenderOperation;
using korva::render::RenderOperationPtr;

namespace {

// Stands for "no end". startExtraNext must not use it as an end position and falls back to the
// file's duration.
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
constexpr int32_t kEaseLinear = 1;
// The filter description of a 0x00010037 record: picture count, vertex, fragment, four pictures.
constexpr size_t kFilterImageCount = 28;
// The text fields from here on lie 24 bytes apart: vertex at 32, fragment at 56, then picture i at
// 80 + 24 * i, so the fourth picture is at 152.
constexpr size_t kFilterVertex = 32;
constexpr size_t kFilterFragment = 56;
constexpr size_t kFilterImages = 80;
constexpr size_t kFilterImageStep = 24;
constexpr size_t kFilterMaxImages = 4;

// Records that introduce something carry its id as object; records that act on an existing view
// carry that view's id as target. Callers pass 0 for the one they don't use.
RenderOperationPtr makeRecord(uint32_t code, int64_t time, uint32_t object, uint32_t target) {
    RenderOperationPtr r = RenderOperation::create(code, time);
    r->setObjectId(object);
    r->setTargetId(target);
    return r;
}

// Writes the values as consecutive 4-byte floats: three values at 28 land at 28, 32 and 36. The
// caller must pass them in the record's field order.
void putFloats(RenderOperation& r, size_t at, std::initializer_list<float> values) {
    for (float v : values) {
        r.set<float>(at, v);
        at += 4;
    }
}

// The four accepted codes are multiples of 16, so code / 16 gives the effect kinds 1 to 4 that
// postEffect takes.
bool isAnimatedEffect(int32_t code) { return code == 16 || code == 32 || code == 48 || code == 64; }

// The low byte must be zero because it later holds a video index: 768 (0x300) passes, while 48 and
// 769 do not. The upper bound keeps the code within the 0xFF00 mask of mergeCode().
bool isMergeCode(int32_t code) { return code >= 256 && (code & 0xFF) == 0 && code <= 0xFF00; }

// A keyframe coordinate over its frame size; a frame size of 0 leaves the value as it is.
float normalised(float v, float frame) { return frame != 0.0f ? v / frame : v; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filter-effect table

int32_t MvStreamControl::effectCode(const std::string& name) {
    // The map is built once, on the first call. Leaving it allocated means a lookup during program
    // exit can't meet a destroyed table.
    static const auto& table = *new std::unordered_map<std::string, int32_t>{  // never destroyed
        {"Animation", kCodeAnimation},
        {"LookColor", kCodeFilter},
        {"BlackWhite", kCodeFilter},
        {"MixColorGaussianCircle", kCodeFilter},
        {"apparition", 16},
        {"science_fiction", 32},
        {"ghosting", 48},
        {"shake", 64},
        {"Screen", 256},
        {"MixColorAlpha", 768},
        {"ColorMinusAlphaColor", 1024},
        {"AddColorColor", 1280},
        {"MixColorColorAlpha", 1536},
    };
    auto it = table.find(name);
    // 0 matches none of the effect classes, so switchMV skips an entry with an unknown name
    // instead of failing the package.
    return it == table.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Life

MvStreamControl::MvStreamControl(KorvaRenderer* render, PreviewAnimationClock* clock, uint32_t cameraViewId)
    : render_(render), clock_(clock), cameraViewId_(cameraViewId) {}

MvStreamControl::~MvStreamControl() {
    // Destroyed on the render thread: no frame can execute the clear while we wait.
    stopStreams(false);
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

OnMvPlayStartedCallback* MvStreamControl::callback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
}

void MvStreamControl::setCallback(OnMvPlayStartedCallback* callback) {
    // Under the lock: once this returns, no event is under way with the callback replaced, and
    // its owner may delete it.
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
}

// Reads streams_ without a lock, so it belongs on the caller thread, which is the one that
// replaces the list.
std::vector<uint32_t> MvStreamControl::layerKeys() const {
    std::vector<uint32_t> keys;
    for (const auto& s : streams_) keys.push_back(s->layerKey);
    return keys;
}

size_t MvStreamControl::animationCount() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return animations_.size();
}

// Advances the counter and returns the new value, not the old one: the first id handed out is 19,
// and 4095 is followed by 18. A failed exchange reloads id, so the loop retries from the current
// counter. Ids repeat after 4078 calls.
uint32_t MvStreamControl::takeViewId() {
    uint32_t id = nextViewId_.load();
    while (!nextViewId_.compare_exchange_weak(id, followingViewId(id))) {
    }
    return followingViewId(id);
}

// Takes the record over from the caller. With no render facade it is simply destroyed on return.
void MvStreamControl::post(RenderOperationPtr record) {
    if (render_) render_->postOperation(record);
}

// ---------------------------------------------------------------------------------------------
// Switch

int MvStreamControl::switchMV(const char* dir, bool needupdate) {
    {
        // This has to be worked out before stop(), which zeroes expectedStreams_ and
        // startAnnounced_. musicDir_ survives a stop, so it still names the previous MV here.
        std::lock_guard<std::mutex> lock(mutex_);
        // The same MV switched again before it announced its start (a preview start replaying
        // its effects right after an application applied the MV) keeps the update it was asked
        // for: the start event that carried it never came, and its music would be lost.
        const bool unannounced = expectedStreams_ > 0 && !startAnnounced_ && needUpdate_ && dir && !musicDir_.empty() &&
                                 musicDir_ == dir;
        needUpdate_ = needupdate || unannounced;
    }
    // Stopping comes before parsing, so a package that can't be read leaves nothing playing. It
    // also leaves the lists empty and tick_ at -1 for the filling below.
    stop();
    if (!dir) return 0;

    std::unique_ptr<MvPackage> package = parseEffectPackage(dir);
    if (!package) {
        WK_LOG("mv config file resolve failed\n");
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kEditMvConfigParseFailed));
    }
    const std::string base(dir);

    if (!package->music.empty()) {
        Wk::muxer::FileParser parser;
        // Stays -1 when the music file can't be opened; the start event then still passes the
        // path, with -1 as its duration.
        int64_t duration = -1;
        if (parser.init(base + "/" + package->music) == 0) duration = parser.getAudioDuration();
        parser.close();
        std::lock_guard<std::mutex> lock(mutex_);
        musicName_ = package->music;
        musicDir_ = base;
        musicDuration_ = duration;
    } else {
        // The empty name makes onFirstPicture pass a null path, and the empty directory keeps the
        // next switch from matching this MV as unannounced.
        std::lock_guard<std::mutex> lock(mutex_);
        musicName_.clear();
        musicDir_.clear();
        musicDuration_ = -1;
    }

    // An empty filter description resets the camera's filter.
    post(makeRecord(OpCode::kFilterPass, clock_->now(), 0, cameraViewId_));

    // Streams are collected here first and become streams_ only after listMutex_ is released, so
    // decoders are opened and started without holding up a tick.
    std::vector<std::unique_ptr<MvStream>> described;
    {
        // tick_ stays -1 until the lists are complete, so a frame drawn meanwhile returns early
        // and can't play half a package.
        std::lock_guard<std::mutex> lock(listMutex_);
        for (const auto& fe : package->filterEffects) {
            const int32_t code = effectCode(fe->name);
            if (!isAnimatedEffect(code)) {
                WK_LOG("mv filter effect %s skipped\n", fe->name.c_str());
                continue;
            }
            timedEffects_.push_back(MvTimedEffect{fe->start, fe->duration, code});
        }

        for (const auto& effect : package->effects) {
            const int32_t code = effectCode(effect->filterName);
            WK_LOG("effect filter name %s\n", effect->filterName.c_str());
            if (code < 1 || effect->filterName.empty()) continue;
            // The table maps this name to kCodeFilter, so without this check it would be posted as
            // a camera filter below.
            if (effect->filterName == "MixColorGaussianCircle") {
                WK_LOG("MixColorGaussianCircle tmp ignoring\n");
                continue;
            }
            if (isAnimatedEffect(code)) {
                // Unlike the entries in timedEffects_, this effect is posted once, here, with no
                // end, and tick does not repeat it.
                postEffect(uint32_t(code / 16), 0, kForever);
            } else if (code == kCodeFilter) {
                auto it = std::find_if(package->filters.begin(), package->filters.end(),
                                       [&](const auto& f) { return f->name == effect->filterName; });
                if (it == package->filters.end()) {
                    WK_LOG("mv filter %s not in the package, skipped\n", effect->filterName.c_str());
                    continue;
                }
                postFilter(**it, base);
            } else if (code == kCodeAnimation) {
                // An animation entry refers to its keyframes by name through info, which may be
                // null; without a name there is nothing to look up.
                if (!effect->info || effect->info->animation.empty()) continue;
                auto it = std::find_if(package->animations.begin(), package->animations.end(),
                                       [&](const MvAnimation& a) { return a.name == effect->info->animation; });
                if (it == package->animations.end()) {
                    WK_LOG("mv animation %s not in the package, skipped\n", effect->info->animation.c_str());
                    continue;
                }
                MvAnimation copy;
                copy.duration = it->duration;
                copy.name = it->name;
                copy.keyframes = it->keyframes;
                // Splits the keyframes by track while keeping their package order. playAnimation
                // takes the first and last of each track as its time span, so the package must
                // list them in ascending time.
                for (const MvKeyframe& k : copy.keyframes) copy.tracks[k.track].push_back(k);
                animations_.push_back(std::move(copy));
                // Keeps lastStarts_ index for index with animations_. The 0 is a placeholder that
                // the first tick overwrites.
                lastStarts_.push_back(0);
            } else if (isMergeCode(code)) {
                for (size_t k = 0; k < effect->inputVideos.size(); ++k) {
                    auto s = std::make_unique<MvStream>();
                    s->path = base + "/" + effect->inputVideos[k];
                    s->startTime = 0;
                    s->duration = kForever;
                    // The index is capped at 255 so it can't spill into the merge code: code 768
                    // with k = 2 gives 770, and mergeCode() still reads 768.
                    s->mode = uint32_t(code) | uint32_t(std::min<size_t>(k, 0xFF));
                    described.push_back(std::move(s));
                }
            }
        }
        // Makes the MV active and arms the first-run branch of tick, which compares tick_ with the
        // animation count. It must come after the last push into animations_.
        tick_.store(int64_t(animations_.size()));
    }
    streams_ = std::move(described);
    return startStreams();
}

void MvStreamControl::postEffect(uint32_t kind, int64_t start, int64_t duration) {
    // The record itself is stamped 0; when the effect begins is carried in kEffectStart. A new id
    // per call lets several effects exist side by side.
    RenderOperationPtr r = makeRecord(OpCode::kEffectPass, 0, takeViewId(), 0);
    r->set<uint32_t>(OpField::kEffectKind, kind);
    r->set<int64_t>(OpField::kEffectStart, start);
    r->set<int64_t>(OpField::kEffectDuration, duration);
    post(std::move(r));
}

// Packs the filter into one record aimed at the camera view: picture count, both shader texts,
// then the picture paths made absolute to the package directory. With six pictures, four are sent
// and two are logged as dropped.
void MvStreamControl::postFilter(const MvFilter& filter, const std::string& dir) {
    RenderOperationPtr r = makeRecord(OpCode::kFilter, clock_->now(), cameraViewId_, 0);
    const size_t count = std::min(filter.images.size(), kFilterMaxImages);
    if (filter.images.size() > count) {
        WK_LOG("mv filter %s: %d pictures beyond the first %d dropped\n", filter.name.c_str(),
               int(filter.images.size() - count), int(kFilterMaxImages));
    }
    r->set<int32_t>(kFilterImageCount, int32_t(count));
    korva::render::putText(*r, kFilterVertex, filter.vertex);
    korva::render::putText(*r, kFilterFragment, filter.fragment);
    for (size_t i = 0; i < count; ++i) {
        korva::render::putText(*r, kFilterImages + kFilterImageStep * i, dir + "/" + filter.images[i]);
    }
    post(std::move(r));
}

// ---------------------------------------------------------------------------------------------
// Streams

int MvStreamControl::startStreams() {
    // Layer keys: the k-th video of a merge code is video k of that code's layer.
    mergeCodes_.clear();
    // Runs parallel to mergeCodes_: repeats[slot] counts the videos already accepted for
    // mergeCodes_[slot].
    std::vector<uint32_t> repeats;
    std::vector<std::unique_ptr<MvStream>> kept;
    for (auto& s : streams_) {
        const uint32_t code = s->mergeCode();
        auto it = std::find(mergeCodes_.begin(), mergeCodes_.end(), code);
        // Must be computed before the push_back below, which invalidates the iterator. For a new
        // code it equals the old size, which is exactly the index the code is about to get.
        size_t slot = size_t(it - mergeCodes_.begin());
        if (it == mergeCodes_.end()) {
            if (mergeCodes_.size() == kMaxMergeCodes) {
                WK_LOG("mv stream %s skipped: more than %d merge codes\n", s->path.c_str(), int(kMaxMergeCodes));
                continue;
            }
            mergeCodes_.push_back(code);
            repeats.push_back(0);
        }
        if (repeats[slot] >= kMaxLayerVideos) {
            WK_LOG("mv stream %s skipped: more than %d videos of merge code %u\n", s->path.c_str(),
                   int(kMaxLayerVideos), code);
            continue;
        }
        // Codes 768, 1280, 768 give the keys 768, 1280, 769. The index in mode can't serve here,
        // because two effects may share a merge code and both count from 0.
        s->layerKey = code + repeats[slot]++;
        kept.push_back(std::move(s));
    }
    streams_ = std::move(kept);
    {
        // Set before the decoders are created, because onFirstPicture compares these counters from
        // a decoder thread.
        std::lock_guard<std::mutex> lock(mutex_);
        expectedStreams_ = uint32_t(streams_.size());
        startedStreams_ = 0;
        startAnnounced_ = false;
    }

    for (size_t i = 0; i < streams_.size(); ++i) {
        if (addStream(*streams_[i]) != 0) {
            WK_LOG("mv stream %s failed to start\n", streams_[i]->path.c_str());
            // The failed stream and those after it never start; the ones before are released
            // by the next stop like the rest of the MV.
            streams_.resize(i);
            std::lock_guard<std::mutex> lock(mutex_);
            expectedStreams_ = uint32_t(streams_.size());
            // Leaves before startExtraNext has started a decoder. tick_ is already set, though, so
            // the MV counts as active and its animations go on until the next stop.
            return -1;
        }
    }

    if (render_) {
        // Layers without a merge code are passed as 0, which can't clash with a real code since
        // those begin at 256.
        uint32_t ids[kMaxMergeCodes] = {0, 0, 0};
        for (size_t i = 0; i < mergeCodes_.size(); ++i) ids[i] = mergeCodes_[i];
        render_->setMvStream(ids[0], ids[1], ids[2]);
    }

    // orderKey is 0 for the streams a switch creates, so stability matters: it keeps them in
    // package order. Only the pointers move, so the MvStream addresses held by the decoder
    // callbacks stay valid.
    std::stable_sort(streams_.begin(), streams_.end(),
                     [](const auto& a, const auto& b) { return a->orderKey < b->orderKey; });
    // Read once and shared, so the videos get the same clock base and stay in step. With now at
    // 2000000 each decoder gets 2080000.
    const int64_t now = clock_->now();
    for (auto& s : streams_) {
        s->decoder->setPtsOffset(0);
        s->decoder->setClockBase(now + kDecodeLead);
    }
    currentStream_ = 0;
    startTime_ = now;
    startExtraNext(false, 0);
    return 0;
}

// Opens the file once to read its duration and start time, closes it again, and only then
// initialises the decoder, which has the demuxer as its input. On -1 the caller destroys the
// stream, so nothing here needs to stay usable.
int MvStreamControl::addStream(MvStream& s) {
    s.decoder = std::make_unique<Wk::decoder::Decoder>();
    s.demuxer = std::make_unique<Wk::muxer::Demuxer>();
    s.callback = std::make_unique<MVDecoderCallback>(this, &s);
    // Sound is decoded only for a stream without a merge code; overlay videos have a mode of at
    // least 256 and so take the video path.
    const bool audio = s.mode == 0 && s.audio != 0;
    s.decoder->setStreams(!audio, audio, kQueueDuration);
    s.demuxer->wantVideo = !audio;
    s.demuxer->wantAudio = audio;
    s.demuxer->setPath(s.path);
    if (s.demuxer->init(s.path) != 0) {
        s.demuxer->close();
        return -1;
    }
    s.decoder->setCallback(s.callback.get());
    s.decoder->setInput(s.demuxer.get());
    s.fileDuration = s.demuxer->getDuration();
    // Only 0 is replaced; kForever is kept, and startExtraNext deals with it.
    if (s.duration == 0) s.duration = s.fileDuration;
    const int64_t start = s.demuxer->getStartTime();
    s.fileStartTime = start < 0 ? 1000 : start;
    // Looping over the whole file keeps a short overlay clip repeating until the MV is stopped.
    s.decoder->setLoop(true);
    s.decoder->setRange(0, s.fileDuration);
    s.demuxer->close();
    s.decoder->setOutputI420(true);
    if (s.decoder->init(false) != 0) {
        s.decoder->release();
        s.demuxer->close();
        return -1;
    }
    return 0;
}

// Takes the stream at currentStream_ and advances first, so the recursive call below handles the
// next one. Streams with startTime 0 all start within one call: with three of them the calls nest
// 0, 1, 2 and the decoders start in the order 2, 1, 0, each seeking to ts. A call past the last
// stream does nothing.
void MvStreamControl::startExtraNext(bool flag, long long ts) {
    if (currentStream_ >= streams_.size()) return;
    MvStream& current = *streams_[currentStream_++];
    if (currentStream_ < streams_.size()) {
        const MvStream& following = *streams_[currentStream_];
        if (following.startTime != 0) {
            // The next stream starts when this one reaches its end.
            const int64_t end = current.duration > 0 && current.duration != kForever ? current.duration
                                                                                      : current.fileDuration;
            // The hook keeps a bare pointer to this control, so the decoder must be stopped and
            // joined before the control goes away; stopStreams does that.
            current.decoder->setEndHook(end, [this](bool hookFlag, Wk::decoder::Decoder*) {
                startExtraNext(hookFlag, 0);
            });
        } else {
            startExtraNext(false, ts);
        }
    }
    (void)flag;
    current.decoder->start();
    current.decoder->seek(ts);
}

void MvStreamControl::MVDecoderCallback::onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) {
    control_->onFirstPicture(*stream_, std::move(queue));
}

void MvStreamControl::MVDecoderCallback::onFirstOutput() { control_->onRestarted(*stream_); }

// The exchange tests and clears the flag in one step, so one restart leads to at most one extra
// drop per stream. After an ordinary start the flag is false and nothing is posted.
void MvStreamControl::onRestarted(MvStream& stream) {
    // The first picture after a restart's seek is queued: pictures of the old timeline that the
    // decoder queued after the restart's first drop (it had them in hand when the seek came) are
    // dropped now, so the layer does not show them ahead of the new first frame.
    if (!stream.restartPending.exchange(false)) return;
    WK_LOG("mv stream %s restarted\n", stream.path.c_str());
    RenderOperationPtr r = makeRecord(OpCode::kMvStream, 0, 0, 0);
    r->set<uint32_t>(OpField::kArgs, stream.mergeCode());
    r->set<uint32_t>(MergeField::kFinished, 0);
    post(std::move(r));
}

// Gives the queue to the canvas before counting the stream, so by the time the start event fires
// the layer records of the counted streams have been posted.
void MvStreamControl::onFirstPicture(const MvStream& stream, std::shared_ptr<Wk::common::ImageQue> queue) {
    RenderOperationPtr r = makeRecord(OpCode::kMvLayer, stream.startTime, 0, 0);
    r->set<uint32_t>(MergeField::kMode, stream.mergeCode());
    r->set<uint32_t>(MergeField::kVideoIndex, stream.layerKey & 0xFF);
    r->emplace<std::shared_ptr<Wk::common::ImageQue>>(MergeField::kQueue, std::move(queue));
    post(std::move(r));

    std::lock_guard<std::mutex> lock(mutex_);
    ++startedStreams_;
    // Without a callback the start stays unannounced, which lets a later switch to the same music
    // directory keep its pending update.
    if (startAnnounced_ || startedStreams_ < expectedStreams_ || !callback_) return;
    startAnnounced_ = true;
    std::string path;
    if (!musicName_.empty()) path = musicDir_ + "/" + musicName_;
    // The path lives in a local string, so the callback must copy it to use it later. mutex_ is
    // held during the call and is not recursive: calling setCallback from inside would deadlock.
    callback_->onMvPlayStarted(path.empty() ? nullptr : path.data(), musicDuration_, needUpdate_);
}

// ---------------------------------------------------------------------------------------------
// Per frame

void MvStreamControl::tick() {
    // This first test spares idle frames the lock; the one after locking is the one that counts.
    if (tick_.load() == -1) return;
    std::lock_guard<std::mutex> lock(listMutex_);
    const int64_t t = tick_.load();
    if (t == -1) return;  // stopped while we took the lock
    const int64_t now = clock_->now();
    // True on the first tick after a switch or restart, since tick_ grows past the count
    // afterwards. A package without animations also comes through here once, so its timed effects
    // play a single time.
    if (t == int64_t(animations_.size())) {
        for (size_t i = 0; i < animations_.size(); ++i) {
            lastStarts_[i] = now;
            playAnimation(animations_[i], now, 0);
        }
        postTimedEffects(now);
    } else {
        for (size_t i = 0; i < animations_.size(); ++i) {
            // Duration is in seconds and the clock in microseconds: a length of 3 started at
            // 5000000 is due again at 8000000.
            if (now >= int64_t(animations_[i].duration) * 1000000 + lastStarts_[i]) {
                playAnimation(animations_[i], now, 0);
                // Counts from the actual frame, not from the due time, so a late frame shifts the
                // following loops and missed loops are not caught up.
                lastStarts_[i] = now;
                // The timed effects have no period of their own; they repeat with the first
                // animation.
                if (i == 0) postTimedEffects(now);
            }
        }
    }
    // Still under listMutex_, where stopStreams also writes its -1, so this store can't bring a
    // stopped MV back to life.
    tick_.store(t + 1);
}

void MvStreamControl::postTimedEffects(int64_t now) {
    for (const MvTimedEffect& e : timedEffects_) postEffect(uint32_t(e.code / 16), now + e.start, e.duration);
}

// Plays one loop of the animation. Each track gets its own view id, with an image pass spanning
// its keyframes and then the property records that target that id. A track with a single keyframe
// gets a pass of length 0 and no property records.
void MvStreamControl::playAnimation(const MvAnimation& animation, int64_t now, int64_t offset) {
    for (const auto& [name, keys] : animation.tracks) {
        if (keys.empty()) continue;
        const uint32_t v = takeViewId();
        const int64_t first = keys.front().t, last = keys.back().t;
        RenderOperationPtr pass = makeRecord(OpCode::kImagePass, now + offset + first, v, 0);
        pass->setDuration(last - first);
        post(std::move(pass));
        RenderOperationPtr del = makeRecord(OpCode::kDelAnimation, now + offset + (last - first), 0, v);
        del->set<int32_t>(AnimField::kEasing, kEaseLinear);
        post(std::move(del));

        // These hold the last value posted for the view, starting from its defaults. For each
        // keyframe pair a changing property gets an animation; a constant one gets a set record
        // only if it differs from the held value. Alpha keys 0.5, 0.5, 1 give a set to 0.5, then
        // an animation from 0.5 to 1.
        float alpha = 1.0f, angle = 0.0f, px = 0.5f, py = 0.5f, sw = 1.0f, sh = 1.0f;
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            const MvKeyframe& a = keys[i];
            const MvKeyframe& b = keys[i + 1];
            const int64_t s = now + offset + a.t;
            const int64_t d = b.t - a.t;
            auto animationRecord = [&](uint32_t code) {
                RenderOperationPtr r = makeRecord(code, s, 0, v);
                r->setDuration(d);
                r->set<int32_t>(AnimField::kEasing, kEaseLinear);
                return r;
            };

            if (a.alpha != b.alpha) {
                RenderOperationPtr r = animationRecord(OpCode::kAlphaAnimation);
                putFloats(*r, AnimField::kFromAlpha, {a.alpha, b.alpha});
                post(std::move(r));
                alpha = b.alpha;
            } else if (a.alpha != alpha) {
                RenderOperationPtr r = makeRecord(ViewOp::kAlpha, s, 0, v);
                r->set<float>(28, a.alpha);
                post(std::move(r));
                alpha = a.alpha;
            }

            if (a.a != b.a) {
                RenderOperationPtr r = animationRecord(OpCode::kRotateAnimation);
                // The axis points along z, so the picture turns within its own plane.
                putFloats(*r, AnimField::kAxis, {0.0f, 0.0f, 1.0f});
                putFloats(*r, AnimField::kFromAngle, {a.a, b.a});
                post(std::move(r));
                angle = b.a;
            } else if (a.a != angle) {
                WK_LOG("GEOM rotate set %f\n", double(a.a));
                RenderOperationPtr r = makeRecord(OpCode::kSetRotation, s, 0, v);
                // Here the angle comes first and the axis after it, whereas the animation record
                // above has separate fields for each.
                putFloats(*r, 28, {a.a, 0.0f, 0.0f, 1.0f});
                post(std::move(r));
                angle = a.a;
            }

            // Positions are sent as fractions of the keyframe's own frame: x = 360 in a frame 720
            // wide becomes 0.5, the default centre held in px.
            const float ax = normalised(a.x, a.fw), ay = normalised(a.y, a.fh);
            const float bx = normalised(b.x, b.fw), by = normalised(b.y, b.fh);
            if (a.x != b.x || a.y != b.y) {
                WK_LOG("GEOM transpose %f %f -> %f %f start %f duraton %f\n", double(a.x), double(a.y), double(b.x),
                       double(b.y), double(a.t) / 1e6, double(d) / 1e6);
                RenderOperationPtr r = animationRecord(OpCode::kTransAnimation);
                putFloats(*r, AnimField::kFrom, {ax, ay, 0.0f, bx, by, 0.0f});
                post(std::move(r));
                px = bx;
                py = by;
            } else if (ax != px || ay != py) {
                WK_LOG("GEOM transpose set pos %f %f\n", double(ax), double(ay));
                RenderOperationPtr r = makeRecord(OpCode::kSetPosition, s, 0, v);
                putFloats(*r, 28, {ax, ay, 1.0f});
                post(std::move(r));
                WK_LOG("set pos %f x %f\n", double(ax), double(ay));
                px = ax;
                py = ay;
            }

            // w and h are used directly as scale factors, with 1 as the neutral value, so they are
            // not divided by the frame size.
            if (a.w != b.w || a.h != b.h) {
                WK_LOG("GEOM scale (%f, %f) -> (%f, %f) duration %f\n", double(a.w), double(a.h), double(b.w),
                       double(b.h), double(d) / 1e3);
                RenderOperationPtr r = animationRecord(OpCode::kScaleAnimation);
                putFloats(*r, AnimField::kFrom, {a.w, a.h, 1.0f, b.w, b.h, 1.0f});
                post(std::move(r));
                sw = b.w;
                sh = b.h;
            } else if (a.w != sw || a.h != sh) {
                RenderOperationPtr r = makeRecord(OpCode::kSetSize, s, 0, v);
                putFloats(*r, 28, {a.w, a.h, 1.0f});
                post(std::move(r));
                sw = a.w;
                sh = a.h;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stop, resume, restart

void MvStreamControl::stop() { stopStreams(true); }

// Does nothing when no MV is active, so repeated stops are harmless and return at once. Otherwise
// it marks the layers finished, silences the tick, winds down the decoders and last posts the
// clear for the canvas.
void MvStreamControl::stopStreams(bool waitForCanvas) {
    if (tick_.load() == -1) return;
    clock_->pause();
    for (const auto& s : streams_) {
        RenderOperationPtr r = makeRecord(OpCode::kMvStream, clock_->now(), 0, 0);
        r->set<uint32_t>(OpField::kArgs, s->mergeCode());
        r->set<uint32_t>(MergeField::kFinished, 1);
        post(std::move(r));
    }
    clock_->resume();
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        // Taking the lock lets a running tick finish first; later ticks see -1 and never touch the
        // cleared lists.
        tick_.store(-1);
        timedEffects_.clear();
        lastStarts_.clear();
        animations_.clear();
    }
    // All decoders are told to stop before the first join, so they wind down together and the wait
    // is not the sum of them. mutex_ must not be held here: a decoder thread may be waiting for it
    // in onFirstPicture, and the join would never end.
    for (auto& s : streams_) s->decoder->stop();
    for (auto& s : streams_) {
        s->decoder->join();
        s->decoder->release();
        s->demuxer->close();
    }
    // Only after the joins, because the callbacks hold bare pointers to these streams.
    streams_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        startedStreams_ = 0;
        expectedStreams_ = 0;
        startAnnounced_ = false;
    }

    post(RenderOperation::create(OpCode::kEffectPass, 0));

    auto cleared = std::make_shared<ClearSignal>();
    RenderOperationPtr clear = RenderOperation::create(OpCode::kClearMv, 0);
    clear->emplace<std::function<void()>>(OpField::kCompletion, [cleared] {
        // Setting done under the mutex closes the gap between the waiter's check and its sleep, so
        // the notification can't be lost. If the clear ran before the wait began, done is already
        // true and the wait ends at once.
        std::lock_guard<std::mutex> lock(cleared->mutex);
        cleared->done = true;
        cleared->cv.notify_all();
    });
    post(std::move(clear));
    if (!waitForCanvas) return;
    std::unique_lock<std::mutex> lock(cleared->mutex);
    if (!cleared->cv.wait_for(lock, std::chrono::milliseconds(kClearWaitMs), [&] { return cleared->done; })) {
        WK_LOGW("mv stop: the canvas did not clear within %d ms\n", kClearWaitMs);
    }
}

void MvStreamControl::resume() {
    if (active() && clock_) clock_->resume();
}

// Reuses the open decoders and parsed lists instead of reading the package again. The start event
// does not come a second time, since startAnnounced_ is left as it is.
void MvStreamControl::restart() {
    if (!active()) return;
    resume();
    // Posted before tick_ is reset. The other way round, a tick could post the new run's image
    // passes first and this record would then remove them.
    post(RenderOperation::create(OpCode::kRemoveImagePass, 0));
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        tick_.store(int64_t(animations_.size()));
    }
    // Each layer drops its pictures now (0x10000082, finished 0), which also gives the decoders
    // room to take the seek, and once more when the stream's first picture after the seek is
    // queued (onRestarted).
    for (const auto& s : streams_) {
        RenderOperationPtr r = makeRecord(OpCode::kMvStream, 0, 0, 0);
        r->set<uint32_t>(OpField::kArgs, s->mergeCode());
        r->set<uint32_t>(MergeField::kFinished, 0);
        post(std::move(r));
    }
    const int64_t now = clock_->now();
    for (auto& s : streams_) {
        // Set before the seek, so the first picture after it can't arrive while the flag is still
        // false and miss its drop in onRestarted.
        s->restartPending = true;
        s->decoder->setClockBase(now);
        s->decoder->seek(0);
    }
    startTime_ = now;
}
