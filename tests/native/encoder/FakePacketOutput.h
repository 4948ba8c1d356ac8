// Test fixtures for code that pushes compressed packets: a PktStreamOutput that keeps every
// committed packet, and a sink that records the reported native error codes.
//
// FakePacketOutput behaves like the real output where writers depend on it: one record shared by
// video and audio writers (obtain waits for it, tryObtain does not), a fresh buffer of the asked
// size per obtain, null for sizes of 0 or less. Packets are copied at commit. Tests wait for a
// kind (for example an end marker) with waitForKind().
//
// Threading: writers may call from any thread; the accessors lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ErrorCallbackHolder.h"
#include "common/PktStreamOutput.h"
#include "support/EventLog.h"

namespace mivora::test {

struct CapturedPacket {
    uint32_t kind = 0;
    std::vector<uint8_t> data;
    int64_t pts = 0, dts = 0, duration = 0;
    bool videoSide = false;  ///< came through the video operations
};

class FakePacketOutput : public Wk::common::PktStreamOutput {
public:
    int setVideoParams(const Wk::common::MediaStreamInfo& info) override {
        std::lock_guard<std::mutex> l(mu_);
        videoInfo_ = info;
        ++videoParamsCalls_;
        return 0;
    }
    int setAudioParams(const Wk::common::MediaStreamInfo& info) override {
        std::lock_guard<std::mutex> l(mu_);
        audioInfo_ = info;
        ++audioParamsCalls_;
        return 0;
    }
    Wk::common::PacketDescriptor* tryObtainVideoPacket(int32_t size) override { return take(size, false, true); }
    Wk::common::PacketDescriptor* obtainVideoPacket(int32_t size) override { return take(size, true, true); }
    int commitVideoPacket() override { return commit(); }
    void dropVideoPacket() override { drop(); }
    Wk::common::PacketDescriptor* tryObtainAudioPacket(int32_t size) override { return take(size, false, false); }
    Wk::common::PacketDescriptor* obtainAudioPacket(int32_t size) override { return take(size, true, false); }
    int commitAudioPacket() override { return commit(); }
    void dropAudioPacket() override { drop(); }

    /// After `n` more records, every obtain returns null (the output refuses to take packets).
    void refuseAfter(int n) {
        std::lock_guard<std::mutex> l(mu_);
        refuseAfter_ = n;
    }

    /// Makes the next `n` commits return `rv` (0 afterwards).
    void failCommits(int n, int rv) {
        std::lock_guard<std::mutex> l(mu_);
        failCommits_ = n;
        failRv_ = rv;
    }

    std::vector<CapturedPacket> packets() const { return packets_.snapshot(); }
    std::vector<CapturedPacket> packetsOfKinds(std::initializer_list<uint32_t> kinds) const {
        std::vector<CapturedPacket> out;
        for (auto& p : packets())
            for (uint32_t k : kinds)
                if (p.kind == k) out.push_back(p);
        return out;
    }
    size_t countKind(uint32_t kind) const {
        size_t n = 0;
        for (auto& p : packets()) n += p.kind == kind;
        return n;
    }
    bool waitForKind(uint32_t kind, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitForCount({kind}, 1, timeout);
    }
    /// Waits until at least `n` packets of the given kinds have been committed.
    bool waitForCount(std::initializer_list<uint32_t> kinds, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return packets_.waitUntil(
            [&](const std::vector<CapturedPacket>& all) {
                size_t c = 0;
                for (auto& p : all)
                    for (uint32_t k : kinds) c += p.kind == k;
                return c >= n;
            },
            timeout);
    }
    Wk::common::MediaStreamInfo videoInfo() const {
        std::lock_guard<std::mutex> l(mu_);
        return videoInfo_;
    }
    Wk::common::MediaStreamInfo audioInfo() const {
        std::lock_guard<std::mutex> l(mu_);
        return audioInfo_;
    }
    int videoParamsCalls() const {
        std::lock_guard<std::mutex> l(mu_);
        return videoParamsCalls_;
    }
    int audioParamsCalls() const {
        std::lock_guard<std::mutex> l(mu_);
        return audioParamsCalls_;
    }

