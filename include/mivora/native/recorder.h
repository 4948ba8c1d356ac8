// The native recorder: encodes pictures and sound to an H.264 / AAC MP4, MOV or 3GP file (chosen
// by the output's extension).
//
// Calling order: recorderCreate, recorderSetCallback, parameters (recorderSetParam,
// recorderSetFrameMaxDiff, recorderSetMute, recorderSetAudioSource), recorderInit (the file is
// created), recorderStart, recorderAppendVideo / recorderAppendAudio ..., recorderFinish (or
// recorderCancel), wait for RecorderCallback::on_exit or on_error, recorderDestroy. After on_exit
// or on_error has returned, recorderInit may be called again for a new file (until then it gives
// 0x40003088 and leaves the run's file alone); the parameters are back at their defaults then, so
// they are set again first.
//
// Appended pictures are 32-bit B, G, R, A rows (any row stride of at least width x 4) of the size
// given to recorderInit; the first row of the recorded picture is the LAST row given. Appended
// sound is signed 16-bit PCM, mono unless recorderSetParam set two channels. Appends never wait:
// when the queue is full the picture (-1) or the sound chunk (0) is dropped.
//
// Ownership: the handle is an opaque recorder owned by the caller from recorderCreate until
// recorderDestroy. The recorder never owns the callback or a sound source given to it; see each
// setter for how long they must live. Strings and pixel or sample memory passed to a call are
// only read during that call.
//
// Threading: the control calls (create, set*, init, start, finish, cancel, destroy) come from one
// controlling thread at a time. recorderAppendVideo and recorderAppendAudio may come from two
// other threads (one for pictures, one for sound) while a run is under way. Every RecorderCallback
// event arrives on the recorder's own encoder thread; on_exit and on_error are called while the
// recorder holds its lock, so they must not call back into the same recorder on that thread.
// No event arrives after recorderDestroy has begun.
//
// Handles: 0 is no recorder; every function then returns -1 and does nothing.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>
#include <mivora/native/buffer_queue.h>

namespace Wk::encoder {

/// Keys of recorderSetParam (0-16). Keys 0-11 configure the video stream, 12-16 the sound.
enum EncoderParamKey : int32_t {
    kParamNone0 = 0,
    kParamWidth = 1,           ///< pixels, even (recorderInit sets it from its size)
    kParamHeight = 2,          ///< pixels, even (recorderInit sets it from its size)
    kParamImageFormat = 3,     ///< image-format code of the input image queue (5 = I420)
    kParamRateControl = 4,     ///< 0-2: Main 4.1 with a bit rate; other values: Baseline 4.1, no bit rate
    kParamQuality = 5,         ///< quality for the automatic bit rate
    kParamKeyFrameInterval = 6,///< frames, 0 or more
    kParamBitRate = 7,         ///< bits per second; 0 = automatic (modes 0, 1)
    kParamFrameRate = 8,       ///< frames per second, 1 or more
    kParamNone9 = 9,
    kParamRotation = 10,       ///< degrees, written as the video stream's "rotate"
    kParamNone11 = 11,
    kParamAudioEncoder = 12,   ///< 0 or 2: libavcodec encoder; 1: the platform AAC converter
    kParamSampleRate = 13,     ///< Hz
    kParamChannels = 14,       ///< 1 or 2
    kParamSampleFormat = 15,   ///< sample-format code
    kParamAudioBitRate = 16,   ///< bits per second
};

/// Nine figures of a run, reported by the video encoder (RecorderCallback::on_encoder_info).
struct EncoderInfo {
    int64_t encoderType = 0;    ///< 1: the platform's H.264 compression session
    int64_t width = 0;
    int64_t height = 0;
    int64_t duration = 0;       ///< microseconds of pictures encoded
    int64_t fps = 0;            ///< configured frame rate
    int64_t bitrateDiff = 0;    ///< measured average bit rate minus the configured one (bits/s)
    int64_t keyframeDelay = 0;  ///< configured maximum key-frame interval (frames)
    int64_t avgUseTime = 0;     ///< microseconds spent inside the codec per frame, on average
    int64_t maxCacheFrame = 0;  ///< most frames inside the encoder at once
};

}  // namespace Wk::encoder

/// A source of pictures for one recorder (the kit's own preview and transcode objects are ones).
/// The recorder attaches it to the encoder's input queue at start; from then on the source is that
/// queue's one producer. finish() ends the stream: the source stops writing and puts one end item
/// into the queue (the recording ends normally only after an end item on each stream it records).
/// detach() forgets the queue without an end item. After finish() or detach() the source must not
/// touch the queue again: the queue belongs to the recorder and is freed after the run.
/// attach/finish/detach come from the recorder's controlling thread (detach also from its encoder
/// thread when a run fails); implementations guard their queue pointer with their own lock.
class MIVORA_EXPORT RecorderImageInput {
public:
    virtual ~RecorderImageInput() = default;
    /// From now on write pictures into `queue` (owned by the recorder).
    virtual void attach(Wk::common::ImageQue* queue) = 0;
    /// Stop writing and put one end item into the queue (waiting for a free slot).
    virtual void finish() = 0;
    /// Forget the queue without an end item.
    virtual void detach() = 0;
};

