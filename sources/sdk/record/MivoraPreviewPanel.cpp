/*
 * Passes the preview panel's calls to a native preview named by an integer handle, and passes the
 * native preview's events back to a delegate. Setters hold handleMutex_ shared around the native
 * call, while previewRelease takes it exclusively to swap the handle for 0, so the preview is
 * destroyed only after those calls have returned. createPreview and the previewRender overloads
 * take no lock and must not overlap previewRelease; MivoraRender runs them on its render thread.
 * Events come in through two adapters that the panel owns and that refer back to it weakly.
 */
#include <mivora/MivoraPreviewPanel.h>
#include <mivora/native/preview.h>

#include <cmath>
#include <mutex>
#include <numbers>

#include "MivoraPreviewCallbacks.h"
#include "common/Log.h"

int MivoraPreviewCallback::customRender(int texture, int width, int height) {
    if (auto panel = panel_.lock()) return panel->customRender(texture, MivoraSize{double(width), double(height)});
    return texture;
}

void MivoraPreviewMVCallback::onMvPlayStarted(char* path, int64_t duration, bool needupdate) {
    // Once the panel's destructor has begun, lock() gives null, so an event raised while the
    // native preview is being destroyed from there is dropped.
    if (auto panel = panel_.lock()) panel->onMvPlayStarted(path, duration, needupdate);
}

std::shared_ptr<MivoraPreviewPanel> MivoraPreviewPanel::create(MivoraSize size) {
    std::shared_ptr<MivoraPreviewPanel> panel(new MivoraPreviewPanel());
    const int64_t handle = previewCreate(uint32_t(size.width), uint32_t(size.height));
    // The adapters need a weak reference to the panel, which exists only once a shared_ptr owns
    // it, so this can't be done in the constructor. The native side gets raw pointers; the panel
    // keeps the adapters alive.
    panel->previewCallback_ = std::make_unique<MivoraPreviewCallback>(panel);
    panel->mvCb_ = std::make_unique<MivoraPreviewMVCallback>(panel);
    previewSetCallback(handle, panel->previewCallback_.get());
    previewSetMVCallback(handle, panel->mvCb_.get());
    // Stored last, so a thread that sees the handle also sees a preview with both callbacks set.
    panel->handle_.store(handle, std::memory_order_release);
    return panel;
}

MivoraPreviewPanel::~MivoraPreviewPanel() {
    // The native preview goes before the adapters it calls.
    previewRelease();
}

std::weak_ptr<MivoraPreviewPanelDelegate> MivoraPreviewPanel::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    // Returns a copy, so callers lock and call the delegate with delegateMutex_ free, and the
    // delegate may itself call setDelegate.
    return delegate_;
}

