/*
 * Turns calls on a preview into render operations, draws its frames and copies them into a
 * recorder's image queue. Most setters build a record, usually stamped by clock_, and hand it to
 * post(). The render methods tick the MV, post the camera input if it changed, then read the clock
 * once and draw at that time. While a queue is attached, recordFrame() reads the drawn frame back
 * from GL and commits it as planar YUV. outputMutex_ guards the queue and its timestamps against
 * the recorder's calls. The entry functions at the end turn a handle into a preview and forward to
 * it.
 */
#include "panel/PreviewInterface.h"

#include <GLES2/gl2.h>
#include <libyuv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "panel/StickerRecords.h"
#include "panel/resource/FilterPackageHandler.h"
#include "platform/gl/GlContext.h"
#include "platform/media/PictureLimit.h"
#include "render/Animation.h"
#include "render/FramesAnimation.h"
#include "render/texture/PictureBitmap.h"
#include "render/view/AnimatedEffectView.h"
#include "render/view/EffectView.h"
#include "render/view/ImageView.h"
#include "render/view/RecordFields.h"

namespace OpCode = korva::render::OpCode;
using korva::render::RenderOperation;
using korva::render::RenderOperationPtr;
namespace ViewOp = korva::render::ViewOp;
using platform::gl::GlWorkGuard;

namespace {

// How long finish() waits for the encoder to free a slot for the end item.
constexpr auto kEndItemWait = std::chrono::seconds(5);

int32_t reported(uint32_t code) { return static_cast<int32_t>(WkErrorCode::Report(code)); }

// In this file a record that creates a view or starts an animation effect passes the id as object
// with target 0, and one that acts on an existing view passes it as target with object 0.
RenderOperationPtr record(uint32_t code, int64_t time, uint32_t object, uint32_t target) {
    RenderOperationPtr r = RenderOperation::create(code, time);
    r->setObjectId(object);
    r->setTargetId(target);
    return r;
}

// Position (x, y, 0), size (w, h, 1) and rotation (angle, 0, 0, 1) from byte `at` on.
void putPlacement(RenderOperation& r, size_t at, float x, float y, float w, float h, float rotation) {
    const float values[] = {x, y, 0.0f, w, h, 1.0f, rotation, 0.0f, 0.0f, 1.0f};
    // Ten floats, 4 bytes apart: from byte 56 they fill bytes 56 to 95, so no other field of the
    // record may lie there.
    for (size_t i = 0; i < 10; ++i) r.set<float>(at + 4 * i, values[i]);
}

/// Pixels of `fraction` of `side` that a sticker is drawn over: at least 1, at most the largest
/// picture side the kit decodes (a size that is not a number: the whole side).
int32_t drawnPixels(float fraction, int32_t side) {
    const double v = std::isfinite(fraction) && fraction > 0 ? double(fraction) * side : double(side);
    // Rounded up and clamped before the cast, so that a huge fraction cannot overflow int32_t.
    // 0.25 of 1080 gives 270, and 0.001 of 720 gives 0.72, which becomes 1.
    return int32_t(std::clamp(std::ceil(v), 1.0, double(platform::media::kMaxPictureSide)));
}

/// Checks every picture of a sticker package (stickerPicturesFault) and decodes the first frame's
/// at width x height; null with `*why` when a picture cannot be used.
std::shared_ptr<korva::render::DrawBitmap> firstStickerPicture(const Dongtu& d, int32_t width, int32_t height,
                                                              std::string* why) {
    if (*why = stickerPicturesFault(d); !why->empty()) return nullptr;
    std::vector<int32_t> pics = d.pics;
    // Only pictures that have a frame time count: five pictures with three times leave three.
    pics.resize(std::min(pics.size(), d.frameTimes.size()));
    const std::vector<int32_t> index = korva::render::framePathIndexes(pics, d.framePaths.size());
    if (index.empty() || index[0] < 0) {
        *why = "its first frame names no picture";
        return nullptr;
    }
    const std::string& path = d.framePaths[size_t(index[0])];
    std::shared_ptr<korva::render::DrawBitmap> bitmap = korva::render::readPictureBitmap(path, width, height, nullptr, why);
    // The path goes in front of the reader's reason, so that the report names the picture at
    // fault.
    if (!bitmap) *why = "picture " + path + ": " + *why;
    return bitmap;
}

}  // namespace

PreviewCallback::~PreviewCallback() = default;
OnMvPlayStartedCallback::~OnMvPlayStartedCallback() = default;

