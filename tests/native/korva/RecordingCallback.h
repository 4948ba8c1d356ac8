// A KorvaDecoderCallback that records every frame and state code it is given.
#pragma once

#include <mutex>
#include <vector>

#include "KorvaTestUtil.h"
#include "korva/KorvaDecoderProxyService.h"
#include "korva/VideoFrame.h"

namespace korva::test {

// Snapshots what the decoder side delivers so that a test can examine it from its own thread. A
// frame's fields are copied under the lock and the counter rises after the entry is stored, so a
// test that waits on a counter finds at least that many entries. The three options are read
// without the lock and must be set before the first delivery.
class RecordingCallback : public KorvaDecoderCallback {
public:
    struct Frame {
        const VideoFrame* object = nullptr;
        int32_t format = -1, width = 0, height = 0;
        int64_t pts = 0;
        size_t size = 0;
        int32_t stride[4] = {};
        std::vector<uint8_t> bytes;  // the whole block, when keepBytes is set
    };

    ~RecordingCallback() override {
        for (VideoFrame* f : kept_) f->Release();
    }

    int onVideoFrame(VideoFrame* frame) override {
        Frame r;
        r.object = frame;
        r.format = frame->format;
        r.width = frame->width;
        r.height = frame->height;
        r.pts = frame->pts;
        r.size = frame->size;
        std::copy(frame->stride, frame->stride + 4, r.stride);
        if (keepBytes && frame->data) r.bytes.assign(frame->data, frame->data + frame->size);
        {
            std::lock_guard lock(m_);
            frames_.push_back(std::move(r));
            if (keepFrames) {
                // The extra reference keeps the object alive after this call returns; the
                // destructor gives it back.
                frame->AddRef();
                kept_.push_back(frame);
            }
        }
        frameCount.add();
        return 0;
    }
    void onDecoderState(int code) override {
        {
            std::lock_guard lock(m_);
            states_.push_back(code);
        }
        stateCount.add();
        // Runs after the lock is released, so the hook may itself call states() or frames().
        if (onState) onState(code);
    }

    std::vector<Frame> frames() {
        std::lock_guard lock(m_);
        return frames_;
    }
    std::vector<int> states() {
        std::lock_guard lock(m_);
        return states_;
    }
    // Adds no reference: the pointers rely on the ones this object holds until it is destroyed.
    std::vector<VideoFrame*> kept() {
        std::lock_guard lock(m_);
        return kept_;
    }

    bool keepBytes = false;
    bool keepFrames = false;
    std::function<void(int)> onState;
    Counter frameCount, stateCount;

private:
    std::mutex m_;
    std::vector<Frame> frames_;
    std::vector<int> states_;
    std::vector<VideoFrame*> kept_;
};

}  // namespace korva::test
