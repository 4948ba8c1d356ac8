// Media recorder: records one segment file at a time from rendered BGRA pixel buffers and the
// sound of an attached sound input, over one native recorder (<mivora/native/recorder.h>).
//
// Each startRecording() sets the encoder parameters (quality, rotation, key-frame interval, bit
// rate, frame rate), the mute, and opens the segment file at the integer size. The file is
// written under a hidden temporary of the kit's own beside `inputPath` (locked while it is
// written, so that no other process takes it for a leftover) and renamed to `inputPath` when the
// segment completes, before the delegate hears of it; a segment that fails or is cancelled never
// takes the name (its temporary is removed), and a process killed meanwhile leaves only the
// temporary, which the project store removes when it next opens the task (as does the next file
// the kit stages under that same name). startRecording returns the
// native code unchanged (0x40003035 the file cannot be made or its disk takes no data, 0x40003036
// the encoder refused the size, 0x40003088 a run is under way). A segment is under way from the
// start that returned 0 until its end has been delivered (recorderDidStopRecording, also after a
// cancel, or recorderDidFailWithError): a start after finishRecording and before that event is
// refused with 0x40003088 at once, before anything is made, and the finishing segment's files
// are left alone (its file still takes its name when whole); start again after that event
// (inside it the start is refused too, see below). Presentation times are taken as
// nanoseconds and converted to microseconds (value / 1000, truncated toward zero).
//
// Threading: startRecording, finish, cancel, destroyRecord and the setters run on one controlling
// thread; the appends may come from one other thread each (pictures, sound) while a segment runs.
// Delegate methods run on the native recorder's encoder thread, never on the main queue. Called
// inside a delegate method, finishRecording, cancelRecording and destroyRecord are carried out in
// that order on the global queue once the method has returned (the encoder thread may hold the
// native recorder's lock there); destroyRecord clears handle() at once. startRecording gives
// 0x40003088 there: the segment's thread is still delivering.
//
// Ownership: the recorder owns its native recorder and its callback adapter. The delegate is held
// weakly. destroyRecord() destroys the native recorder (a running segment is cancelled, no event
// comes afterwards); later calls do nothing. Dropping the recorder does the same when
// destroyRecord() was not called, and only then frees the adapter. Once the application's last
// reference has gone no delegate call follows, whatever the encoder thread was delivering (a
// call under way on another thread is waited for). A sound input given to
// setAudioSource() is not owned and must stay valid until it is replaced, cleared or the recorder
// is destroyed. When the last reference goes inside a delegate call, the recorder is destroyed
// on the global queue, not on the encoder thread.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraMediaTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MivoraMediaRecorder;
class MivoraMediaRecorderCb;
class MivoraVideoEncoderInfo;
class RecorderSoundInput;

/// Events of a media recorder; every method has an empty default. Called on the encoder thread.
class MIVORA_EXPORT MivoraMediaRecorderDelegate {
public:
    virtual ~MivoraMediaRecorderDelegate() = default;
    /// Microseconds recorded so far in the segment.
    virtual void recorderDidRecordDuration(int64_t us) { (void)us; }
    /// The segment file is complete.
    virtual void recorderDidStopRecording(MivoraMediaRecorder* recorder) { (void)recorder; }
    /// The segment failed with a native code. When the segment file could not be written whole
    /// (its header, a packet or its end: a full disk) the code is the write's (0x40003068,
    /// 0x40003069, 0x40003070). The file never took its name: nothing is left to remove. The
    /// delegate's selectors all begin with
    /// `recorder:` (this one is `recorder:didFailWithError:`), so each C++ name joins the first
    /// keywords: one overloaded `recorder` would say nothing of the event.
    virtual void recorderDidFailWithError(MivoraMediaRecorder* recorder, int32_t code) {
        (void)recorder;
        (void)code;
    }
};

