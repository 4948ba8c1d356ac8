// The store of one editing project: a task directory holding "project.json", "video" (the clip
// files the store names) and "photo". Every changing call writes the whole document again,
// atomically (the file keeps its mode; a new one is made 0666 under the process's umask). A write
// that fails (a full disk, a read-only folder, the refusals below) leaves the file as it was and
// is one error line in the log naming the file and the reason; syncToDisk() returns false and
// writeFailure() keeps the reason, and the in-memory project keeps the change. A file the store
// cannot make (clipPath()'s, a folder) or remove (a deleted clip's) is an error line as well.
//
// "project.json" is read once, on first use. A file that is there but cannot be read as a project
// (cut short, not JSON, not an object, not a regular file or not readable) opens as an empty
// project, and is never written over: before the store's first write it is moved aside to
// "project.json.damaged-<YYYYmmdd-HHMMSS>" (local time; "-<n>" added when that is taken), with one
// line in the log naming both files. When it cannot be moved, nothing is written (the line says
// why). A read that fails for another reason (an I/O error, no descriptor left) says nothing of the
// file: the task opens empty and the store never writes it (each write is refused with the reason;
// open the task again). Clip files are never removed for either.
//
// Processes: one store writes a task at a time. The first store that writes holds the task (an
// advisory lock on its folder) until it goes; while it does, the writes of a store of another
// process are refused, each with a line naming the task and the holding process, and leave the
// file alone. A store that would write over changes another process made since it read the file
// (it read before the other wrote) refuses all its writes, so that no save ever drops what another
// process saved; open the task again (once its store here has gone) to go on from the file.
// A store that only reads never takes the lock: another process may open and read a task while
// its recorder writes, and the recording goes on. On a file system that has no such locks, the
// file is compared before each write instead (one warning line says so). The lock goes with the
// store: a store let go and opened again in the process takes it again, a process killed lets it
// go at once, and a child the process forks holds none of it (its copies of the stores take the
// lock anew before they write, so they are refused while the parent's store holds it).
//
// Threading: the store owns the one lock of its project. Every call takes it, so the store may
// be used from several threads at once (the recorder appends segments on its encoder thread while
// the application asks the clip manager on the main thread); no threads of its own. The objects
// it hands out (the document, the video parameters, the clips) are the store's own: whoever reads
// or changes them while another thread may use the store holds lock() meanwhile. Ownership: the
// store shares the document, its clips and effects with whoever else holds them; effects given to
// it stay shared with the caller.
#pragma once

