// FileDecoder: decodes one input file of a transcode job into an image output and a sound output
// (the video and audio filters), pairing a Wk::muxer::Demuxer with a Wk::decoder::Decoder.
//
// init() first probes the file with its own FileParser (streams, sizes, durations, rotation), so
// a file that cannot be read, or lacks a stream that is asked for, fails with a clear code before
// any decoder is built.
//
// Threading: init, the queries, start and release run on the group decoder's caller (or, for
// start, on the previous file's decode thread); seek, setRange and stop may come from any thread.
// Once the decoder has queued its end items (the element's range is over) it is stopped, so its
// decode thread ends; a file whose range gave pictures were wanted and none decoded reports
// fileError (kInputFileParseFailed, the reason naming the file) first, since no end item can
// follow pictures that never came; one that lost pictures of its range on the way (their data
// did not decode) reports the same before its end items; the group callback hears fileFinished when the decode thread ends and fileError on a decoder
// failure, on the decode thread (or a codec's output thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/SharedQueOutput.h"
#include "decoder/Decoder.h"
#include "muxer/Demuxer.h"
#include "muxer/FileParser.h"
#include "panel/transcode/FilterCallback.h"

/// A picture stream's colour description: ITU-T H.273 codes (2 is unspecified).
struct ColourTags {
    int32_t primaries = 2;
    int32_t transfer = 2;
    int32_t matrix = 2;
    bool operator==(const ColourTags&) const = default;
};

class FileDecoder {
public:
    FileDecoder();
    ~FileDecoder();
    FileDecoder(const FileDecoder&) = delete;
    FileDecoder& operator=(const FileDecoder&) = delete;

    void setImageOutput(Wk::common::ImageStreamOutput* output) { image_ = output; }
    void setSoundOutput(Wk::common::SoundStreamOutput* output) { sound_ = output; }
    void setGroupCallback(Wk::FileDecoderCallback* callback) { callback_.group = callback; }
    /// A file without sound is taken for its pictures (its sound output is then left unused)
    /// instead of failing init with kNoAudioStreamFound.
    void setSoundOptional(bool on) { soundOptional_ = on; }

    /// 0; kNoVideoOrAudioOutput without outputs; kInputVideoPathEmpty for a null path;
    /// kDecoderInitFailed when the file cannot be read or decoded; kNoVideoStreamFound
    /// (kNoAudioStreamFound) when pictures (sound) are wanted and the file has no video (audio)
    /// stream (sound only when it is not optional).
    int init(const char* path);

    /// After init: null without that stream.
    const Wk::muxer::ParserVideoInfo* videoInfo() const { return hasVideo_ ? &videoInfo_ : nullptr; }
    const Wk::muxer::ParserAudioInfo* audioInfo() const { return hasAudio_ ? &audioInfo_ : nullptr; }
    /// Display rotation in degrees, clockwise (0, 90, 180, 270).
    int rotation() const { return rotation_; }
    /// What the decoded pictures are, after init: an HDR stream's (PQ, HLG) are tone-mapped to
    /// BT.709 SDR on decoding; any other stream's keep their code values and so the stream's
    /// description (unspecified for RGB pictures, which are converted to 4:2:0 on the way).
    ColourTags decodedColour() const { return colour_; }
    /// Microseconds; -1 before init or without the stream.
    int64_t videoDuration() const { return videoDuration_; }
    int64_t audioDuration() const { return audioDuration_; }
    /// Microseconds of the file's time at which its sound ends (its start plus its duration);
    /// -1 before init or without sound.
    int64_t audioEnd() const { return audioEnd_; }
    /// Microseconds at which the file's media data ends when its index lists samples past the
    /// end of the file (a file cut short: reading it meets the end there without an error); -1
    /// when every sample is in the file.
    int64_t dataEnd() const { return dataEnd_; }

    void seek(int64_t us);
    void setRange(int64_t start, int64_t length);
    void start();
    void stop();
    /// Stops and joins the decode thread and frees the codecs.
    void release();

private:
    class PanelDecoderCallback final : public Wk::decoder::DecoderCallback {
    public:
        void onImageQueue(std::shared_ptr<Wk::common::ImageQue>) override {}
        void onSoundQueue(std::shared_ptr<Wk::common::SoundQue>) override {}
        void onError(int code) override;
        void onFirstOutput() override {}
        /// Every end item is queued: the decode thread may end.
        void onFinished() override;
        void onThreadExit() override;

        Wk::FileDecoderCallback* group = nullptr;
        Wk::muxer::Demuxer* demuxer = nullptr;
        Wk::decoder::Decoder* decoder = nullptr;
        std::string path;  ///< the file, for the reason of a failure
    };

    PanelDecoderCallback callback_;
    Wk::decoder::Decoder decoder_;
    Wk::muxer::Demuxer demuxer_;
    Wk::common::ImageStreamOutput* image_ = nullptr;
    Wk::common::SoundStreamOutput* sound_ = nullptr;

    bool hasVideo_ = false, hasAudio_ = false;
    Wk::muxer::ParserVideoInfo videoInfo_;
    Wk::muxer::ParserAudioInfo audioInfo_;
    int rotation_ = 0;
    ColourTags colour_;
    int64_t videoDuration_ = -1, audioDuration_ = -1, audioEnd_ = -1;
    int64_t dataEnd_ = -1;
    bool started_ = false;
    bool soundOptional_ = false;
};
