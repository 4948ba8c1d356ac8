// A scripted KorvaVideoDecoder for the service tests: records what it is given, delivers one I420
// picture per accepted picture packet, and can answer busy, fail or hold the service thread.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "KorvaTestUtil.h"
#include "korva/KorvaVideoDecoder.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace korva::test {

class FakeVideoDecoder : public KorvaVideoDecoder {
public:
    struct Shared {
        std::mutex m;
        std::vector<std::vector<uint8_t>> packets;  // bytes as the decoder received them
        std::vector<uint32_t> kinds;
        std::atomic<int> decodeCalls{0}, drains{0}, flushes{0}, releases{0}, inits{0};
        std::atomic<int> busyAnswers{0};   // answer busy this many times first
        std::atomic<int> failWith{0};      // non-zero: decode returns it
        std::atomic<int> initResult{0};
        std::atomic<bool> holdFirstDrain{false};
        Latch drainEntered, drainRelease;
        int type = 1;                      // decoderType()
        int width = 64, height = 32;
    };

    explicit FakeVideoDecoder(Shared& s) : s_(s) {}
    const char* name() const override { return "FakeVideoDecoder"; }
    int init(const VideoDecodeConfig*) override {
        ++s_.inits;
        return s_.initResult.load();
    }
    int decoderType() const override { return s_.type; }
    int decode(VideoPacket* p) override {
        ++s_.decodeCalls;
        if (s_.busyAnswers.load() > 0) {
            --s_.busyAnswers;
            return kKorvaDecoderBusy;
        }
        if (s_.failWith.load() != 0) return s_.failWith.load();
        {
            std::lock_guard lock(s_.m);
            s_.packets.emplace_back(p->data, p->data + p->size);
            s_.kinds.push_back(p->kind);
        }
        if (p->kind == 1 || p->kind == 5) {
            int32_t strides[4] = {s_.width, s_.width / 2, s_.width / 2, 0};
            auto* f = new VideoFrame(s_.width, s_.height, strides, kImageI420, p->pts, 7);
            std::memset(f->plane(0), 120, f->planeSize[0]);
            std::memset(f->plane(1), 100, f->planeSize[1]);
            std::memset(f->plane(2), 150, f->planeSize[2]);
            handler()->onDecodedFrame(f);
            f->Release();
        }
        return 0;
    }
    void drain() override {
        if (s_.holdFirstDrain.exchange(false)) {
            s_.drainEntered.set();
            s_.drainRelease.wait();
        }
        ++s_.drains;
    }
    void flush() override { ++s_.flushes; }
    void release() override { ++s_.releases; }

private:
    Shared& s_;
};

/// Installs a maker of fake decoders (mode 2 and 1) for the life of the object.
class FakeDecoderScope {
public:
    explicit FakeDecoderScope(FakeVideoDecoder::Shared& s) {
        previous_ = SetKorvaVideoDecoderMaker([&s](int mode) -> std::unique_ptr<KorvaVideoDecoder> {
            if (mode != 1 && mode != 2) return nullptr;
            return std::make_unique<FakeVideoDecoder>(s);
        });
    }
    ~FakeDecoderScope() { SetKorvaVideoDecoderMaker(previous_); }

private:
    KorvaVideoDecoderMaker previous_;
};

}  // namespace korva::test