#include <mivora/MivoraClip.h>
#include <mivora/MivoraCommandLoaderDelegate.h>
#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPasterBase.h>
#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraProjectJson.h>
#include <mivora/MivoraVideoParam.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraProjectClient {
public:
    /// Opens (or continues) the project in `taskPath`: creates "video" and "photo" and an empty
    /// "project.json" when missing (folders and files with the modes the umask leaves of 0777 and
    /// 0666; what exists keeps its mode). The document is read on first use. Never null.
    /// While a store of this process has the folder open, create() of the same folder (however
    /// spelt) returns that store: one document and one lock per task, so that no caller writes a
    /// stale copy over another's change. Its first spelling stays taskPath().
    /// A recording is written under a temporary of the kit's own and takes its clip name only when
    /// whole; opening a task removes the temporaries that recordings and writes of processes that
    /// were killed left there, and nothing else: no named file is ever removed on opening.
    /// Opening takes no lock: a store of another process may hold the task for writing (see
    /// above); this one then reads, and its writes are refused while that store lives.
    static std::shared_ptr<MivoraProjectClient> create(const std::string& taskPath);
    ~MivoraProjectClient();
    MivoraProjectClient(const MivoraProjectClient&) = delete;
    MivoraProjectClient& operator=(const MivoraProjectClient&) = delete;

    /// The project's lock, held until the returned guard goes: for a series of calls that must
    /// see the project unchanged by other threads, and for reading or changing the objects the
    /// store hands out. The store's own calls may be made while it is held (it is recursive).
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const {
        return std::unique_lock<std::recursive_mutex>(mu_);
    }

    // Document and settings.
    std::shared_ptr<MivoraProjectJson> projectJson();
    void setProjectJson(std::shared_ptr<MivoraProjectJson> json) {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        projectJson_ = std::move(json);
    }
    /// Copies fps, gop, videoQuality, scaleMode and bitrate (truncated to 32 bits) from
    /// videoParam() into the document and writes it. Returns whether the file was written.
    bool syncToDisk();
    /// Why the last write of "project.json" failed, as its error line says ("cannot write <path>:
    /// <reason>"); empty when it was written (or nothing was written yet).
    std::string writeFailure() const;
    std::shared_ptr<MivoraVideoParam> videoParam();
    void setVideoParam(std::shared_ptr<MivoraVideoParam> param);
    MivoraSize videoSize();
    /// Stores the size truncated toward zero (NaN as 0, clamped to the int32 range).
    void setVideoSize(MivoraSize size);
    int32_t refreshFps();
    void setRefreshFps(int32_t fps);
    std::shared_ptr<MivoraEffectImage> watermark() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return watermark_;
    }
    void setWatermark(std::shared_ptr<MivoraEffectImage> image);
    std::shared_ptr<MivoraEffectImage> paintImage() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return paintImage_;
    }
    void setPaintImage(std::shared_ptr<MivoraEffectImage> image);
    std::shared_ptr<MivoraEffectMusic> music() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return music_;
    }
    void setMusic(std::shared_ptr<MivoraEffectMusic> music);

    const std::string& taskPath() const { return taskPath_; }
    const std::string& projectJsonPath() const { return projectJsonPath_; }
    /// The video directory, created again when missing.
    const std::string& videoPath();
    const std::string& photoPath() const { return photoPath_; }
    bool clipCountChanged() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return clipCountChanged_;
    }
    void setClipCountChanged(bool v) {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        clipCountChanged_ = v;
    }
    double recordDuration() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return recordDuration_;
    }
    void setRecordDuration(double v) {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        recordDuration_ = v;
    }

    // Clips: always those of track 0, which the first addClip creates.
    /// An empty file "<UUID>.mp4" in the video directory; its absolute path. Adds no clip.
    std::string clipPath();
    /// clipPath(), then a video clip of that path and size; returns the path.
    std::string appendVideoClip(MivoraSize size);
    /// Appends a video clip of the file at `path`. A file that does not exist or does not open for
    /// reading (a folder, a FIFO, no permission) is refused: no clip, and a line in the log names it.
    void appendVideoWithPath(const std::string& path, MivoraSize size, double duration, int32_t rotation);
    void appendVideoWithPath(const std::string& path, MivoraSize size, double startTime, double duration,
                             double fadeDuration, int32_t mode);
    void appendPhotoWithPath(const std::string& path, MivoraSize size, double duration, double fadeDuration,
                             int32_t mode);
    /// Appends the clip to track 0 (once), creating track 0 (id 0, volume 1.0) first if needed.
    void addClip(std::shared_ptr<MivoraClip> clip);
    /// Removes all tracks, then every file under the video directory. Nothing without a track.
    /// The files go only once "project.json" is written without them: a failed write leaves them
    /// until the store's next write that is made.
    void deleteAllPart();
    void deleteLastPart();
    /// Removes clip `index` of track 0, and then its file when that lies under the video
    /// directory (an imported original elsewhere is left alone) and "project.json" was written
    /// without it (a failed write leaves it until the store's next write that is made, so that no
    /// file stays that nothing lists). An index out of range is ignored.
    void deletePartAtIndex(int64_t index);
    int64_t videoClipCount();
    /// Track 0's clips; nullopt when there is no track.
    std::optional<std::vector<std::shared_ptr<MivoraClip>>> clips();
    /// The "src" of each clip of track 0 in order (unset ones as ""); empty when there is no track.
    std::vector<std::string> clipsAbsolutePaths();
    /// -1 without a track; else the rotation of the first clip (0 when there is none).
    int32_t firstClipVideoRotation();
    /// Sets the end time of the last clip and writes; ignored when there is no track.
    void currentClipDuration(double duration);
    /// The sum of the clips' end times, recomputed only when the clip count changed.
    double totalDuration();
    /// -1 without a track or for an index not below the clip count; else sets the fade, writes, 0.
    int32_t setFadeDuration(double fade, int64_t index);

    // Effects and volumes. Membership compares object identity.
    void addPaster(std::shared_ptr<MivoraEffectPasterBase> paster);
    void removePaster(const std::shared_ptr<MivoraEffectPasterBase>& paster);
    void addAnimationFilter(std::shared_ptr<MivoraEffectFilter> filter);
    void removeAnimationFilter(const std::shared_ptr<MivoraEffectFilter>& filter);
    /// nullopt is stored as "".
    void addFilter(std::optional<std::string> path);
    /// nullopt clears the MV.
    void addMV(std::optional<std::string> path);
    void addMusic(std::shared_ptr<MivoraEffectMusic> music);
    /// Nothing when equal to the stored volume; else stored truncated toward zero (NaN as 0,
    /// clamped to the int32 range) and written.
    void setAudioMixVolume(double volume);
    void setPrimaryAudioVolume(double volume);
    /// Clears filter, MV, music, watermark, paint image and pasters; volumes back to 100 and 50.
    void clearAllEffect();

    // Replay to an editor.
    std::weak_ptr<MivoraCommandLoaderDelegate> loaderDelegate() const {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        return loaderDelegate_;
    }
    void setLoaderDelegate(std::weak_ptr<MivoraCommandLoaderDelegate> delegate) {
        const std::lock_guard<std::recursive_mutex> l(mu_);
        loaderDelegate_ = std::move(delegate);
    }
    /// Sends the document to loaderDelegate(), on this thread, in this order: each "pasterList"
    /// item by class (subtitle, caption, paster, static image; others skipped), each animation
    /// filter, the MV (always, nullopt when unset), the filter (when set), the music (always,
    /// null when unset), the two volumes, the paint image and the watermark (when set). Every
    /// effect sent but the music gets a fresh effect id first (a caption's own subtitle before
    /// the caption). The delegate is held for the whole replay once it starts; with none, nothing
    /// is sent. The file is not written. The document is read under the project's lock and sent
    /// without it.
    void loadAllCommands();

