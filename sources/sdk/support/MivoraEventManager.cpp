/*
 * Sends telemetry events as HTTP GET requests and gathers the values they carry. sendEvent checks
 * that sending is on, settles the device id on the caller's thread, then queues work that builds
 * the URL with eventURL and sends it. The endpoint and the device id are shared by the whole
 * process, each behind its own lock, while the request id and the enabled flag belong to one
 * manager. Separate helpers describe a video file by its tracks and checksum.
 */
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraSDKPath.h>
#include <mivora/MivoraVideoSDKInfo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/asset/Asset.h"
#include "platform/base/NumberText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/HttpClient.h"
#include "sdk/support/Uuid.h"

namespace {

// Never destroyed: global-queue work may read them while the process exits.
struct LockedString {
    std::mutex mutex;
    std::string value;
};
LockedString& baseSlot() {
    static LockedString* slot = new LockedString();
    return *slot;
}
LockedString& deviceIdSlot() {
    static LockedString* slot = new LockedString();
    return *slot;
}

// The query already begins here, so eventURL joins further parameters with '&'.
constexpr const char kTrackPath[] = "/zuvex/track?api=0.6.0";

std::string formatDouble(double v) { return platform::base::FormatNumber(v); }

}  // namespace

MivoraEventManager::MivoraEventManager() : requestID_(generateUUID()) {}

std::shared_ptr<MivoraEventManager> MivoraEventManager::create() {
    return std::shared_ptr<MivoraEventManager>(new MivoraEventManager());
}

std::shared_ptr<MivoraEventManager> MivoraEventManager::sharedManager() {
    // Never destroyed: events are sent from the global queue, which may run while the process exits.
    static const auto* shared = new std::shared_ptr<MivoraEventManager>(create());
    return *shared;
}

// A non-empty value overrides the environment variable for every manager; an empty one brings the
// variable back into force.
void MivoraEventManager::setBaseURL(const std::string& base) {
    std::lock_guard lock(baseSlot().mutex);
    baseSlot().value = base;
}

std::string MivoraEventManager::baseURL() {
    {
        std::lock_guard lock(baseSlot().mutex);
        if (!baseSlot().value.empty()) return baseSlot().value;
    }
    const char* env = std::getenv("MIVORA_TELEMETRY_URL");
    return env ? env : "";
}

std::string MivoraEventManager::requestID() const {
    std::lock_guard lock(mutex_);
    return requestID_;
}
void MivoraEventManager::setRequestID(const std::string& id) {
    std::lock_guard lock(mutex_);
    requestID_ = id;
}
// Events queued but not yet built will carry the new id, since defaultParams reads it on the
// worker.
void MivoraEventManager::refreshRequestID() { setRequestID(generateUUID()); }
bool MivoraEventManager::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
void MivoraEventManager::setEnabled(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
}

// For a type without a name, eventURL leaves the "sm" parameter out.
std::optional<std::string> MivoraEventManager::submoduleWithType(int64_t type) {
    switch (type) {
        case 1: return "record";
        case 2: return "cut";
        case 3: return "edit";
        case 4: return "import";
        default: return std::nullopt;
    }
}

std::string MivoraEventManager::korvaToString(const MivoraEventValue& value) {
    struct V {
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return formatDouble(v); }
        std::string operator()(const std::string& v) const { return v; }
    };
    return std::visit(V{}, value);
}

// Nothing is escaped here, so values that need it must arrive already encoded. The pairs keep the
// order of params.
std::string MivoraEventManager::urlEncodingWithDict(const MivoraEventParams& params) {
    std::string s;
    for (const auto& [k, v] : params) {
        if (!s.empty()) s += '&';
        s += k;
        s += '=';
        s += korvaToString(v);
    }
    return s;
}

std::string MivoraEventManager::stringUrlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from giving a negative index into hex. Text is
    // encoded byte by byte: a space becomes %20, and a UTF-8 "é" becomes %C3%A9.
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Variable text is encoded here because urlEncodingWithDict joins values as they are. Empty
// entries still appear in the URL, as in "bi=".
MivoraEventParams MivoraEventManager::defaultParams() const {
    return {
        {"t", stringUrlEncode(getTimeStamp())},
        {"ll", std::string("debug")},
        {"lv", stringUrlEncode(getlogVersion())},
        {"pd", std::string("zuvex")},
        {"md", std::string("zuvex_basic")},
        {"hn", stringUrlEncode("0.0.0.0")},
        {"bi", std::string()},
        {"ri", stringUrlEncode(requestID())},
        {"app_id", stringUrlEncode(getBundleId())},
        {"tt", stringUrlEncode(getTerminalType())},
        {"dm", stringUrlEncode(getDeviceModel())},
        {"av", stringUrlEncode(MivoraVideoSDKInfo::version())},
        {"uuid", stringUrlEncode(getDeviceId())},
        {"ua", std::string()},
        {"dn", std::string()},
        {"cdn_ip", std::string()},
        {"r", std::string("mivora")},
        {"app_n", stringUrlEncode(getAppName())},
        {"uat", std::string()},
        {"os", std::string("iOS")},
        {"ov", stringUrlEncode(getSystemVersion())},
        {"co", std::string()},
    };
}

