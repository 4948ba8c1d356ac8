// A packet input for decoder tests: a scripted list of packets, optionally read from a media
// file with libavformat directly (any stream, still-image video included), with the packet kinds,
// parameter-set packets and microsecond times a demuxer delivers. Tests can damage packets, add
// unknown kinds, end the streams one by one and choose what seek answers.
//
// Threading: used by one decoder thread at a time, like any PktStreamInput; the counters may be
// read by the test once the decoder thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/PktStreamInput.h"

namespace mivora::test {

struct ScriptedPacket {
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    int64_t pts = 0, dts = 0, duration = 0;
};

struct LoadOptions {
    bool video = true;                 ///< take the (last) video stream, still images included
    bool audio = true;                 ///< take the (last) audio stream
    bool reportDurations = true;       ///< false: the infos say 0 (a container without durations)
};

class ScriptedInput final : public Wk::common::PktStreamInput {
public:
    ScriptedInput() = default;

    /// Reads every packet of `path` (parameter-set packets first). Throws std::runtime_error when
    /// the file cannot be read.
    static ScriptedInput fromFile(const std::filesystem::path& path, const LoadOptions& options = {});

    std::vector<ScriptedPacket> packets;
    std::optional<Wk::common::MediaStreamInfo> video, audio;
    /// What comes after the last packet, in order; the last one repeats forever.
    std::vector<uint32_t> endKinds{19};
    /// When set, seek() answers this instead of seeking.
    std::optional<int> seekAnswer;
    /// Called first thing in seek(), on the decoder thread (a test can hold the seek there).
    std::function<void()> onSeek;
    int openResult = 0;

    // Counters.
    std::atomic<int> opens{0}, seeks{0}, releases{0}, closes{0};
    std::vector<int64_t> seekTargets;  // decoder thread only

    int open(bool preferVideo) override;
    int seek(int64_t timestampUs) override;
    Wk::common::MediaStreamInfo* videoInfo() override { return video ? &*video : nullptr; }
    Wk::common::MediaStreamInfo* audioInfo() override { return audio ? &*audio : nullptr; }
    Wk::common::PacketDescriptor* pollPacket() override { return getPacket(); }
    Wk::common::PacketDescriptor* getPacket() override;
    void releasePacket() override;
    void keepPacket() override {}
    void close() override { ++closes; }

    ScriptedInput(ScriptedInput&& o) noexcept
        : packets(std::move(o.packets)), video(o.video), audio(o.audio), endKinds(std::move(o.endKinds)),
          seekAnswer(o.seekAnswer), onSeek(std::move(o.onSeek)), openResult(o.openResult) {}

    /// Duration of the primary stream (video when present), microseconds.
    int64_t primaryDuration() const;

private:
    bool preferVideo_ = true;
    size_t next_ = 0;
    size_t configNext_ = 0;  ///< parameter-set packets come first after every open, whatever seeks did
    size_t ends_ = 0;
    bool open_ = false;
    Wk::common::PacketDescriptor current_;
};

}  // namespace mivora::test
