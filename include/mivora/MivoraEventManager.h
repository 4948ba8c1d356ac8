// Usage telemetry: each event becomes one HTTP GET to the log service's track path, built and
// sent on a global queue; the response is ignored, nothing is retried or stored.
//
// Nothing leaves the machine unless the application names an endpoint: setBaseURL() or the
// environment variable MIVORA_TELEMETRY_URL (e.g. "https://logs.example.com"). Without one, or
// with the manager disabled, telemetry is off: events are dropped and nothing is written (the
// device id below is made only for an event that is sent). The request goes to
// <base>/zuvex/track?api=0.6.0&<fields>.
//
// Threading: every method may be called from any thread; sendEvent() returns at once and never
// waits for the network. Events from one sender may leave in any order.
//
// Also here: korva_crc64 (CRC-64, Jones polynomial, reflected, no inversion) and the file
// fingerprint built on it.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

/// CRC-64 (polynomial 0x95AC9329AC4BC9B5, LSB first) of `length` bytes, continuing from `crc`.
/// Length 0 returns `crc`.
MIVORA_EXPORT uint64_t korva_crc64(uint64_t crc, const void* data, uint64_t length);

/// One parameter value as it prints with "%@": integers in decimal, doubles in their shortest
/// form (1280.0 prints "1280"), strings as they are.
using MivoraEventValue = std::variant<int64_t, uint64_t, double, std::string>;
/// Parameters in the order they are sent.
using MivoraEventParams = std::vector<std::pair<std::string, MivoraEventValue>>;

/// What videoInfoWithPath() reads from a file; 0 for a missing track.
struct MivoraVideoEventInfo {
    int32_t bitrate = 0;          ///< estimated video data rate, bit/s
    int32_t fps = 0;              ///< nominal frame rate
    int64_t videoDuration = 0;    ///< first video track's time range, us
    int64_t audioDuration = 0;    ///< first audio track's time range, us
    uint64_t crc64 = 0;           ///< of the whole file
};

class MIVORA_EXPORT MivoraEventManager : public std::enable_shared_from_this<MivoraEventManager> {
public:
    static std::shared_ptr<MivoraEventManager> create();
    /// One process-wide instance, made on first use.
    static std::shared_ptr<MivoraEventManager> sharedManager();

    /// Endpoint base for every manager; empty: use MIVORA_TELEMETRY_URL, else send nothing.
    static void setBaseURL(const std::string& base);
    static std::string baseURL();

    std::string requestID() const;
    void setRequestID(const std::string& id);
    void refreshRequestID();
    bool enabled() const;
    void setEnabled(bool on);

    /// Builds and sends the event on a global queue; type 1 "record", 2 "cut", 3 "edit",
    /// 4 "import", anything else no submodule.
    void sendEvent(int64_t code, const MivoraEventParams& params, int64_t type = 0);
    /// The URL the event would go to (the base taken as given); what sendEvent() sends.
    std::string eventURL(const std::string& base, int64_t code, const MivoraEventParams& params, int64_t type) const;

    static std::optional<std::string> submoduleWithType(int64_t type);
    /// The 22 fields every event carries, in their order.
    MivoraEventParams defaultParams() const;
    /// "k=v" pairs joined with "&", nothing escaped.
    static std::string urlEncodingWithDict(const MivoraEventParams& params);
    /// Percent-escapes UTF-8, including every one of !*'();:@&=+$,/?%#[].
    static std::string stringUrlEncode(const std::string& text);
    static std::string korvaToString(const MivoraEventValue& value);

    /// CRC-64 of the file's bytes from start value 0; 0 when it cannot be opened or read, or is
    /// not a regular file. Reads in blocks: a file that shrinks while read gives the CRC of what
    /// was read.
    static uint64_t crc64WithPath(const std::string& path);
    static MivoraVideoEventInfo videoInfoWithPath(const std::string& path);

    static std::string generateUUID();
    /// A UUID made once and kept in <Documents>/com.tolvek.sdk/device_id (the Documents root of
    /// the first call, which creates that file); the same for the rest of the process.
    /// sendEvent() asks for it only while telemetry is on.
    static std::string getDeviceId();
    static std::string getlogVersion() { return "1"; }
    /// uname's machine field.
    static std::string getDeviceModel();
    static std::string deviceString() { return getDeviceModel(); }
    /// uname's release field.
    static std::string getSystemVersion();
    static std::string getTerminalType();
    static std::string getTimeStamp();
    static std::string getBundleId();
    static std::string getAppName();

private:
    MivoraEventManager();
    mutable std::mutex mutex_;
    std::string requestID_;
    bool enabled_ = true;
};
