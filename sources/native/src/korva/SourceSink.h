// Source and sink links of a service, its event address and its media monitor.
//
// SourceSink is the base of IService. It keeps two lists of links {address, media type} (each
// link at most once per list), the event address the service sends its state messages to, and the
// service's MediaMonitor. Five request messages change them (OnSourceSinkMsg): SetEventReq,
// AddSourceReq, RemoveSourceReq, AddSinkReq, RemoveSinkReq; a service's owner may also call the
// plain setters directly.
//
// Threading: the link lists and the event address are guarded by the link mutex; every call may
// come from any thread. WithSinks runs its function under that mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "korva/MdfMsg.h"
#include "korva/MediaMonitor.h"

namespace korva {

enum SrcSinkMediaType : int32_t { kSrcSinkMedia0 = 0, kSrcSinkMedia1 = 1 };

struct SrcSinkLink {
    MdfAddr addr;
    SrcSinkMediaType mediaType = kSrcSinkMedia0;

    friend bool operator==(const SrcSinkLink&, const SrcSinkLink&) = default;
};

/// Replaces the receiver's event address.
struct SetEventReq {
    static constexpr const char* kTypeName = "N5korva11SetEventReqE";
    uint32_t type = 0;
    uint32_t id = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & type & id; }
};

/// Body shared by the four link requests: an address and a media type.
struct LinkReqBody {
    MdfAddr addr;
    SrcSinkMediaType mediaType = kSrcSinkMedia0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & addr.type & addr.id & mediaType; }
};
struct AddSourceReq : LinkReqBody {
    static constexpr const char* kTypeName = "N5korva12AddSourceReqE";
};
struct RemoveSourceReq : LinkReqBody {
    static constexpr const char* kTypeName = "N5korva15RemoveSourceReqE";
};
struct AddSinkReq : LinkReqBody {
    static constexpr const char* kTypeName = "N5korva10AddSinkReqE";
};
struct RemoveSinkReq : LinkReqBody {
    static constexpr const char* kTypeName = "N5korva13RemoveSinkReqE";
};

class SourceSink {
public:
    SourceSink();
    virtual ~SourceSink() = default;
    SourceSink(const SourceSink&) = delete;
    SourceSink& operator=(const SourceSink&) = delete;

    /// Applies one of the five link requests. 0 for any of their type ids (a body that cannot be
    /// read changes nothing), kMdfBadArgument for any other type. Does not free the block.
    uint32_t OnSourceSinkMsg(MdfMsg& msg);

    MdfAddr Event();
    void SetEvent(const MdfAddr& event);
    /// Append unless an equal link is already there.
    void AddSource(const SrcSinkLink& link);
    void AddSink(const SrcSinkLink& link);
    /// Remove the first equal link, if any.
    void RemoveSource(const SrcSinkLink& link);
    void RemoveSink(const SrcSinkLink& link);
    std::vector<SrcSinkLink> Sources();
    std::vector<SrcSinkLink> Sinks();

    /// Calls fn(const std::vector<SrcSinkLink>& sinks) under the link mutex.
    template <class F>
    auto WithSinks(F&& fn) {
        std::lock_guard lock(linkMutex_);
        return fn(static_cast<const std::vector<SrcSinkLink>&>(sinks_));
    }

    const std::shared_ptr<MediaMonitor>& Monitor() const { return monitor_; }

private:
    std::mutex linkMutex_;
    MdfAddr event_;
    std::vector<SrcSinkLink> sources_;
    std::vector<SrcSinkLink> sinks_;
    std::shared_ptr<MediaMonitor> monitor_;
    const uint64_t setEventId_;
    const uint64_t addSourceId_;
    const uint64_t removeSourceId_;
    const uint64_t addSinkId_;
    const uint64_t removeSinkId_;
};

}  // namespace korva
