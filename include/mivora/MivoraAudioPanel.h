// Audio panel: the sound side of a recording. It mixes the microphone's PCM, pushed buffer by
// buffer, with an optional music file over one native audio panel (<mivora/native/audio.h>),
// whose mixed output is the sound input of a media recorder (setRecordTarget).
//
// prepare() adds the microphone stream unless a music file was added as the first source (a
// recording with music set before prepare carries the music alone), and initialises the native
// panel once: later calls return 0 and do nothing. Microphone buffers (signed 16-bit mono
// 44100 Hz) are dropped while no microphone stream exists. Times are taken as nanoseconds and
// converted to microseconds (value / 1000, truncated toward zero).
//
// Threading: appendAudioData() runs on the capture's audio queue; every other method on the
// owner's thread. Delegate methods run on the native mixing thread (or a decode thread); a
// destory() asked inside one is carried out on the global queue once the method has returned
// (the engine joins the thread delivering).
//
// A target's segment never waits on the panel: finishing completes whether the panel was never
// prepared (the segment has no sound), was released with destory(), or was dropped during the
// segment (the segment keeps the sound mixed until then).
//
// Ownership: the panel owns its native panel and its callback adapter, which holds the panel
// weakly. The delegate and the target are held weakly. Dropping the panel first takes its sound
// input away from the target when the target still records from it, then releases and destroys
// the native panel, and only then frees the adapter. Once the application's last reference has
// gone no delegate call follows, whatever the mixing thread was delivering (a call under way on
// another thread is waited for). When an event held the panel at that moment, or the last
// reference goes inside a delegate call, the panel is destroyed on the global queue, not on the
// mixing thread.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraMediaTypes.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class MivoraAudioPanelCallback;
class MivoraMediaRecorder;

class MIVORA_EXPORT MivoraAudioPanelDelegate {
public:
    virtual ~MivoraAudioPanelDelegate() = default;
    /// Every source has played out.
    virtual void panelOnFinish() = 0;
    /// A source or the mixing engine failed with `code`.
    virtual void panelOnError(int32_t code) = 0;
};

class MIVORA_EXPORT MivoraAudioPanel : public std::enable_shared_from_this<MivoraAudioPanel> {
public:
    static std::shared_ptr<MivoraAudioPanel> create();
    ~MivoraAudioPanel();
    MivoraAudioPanel(const MivoraAudioPanel&) = delete;
    MivoraAudioPanel& operator=(const MivoraAudioPanel&) = delete;

    std::weak_ptr<MivoraAudioPanelDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraAudioPanelDelegate> delegate);
    std::weak_ptr<MivoraMediaRecorder> target() const { return target_; }
    /// Stores the recorder and gives it the panel's sound input.
    void setRecordTarget(const std::shared_ptr<MivoraMediaRecorder>& target);
    int64_t handle() const { return handle_; }
    /// Source id of the music file (1 or 2), a native code when it could not be added, -1 for none.
    int32_t musicSourceId() const { return musicSourceId_; }
    /// Source id of the microphone stream, -1 for none.
    int32_t dataSourceId() const { return dataSourceId_.load(std::memory_order_acquire); }
    bool prepared() const { return prepared_; }

    /// A music file from `start` for `duration` seconds: its source id or a native code (a start
    /// at or past the file's end: 0x40003049, with a warning naming the file). It loops without
    /// a gap, in any sound this FFmpeg decodes, as MivoraAudioPlayer's does.
    int32_t setAudioWithPath(const char* path, double start, double duration);
    /// 0 or the native init's code.
    int32_t prepare();
    /// One microphone buffer of signed 16-bit samples at `pts`; dropped without a microphone stream.
    /// It waits for room only while a recording takes the mix (the target records, the panel
    /// plays), as the recording takes sound; with nothing taking it (no target, none recording,
    /// paused, not prepared) the call returns at once, and what does not fit the panel's queue
    /// (about 0.1 s) is dropped.
    void appendAudioData(const std::shared_ptr<const MivoraSampleBuffer>& buffer, MivoraTime pts);
    void play();
    /// While a recording takes the mix, the microphone sound already queued is mixed first
    /// (waiting at most 0.2 s, usually a few milliseconds): a segment stopped just after its last
    /// buffers keeps them.
    void pause();
    /// Rate and tempo of the microphone stream; nothing without one.
    void setRate(double rate);
    void setTempo(double tempo);
    /// Stops the mixing engine and lets its resources go (spelled so). Inside a delegate method:
    /// once it has returned, on the global queue.
    void destory();

    // The adapter's events, forwarded to the delegate.
    void onFinish();
    void onError(int32_t code);

private:
    friend class MivoraAudioPanelCallback;
    MivoraAudioPanel() = default;
    std::shared_ptr<MivoraAudioPanelDelegate> lockedDelegate() const;

    mutable std::mutex delegateMu_;
    std::weak_ptr<MivoraAudioPanelDelegate> delegate_;
    std::weak_ptr<MivoraMediaRecorder> target_;
    int64_t handle_ = 0;
    int32_t musicSourceId_ = -1;
    std::atomic<int32_t> dataSourceId_{-1};
    bool prepared_ = false;
    MivoraAudioPanelCallback* callback_ = nullptr;
    std::atomic<bool> releaseAsked_{false};  ///< destory() inside a delegate method
};