private:
    explicit MivoraProjectClient(const std::string& taskPath);
    std::shared_ptr<MivoraTrack> track0();
    /// Whether the document may be written now (the task's lock held or taken, the file what this
    /// store read); else false, after refuseWrite().
    bool mayWrite();
    /// Keeps and logs why a write is refused; false.
    bool refuseWrite(const std::string& why);
    /// After a write: removes the files of deleted clips whose own write failed, now that the file
    /// no longer lists them.
    void removeDeletedFiles();
    std::string newClipFile();
    /// Whether `path` opens as a regular file for reading; logs the refusal when not.
    static bool opensAsClip(const std::string& path);

    mutable std::recursive_mutex mu_;  ///< the project's lock: guards every field below
    std::shared_ptr<MivoraVideoParam> param_;
    // True at opening, so the first totalDuration sums the clips of a continued project.
    bool clipCountChanged_ = true;
    std::shared_ptr<MivoraProjectJson> projectJson_;
    std::string taskPath_;
    std::string projectJsonPath_;
    std::string videoPath_;
    std::string photoPath_;
    double recordDuration_ = 0;
    std::shared_ptr<MivoraEffectImage> watermark_;
    std::shared_ptr<MivoraEffectImage> paintImage_;
    std::shared_ptr<MivoraEffectMusic> music_;
    std::weak_ptr<MivoraCommandLoaderDelegate> loaderDelegate_;
    /// What "project.json" was when read (the values match the reader's), or kUnread.
    enum FileState { kProject, kDamaged, kUnreadable, kUnread } file_ = kUnread;
    std::string known_;         ///< its bytes as this store read or last wrote them
    int readError_ = 0;         ///< kUnreadable: why
    int taskLock_ = -1;         ///< the task folder, its lock held, once this store wrote
    int lockPid_ = 0;           ///< the process that took taskLock_ (a forked child holds none)
    bool lockUnsupported_ = false;  ///< the file system has no locks for the task's folder
    bool lockTold_ = false;         ///< the log said the task cannot be locked
    bool checked_ = false;      ///< the file was found as known_ while the lock was held
    bool stale_ = false;        ///< another process changed the file after this store read it
    std::string writeFailure_;  ///< see writeFailure()
    std::vector<std::string> removeAfterWrite_;  ///< files of clips deleted while writes failed
};
