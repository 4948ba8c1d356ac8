// Wk::Transcode: the transcode job behind the entry functions of <mivora/native/transcode.h>.
//
// It owns and wires a FileGroupDecoder (file decoders, video filter, audio filter) and a
// RecorderInterface (encoder plus muxer) whose image and sound inputs are the two filters. Events
// come back through Transcode::DecoderCallback (the group's events) and RecorderCallbackAccepter
// (the recorder's) to the job's own callback record, an IosTranscodeCallback made by
// transcodeCreate and freed by transcodeRelease.
//
// End of a job: exactly one of error or complete. A stored code (a filter or decoder failure)
// always gives error; a normal end gives complete; a cancel gives one complete once the file is
// closed; a release gives nothing.
//
// Threading: the public member functions run on the caller's thread, one at a time. Callbacks
// come from the decode threads, the video filter's worker and the encoder worker. The destructor
// joins every one of them; no callback is made after it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/native/transcode.h>

#include "panel/RecorderInterface.h"
#include "panel/transcode/FileGroupDecoder.h"

namespace Wk {

class TranscodeCallback {
public:
    virtual ~TranscodeCallback() = default;
    virtual void onError(int32_t code) = 0;
    virtual void onComplete() = 0;
    virtual void onElementChanged(int32_t index) = 0;
    virtual void onProgress(int32_t percent) = 0;
    virtual void onRender() = 0;
};

/// Hands the recorder's events to the job's callback record.
class RecorderCallbackAccepter final : public RecorderCallback {
public:
    explicit RecorderCallbackAccepter(TranscodeCallback* user) : user_(user) {}

    /// A failure of the job's own parts; the first one is kept and reported at the end.
    void storeCode(int32_t code);
    int32_t storedCode() const { return storedCode_.load(); }
    /// The next rv 1 is the end of a cancel: one complete.
    void markCancelled();
    /// Nothing reaches the user any more.
    void markReleased();

    void on_duration(int64_t) override {}
    void on_exit(int32_t rv) override;
    void on_error(int32_t code) override;
    void on_encoder_info(Wk::encoder::EncoderInfo) override {}

private:
    std::mutex mu_;
    TranscodeCallback* user_;
    std::atomic<int32_t> storedCode_{0};
    bool cancelled_ = false;
    bool released_ = false;
    bool done_ = false;  ///< the job's last event was delivered
};

class Transcode {
public:
    static constexpr size_t kMaxInputs = 64;
    static constexpr int64_t kMaxTimestampGap = 86400000000LL;

    /// The group's events to the user callback; a failure stops the recorder with its code stored.
    class DecoderCallback final : public GroupFileDecoderCallback {
    public:
        DecoderCallback(Transcode& job) : job_(job) {}
        void error(int32_t code) override;
        void on_exit() override;
        void elementChanged(int32_t index) override;
        void progress(int32_t percent) override;
        void render() override;

    private:
        Transcode& job_;
    };

    /// `user` is owned by the job.
    explicit Transcode(std::unique_ptr<TranscodeCallback> user);
    ~Transcode();
    Transcode(const Transcode&) = delete;
    Transcode& operator=(const Transcode&) = delete;

    int setParam(int32_t key, int32_t value);
    /// 0, or -1 for a null path or a full table.
    int addInput(const char* path, int64_t start, int64_t end, int64_t fade, int32_t mode, int32_t x, int32_t y,
                 int32_t width, int32_t height);
    void setFillColor(uint32_t rgb) { group_.setFillColor(rgb); }
    void setUseHardware(bool on) {
        useHardware_ = on;
        group_.setUseHardware(on);
    }
    int setOutput(bool hasVideo, bool hasAudio, int32_t width, int32_t height, const char* outputPath,
                  const char* cachePath);
    int start();
    void cancel();

    size_t inputCount() const { return inputs_.size(); }
    int64_t totalDuration() const { return total_; }
    FileGroupDecoder& groupDecoder() { return group_; }
    RecorderInterface& recorder() { return *recorder_; }
    RecorderCallbackAccepter& accepter() { return accepter_; }

private:
    int init(const char* outputPath);

    std::unique_ptr<TranscodeCallback> user_;
    DecoderCallback decoderCallback_{*this};
    RecorderCallbackAccepter accepter_;
    FileGroupDecoder group_;
    std::unique_ptr<RecorderInterface> recorder_;
    bool audioWanted_ = true, videoWanted_ = true;
    bool useHardware_ = false;
    std::string outputPath_, cachePath_;
    int64_t total_ = 0;
    int32_t width_ = 0, height_ = 0;
    std::vector<InputElement> inputs_;
    bool outputSet_ = false;
    bool started_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace Wk

/// The job's callback record: the application's functions and context.
class IosTranscodeCallback final : public Wk::TranscodeCallback {
public:
    IosTranscodeCallback(TranscodeErrorFunction error, TranscodeCompleteFunction complete,
                         TranscodeProgressFunction progress, TranscodeElementFunction element,
                         TranscodeRenderFunction render, void* context)
        : error_(error), complete_(complete), progress_(progress), element_(element), render_(render),
          context_(context) {}

    void onError(int32_t code) override { if (context_ && error_) error_(context_, code); }
    void onComplete() override { if (context_ && complete_) complete_(context_); }
    void onElementChanged(int32_t index) override { if (context_ && element_) element_(context_, index); }
    void onProgress(int32_t percent) override { if (context_ && progress_) progress_(context_, percent); }
    void onRender() override { if (context_ && render_) render_(context_); }

private:
    TranscodeErrorFunction error_;
    TranscodeCompleteFunction complete_;
    TranscodeProgressFunction progress_;
    TranscodeElementFunction element_;
    TranscodeRenderFunction render_;
    void* context_;
};

/// Internal (not exported): why the job's output, or its cross-fade cache, could not be written
/// whole, in the system's words ("No space left on device"), or else why an input could not be
/// decoded (naming it); empty when none of these failed. Read it once the job's error event came.
std::string transcodeWriteFailure(int64_t handle);