PreviewInterface::PreviewInterface(uint32_t width, uint32_t height)
    : window_(geomIdentity()), inverseWindow_(geomIdentity()) {
    render_ = std::make_unique<KorvaRenderer>(width, height);
    // The MV control gets raw pointers to the renderer and the clock, so the renderer has to exist
    // first and must outlive the control.
    mv_ = std::make_unique<MvStreamControl>(render_.get(), &clock_, cameraViewId_);
    // Clamped before the cast: a width of 3000000000 becomes 2147483647, not a negative number.
    displayWidth_ = int32_t(std::min<uint32_t>(width, uint32_t(std::numeric_limits<int32_t>::max())));
    displayHeight_ = int32_t(std::min<uint32_t>(height, uint32_t(std::numeric_limits<int32_t>::max())));
    // The camera view is created by the constructor, since later camera, filter, beauty and window
    // records target its id.
    post(record(OpCode::kCreateCamView, clock_.now(), cameraViewId_, 0));
}

PreviewInterface::~PreviewInterface() {
    unlinkFromRecorder();  // waits for a recorder call under way; none comes after it
    // The MV control goes before render_, which it points to.
    stopDecoders();
    {
        // Destroyed while a recorder still has it: let go of the queue (no end item can come).
        std::lock_guard<std::mutex> lock(outputMutex_);
        if (queue_) WK_LOG("preview destroyed while recording, detached\n");
        queue_ = nullptr;
    }
    if (render_) render_->detachOutput();
    render_.reset();
    clock_.stop();
    packages_.clear();
}

// mv_ is null from here on and the render and MV methods use it unchecked, so only destruction may
// follow. The destructor's second call after previewDestroy() does nothing.
void PreviewInterface::stopDecoders() { mv_.reset(); }

// The package stays owned by packages_: the pointer ends when addGif() replaces the package of the
// same view, or with the preview. Null when the view has none.
const Dongtu* PreviewInterface::package(uint32_t viewId) const {
    auto it = packages_.find(int32_t(viewId));
    return it == packages_.end() ? nullptr : it->second.get();
}

void PreviewInterface::post(RenderOperationPtr r) {
    // Without a facade the record is freed here.
    if (render_) render_->postOperation(r);
}

// ---- Recording output ----

void PreviewInterface::attach(Wk::common::ImageQue* queue) {
    {
        // The timestamps are reset before the renderer gets the queue. With lastPts_ at -1 the
        // first frame's time of 0 still counts as new.
        std::lock_guard<std::mutex> lock(outputMutex_);
        queue_ = queue;
        firstRecorded_ = -1;
        lastPts_ = -1;
    }
    if (render_) render_->attachOutput(queue);
}

// Ends a recording in order: the renderer's output is suspended, an end item is committed, then
// the queue is let go. The lock is held throughout, so recordFrame() cannot commit a frame after
// the end item.
void PreviewInterface::finish() {
    if (render_) render_->suspendOutput();
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!queue_) return;
    // The encoder ends the stream only on an end item: wait for it to free a slot, but not for
    // ever (a recorder that stopped consuming will never free one).
    const auto deadline = std::chrono::steady_clock::now() + kEndItemWait;
    Wk::common::ImageElement* e = queue_->tryObtain();
    while (!e && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e = queue_->tryObtain();
    }
    if (e) {
        e->eos = true;
        // The end item repeats the time of the last committed frame, or 0 when no frame was
        // recorded.
        e->pts = lastPts_ < 0 ? 0 : lastPts_;
        e->duration = 0;
        queue_->commit();
    } else {
        WK_LOG("preview: no room for the end of the recording\n");
    }
    // Let go even when no end item could be placed, so no later frame reaches this queue.
    queue_ = nullptr;
}

// Lets go of the queue at once, without the end item that finish() commits.
void PreviewInterface::detach() {
    if (render_) render_->detachOutput();
    std::lock_guard<std::mutex> lock(outputMutex_);
    queue_ = nullptr;
}

