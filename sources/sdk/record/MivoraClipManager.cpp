/*
 * Passes clip queries and deletions on to the project client and reports some deletions to the
 * event manager. Both are optional: without a project the queries give zero, empty or -1 and
 * deletions change nothing, and without an event manager no event is sent.
 */
#include <mivora/MivoraClipManager.h>

#include "sdk/record/MivoraRecordSupport.h"

namespace {
using mivora::record::kEventDeletePart;
using mivora::record::kEventTypeRecord;
}  // namespace

std::shared_ptr<MivoraClipManager> MivoraClipManager::create() {
    return std::shared_ptr<MivoraClipManager>(new MivoraClipManager());
}

int64_t MivoraClipManager::partCount() const { return projClient_ ? projClient_->videoClipCount() : 0; }

double MivoraClipManager::duration() const { return projClient_ ? projClient_->totalDuration() : 0.0; }

std::vector<std::string> MivoraClipManager::videoAbsolutePaths() const {
    return projClient_ ? projClient_->clipsAbsolutePaths() : std::vector<std::string>{};
}

int32_t MivoraClipManager::firstClipVideoRotation() const {
    // -1 means there is no project; 0 would read as a clip that is not turned.
    return projClient_ ? projClient_->firstClipVideoRotation() : -1;
}

void MivoraClipManager::sendDeleteEvent() {
    if (eventManager_) eventManager_->sendEvent(kEventDeletePart, {}, kEventTypeRecord);
}

void MivoraClipManager::deletePart() {
    // Sent before the deletion, and even when there is no project.
    sendDeleteEvent();
    if (projClient_) projClient_->deleteLastPart();
}

void MivoraClipManager::deletePart(int64_t index) {
    if (projClient_) projClient_->deletePartAtIndex(index);
}

void MivoraClipManager::deleteAllPart() {
    sendDeleteEvent();
    if (projClient_) projClient_->deleteAllPart();
}