void MivoraPreviewPanel::setDelegate(std::weak_ptr<MivoraPreviewPanelDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void MivoraPreviewPanel::createPreview() { previewCreateSurface(handle()); }

void MivoraPreviewPanel::changePreviewSize(MivoraSize size) {
    std::shared_lock lock(handleMutex_);
    previewChangeSize(handle(), int32_t(size.width), int32_t(size.height));
    scAsp_.store(float(size.width / size.height), std::memory_order_relaxed);
}

// The leading :: picks the native function; without it the name would find this class's own
// overloads.
void MivoraPreviewPanel::previewRender(uint32_t texture) { ::previewRender(handle(), texture); }

void MivoraPreviewPanel::previewRender(uint32_t yTexture, uint32_t uvTexture) {
    ::previewRenderTexture(handle(), yTexture, uvTexture);
}

void MivoraPreviewPanel::previewRender(uint32_t yTexture, uint32_t uvTexture, bool videoRange) {
    ::previewRenderTextureRange(handle(), yTexture, uvTexture, videoRange ? 1 : 0);
}

void MivoraPreviewPanel::previewRelease() {
    int64_t handle;
    {
        // Waits for setters still inside a native call. Later ones read 0. A repeated release,
        // such as the destructor's after an explicit one, passes 0 on.
        std::unique_lock lock(handleMutex_);
        handle = handle_.exchange(0, std::memory_order_acq_rel);
    }
    // Runs outside the lock, so a thread that calls a setter during the destruction isn't held up
    // by it.
    previewDestroy(handle);
}

int32_t MivoraPreviewPanel::previewSwitchEffect(const char* dir) {
    // Shared, so setters don't exclude one another, only previewRelease. It is held until the
    // native call returns, because the handle must stay valid throughout.
    std::shared_lock lock(handleMutex_);
    return ::previewSwitchEffect(handle(), dir);
}

int32_t MivoraPreviewPanel::previewSwitchAnimationEffect(const char* dir, uint32_t vid) {
    std::shared_lock lock(handleMutex_);
    return ::previewSwitchAnimationEffect(handle(), dir, vid);
}

int32_t MivoraPreviewPanel::previewSwitchMV(const char* dir) {
    std::shared_lock lock(handleMutex_);
    return ::previewSwitchMV(handle(), dir);
}

int32_t MivoraPreviewPanel::previewSwitchMV(const char* dir, bool needupdate) {
    std::shared_lock lock(handleMutex_);
    return ::previewSwitchMVUpdate(handle(), dir, needupdate ? 1 : 0);
}

void MivoraPreviewPanel::pauseMV() {
    std::shared_lock lock(handleMutex_);
    previewPauseMV(handle());
}

void MivoraPreviewPanel::resumeMV() {
    std::shared_lock lock(handleMutex_);
    previewResumeMV(handle());
}

void MivoraPreviewPanel::restartMV() {
    std::shared_lock lock(handleMutex_);
    previewRestartMV(handle());
}

void MivoraPreviewPanel::previewSetPasterSize(uint32_t vid, float width, float height) {
    std::shared_lock lock(handleMutex_);
    ::previewSetPasterSize(handle(), vid, width, height);
}

void MivoraPreviewPanel::previewSetPasterPosition(uint32_t vid, float x, float y) {
    std::shared_lock lock(handleMutex_);
    ::previewSetPasterPosition(handle(), vid, x, y);
}

void MivoraPreviewPanel::previewToggleBeauty(uint32_t strength) {
    std::shared_lock lock(handleMutex_);
    ::previewToggleBeauty(handle(), strength);
}

bool MivoraPreviewPanel::previewAddImageView(uint32_t vid, const char* path, MivoraRect rect, float rotate) {
    std::shared_lock lock(handleMutex_);
    // The native call takes the centre, not the corner: origin (100, 50) with size 200 x 80 gives
    // (200, 90). Its result 0 becomes true.
    return ::previewAddImage(handle(), vid, path, float(rect.origin.x + rect.size.width / 2),
                             float(rect.origin.y + rect.size.height / 2), float(rect.size.width),
                             float(rect.size.height), rotate) == 0;
}

// Returns the native code itself, unlike the path overload. The step is the bytes per row
// (MivoraRender passes width * 4), and the pixels are lent for this call only: addWaterMark frees
// them straight afterwards.
int32_t MivoraPreviewPanel::previewAddImageView(const uint8_t* data, uint32_t vid, MivoraSize size, uint32_t step,
                                                MivoraRect rect, float rotate) {
    std::shared_lock lock(handleMutex_);
    return ::previewAddImageData(handle(), vid, uint32_t(size.width), uint32_t(size.height), step, data,
                                 float(rect.origin.x + rect.size.width / 2),
                                 float(rect.origin.y + rect.size.height / 2), float(rect.size.width),
                                 float(rect.size.height), rotate);
}

int32_t MivoraPreviewPanel::previewAddGif(uint32_t vid, const char* path, MivoraPoint position, MivoraSize size,
                                          float rotate, bool flip) {
    std::shared_lock lock(handleMutex_);
    // The position goes on unconverted, so the caller supplies the centre, as MivoraRender::addGif
    // does.
    return ::previewAddGif(handle(), vid, path, flip ? 1 : 0, 0, float(position.x), float(position.y),
                           float(size.width), float(size.height), rotate);
}

void MivoraPreviewPanel::previewSetFace(uint32_t vid, const float* facedata, int32_t size) {
    std::shared_lock lock(handleMutex_);
    ::previewSetFace(handle(), vid, facedata, size);
}

bool MivoraPreviewPanel::previewDeleteView(uint32_t vid) {
    std::shared_lock lock(handleMutex_);
    ::previewDeleteView(handle(), vid);
    // True in every case, so it doesn't tell whether the view existed.
    return true;
}

void MivoraPreviewPanel::setRate(float rate) {
    std::shared_lock lock(handleMutex_);
    previewSetRate(handle(), rate);
}

namespace {

// 4x4 transforms in the layout of the platform's 3-D transforms: row vectors, element [r][c] at
// r * 4 + c, translation in the last row. Each step multiplies in front of the transform so far.
using Transform = std::array<double, 16>;

// With row vectors, the product applies a to a point first, then b.
Transform multiply(const Transform& a, const Transform& b) {
    Transform r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[size_t(i * 4 + k)] * b[size_t(k * 4 + j)];
            r[size_t(i * 4 + j)] = s;
        }
    return r;
}

Transform identity() {
    Transform t{};
    t[0] = t[5] = t[10] = t[15] = 1;
    return t;
}

Transform translate(const Transform& t, double x, double y, double z) {
    Transform s = identity();
    s[12] = x;
    s[13] = y;
    s[14] = z;
    return multiply(s, t);
}

// Rotation by `angle` about the axis (x, y, z) (a unit axis), counter-clockwise looking down it.
Transform rotate(const Transform& t, double angle, double x, double y, double z) {
    // Axis-angle rotation laid out for row vectors: a quarter turn about z takes (1, 0) to (0, 1).
    const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
    Transform r = identity();
    r[0] = x * x * C + c;
    r[1] = x * y * C + z * s;
    r[2] = x * z * C - y * s;
    r[4] = y * x * C - z * s;
    r[5] = y * y * C + c;
    r[6] = y * z * C + x * s;
    r[8] = z * x * C + y * s;
    r[9] = z * y * C - x * s;
    r[10] = z * z * C + c;
    return multiply(r, t);
}

}  // namespace