// Copies the frame just drawn into the queue. It has to run right after the render call, with the
// GL context current and the frame in the bound framebuffer, and takes the same media time the
// frame was drawn at.
void PreviewInterface::recordFrame(int64_t now) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!queue_ || displayWidth_ < 1 || displayHeight_ < 1) return;
    const Wk::common::ImageBufferDescriptor& d = queue_->descriptor();
    if ((d.format != Wk::common::kImageFormatI420 && d.format != Wk::common::kImageFormatJ420) || d.width < 1 ||
        d.height < 1) {
        return;
    }
    // The first frame sets the origin: media times 5000000 and 5033000 become 0 and 33000. It does
    // so even if that frame is then dropped for want of a slot, in which case the first committed
    // time is above 0.
    if (firstRecorded_ < 0) firstRecorded_ = now;
    const int64_t pts = now - firstRecorded_;
    if (pts <= lastPts_) return;  // the media time stood still (paused): nothing new to record
    Wk::common::ImageElement* e = queue_->tryObtain();
    if (!e) return;  // the encoder is behind: the frame is dropped, the render thread never waits

    const int w = displayWidth_, h = displayHeight_;
    readBack_.resize(size_t(w) * size_t(h) * 4);
    // Rows of w * 4 bytes are multiples of 4, so this alignment adds no padding and the buffer
    // size above is exact.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
    // GL rows run bottom-up: a negative height reads them top-down. RGBA in memory is libyuv's ABGR.
    if (uint32_t(w) == d.width && uint32_t(h) == d.height) {
        libyuv::ABGRToI420(readBack_.data(), w * 4, e->data[0], int(d.stride[0]), e->data[1], int(d.stride[1]),
                           e->data[2], int(d.stride[2]), w, -h);
    } else {
        // Chroma planes are half size, rounded up for odd sides: a 5 x 3 frame has 3 x 2 chroma,
        // so the buffer takes 15 + 2 * 6 = 27 bytes.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        scaled_.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
        uint8_t* y = scaled_.data();
        uint8_t* u = y + size_t(w) * size_t(h);
        uint8_t* v = u + size_t(cw) * size_t(ch);
        libyuv::ABGRToI420(readBack_.data(), w * 4, y, w, u, cw, v, cw, w, -h);
        // The frame is stretched to the whole encoder picture: when the two shapes differ, the
        // aspect ratio is not kept.
        libyuv::I420Scale(y, w, u, cw, v, cw, w, h, e->data[0], int(d.stride[0]), e->data[1], int(d.stride[1]),
                          e->data[2], int(d.stride[2]), int(d.width), int(d.height), libyuv::kFilterBilinear);
    }
    e->pts = pts;
    e->duration = 0;
    e->eos = false;
    queue_->commit();
    // Moves only with a commit, so a dropped frame leaves no trace in the end item's time.
    lastPts_ = pts;
}

// ---- Surface and rendering ----

void PreviewInterface::createPreview() {
    if (render_) render_->start();
}

void PreviewInterface::changePreviewSize(int32_t width, int32_t height) {
    // Used by setWindow() and setFace(). A window_ built earlier keeps the aspect it was built
    // with until setWindow() is called again.
    aspect_ = height != 0 ? float(width) / float(height) : 1.0f;
    {
        // The recorder's lock, because recordFrame() reads both sizes under it. They are stored as
        // given, and recordFrame() skips sizes below 1, while the renderer gets negative ones as
        // 0.
        std::lock_guard<std::mutex> lock(outputMutex_);
        displayWidth_ = width;
        displayHeight_ = height;
    }
    if (render_) render_->onChange(uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)));
}

void PreviewInterface::useCameraTexture(uint32_t texture) {
    // The camera view keeps the texture it was given: the same name again needs no record (and
    // no allocation per frame).
    if (texture != cameraTexture_) {
        RenderOperationPtr r = record(ViewOp::kCameraTexture, clock_.now(), 0, cameraViewId_);
        r->set<uint32_t>(28, texture);
        post(std::move(r));
        cameraTexture_ = texture;
        // One texture and a pair of planes replace each other as camera input. Forgetting the pair
        // makes a return to it count as a change, so it is posted again.
        cameraPlanes_ = CameraPlanes{};
    }
}

// The order matters: the MV tick and the camera record come before the clock reading, so what they
// post is queued before the frame is drawn. Returns the renderer's result, or -1 without a
// renderer.
int32_t PreviewInterface::render(uint32_t texture) {
    mv_->tick();
    useCameraTexture(texture);
    if (!render_) return -1;
    // Read once for drawing and recording: a second now() would advance the clock, and the
    // recorded time would no longer be that of the drawn frame.
    const int64_t now = clock_.now();
    const int32_t result = render_->render(now);
    recordFrame(now);
    return result;
}

korva::render::FrameOutput PreviewInterface::renderForReadBack(uint32_t texture, bool mayLayOut) {
    mv_->tick();
    useCameraTexture(texture);
    return renderForReadBack(mayLayOut);
}

// The variant for two camera planes never lets the renderer lay out the frame: it passes false for
// mayLayOut.
korva::render::FrameOutput PreviewInterface::renderForReadBack(uint32_t yTexture, uint32_t uvTexture, bool videoRange) {
    mv_->tick();
    useCameraPlanes(yTexture, uvTexture, videoRange);
    return renderForReadBack(false);
}

