// The small interfaces between the parts of a transcode job.
//
// FilterCallback: what the video filter (VideoFilter.h) and the audio filter (AudioFilter.h)
// report to the group decoder's filter callback (FileGroupDecoder.h). GroupFileDecoderCallback:
// what the group decoder reports to the job (Transcode.h). FileDecoderCallback: what one file
// decoder reports to its group.
//
// Threading: FilterCallback slots come from the decoder threads (range checks, the audio filter)
// and from the video filter's worker (progress, errors, render). GroupFileDecoderCallback slots
// come from the same threads. FileDecoderCallback slots come from the finishing decode thread.
#pragma once

#include <cstdint>
#include <string>

namespace Wk {

class FilterCallback {
public:
    virtual ~FilterCallback() = default;
    /// 0. A filter reached its element's end (the file decoder stops itself once its end items
    /// are queued, so nothing has to be stopped from inside a commit).
    virtual void endCheck() = 0;
    /// 1. A filter stopped: when both have, the job hears on_exit.
    virtual void exitCheck() = 0;
    /// 2. Output timestamp reached, microseconds.
    virtual void progress(int64_t us) = 0;
    /// 3. A filter failed (the frame is dropped).
    virtual void filterError(int32_t code) = 0;
    /// 4. The filter found its input gone while the decoder asked for a slot.
    virtual void onCancel() = 0;
    /// 5. The video filter's worker is about to make GL calls.
    virtual void render() = 0;
};

class GroupFileDecoderCallback {
public:
    virtual ~GroupFileDecoderCallback() = default;
    virtual void error(int32_t code) = 0;
    virtual void on_exit() = 0;
    virtual void elementChanged(int32_t index) = 0;
    virtual void progress(int32_t percent) = 0;
    virtual void render() = 0;
};

class FileDecoderCallback {
public:
    virtual ~FileDecoderCallback() = default;
    /// 2. The file's decode thread has ended.
    virtual void fileFinished() = 0;
    /// 3. The file's decoder failed; `reason` says how in words (naming the file), or is empty.
    virtual void fileError(int32_t code, const std::string& reason) = 0;
};

}  // namespace Wk
