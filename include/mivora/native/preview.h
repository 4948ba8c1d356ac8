// The native preview: the camera picture with beauty, filters, animated effects, images, GIF
// stickers, MV packages and a window transform, driven through plain entry functions that take
// the opaque handle previewCreate returned.
//
// Threading: previewCreate, previewCreateSurface, previewChangeSize, previewRender,
// previewRenderTexture and previewDestroy run on the render thread, which holds a current
// OpenGL ES 2.0 context from previewCreate to previewDestroy. The other entry functions may be
// called from another thread (posting is lock-free), but previewAddGif, previewSetFace,
// previewSetWindow and previewChangeSize must come from one thread. PreviewCallback::customRender
// is called on the render thread, inside previewRender; OnMvPlayStartedCallback::onMvPlayStarted
// on the thread that decodes the MV's videos, once per MV switch, under the MV's lock: it must not
// call the preview's MV functions. previewSwitchMV and previewSwitchMVUpdate stop the running MV
// first and wait (at most a second) for a frame to drop its layers, so call them from a thread
// other than the render thread while frames keep rendering; previewDestroy does not wait (it
// stops the MV and joins its decoding threads). Once the process is exiting (its exit handlers
// run), the functions that make GL calls do nothing: previewCreate gives 0, previewRender -1, and
// previewDestroy leaves the preview's GL objects to the process's end.
//
// Ownership: the handle owns the preview; previewDestroy releases it (0 is no preview: every
// entry function then does nothing and answers -1 where it has a result). The PreviewCallback is
// not owned and must outlive the handle or be replaced first. The OnMvPlayStartedCallback is not
// owned either: its owner (the public preview panel, which makes both callback adapters) deletes
// it, and keeps it valid until previewDestroy has returned or previewSetMVCallback has replaced
// it (an event under way has then finished); the preview never deletes a callback. Paths, points and matrices are only read during the call;
// previewAddImageData copies the pixels. Textures stay the caller's and must stay valid during the
// render call that draws them.
//
// Recording: the preview can be a recorder's picture source. While a recorder has it attached,
// each render step reads the rendered frame back into the recorder's queue. Finish (or cancel)
// the recording before previewDestroy: destroying an attached preview lets go of the queue
// without an end item and tells the recorder, whose finish then ends the picture stream itself
// and answers 0x40003040 (the picture source was gone).
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

/// Texture hook of the preview: called once per frame with the scene's texture and size; the
/// frame continues with the texture it returns.
class MIVORA_EXPORT PreviewCallback {
public:
    virtual ~PreviewCallback();
    virtual int customRender(int texture, int width, int height) = 0;
};

/// Told when every video of an MV has its first picture: the music file to play (null when the
/// MV has none; valid during the call only), its duration in us, and the update flag of the switch.
class MIVORA_EXPORT OnMvPlayStartedCallback {
public:
    virtual ~OnMvPlayStartedCallback();
    virtual void onMvPlayStarted(char* path, int64_t duration, bool needupdate) = 0;
};

MIVORA_EXPORT int64_t previewCreate(uint32_t width, uint32_t height);
MIVORA_EXPORT void previewCreateSurface(int64_t handle);
MIVORA_EXPORT void previewChangeSize(int64_t handle, int32_t width, int32_t height);
/// One frame over `texture` into the bound framebuffer: the number of views drawn, -1 without a
/// preview.
MIVORA_EXPORT int32_t previewRender(int64_t handle, uint32_t texture);
MIVORA_EXPORT void previewRenderTexture(int64_t handle, uint32_t yTexture, uint32_t uvTexture);
/// previewRenderTexture for a picture whose range is known: `videoRange` 1 draws BT.709 video range
/// (luma 16-235, chroma 16-240), 0 full range as previewRenderTexture does.
MIVORA_EXPORT void previewRenderTextureRange(int64_t handle, uint32_t yTexture, uint32_t uvTexture, uint8_t videoRange);
MIVORA_EXPORT void previewDestroy(int64_t handle);
MIVORA_EXPORT int32_t previewSwitchEffect(int64_t handle, const char* dir);
MIVORA_EXPORT int32_t previewSwitchAnimationEffect(int64_t handle, const char* dir, uint32_t viewId);
/// Kept for the capture layer, which divides recorded timestamps by its tempo; the preview's media
/// time runs at real time.
MIVORA_EXPORT void previewSetRate(int64_t handle, float rate);
MIVORA_EXPORT void previewToggleBeauty(int64_t handle, uint32_t level);
/// A PNG centred at (x, y) with size (width, height) in normalised display coordinates.
MIVORA_EXPORT int32_t previewAddImage(int64_t handle, uint32_t viewId, const char* path, float x, float y,
                                      float width, float height, float rotation);
/// B, G, R, A pixels, `height` rows of `width` x 4 bytes, `stride` bytes apart. -1 for null pixels,
/// a zero size or a stride below width x 4 (nothing posted).
MIVORA_EXPORT int32_t previewAddImageData(int64_t handle, uint32_t viewId, uint32_t width, uint32_t height,
                                          uint32_t stride, const uint8_t* pixels, float x, float y, float w,
                                          float h, float rotation);
/// Plays the MV package in `dir` (null: stops the running MV, 0). 0; -1 when an overlay video
/// cannot be opened or decoded (the camera keeps rendering; a later switch or destroy releases
/// what started); 0x40003034 when "config.json" is missing or unreadable (the previous MV is
/// stopped all the same).
MIVORA_EXPORT int32_t previewSwitchMV(int64_t handle, const char* dir);
MIVORA_EXPORT int32_t previewSwitchMVUpdate(int64_t handle, const char* dir, uint8_t needupdate);
MIVORA_EXPORT void previewPauseMV(int64_t handle);
MIVORA_EXPORT void previewResumeMV(int64_t handle);
MIVORA_EXPORT void previewRestartMV(int64_t handle);
/// A GIF package shown for `duration` us from now (about 35.8 minutes when below 1), over w x h of
/// the output (fractions). Its pictures are decoded at the size they are drawn, the first one
/// before the call returns. 0, or 0x40003026 (no package), 0x40003027 (its config cannot be read,
/// or a picture cannot be used: missing, no picture, beyond the kit's 16384-pixel side, or a first
/// picture that does not decode; the error receiver's description names the package and picture).
MIVORA_EXPORT int32_t previewAddGif(int64_t handle, uint32_t viewId, const char* dir, uint8_t flip,
                                    int64_t duration, float x, float y, float w, float h, float rotation);
MIVORA_EXPORT void previewDeleteView(int64_t handle, uint32_t viewId);
/// Three face points (x, y pairs; count floats, whole pairs, at most three are used).
MIVORA_EXPORT void previewSetFace(int64_t handle, uint32_t viewId, const float* points, int32_t count);
/// The camera transform (16 floats; null is refused), the texture aspect and the anchor.
MIVORA_EXPORT void previewSetWindow(int64_t handle, const float* matrix, float textureAspect, float anchor);
MIVORA_EXPORT void previewSetPasterPosition(int64_t handle, uint32_t viewId, float x, float y);
MIVORA_EXPORT void previewSetPasterSize(int64_t handle, uint32_t viewId, float width, float height);
MIVORA_EXPORT void previewSetCallback(int64_t handle, PreviewCallback* callback);
/// Sets the receiver of the MV start event (null: none). Not owned (see Ownership above); the
/// callback it replaces is not deleted either.
MIVORA_EXPORT void previewSetMVCallback(int64_t handle, OnMvPlayStartedCallback* callback);