// Shared second half of both variants above, which have already ticked the MV and set the camera
// input. While recording, the frame is drawn in full and the returned output stays empty.
korva::render::FrameOutput PreviewInterface::renderForReadBack(bool mayLayOut) {
    if (!render_) return {};
    const int64_t now = clock_.now();
    bool recording = false;
    {
        // Held only for the look at queue_, since recordFrame() takes the same lock. If the queue
        // goes away in between, recordFrame() finds null and returns.
        std::lock_guard<std::mutex> lock(outputMutex_);
        recording = queue_ != nullptr;
    }
    // A recording through the queue reads the frame from the bound framebuffer: it is drawn there.
    korva::render::FrameOutput out;
    if (recording) {
        render_->render(now);
        recordFrame(now);
    } else {
        out = render_->beginFrame(now, mayLayOut);
    }
    // Kept for finishLaidOut(), which has to end the frame at the time it was begun at.
    laidOutAt_ = now;
    return out;
}

// Second step after renderForReadBack(): it passes the saved time instead of reading the clock,
// which would advance the media time between the two halves of one frame. False without a
// renderer.
bool PreviewInterface::finishLaidOut(uint32_t scene) { return render_ && render_->endFrameWithScene(scene, laidOutAt_); }

void PreviewInterface::renderTexture(uint32_t yTexture, uint32_t uvTexture, bool videoRange) {
    mv_->tick();
    useCameraPlanes(yTexture, uvTexture, videoRange);
    if (!render_) return;
    const int64_t now = clock_.now();
    render_->render(now);
    recordFrame(now);
}

void PreviewInterface::useCameraPlanes(uint32_t yTexture, uint32_t uvTexture, bool videoRange) {
    // As useCameraTexture(): the camera view keeps the pair it was given (texture caches hand the
    // same names out frame after frame), so only a change is posted.
    const CameraPlanes planes{yTexture, uvTexture, videoRange};
    if (planes != cameraPlanes_) {
        RenderOperationPtr r = record(ViewOp::kCameraTwoTextures, clock_.now(), 0, cameraViewId_);
        r->set<uint32_t>(28, yTexture);
        r->set<uint32_t>(32, uvTexture);
        r->set<uint32_t>(36, videoRange ? 1u : 0u);
        post(std::move(r));
        cameraPlanes_ = planes;
        // Makes a return to the single texture used before count as a change in
        // useCameraTexture().
        cameraTexture_ = kNoCameraTexture;
    }
}

// ---- Effects ----

int32_t PreviewInterface::switchEffect(const char* dir) {
    RenderOperationPtr r = record(OpCode::kFilterPass, clock_.now(), 0, cameraViewId_);
    if (dir) readFilterPackage(dir, *r);
    post(std::move(r));
    return 0;
}

// Tries a package without touching the preview: it is read into a record that is not posted, then
// built once under the GL lock. An empty text means no fault was found, which is also the answer
// for a null dir.
std::string PreviewInterface::filterPackageFault(const char* dir) {
    if (!dir) return {};
    RenderOperationPtr r = RenderOperation::create(OpCode::kFilterPass, 0);
    std::string why;
    if (!readFilterPackage(dir, *r, &why)) return why;
    GlWorkGuard gl;
    if (!gl) return {};  // the process is exiting: nothing is drawn any more
    return korva::render::EffectView::buildFault(*r);
}

// Only a path that does not exist gives an error code. A null dir, or a package whose kind lies
// outside 1 to 5, answers 0 and posts nothing.
int32_t PreviewInterface::switchAnimationEffect(const char* dir, uint32_t viewId) {
    if (!dir) return 0;
    if (access(dir, F_OK) != 0) {
        WK_LOG("switch_eff c_path %s not exit\n", dir);
        return reported(WkErrorCode::kEditFilterPathInvalid);
    }
    RenderOperationPtr r = record(OpCode::kEffectPass, 0, viewId, 0);
    readFilterPackage(dir, *r);
    const int32_t kind = r->get<int32_t>(korva::render::OpField::kEffectKind);
    if (kind < 1 || kind > 5) return 0;
    r->set<int64_t>(korva::render::OpField::kEffectStart, 0);
    // The largest duration, so the effect has no end of its own. The start has to stay 0, as a
    // later one added to it would overflow.
    r->set<int64_t>(korva::render::OpField::kEffectDuration, std::numeric_limits<int64_t>::max());
    korva::render::putText(*r, korva::render::kEffectPackageDir, dir);
    post(std::move(r));
    return 0;
}

void PreviewInterface::toggleBeauty(uint32_t level) {
    RenderOperationPtr r = record(ViewOp::kBeauty, clock_.now(), 0, cameraViewId_);
    r->set<uint32_t>(28, level);
    post(std::move(r));
}