/// A source of sound for one recorder (recorderSetAudioSource). Same rules as RecorderImageInput.
class MIVORA_EXPORT RecorderSoundInput {
public:
    virtual ~RecorderSoundInput() = default;
    virtual void attach(Wk::common::SoundQue* queue) = 0;
    virtual void finish() = 0;
    virtual void detach() = 0;
};

/// The recorder's events, all on its encoder thread. on_exit or on_error is the last event of a
/// run (apart from durations already under way).
class MIVORA_EXPORT RecorderCallback {
public:
    virtual ~RecorderCallback() = default;
    /// Recorded duration so far, microseconds.
    virtual void on_duration(int64_t us) = 0;
    /// The recording is complete and the file closed: rv 0 after a normal end, 1 after a cancel
    /// (the file then holds what was written).
    virtual void on_exit(int32_t rv) = 0;
    /// The recording failed with a native error code; the file is closed with what was written.
    /// When a write of the file failed (its header, a packet or its end: a full disk, an I/O
    /// error) the run ends there and the code is the write's (0x40003068 header or end,
    /// 0x40003069 video packet, 0x40003070 audio packet), reported once; the file is not whole
    /// and is the caller's to remove.
    virtual void on_error(int32_t code) = 0;
    /// The encoder's figures of the run, before its end.
    virtual void on_encoder_info(Wk::encoder::EncoderInfo info) = 0;
};

/// A new recorder; its handle. The caller owns it and frees it with recorderDestroy.
MIVORA_EXPORT int64_t recorderCreate();
/// Sets the receiver of the recorder's events (null: none). Not owned: `callback` must stay valid
/// until recorderDestroy returns, or until it is replaced while no run is under way.
MIVORA_EXPORT int32_t recorderSetCallback(int64_t handle, RecorderCallback* callback);
/// One encoder parameter (Wk::encoder::EncoderParamKey): 0; -1 for a key outside 0-16;
/// 0x40003088 while a run is under way.
MIVORA_EXPORT int32_t recorderSetParam(int64_t handle, int32_t key, int32_t value);
/// How far, in microseconds, the sound may run ahead of the pictures before the sound stream is
/// ended (default one day). 0.
MIVORA_EXPORT int32_t recorderSetFrameMaxDiff(int64_t handle, int64_t us);
/// Records no sound. 0.
MIVORA_EXPORT int32_t recorderSetMute(int64_t handle);
/// Non-null: `input` becomes the sound source, attached at start, in place of appended sound.
/// Null: the current source is detached and cleared. During a run, the source attached to it is
/// detached as soon as it is cleared or replaced (the new one is attached at the next start), and
/// the recorder ends the run's sound stream itself, so a finish still completes: the file keeps
/// the sound given until then (no sound track when none came). Not owned: a source must stay
/// valid until it is cleared (null) or recorderDestroy returns, and at least until the run it
/// feeds has ended (on_exit or on_error returned) unless it was cleared or replaced before. 0.
MIVORA_EXPORT int32_t recorderSetAudioSource(int64_t handle, RecorderSoundInput* input);
/// Sets the picture size (even, positive) and creates the file at `path` (read during the call):
/// 0, 0x40003035 (the file cannot be created, or its disk takes no data: a full disk; no file is
/// left), 0x40003036 (the encoder refused its parameters; the file is removed again) or
/// 0x40003088 (a run is under way).
MIVORA_EXPORT int32_t recorderInit(int64_t handle, const char* path, int32_t width, int32_t height);
/// Attaches the inputs and starts the encoder thread: 0, 0x40003035 (no successful init) or
/// 0x40003088 (already started).
MIVORA_EXPORT int32_t recorderStart(int64_t handle);
/// One BGRA picture (copied before the call returns): 0, -1 (dropped: the queue is full, or the
/// pts is not later than the last one) or a code: 0x40003038 before start, 0x40003040 after
/// finish or cancel, 0x40003037 for a null picture, a row stride below width x 4 or a negative pts.
MIVORA_EXPORT int32_t recorderAppendVideo(int64_t handle, int64_t ptsUs, int32_t stride, const uint8_t* pixels);
/// `size` bytes of signed 16-bit PCM (copied before the call returns): 0 (also when muted, or
/// when a chunk was dropped on a full queue) or a code: 0x40003039 without a sound input (or while
/// another sound source is set), for null data or a negative pts or size; 0x40003041 after finish
/// or cancel.
MIVORA_EXPORT int32_t recorderAppendAudio(int64_t handle, int64_t ptsUs, int32_t size, const uint8_t* data);
/// Ends the inputs and returns at once; on_exit(0) follows once the file is complete (on_error
/// when it could not be written whole). 0, or
/// 0x40003040 when the picture source was destroyed during the run (a preview destroyed while
/// recording): the recorder ends the picture stream itself and the file keeps what it gave.
MIVORA_EXPORT int32_t recorderFinish(int64_t handle);
/// Stops the run; on_exit(1) follows, and the file holds what was written. 0.
MIVORA_EXPORT int32_t recorderCancel(int64_t handle);
/// Frees the recorder. A run still under way is cancelled and waited for; no event arrives after
/// this call has begun. Nothing for a 0 handle. The handle is invalid afterwards.
MIVORA_EXPORT void recorderDestroy(int64_t handle);