class MIVORA_EXPORT MivoraMediaRecorder : public std::enable_shared_from_this<MivoraMediaRecorder> {
public:
    /// A native recorder for pictures of `size`, with the adapter installed.
    static std::shared_ptr<MivoraMediaRecorder> create(MivoraSize size, std::weak_ptr<MivoraMediaRecorderDelegate> delegate);
    ~MivoraMediaRecorder();
    MivoraMediaRecorder(const MivoraMediaRecorder&) = delete;
    MivoraMediaRecorder& operator=(const MivoraMediaRecorder&) = delete;

    std::weak_ptr<MivoraMediaRecorderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraMediaRecorderDelegate> delegate);
    /// The segment file to write (the name says input; it is the output): there only once whole.
    const std::string& inputPath() const { return inputPath_; }
    void setInputPath(std::string path) { inputPath_ = std::move(path); }
    MivoraSize size() const { return size_; }
    void setSize(MivoraSize size) { size_ = size; }
    int32_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int32_t v) { videoQuality_ = v; }
    int32_t GOP() const { return gop_; }
    void setGOP(int32_t v) { gop_ = v; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    /// Degrees, written as the video stream's rotation.
    int32_t rotate() const { return rotate_; }
    void setRotate(int32_t v) { rotate_ = v; }
    /// Record silence in place of the sound; applied at each start.
    bool mute() const { return mute_; }
    void setMute(bool v) { mute_ = v; }
    /// The native recorder; 0 after destroyRecord().
    int64_t handle() const { return handle_.load(std::memory_order_acquire); }
    /// The sound input last given to setAudioSource() (null when none).
    RecorderSoundInput* audioSource() const { return audioSource_; }

    /// The native sound input whose sound is recorded (null detaches the current one).
    void setAudioSource(RecorderSoundInput* input);
    void setFrameMaxDiff(int64_t us);
    /// 0 or a native code (see above).
    int32_t startRecording();
    /// One BGRA picture of the recording size; other buffers are skipped.
    void appendVideoPixelBuffer(const std::shared_ptr<MivoraPixelBuffer>& buffer, MivoraTime pts);
    /// The bytes of a sample buffer's data block (signed 16-bit PCM) at `pts`.
    void appendAudioSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>& buffer, MivoraTime pts);
    /// Ends both streams; the delegate hears recorderDidStopRecording once the file is complete.
    void finishRecording();
    void cancelRecording();
    /// Destroys the native recorder; later calls do nothing.
    void destroyRecord();

    // The adapter's events, forwarded to the delegate.
    void mediaRecordDuration(int64_t us);
    void mediaRecordComplete(int32_t rv);
    void mediaRecordError(int32_t code);
    void mediaRecordCallbackInfo(const std::shared_ptr<MivoraVideoEncoderInfo>& info);

private:
    friend class MivoraMediaRecorderCb;
    MivoraMediaRecorder();
    std::shared_ptr<MivoraMediaRecorderDelegate> lockedDelegate() const;
    /// The running segment's file under its temporary name, shared with deferred work.
    struct Segment;
    /// Inside one of this recorder's events on this thread: keeps `work` for the global queue,
    /// after the event, and returns true.
    bool deferIfDelivering(std::function<void()> work);
    /// What was kept by deferIfDelivering, as one piece of work in call order (empty for none).
    std::function<void()> takeDeferred();

    mutable std::mutex delegateMu_;
    std::weak_ptr<MivoraMediaRecorderDelegate> delegate_;
    std::string inputPath_;
    MivoraSize size_{};
    int32_t videoQuality_ = 1;
    int32_t gop_ = 5;
    int32_t bitrate_ = 0;
    int32_t fps_ = 25;
    int32_t rotate_ = 0;
    bool mute_ = false;
    std::atomic<int64_t> handle_{0};
    std::atomic<int32_t> recordWidth_{0};
    std::atomic<int32_t> recordHeight_{0};
    RecorderSoundInput* audioSource_ = nullptr;
    MivoraMediaRecorderCb* cb_ = nullptr;
    std::mutex deferredMu_;
    std::vector<std::function<void()>> deferred_;  ///< asked for inside an event
    const std::shared_ptr<Segment> segment_;
};