// ---- Images and stickers ----

int32_t PreviewInterface::addImage(uint32_t viewId, const char* path, float x, float y, float w, float h,
                                   float rotation) {
    // Checked before anything is posted, so a bad path leaves no empty view behind.
    if (!path || access(path, F_OK) != 0) {
        WK_LOG("addimage c_path %s not exits\n", path ? path : "null");
        return reported(WkErrorCode::kImagePathInvalid);
    }
    // The view is created first, because the picture and display records that follow target its
    // id.
    post(record(OpCode::kImageGif, 0, viewId, 0));
    RenderOperationPtr file = record(ViewOp::kImageFile, clock_.now(), 0, viewId);
    korva::render::putText(*file, 32, path);
    putPlacement(*file, 56, x, y, w, h, rotation);
    post(std::move(file));
    post(makeDisplayRecord(viewId, clock_.now(), 0x7FFFFFFF));
    return 0;
}

// Adds a picture from memory. The pixels are copied before the call returns, so the caller may
// free its buffer at once, whenever the render thread gets to the record.
int32_t PreviewInterface::addImageData(uint32_t viewId, uint32_t width, uint32_t height, uint32_t stride,
                                       const uint8_t* pixels, float x, float y, float w, float h, float rotation) {
    // The rows are read `stride` bytes apart: a shorter stride, or no picture, would read outside it.
    const uint64_t rowBytes = uint64_t(width) * 4;
    if (!pixels || width == 0 || height == 0 || uint64_t(stride) < rowBytes ||
        rowBytes > uint64_t(std::numeric_limits<int32_t>::max()) || height > uint32_t(std::numeric_limits<int32_t>::max())) {
        WK_LOG("addimagedata refused: pixels %p %ux%u stride %u\n", static_cast<const void*>(pixels), width, height,
               stride);
        return -1;
    }
    auto buffer = std::make_unique<std::vector<uint8_t>>(size_t(rowBytes) * height);
    uint8_t* out = buffer->data();
    for (uint32_t row = 0; row < height; ++row) {
        // Each row starts at its own multiple of the stride, which skips padding: at width 100 and
        // stride 416, the last 16 bytes of a row are not read.
        const uint8_t* in = pixels + size_t(row) * stride;
        for (uint32_t i = 0; i < width; ++i, in += 4, out += 4) {
            // Bytes 0 and 2 change places, which turns BGRA into RGBA order; alpha stays as it is.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    post(record(OpCode::kImageGif, clock_.now(), viewId, 0));
    RenderOperationPtr r = record(ViewOp::kImagePixels, clock_.now(), 0, viewId);
    r->set<int32_t>(28, int32_t(width));
    r->set<int32_t>(32, int32_t(height));
    r->set<int32_t>(36, int32_t(rowBytes));  // the copy's rows are packed
    // The record takes over the copy, so buffer must not be used after this line.
    r->emplace<korva::render::ImageView::Pixels>(40, std::move(buffer));
    putPlacement(*r, 48, x, y, w, h, rotation);
    post(std::move(r));
    post(makeDisplayRecord(viewId, clock_.now(), 0x7FFFFFFF));
    return 0;
}

// Adds or replaces the sticker of a view. The steps that can refuse the package come first, so a
// failed call leaves an earlier sticker of the view as it was.
int32_t PreviewInterface::addGif(uint32_t viewId, const char* dir, uint8_t flip, int64_t duration, float x, float y,
                                 float w, float h, float rotation) {
    if (!dir || access(dir, F_OK) != 0) {
        WK_LOG("addgif c_path %s not exist\n", dir ? dir : "null");
        return reported(WkErrorCode::kGifPathInvalid);
    }
    std::unique_ptr<Dongtu> package = readPasterPackageConfig(dir);
    if (!package) return reported(WkErrorCode::kGifParseFailed);
    // The pictures are decoded at the size the sticker is drawn at, the first one now: a picture
    // that cannot be used is refused here, and the render thread finds the first one ready.
    const int32_t drawWidth = drawnPixels(w, displayWidth_), drawHeight = drawnPixels(h, displayHeight_);
    std::string why;
    std::shared_ptr<korva::render::DrawBitmap> first = firstStickerPicture(*package, drawWidth, drawHeight, &why);
    if (!first) {
        return int32_t(WkErrorCode::Report(WkErrorCode::kGifParseFailed, "paster package " + std::string(dir) + ": " + why));
    }
    // Refers to the package object itself, which stays where it is when the owning pointer moves
    // into packages_ on the next line. An earlier package of the view is freed there.
    const Dongtu& d = *package;
    packages_[int32_t(viewId)] = std::move(package);
    GifStickerViews::Animations previous;
    bool createView = true;
    // Gives the ids of the two new animations and fills in those of the sticker being replaced,
    // along with whether the view has still to be created.
    const GifStickerViews::Animations ids = gifViews_.add(viewId, previous, createView);
    // An id of 0 means there is nothing to cancel. The old animations are cancelled before the new
    // ones are posted, so the two do not both drive the view.
    if (previous.display) post(makeCancelRecord(previous.display, clock_.now()));
    if (previous.frames) post(makeCancelRecord(previous.frames, clock_.now()));
    if (createView) post(record(OpCode::kImageGif, clock_.now(), viewId, 0));
    post(makeDisplayRecord(viewId, 0, stickerDisplayEnd(clock_.now(), duration), ids.display));
    RenderOperationPtr frames = makeFramesRecord(d, viewId, clock_.now(), x, y, w, h, rotation, flip != 0, ids.frames);
    // The same size the first picture was decoded at, carried along so the later pictures can
    // match it.
    frames->set<int32_t>(korva::render::AnimField::kDrawWidth, drawWidth);
    frames->set<int32_t>(korva::render::AnimField::kDrawHeight, drawHeight);
    frames->emplace<std::shared_ptr<korva::render::DrawBitmap>>(korva::render::AnimField::kFirstPicture, std::move(first));
    post(std::move(frames));
    return 0;
}

void PreviewInterface::deleteView(uint32_t viewId) {
    // gifViews_ decides in addGif() whether a view must be created, so it has to learn of the
    // deletion too.
    gifViews_.viewDeleted(viewId);
    post(record(OpCode::kDiscard, clock_.now(), 0, viewId));
}

void PreviewInterface::postPosition(uint32_t viewId, float x, float y) {
    RenderOperationPtr r = record(OpCode::kSetPosition, clock_.now(), 0, viewId);
    r->set<float>(28, x);
    r->set<float>(32, y);
    // The placement is flat: z is always 0 here, as in putPlacement(), and postSize() always gives
    // a depth of 1.
    r->set<float>(36, 0.0f);
    post(std::move(r));
}

void PreviewInterface::postSize(uint32_t viewId, float w, float h) {
    RenderOperationPtr r = record(OpCode::kSetSize, clock_.now(), 0, viewId);
    r->set<float>(28, w);
    r->set<float>(32, h);
    r->set<float>(36, 1.0f);
    post(std::move(r));
}

void PreviewInterface::postRotation(uint32_t viewId, float angle) {
    RenderOperationPtr r = record(OpCode::kSetRotation, clock_.now(), 0, viewId);
    // The angle followed by 0, 0, 1, the same four values in the same order as putPlacement()
    // writes.
    r->set<float>(28, angle);
    r->set<float>(32, 0.0f);
    r->set<float>(36, 0.0f);
    r->set<float>(40, 1.0f);
    post(std::move(r));
}

void PreviewInterface::setPasterPosition(uint32_t viewId, float x, float y) { postPosition(viewId, x, y); }

void PreviewInterface::setPasterSize(uint32_t viewId, float width, float height) { postSize(viewId, width, height); }

// Moves a sticker to follow a face. The points are x, y pairs and count is the number of floats,
// so 5 points mean a count of 10; an odd count or fewer than 2 is refused.
void PreviewInterface::setFace(uint32_t viewId, const float* points, int32_t count) {
    if (!points || count < 2 || count % 2 != 0) {
        WK_LOG("setface refused: %d floats\n", int(count));
        return;
    }
    // Done before the package is looked up, so facePoints_ follows the latest face even when this
    // view has no sticker package.
    geomMapPoints(window_.data(), points, count, facePoints_.data(), 3);
    auto it = packages_.find(int32_t(viewId));
    if (it == packages_.end() || !it->second) return;
    const StickerPlacement s = placeSticker(facePoints_, *it->second, aspect_);
    if (windowUsable_ && s.visible()) {
        postPosition(viewId, s.cx, s.cy);
        postSize(viewId, s.w, s.h);
        // The sign is turned: the angle from placeSticker() runs opposite to the one the rotation
        // record takes.
        postRotation(viewId, -s.r);
    } else {
        // Without a usable window or a visible placement the sticker is hidden by a zero size, not
        // deleted, so a later face brings it back with the three records above.
        postPosition(viewId, -1.0f, -1.0f);
        postSize(viewId, 0.0f, 0.0f);
    }
}

// Sets how face points map to the view. It builds the aspect ratio of the last changePreviewSize()
// into window_, so it has to be called after a size change, and before setFace() for the points to
// be mapped with it.
void PreviewInterface::setWindow(const float* matrix, float textureAspect, float anchor) {
    if (!matrix) {
        WK_LOG("setwindow: null matrix refused\n");
        return;
    }
    // A copy, because geomInvert() works in place. Its result only tells whether the caller's
    // matrix can be inverted; if not, setFace() hides the stickers.
    GeomMatrix camera;
    for (size_t i = 0; i < 16; ++i) camera[i] = matrix[i];
    windowUsable_ = geomInvert(camera);
    window_ = buildGeomMatrix(matrix, textureAspect, aspect_, anchor);
    inverseWindow_ = window_;
    geomInvert(inverseWindow_);
    RenderOperationPtr offset = record(ViewOp::kWindowOffset, clock_.now(), 0, cameraViewId_);
    offset->set<float>(28, textureAspect);
    offset->set<float>(32, anchor);
    offset->set<float>(36, 0.0f);
    post(std::move(offset));
    RenderOperationPtr m = record(ViewOp::kWindowMatrix, clock_.now(), 0, cameraViewId_);
    // Sixteen floats in bytes 28 to 91. The record carries the caller's matrix as given, not the
    // combined window_.
    for (size_t i = 0; i < 16; ++i) m->set<float>(28 + 4 * i, matrix[i]);
    post(std::move(m));
}

void PreviewInterface::setCallback(PreviewCallback* callback) {
    callback_ = callback;
    if (!render_) return;
    if (!callback) {
        render_->setTextureCallback({});
        return;
    }
    // The callback is captured as a plain pointer, so it has to stay alive until another one or
    // null is set, or the preview is destroyed. What customRender() returns goes back to the
    // renderer.
    render_->setTextureCallback([callback](uint32_t texture, int32_t width, int32_t height) {
        return uint32_t(callback->customRender(int(texture), width, height));
    });
}

// ---- MV ----

int32_t PreviewInterface::switchMV(const char* dir) {
    // Null is still passed on while an MV is active; with none active there is nothing to switch
    // off.
    if (!dir && !mv_->active()) return 0;
    return mv_->switchMV(dir, mvUpdate_ != 0);
}

int32_t PreviewInterface::switchMVUpdate(const char* dir, uint8_t needupdate) {
    // Kept beyond this call: a later plain switchMV() uses the same setting.
    mvUpdate_ = needupdate;
    return switchMV(dir);
}

void PreviewInterface::pauseMV() {
    // Stops the clock that the whole preview shares, so stickers stand still too and recordFrame()
    // skips frames, as their time no longer rises. With no active MV the clock runs on.
    if (mv_->active()) clock_.pause();
}

void PreviewInterface::resumeMV() { mv_->resume(); }

void PreviewInterface::restartMV() { mv_->restart(); }

void PreviewInterface::setMVCallback(OnMvPlayStartedCallback* callback) { mv_->setCallback(callback); }

// ---- Entry functions ----

namespace {

PreviewInterface* fromHandle(int64_t handle) { return PreviewInterface::fromHandle(handle); }

}  // namespace

// The entry functions that make GL calls do so under a GlWorkGuard (the exit scope, then the GL
// lock); once the process is exiting they do nothing (previewCreate gives no handle, previewRender
// answers -1).

int64_t previewCreate(uint32_t width, uint32_t height) {
    GlWorkGuard gl;
    if (!gl) return 0;
    // The handle is the object's address and owns it: the caller has to give it back to
    // previewDestroy() once and not use it afterwards.
    return reinterpret_cast<int64_t>(new PreviewInterface(width, height));
}

void previewCreateSurface(int64_t handle) {
    if (PreviewInterface* p = fromHandle(handle)) p->createPreview();
}

void previewChangeSize(int64_t handle, int32_t width, int32_t height) {
    GlWorkGuard gl;
    if (!gl) return;
    if (PreviewInterface* p = fromHandle(handle)) p->changePreviewSize(width, height);
}

// Answers -1 when the process is exiting or the handle gives no preview, otherwise the renderer's
// result.
int32_t previewRender(int64_t handle, uint32_t texture) {
    GlWorkGuard gl;
    PreviewInterface* p = gl ? fromHandle(handle) : nullptr;
    return p ? p->render(texture) : -1;
}

void previewRenderTexture(int64_t handle, uint32_t yTexture, uint32_t uvTexture) {
    GlWorkGuard gl;
    if (!gl) return;
    if (PreviewInterface* p = fromHandle(handle)) p->renderTexture(yTexture, uvTexture);
}

void previewRenderTextureRange(int64_t handle, uint32_t yTexture, uint32_t uvTexture, uint8_t videoRange) {
    GlWorkGuard gl;
    if (!gl) return;
    if (PreviewInterface* p = fromHandle(handle)) p->renderTexture(yTexture, uvTexture, videoRange != 0);
}

// The last call for a handle. No other call may be running on it, since stopDecoders() leaves the
// preview without an MV control.
void previewDestroy(int64_t handle) {
    PreviewInterface* p = fromHandle(handle);
    if (!p) return;
    // The MV's decoder threads are joined before the GL lock is taken: no other thread's GL work
    // waits on the join.
    p->stopDecoders();
    GlWorkGuard gl;
    if (gl) delete p;  // else the process is exiting: the preview's GL objects go with it
}

// Takes no GL guard, as the filter change is only posted here. As in the other entry functions
// with a result, -1 means the handle gave no preview.
int32_t previewSwitchEffect(int64_t handle, const char* dir) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->switchEffect(dir) : -1;
}

int32_t previewSwitchAnimationEffect(int64_t handle, const char* dir, uint32_t viewId) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->switchAnimationEffect(dir, viewId) : -1;
}