std::string MivoraEventManager::eventURL(const std::string& base, int64_t code, const MivoraEventParams& params,
                                         int64_t type) const {
    MivoraEventParams all = defaultParams();
    // The event's own parameters travel as one value, so the joined text is encoded as a whole:
    // a=1&b=2 becomes a%3D1%26b%3D2 and can't be mistaken for outer parameters.
    all.emplace_back("args", stringUrlEncode(urlEncodingWithDict(params)));
    all.emplace_back("e", code);
    if (auto sm = submoduleWithType(type)) all.emplace_back("sm", *sm);
    return base + kTrackPath + "&" + urlEncodingWithDict(all);
}

void MivoraEventManager::sendEvent(int64_t code, const MivoraEventParams& params, int64_t type) {
    // Telemetry off (disabled, or no endpoint named): nothing is made, read or written, the
    // device id file included.
    if (!enabled() || baseURL().empty()) return;
    // The device id is resolved here, on the sender's thread, while the roots it was given hold;
    // only the first call of the process reads its file. The HTTP library is set up here too,
    // not on a global-queue worker that may still run while the process exits.
    (void)getDeviceId();
    platform::net::initialize();
    // The captured self keeps the manager alive until the work is done, which requires that a
    // shared_ptr already owns it. The URL is built on the worker, so its timestamp is the time of
    // sending, not of the call.
    platform::dispatch::globalAsync([self = shared_from_this(), code, params, type] {
        (void)submoduleWithType(type);
        // Sending may have been switched off, or the endpoint cleared, while the work waited in
        // the queue, so both are checked again.
        if (!self->enabled()) return;
        const std::string base = baseURL();
        if (base.empty()) return;  // no endpoint chosen: nothing leaves the machine
        platform::net::httpGet(self->eventURL(base, code, params, type));
    });
}

// Reads the file in blocks of 1 MiB and chains them through korva_crc64, so the block size doesn't
// affect the result. A file that can't be opened, one that is not regular and an empty one all
// give 0.
uint64_t MivoraEventManager::crc64WithPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    uint64_t crc = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<unsigned char> block(1 << 20);
        for (;;) {
            ssize_t n = ::read(fd, block.data(), block.size());
            // A signal may interrupt the read before any data arrives; that is neither the end nor
            // a failure, so it is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            crc = korva_crc64(crc, block.data(), static_cast<uint64_t>(n));
        }
    }
    ::close(fd);
    return crc;
}

MivoraVideoEventInfo MivoraEventManager::videoInfoWithPath(const std::string& path) {
    MivoraVideoEventInfo info;
    if (auto asset = platform::asset::probe(path)) {
        if (!asset->videoTracks.empty()) {
            const auto& v = asset->videoTracks.front();
            // Capped first, because converting a double beyond the int32 range is undefined.
            info.bitrate = static_cast<int32_t>(std::min(v.estimatedDataRate, 2147483647.0));
            // The fraction is dropped: 29.97 becomes 29.
            info.fps = static_cast<int32_t>(v.nominalFrameRate);
            info.videoDuration = static_cast<int64_t>(v.duration * 1e6);
        }
        if (!asset->audioTracks.empty()) info.audioDuration = static_cast<int64_t>(asset->audioTracks.front().duration * 1e6);
    }
    // The checksum doesn't depend on the probe, so a file that can't be probed still gets one,
    // with the track fields left at their defaults.
    info.crc64 = crc64WithPath(path);
    return info;
}

std::string MivoraEventManager::generateUUID() { return mivora::support::NewUuidString(); }

std::string MivoraEventManager::getDeviceId() {
    // One id for the life of the process: read (or made) once under the Documents root of the
    // first call, then kept, so a later change of roots never splits it.
    LockedString& slot = deviceIdSlot();
    // Held through the file work too, so two first callers can't make two different ids.
    std::lock_guard lock(slot.mutex);
    std::string& id = slot.value;
    if (!id.empty()) return id;
    const std::string file = mivoraSDKRootDir() + "/device_id";
    {
        std::ifstream in(file);
        std::string stored;
        // Reading with >> stops before the newline written below. Only a text of 36 characters,
        // the length of a hyphenated UUID, is accepted; otherwise a new id replaces the file's
        // content.
        if (in >> stored && stored.size() == 36) return id = stored;
    }
    id = generateUUID();
    // The result of the write is not checked: if it fails, the id still holds for this process.
    std::ofstream(file, std::ios::trunc) << id << '\n';
    return id;
}

std::string MivoraEventManager::getDeviceModel() {
    struct utsname u {};
    return ::uname(&u) == 0 ? u.machine : "";
}

std::string MivoraEventManager::getSystemVersion() {
    struct utsname u {};
    return ::uname(&u) == 0 ? u.release : "";
}

std::string MivoraEventManager::getTerminalType() {
    const std::string model = getDeviceModel();
    // Every model without "iPad" in its name counts as a phone, including an empty one.
    if (model.find("iPad") != std::string::npos) return "pad";
    return "phone";
}

std::string MivoraEventManager::getTimeStamp() {
    using namespace std::chrono;
    return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string MivoraEventManager::getBundleId() {
    const char* env = std::getenv("MIVORA_BUNDLE_ID");
    return env ? env : "";
}

std::string MivoraEventManager::getAppName() {
    // A variable that is set but empty is returned as it is; only an unset one leads to the
    // executable's name.
    if (const char* env = std::getenv("MIVORA_APP_NAME")) return env;
    char buf[4096];
    // readlink adds no terminating NUL, so one byte is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    std::string p(buf);
    // /usr/bin/demo gives demo. Without a slash, npos + 1 wraps to 0 and the whole text is kept.
    return p.substr(p.find_last_of('/') + 1);
}
