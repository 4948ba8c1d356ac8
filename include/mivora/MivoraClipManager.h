// The recorded segments of a recording as the application sees them: their number, their total
// length, their files, and deletion of the last one, one by index or all. The manager keeps no
// list of its own: every question goes to the project's first track (MivoraProjectClient), whose
// clips are the segments. It also holds the recording's maximum and minimum duration.
//
// Threading: the questions and deletions take the project's own lock (MivoraProjectClient), so
// they may be made while the recorder's encoder thread appends segments; the durations and the
// setters are the caller's to serialise (the main thread). Usage event 2004 is sent from a global
// queue.
//
// Ownership: the project client and the event manager are shared with the recorder. Without a
// project the questions answer 0 / empty and deletions change nothing.
#pragma once

#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraExport.h>
#include <mivora/MivoraProjectClient.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraClipManager {
public:
    /// maxDuration 8.0 s, minDuration 0.5 s, no project, no event manager.
    static std::shared_ptr<MivoraClipManager> create();

    /// Recording stops when the recorded total reaches this many seconds (within one picture:
    /// the recorder encodes no picture past it), and no segment starts once it is reached.
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double seconds) { maxDuration_ = seconds; }
    /// Kept for the application; the recorder does not read it.
    double minDuration() const { return minDuration_; }
    void setMinDuration(double seconds) { minDuration_ = seconds; }

    std::shared_ptr<MivoraProjectClient> projClient() const { return projClient_; }
    void setProjClient(std::shared_ptr<MivoraProjectClient> client) { projClient_ = std::move(client); }
    std::shared_ptr<MivoraEventManager> eventManager() const { return eventManager_; }
    void setEventManager(std::shared_ptr<MivoraEventManager> manager) { eventManager_ = std::move(manager); }

    /// The number of segments.
    int64_t partCount() const;
    /// Their total length in seconds.
    double duration() const;
    /// Their files, in recording order.
    std::vector<std::string> videoAbsolutePaths() const;
    /// The first segment's rotation in degrees; -1 without a project or track.
    int32_t firstClipVideoRotation() const;

    /// Sends usage event 2004, then removes the last segment and its file (nothing more on an
    /// empty project).
    void deletePart();
    /// Removes segment `index` and its file; an index out of range is ignored. No event.
    void deletePart(int64_t index);
    /// Sends usage event 2004, then removes every segment file and the track list.
    void deleteAllPart();

private:
    MivoraClipManager() = default;
    void sendDeleteEvent();

    double maxDuration_ = 8.0;
    double minDuration_ = 0.5;
    std::shared_ptr<MivoraProjectClient> projClient_;
    std::shared_ptr<MivoraEventManager> eventManager_;
};