    /// The video packets (kinds 9, 1, 5) back to back: an Annex B elementary stream.
    void writeH264(const std::filesystem::path& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (auto& p : packetsOfKinds({9, 1, 5})) std::fwrite(p.data.data(), 1, p.data.size(), f);
        std::fclose(f);
    }
    /// The audio packets as an ADTS stream, headers built from the configuration packet's
    /// AudioSpecificConfig. False when there is no configuration packet.
    bool writeAdts(const std::filesystem::path& path) const {
        auto configs = packetsOfKinds({10});
        if (configs.empty() || configs[0].data.size() < 2) return false;
        const auto& asc = configs[0].data;
        const int object = asc[0] >> 3;
        const int freqIndex = ((asc[0] & 7) << 1) | (asc[1] >> 7);
        const int channels = (asc[1] >> 3) & 15;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (auto& p : packetsOfKinds({2, 6})) {
            const size_t len = p.data.size() + 7;
            const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>(((object - 1) << 6) | (freqIndex << 2) | (channels >> 2)),
                                  static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
                                  static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                                  0xFC};
            std::fwrite(h, 1, 7, f);
            std::fwrite(p.data.data(), 1, p.data.size(), f);
        }
        std::fclose(f);
        return true;
    }

private:
    Wk::common::PacketDescriptor* take(int32_t size, bool wait, bool video) {
        if (size <= 0) return nullptr;
        std::unique_lock<std::mutex> l(mu_);
        if (held_) {
            if (!wait) return nullptr;
            cv_.wait(l, [&] { return !held_; });
        }
        if (refuseAfter_ == 0) return nullptr;
        if (refuseAfter_ > 0) --refuseAfter_;
        held_ = true;
        buffer_.assign(static_cast<size_t>(size), 0);
        record_ = Wk::common::PacketDescriptor{};
        record_.size = static_cast<uint32_t>(size);
        record_.pending = size;
        record_.data = buffer_.data();
        video_ = video;
        return &record_;
    }
    int commit() {
        std::lock_guard<std::mutex> l(mu_);
        if (!held_) return -1;
        CapturedPacket p;
        p.kind = record_.kind;
        const auto n = static_cast<size_t>(std::max(0, std::min<int32_t>(record_.pending, static_cast<int32_t>(record_.size))));
        p.data.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        p.pts = record_.pts;
        p.dts = record_.dts;
        p.duration = record_.duration;
        p.videoSide = video_;
        packets_.push(std::move(p));
        held_ = false;
        int rv = 0;
        if (failCommits_ > 0) {
            --failCommits_;
            rv = failRv_;
        }
        cv_.notify_all();
        return rv;
    }
    void drop() {
        std::lock_guard<std::mutex> l(mu_);
        held_ = false;
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    bool video_ = false;
    Wk::common::PacketDescriptor record_;
    std::vector<uint8_t> buffer_;
    EventLog<CapturedPacket> packets_;  ///< every committed record
    Wk::common::MediaStreamInfo videoInfo_, audioInfo_;
    int videoParamsCalls_ = 0, audioParamsCalls_ = 0;
    int failCommits_ = 0, failRv_ = 0;
    int refuseAfter_ = -1;
};

/// Records every reported native error code while alive.
class ReportedCodes : public WkLoggerCallback, public std::enable_shared_from_this<ReportedCodes> {
public:
    static std::shared_ptr<ReportedCodes> Install() {
        auto sink = std::make_shared<ReportedCodes>();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), sink);
        return sink;
    }
    static void Uninstall() { errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr); }
    void notify(int32_t code, std::string) override { codes_.push(code); }
    std::vector<int32_t> codes() const { return codes_.snapshot(); }
    bool has(uint32_t code) const {
        for (int32_t c : codes())
            if (static_cast<uint32_t>(c) == code) return true;
        return false;
    }
    void clear() { codes_.clear(); }

private:
    EventLog<int32_t> codes_;
};

}  // namespace mivora::test