void previewSetRate(int64_t handle, float rate) {
    if (PreviewInterface* p = fromHandle(handle)) p->setRate(rate);
}

void previewToggleBeauty(int64_t handle, uint32_t level) {
    if (PreviewInterface* p = fromHandle(handle)) p->toggleBeauty(level);
}

int32_t previewAddImage(int64_t handle, uint32_t viewId, const char* path, float x, float y, float width, float height,
                        float rotation) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->addImage(viewId, path, x, y, width, height, rotation) : -1;
}

// Here -1 has a second meaning: addImageData() also gives it for a missing picture, a zero size or
// a stride shorter than a row.
int32_t previewAddImageData(int64_t handle, uint32_t viewId, uint32_t width, uint32_t height, uint32_t stride,
                            const uint8_t* pixels, float x, float y, float w, float h, float rotation) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->addImageData(viewId, width, height, stride, pixels, x, y, w, h, rotation) : -1;
}

int32_t previewSwitchMV(int64_t handle, const char* dir) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->switchMV(dir) : -1;
}

// A needupdate given here stays in force for later previewSwitchMV() calls on the same handle.
int32_t previewSwitchMVUpdate(int64_t handle, const char* dir, uint8_t needupdate) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->switchMVUpdate(dir, needupdate) : -1;
}

