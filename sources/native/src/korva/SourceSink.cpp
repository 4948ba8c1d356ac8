/*
 * Keeps the links and the event address of a service, changed either by direct calls or by request
 * messages. OnSourceSinkMsg compares the message type with ids computed once in the constructor,
 * decodes the body and calls the same setter an owner would call, so both routes take the link
 * mutex. The list getters return copies, which a caller can walk without the lock while the lists
 * change.
 */
#include "korva/SourceSink.h"

#include <algorithm>

#include "korva/MdfArchive.h"

KORVA_MDF_REGISTER(korva::SetEventReq);
KORVA_MDF_REGISTER(korva::AddSourceReq);
KORVA_MDF_REGISTER(korva::RemoveSourceReq);
KORVA_MDF_REGISTER(korva::AddSinkReq);
KORVA_MDF_REGISTER(korva::RemoveSinkReq);

namespace korva {

namespace {
void AddLink(std::vector<SrcSinkLink>& list, const SrcSinkLink& link) {
    // Adds do not nest: adding the same link twice leaves one entry, and a single RemoveLink takes
    // it away.
    if (std::find(list.begin(), list.end(), link) == list.end()) list.push_back(link);
}
void RemoveLink(std::vector<SrcSinkLink>& list, const SrcSinkLink& link) {
    auto it = std::find(list.begin(), list.end(), link);
    if (it != list.end()) list.erase(it);
}
}  // namespace

SourceSink::SourceSink()
    : monitor_(std::make_shared<MediaMonitor>()),
      setEventId_(MdfTypeId(SetEventReq::kTypeName)),
      addSourceId_(MdfTypeId(AddSourceReq::kTypeName)),
      removeSourceId_(MdfTypeId(RemoveSourceReq::kTypeName)),
      addSinkId_(MdfTypeId(AddSinkReq::kTypeName)),
      removeSinkId_(MdfTypeId(RemoveSinkReq::kTypeName)) {}

uint32_t SourceSink::OnSourceSinkMsg(MdfMsg& msg) {
    if (msg.type == setEventId_) {
        SetEventReq req;
        if (MdfReadBody(msg, req)) SetEvent(MdfAddr{req.type, req.id});
        return kMdfOk;
    }
    // The auto parameter makes one instantiation per request type, so MdfReadBody fills the exact
    // type while op selects the setter. The link is built only after a successful read, so default
    // field values are not applied by mistake.
    auto apply = [&](auto req, void (SourceSink::*op)(const SrcSinkLink&)) {
        if (MdfReadBody(msg, req)) (this->*op)(SrcSinkLink{req.addr, req.mediaType});
        return kMdfOk;
    };
    if (msg.type == addSourceId_) return apply(AddSourceReq{}, &SourceSink::AddSource);
    if (msg.type == removeSourceId_) return apply(RemoveSourceReq{}, &SourceSink::RemoveSource);
    if (msg.type == addSinkId_) return apply(AddSinkReq{}, &SourceSink::AddSink);
    if (msg.type == removeSinkId_) return apply(RemoveSinkReq{}, &SourceSink::RemoveSink);
    return kMdfBadArgument;
}

MdfAddr SourceSink::Event() {
    std::lock_guard lock(linkMutex_);
    return event_;
}

void SourceSink::SetEvent(const MdfAddr& event) {
    std::lock_guard lock(linkMutex_);
    event_ = event;
}

void SourceSink::AddSource(const SrcSinkLink& link) {
    std::lock_guard lock(linkMutex_);
    AddLink(sources_, link);
}

void SourceSink::AddSink(const SrcSinkLink& link) {
    std::lock_guard lock(linkMutex_);
    AddLink(sinks_, link);
}

void SourceSink::RemoveSource(const SrcSinkLink& link) {
    std::lock_guard lock(linkMutex_);
    RemoveLink(sources_, link);
}

void SourceSink::RemoveSink(const SrcSinkLink& link) {
    std::lock_guard lock(linkMutex_);
    RemoveLink(sinks_, link);
}

std::vector<SrcSinkLink> SourceSink::Sources() {
    std::lock_guard lock(linkMutex_);
    return sources_;
}

std::vector<SrcSinkLink> SourceSink::Sinks() {
    std::lock_guard lock(linkMutex_);
    return sinks_;
}

}  // namespace korva
