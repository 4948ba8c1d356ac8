// Helpers shared by the container tests: an error-sink recorder and packet copies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ErrorCallbackHolder.h"
#include "common/PacketDescriptor.h"
#include "common/PktStreamInput.h"

namespace mivora::test {

/// Registers itself as the native error sink for its lifetime and records every code.
class ErrorRecorder {
public:
    ErrorRecorder() : sink_(std::make_shared<Sink>()) {
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), sink_);
    }
    ~ErrorRecorder() { errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr); }
    std::vector<int32_t> codes() const {
        std::lock_guard<std::mutex> lock(sink_->mu);
        return sink_->codes;
    }
    bool saw(int32_t code) const {
        for (int32_t c : codes())
            if (c == code) return true;
        return false;
    }

private:
    struct Sink : WkLoggerCallback {
        void notify(int32_t code, std::string) override {
            std::lock_guard<std::mutex> lock(mu);
            codes.push_back(code);
        }
        mutable std::mutex mu;
        std::vector<int32_t> codes;
    };
    std::shared_ptr<Sink> sink_;
};

/// A packet taken out of an input, with its bytes.
struct PacketCopy {
    uint32_t kind = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    std::vector<uint8_t> bytes;
    uint32_t skipStart = 0, skipEnd = 0;
};

/// Reads and releases packets until kind 19 (not included) or `limit` packets.
inline std::vector<PacketCopy> readAll(Wk::common::PktStreamInput& in, size_t limit = 1000000) {
    std::vector<PacketCopy> out;
    while (out.size() < limit) {
        Wk::common::PacketDescriptor* p = in.getPacket();
        if (!p || p->kind == Wk::common::kPacketEnd) break;
        PacketCopy c{p->kind, p->pts, p->dts, p->duration, {}, p->skipStart, p->skipEnd};
        if (p->data && p->size) c.bytes.assign(p->data, p->data + p->size);
        out.push_back(std::move(c));
        in.releasePacket();
    }
    return out;
}

inline bool isVideoKind(uint32_t kind) { return (kind & 0x10) == 0 && (kind & 1) != 0; }
inline bool isAudioKind(uint32_t kind) { return (kind & 0x10) == 0 && (kind & 2) != 0; }
inline bool isMediaKind(uint32_t kind) { return kind == 1 || kind == 5 || kind == 2 || kind == 6; }

}  // namespace mivora::test