// Goes through the preview's shared clock, so more than the MV stands still until it is resumed.
void previewPauseMV(int64_t handle) {
    if (PreviewInterface* p = fromHandle(handle)) p->pauseMV();
}

void previewResumeMV(int64_t handle) {
    if (PreviewInterface* p = fromHandle(handle)) p->resumeMV();
}

void previewRestartMV(int64_t handle) {
    if (PreviewInterface* p = fromHandle(handle)) p->restartMV();
}

int32_t previewAddGif(int64_t handle, uint32_t viewId, const char* dir, uint8_t flip, int64_t duration, float x,
                      float y, float w, float h, float rotation) {
    PreviewInterface* p = fromHandle(handle);
    return p ? p->addGif(viewId, dir, flip, duration, x, y, w, h, rotation) : -1;
}

void previewDeleteView(int64_t handle, uint32_t viewId) {
    if (PreviewInterface* p = fromHandle(handle)) p->deleteView(viewId);
}

void previewSetFace(int64_t handle, uint32_t viewId, const float* points, int32_t count) {
    if (PreviewInterface* p = fromHandle(handle)) p->setFace(viewId, points, count);
}

// Call it again after previewChangeSize(): the new aspect ratio reaches the face mapping only
// through this call.
void previewSetWindow(int64_t handle, const float* matrix, float textureAspect, float anchor) {
    if (PreviewInterface* p = fromHandle(handle)) p->setWindow(matrix, textureAspect, anchor);
}

void previewSetPasterPosition(int64_t handle, uint32_t viewId, float x, float y) {
    if (PreviewInterface* p = fromHandle(handle)) p->setPasterPosition(viewId, x, y);
}

void previewSetPasterSize(int64_t handle, uint32_t viewId, float width, float height) {
    if (PreviewInterface* p = fromHandle(handle)) p->setPasterSize(viewId, width, height);
}

// The preview does not own the callback: keep it alive until null is passed here or the preview is
// destroyed.
void previewSetCallback(int64_t handle, PreviewCallback* callback) {
    if (PreviewInterface* p = fromHandle(handle)) p->setCallback(callback);
}

void previewSetMVCallback(int64_t handle, OnMvPlayStartedCallback* callback) {
    if (PreviewInterface* p = fromHandle(handle)) p->setMVCallback(callback);
}
