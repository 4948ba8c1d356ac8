// Wk::FileGroupDecoder: decodes a transcode job's input elements one after another, each through
// its own FileDecoder, into one video filter and one audio filter that it owns; and
// Wk::FileFilterCallback, which turns the filters' events into the job's (progress in percent,
// element ends, errors).
//
// init() validates every element (crop rectangle inside the displayed picture, durations, fades)
// and opens every file before anything runs. start() starts element 0; each element's end starts
// the next from the finishing decode thread, after the video filter's worker has drained. Element
// i's pictures are stamped from where the ranges before it end, less their cross-fades, and its
// sound is exactly its range long (the audio filter counts samples across elements), so pictures
// and sound stay together over any number of joins. A file without sound, joined to files with
// sound, is silence of its range (FileDecoder::setSoundOptional, AudioFilter::finishElement).
//
// Threading: setters, init, start, cancel and stop on the caller's thread; fileFinished and
// fileError on decode threads. cancel() and the start of the next element are serialised, so no
// element starts after cancel() returns; stop() joins every thread the group started.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panel/transcode/AudioFilter.h"
#include "panel/transcode/FileDecoder.h"
#include "panel/transcode/FilterCallback.h"
#include "panel/transcode/VideoFilter.h"

namespace Wk {

/// One input of a transcode job.
struct InputElement {
    std::string path;
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;  ///< displayed-picture pixels
    int32_t cropMode = 0;  ///< 0 the whole picture, otherwise the rectangle
    int64_t fade = 0;      ///< cross-fade into the next element, microseconds
    int64_t start = 0, end = 0;  ///< microseconds in the source file; end < 1: to the file's end
};

class FileFilterCallback final : public FilterCallback {
public:
    FileFilterCallback(VideoFilter& video, AudioFilter& audio) : video_(video), audio_(audio) {}

    void endCheck() override;
    void exitCheck() override;
    void progress(int64_t us) override;
    void filterError(int32_t code) override;
    void onCancel() override;
    void render() override;

    void setDecoderCallback(GroupFileDecoderCallback* cb) { decoderCallback_.store(cb); }
    void setStreams(bool audio, bool video) { audio_wanted_ = audio; video_wanted_ = video; }
    void setTotal(int64_t us) { total_ = us; lastPercent_ = 0; }
    /// No progress, element change or exit reaches the job any more.
    void setQuiet(bool on) { quiet_ = on; }
    bool quiet() const { return quiet_.load(); }

private:
    VideoFilter& video_;
    AudioFilter& audio_;
    std::atomic<GroupFileDecoderCallback*> decoderCallback_{nullptr};
    std::atomic<bool> audio_wanted_{true}, video_wanted_{true};
    std::atomic<int64_t> total_{0};
    std::atomic<int32_t> lastPercent_{0};
    std::atomic<bool> quiet_{false};
};

class FileGroupDecoder final : public FileDecoderCallback {
public:
    static constexpr int64_t kEndMargin = 100000;

    FileGroupDecoder();
    ~FileGroupDecoder() override;
    FileGroupDecoder(const FileGroupDecoder&) = delete;
    FileGroupDecoder& operator=(const FileGroupDecoder&) = delete;

    void setStreams(bool audio, bool video);
    void setSize(int32_t width, int32_t height);
    void setCachePath(const std::string& path) { video_.setCachePath(path); }
    void setFillColor(uint32_t rgb) { video_.setFillColor(rgb); }
    void setUseHardware(bool on) { video_.setUseHardware(on); }
    void setCallback(GroupFileDecoderCallback* cb);

    /// 0, or kNoInputVideos (no elements), kNoVideoOrAudioOutput (no stream wanted, or a stream
    /// without duration), kTranscodeCropParamsWrong (a crop rectangle outside the displayed
    /// picture), kTranscodeDurationWrong (a start at or past the end), kTransitionDurationWrong
    /// (fades that do not fit), kInputFileParseFailed (a range that runs past the end of its
    /// file's media data, which was cut short: one error line names the file and where its data
    /// ends), kNoAudioStreamFound (sound wanted and no element's file has any) or a file decoder's
    /// init code.
    int init(const std::vector<InputElement>& elements);
    /// 0; kStartCalledTwice when already started; kNoInputVideos without a successful init.
    int start();
    /// Stops the running element and the filters; no further element starts.
    void cancel();
    /// cancel(), then releases every file decoder and resets both filters.
    void stop();

    int64_t totalDuration() const { return total_; }
    /// After init: the colour description every input's pictures share once decoded (see
    /// FileDecoder::decodedColour), or unspecified when they differ.
    ColourTags decodedColour() const;
    VideoFilter& videoFilter() { return video_; }
    AudioFilter& audioFilter() { return audio_; }
    FileFilterCallback& filterCallback() { return filterCallback_; }
    const std::vector<InputElement>& elements() const { return elements_; }
    bool running() const { return running_.load(); }

    // FileDecoderCallback (decode threads).
    void fileFinished() override;
    void fileError(int32_t code, const std::string& reason) override;
    /// Why an input could not be decoded, in words naming it; empty when no file decoder said.
    std::string inputFailure() const;

private:
    int checkElement(size_t i, const FileDecoder& decoder);
    int startElement(size_t i);

    VideoFilter video_;
    AudioFilter audio_;
    FileFilterCallback filterCallback_{video_, audio_};
    bool audioWanted_ = true, videoWanted_ = true;
    int32_t width_ = -1, height_ = -1;
    std::vector<std::unique_ptr<FileDecoder>> decoders_;
    std::vector<InputElement> elements_;
    std::vector<int64_t> decodeEnds_;  ///< per element: where decoding stops (the file's end at most)
    size_t index_ = 0;
    std::atomic<bool> running_{false};
    bool started_ = false;
    int64_t total_ = 0;
    std::atomic<GroupFileDecoderCallback*> callback_{nullptr};
    std::mutex mu_;  ///< starting an element against cancel and stop
    mutable std::mutex failureMu_;
    std::string inputFailure_;  ///< the first reason a file decoder gave; under failureMu_
};

}  // namespace Wk