// Turns texture coordinates about the centre (0.5, 0.5) of the unit square. Position 2 with
// orientation 1 gives the identity; another position adds a half turn about y, which mirrors x.
std::array<float, 16> MivoraPreviewPanel::windowMatrix(int64_t cameraPosition, int64_t cameraOrientation) {
    constexpr double pi = std::numbers::pi;
    double zAngle;
    switch (cameraOrientation) {
        case 0: zAngle = pi; break;
        case 1: zAngle = 0; break;
        case 2: zAngle = -pi / 2; break;
        default: zAngle = pi / 2; break;
    }
    Transform t = identity();
    // A point meets these steps in reverse, because each one multiplies in front: centre to
    // origin, turn about y, turn about z, then back. For position 1 and orientation 1, (0.25, 0)
    // becomes (-0.25, -0.5), then (0.25, -0.5), and ends at (0.75, 0).
    t = translate(t, 0.5, 0.5, 0);
    t = rotate(t, zAngle, 0, 0, 1);
    t = rotate(t, cameraPosition == 2 ? 0.0 : pi, 0, 1, 0);
    t = translate(t, -0.5, -0.5, 0);
    std::array<float, 16> out{};
    for (size_t i = 0; i < 16; ++i) out[i] = float(t[i]);
    return out;
}

void MivoraPreviewPanel::previewSetWindow(float window, float offset, int64_t cameraPosition,
                                          int64_t cameraOrientation) {
    const std::array<float, 16> m = windowMatrix(cameraPosition, cameraOrientation);
    std::shared_lock lock(handleMutex_);
    ::previewSetWindow(handle(), m.data(), window, offset);
}

int32_t MivoraPreviewPanel::customRender(int32_t texture, MivoraSize size) {
    auto d = delegate().lock();
    // Without a living delegate the texture comes back unchanged. handleMutex_ isn't held here, so
    // a delegate that calls a setter doesn't lock it twice on one thread.
    return d ? d->customRender(texture, size) : texture;
}

void MivoraPreviewPanel::onMvPlayStarted(const char* path, int64_t duration, bool needupdate) {
    // Printing a null string with %s is undefined, hence the substitute. The delegate still
    // receives the null path, and the duration unscaled: MivoraRender divides it by 1000000,
    // turning 2500000 into 2.5.
    WK_LOG("onMvPlayer Started:%s", path ? path : "(null)");
    if (auto d = delegate().lock()) d->mvPlayStarted(path, duration, needupdate);
}
