#include <mivora/MivoraProjectClient.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/Log.h"
#include "platform/file/PrivateFolder.h"
#include "platform/file/StagedOutput.h"
#include "platform/file/UserFile.h"
#include "sdk/project/ClipFiles.h"
#include "sdk/project/ModelJson.h"
#include "sdk/project/TaskHolder.h"

namespace fs = std::filesystem;

namespace {

// Creates an empty file, as every program makes one (0666 under the umask), unless something is
// there: 0, or the errno of the creation (EEXIST is no failure).
int touchFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ::close(fd) == 0 ? 0 : errno;
    return errno == EEXIST ? 0 : errno;
}

// The stores open in this process, by task folder: one per folder, so that two callers opening
// the same task share one document and one lock, and neither writes a stale copy over the other's
// change.
struct OpenTasks {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<MivoraProjectClient>> byFolder;
};

OpenTasks& openTasks() {
    static auto& tasks = *new OpenTasks();  // never destroyed: stores may be made while the process exits
    return tasks;
}

std::string taskKey(const std::string& taskPath) {
    std::error_code ec;
    return fs::weakly_canonical(fs::absolute(taskPath, ec), ec).string();
}

// What "project.json" held when it was read.
struct FileRead {
    enum Kind {
        kProject,  ///< a JSON object, or nothing yet (missing, or empty: a task just made)
        kDamaged,  ///< there, but no project: cut short, not JSON, not an object, not a regular file,
                   ///< not readable for its permissions, or beyond the size a project can have
        kFailed,   ///< the read itself failed (EIO, EMFILE, ENOMEM...): what the file holds is unknown
    } kind = kProject;
    std::string text;  ///< the bytes read ("" for a missing file)
    int error = 0;     ///< kFailed: why
};

// Reads the file once and says what it is.
FileRead readProjectFile(const std::string& path) {
    FileRead r;
    const int e = mivora::json::readFileText(path, r.text);
    switch (e) {
        case 0: break;
        case ENOENT: r.text.clear(); return r;
        // What the file is, not what befell the read: it will not read as a project another time.
        case EINVAL: case EACCES: case EPERM: case EISDIR: case ELOOP: case EFBIG: case ENOTDIR:
            r.kind = FileRead::kDamaged;
            return r;
        default:
            r.kind = FileRead::kFailed;
            r.error = e;
            return r;
    }
    if (r.text.empty()) return r;
    mivora::json::Document doc;
    if (!mivora::json::parseObject(r.text, doc)) r.kind = FileRead::kDamaged;
    return r;
}

// The task locks the stores of this process hold. A child the process forks gets copies of their
// descriptors, and with them the locks, which would outlive the parent's stores for as long as the
// child runs: the child closes its copies as it starts (an exec closes them too). The list's mutex
// is held while a lock is taken or let go, so that a fork never falls between the two.
struct HeldLocks {
    std::mutex mu;
    std::vector<int> fds;
};

HeldLocks& heldLocks() {
    // Never destroyed: a fork from a thread that outlives the statics' destruction still meets it.
    static auto* held = new HeldLocks;
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork([] { held->mu.lock(); }, [] { held->mu.unlock(); },
                         [] {
                             for (const int fd : held->fds) ::close(fd);
                             held->fds.clear();
                             held->mu.unlock();
                         });
    });
    return *held;
}

// Lets go of a task lock this process took.
void releaseTaskLock(int fd) {
    HeldLocks& held = heldLocks();
    const std::lock_guard<std::mutex> l(held.mu);
    held.fds.erase(std::remove(held.fds.begin(), held.fds.end(), fd), held.fds.end());
    ::close(fd);
}

// The pid of the process holding the flock of the file `fd` names, read from /proc/locks; 0 when
// it cannot be told (another pid namespace, no /proc); -1 when the lock is there, held by a process
// of another pid namespace, and `unknownHolder` asks for that.
pid_t lockHolder(int fd, bool unknownHolder = false) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; waiters carry "->" and hold nothing.
        if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos) continue;
        char kind[16], mode[16], access[16], id[64];
        long pid = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %63s%n", kind, mode, access, &pid, id, &n) < 5) continue;
        if (std::strcmp(id, wanted) == 0 && pid > 0) return pid_t(pid);
        if (std::strcmp(id, wanted) == 0 && unknownHolder) return -1;
    }
    return 0;
}

// Moves the file at `path` to "<path>.damaged-<local time>" (with "-<n>" when taken); that name,
// or "" when it cannot be moved.
std::string keepAside(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 100; ++n) {
        const std::string aside = path + ".damaged-" + stamp + (n ? "-" + std::to_string(n) : "");
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // A file system that cannot rename without replacing: the name is checked first.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
    }
    return {};
}

// True when `path` names something inside `dir` (after resolving "..", links and the like).
bool isInside(const std::string& path, const std::string& dir) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) return false;
    const fs::path rel = p.lexically_relative(d);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

pid_t mivora::project::OtherTaskHolder(const std::string& taskPath) {
    const int fd = ::open(taskPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const pid_t holder = lockHolder(fd, true);
    ::close(fd);
    return holder == ::getpid() ? 0 : holder;
}

std::shared_ptr<MivoraProjectClient> MivoraProjectClient::create(const std::string& taskPath) {
    auto& tasks = openTasks();
    std::lock_guard<std::mutex> l(tasks.mu);
    std::erase_if(tasks.byFolder, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = tasks.byFolder.find(taskKey(taskPath)); it != tasks.byFolder.end())
        if (auto open = it->second.lock()) return open;
    std::shared_ptr<MivoraProjectClient> client(new MivoraProjectClient(taskPath));
    // The folder exists now: its key may read otherwise than before (links resolved).
    auto& slot = tasks.byFolder[taskKey(taskPath)];
    if (auto open = slot.lock()) return open;
    slot = client;
    // What recordings and writes killed mid-file left here: temporaries of the kit's own whose
    // process has gone. A segment being recorded, here or in another process, is locked by its
    // writer and stays; so does every named file.
    platform::file::RemoveStaleTemporaries(client->videoPath_, mivora::project::IsClipName);
    platform::file::RemoveStaleTemporaries(client->taskPath_, [](const std::string& output) {
        return output == "project.json";
    });
    return client;
}

MivoraProjectClient::MivoraProjectClient(const std::string& taskPath)
    : taskPath_(taskPath),
      projectJsonPath_((fs::path(taskPath) / "project.json").string()),
      videoPath_((fs::path(taskPath) / "video").string()),
      photoPath_((fs::path(taskPath) / "photo").string()) {
    for (const std::string* dir : {&videoPath_, &photoPath_})
        if (const int e = platform::file::CreateDirectories(*dir))
            WK_LOGE("cannot create the folder %s: %s\n", dir->c_str(), std::strerror(e));
    struct stat st {};
    if (::lstat(projectJsonPath_.c_str(), &st) != 0 && errno == ENOENT)
        if (const int e = touchFile(projectJsonPath_))
            WK_LOGE("cannot create %s: %s\n", projectJsonPath_.c_str(), std::strerror(e));
}

MivoraProjectClient::~MivoraProjectClient() {
    // In a forked child the lock is the parent's, and the child has closed its copy already.
    if (taskLock_ >= 0 && lockPid_ == ::getpid()) releaseTaskLock(taskLock_);
}

std::shared_ptr<MivoraProjectJson> MivoraProjectClient::projectJson() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!projectJson_) {
        // Read once: what the document is made of is also what a later write compares the file with.
        FileRead read = readProjectFile(projectJsonPath_);
        file_ = FileState(read.kind);
        if (read.kind == FileRead::kProject && !read.text.empty()) {
            // As a file is read: the keys it holds over zeros, not over a new project's defaults.
            struct Read : MivoraProjectJson {};
            projectJson_ = std::make_shared<Read>();
            mivora::json::Document doc;
            mivora::json::parseObject(read.text, doc);
            const mivora::json::In in{doc};
            projectJson_->initWithDictionary(&in);
        } else {
            projectJson_ = MivoraProjectJson::create();
        }
        if (read.kind == FileRead::kFailed) {
            readError_ = read.error;
            WK_LOGE("cannot read %s (%s): the task opens empty, and the file is never written over\n",
                    projectJsonPath_.c_str(), std::strerror(read.error));
        }
        known_ = std::move(read.text);
    }
    return projectJson_;
}

std::string MivoraProjectClient::writeFailure() const {
    const std::lock_guard<std::recursive_mutex> l(mu_);
    return writeFailure_;
}

bool MivoraProjectClient::refuseWrite(const std::string& why) {
    writeFailure_ = "cannot write " + projectJsonPath_ + ": " + why;
    WK_LOGE("%s\n", writeFailure_.c_str());
    return false;
}

bool MivoraProjectClient::mayWrite() {
    if (file_ == kUnreadable)
        return refuseWrite(std::string("it could not be read when the task was opened (") + std::strerror(readError_) +
                           "), and what it holds is not written over; open the task again");
    if (stale_)
        return refuseWrite("another process changed it after this store read it, and a write would drop its "
                           "changes; open the task again");
    if (taskLock_ >= 0 && lockPid_ != ::getpid()) {
        // A copy of the store in a forked child: the lock is the parent's (the child closed its
        // descriptor as it started), and the file is checked again once the lock is this process's.
        taskLock_ = -1;
        checked_ = false;
    }
    // The task's lock: the first store that writes holds it until it goes, so that a store of
    // another process never writes its copy over this one's changes.
    if (taskLock_ < 0 && !lockUnsupported_) {
        HeldLocks& held = heldLocks();
        std::unique_lock<std::mutex> forks(held.mu);
        const int fd = ::open(taskPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // Tried again at the next write (a folder of no read right, no descriptor left).
            if (!lockTold_)
                WK_LOGW("cannot lock the task %s (%s): a change another process makes is found before the write, "
                        "not held off\n", taskPath_.c_str(), std::strerror(errno));
            lockTold_ = true;
        } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            taskLock_ = fd;
            lockPid_ = ::getpid();
            held.fds.push_back(fd);
            checked_ = false;  // the file may have changed before the lock was taken
        } else if (errno == EWOULDBLOCK) {
            const pid_t holder = lockHolder(fd);
            ::close(fd);
            return refuseWrite("the task " + taskPath_ + " is held for writing by " +
                               (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")));
        } else {
            const int e = errno;
            ::close(fd);
            lockUnsupported_ = true;
            if (!lockTold_)
                WK_LOGW("cannot lock the task %s (%s): a change another process makes is found before each write, "
                        "not held off\n", taskPath_.c_str(), std::strerror(e));
            lockTold_ = true;
        }
    }
    if (checked_ && taskLock_ >= 0) return true;
    // The file as it is now, against what this store read or last wrote.
    FileRead now = readProjectFile(projectJsonPath_);
    if (now.kind == FileRead::kFailed)
        return refuseWrite(std::string("it cannot be read to be checked (") + std::strerror(now.error) + ")");
    if (file_ == kUnread) {
        // A document set without the file being read: it is written over the file, unless that is
        // no project (kept aside first).
        file_ = FileState(now.kind);
        known_ = now.text;
    } else if (now.text != known_) {
        stale_ = true;
        if (taskLock_ >= 0) releaseTaskLock(std::exchange(taskLock_, -1));
        return mayWrite();
    }
    checked_ = true;
    return true;
}

bool MivoraProjectClient::syncToDisk() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto doc = projectJson();
    auto param = videoParam();
    doc->setFps(param->fps());
    doc->setGop(param->gop());
    doc->setVideoQuality(int32_t(param->videoQuality()));  // keeps the low 32 bits
    doc->setScaleMode(int32_t(param->scaleMode()));
    doc->setBitrate(param->bitrate());
    if (!mayWrite()) return false;
    if (file_ == kDamaged) {
        // The file that could not be read is the person's only copy of the project: it goes aside,
        // never under the new one.
        const std::string aside = keepAside(projectJsonPath_);
        if (aside.empty())
            return refuseWrite(std::string("it cannot be read and cannot be kept aside (") + std::strerror(errno) +
                               "): it is not written over");
        WK_LOGW("%s cannot be read: kept as %s, the project goes on from what this store holds\n",
                projectJsonPath_.c_str(), aside.c_str());
        file_ = kProject;
        known_.clear();
    }
    const std::string text = doc->toJSONString();
    if (text.empty()) return refuseWrite("the document cannot be written as JSON");
    if (const int e = mivora::json::writeFileAtomically(projectJsonPath_, text)) return refuseWrite(std::strerror(e));
    known_ = text;
    writeFailure_.clear();
    removeDeletedFiles();
    return true;
}

void MivoraProjectClient::removeDeletedFiles() {
    if (removeAfterWrite_.empty()) return;
    std::vector<std::string> listed;
    if (auto track = track0())
        for (const auto& clip : track->clipList())
            if (clip && clip->src()) listed.push_back(*clip->src());
    for (const std::string& path : std::exchange(removeAfterWrite_, {})) {
        // A file the document lists again (appended anew since) stays.
        if (std::find(listed.begin(), listed.end(), path) != listed.end()) continue;
        std::error_code ec;
        if (!fs::remove(path, ec) && ec && ec.value() != ENOENT)
            WK_LOGE("cannot remove the deleted clip file %s: %s\n", path.c_str(), ec.message().c_str());
    }
}

std::shared_ptr<MivoraVideoParam> MivoraProjectClient::videoParam() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!param_) {
        auto doc = projectJson();
        param_ = MivoraVideoParam::create();
        param_->setFps(doc->fps());
        param_->setGop(doc->gop());
        param_->setScaleMode(doc->scaleMode());
        param_->setVideoQuality(doc->videoQuality());
        param_->setBitrate(doc->bitrate());
    }
    return param_;
}

void MivoraProjectClient::setVideoParam(std::shared_ptr<MivoraVideoParam> param) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!param) param = MivoraVideoParam::create();
    param_ = std::move(param);
    syncToDisk();  // copies the five values into the document, then writes
}

MivoraSize MivoraProjectClient::videoSize() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto doc = projectJson();
    return {double(doc->outputWidth()), double(doc->outputHeight())};
}

void MivoraProjectClient::setVideoSize(MivoraSize size) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto doc = projectJson();
    doc->setOutputWidth(mivora::json::toInt32(size.width));
    doc->setOutputHeight(mivora::json::toInt32(size.height));
    syncToDisk();
}

int32_t MivoraProjectClient::refreshFps() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    return projectJson()->refreshFps();
}

void MivoraProjectClient::setRefreshFps(int32_t fps) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    projectJson()->setRefreshFps(fps);
    syncToDisk();
}

void MivoraProjectClient::setWatermark(std::shared_ptr<MivoraEffectImage> image) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    watermark_ = image;
    projectJson()->setWatermark(std::move(image));
    syncToDisk();
}

void MivoraProjectClient::setPaintImage(std::shared_ptr<MivoraEffectImage> image) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    paintImage_ = image;
    projectJson()->setPaintImage(std::move(image));
    syncToDisk();
}

void MivoraProjectClient::setMusic(std::shared_ptr<MivoraEffectMusic> music) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    music_ = music;
    projectJson()->setMusic(std::move(music));
    syncToDisk();
}

const std::string& MivoraProjectClient::videoPath() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    std::error_code ec;
    if (!fs::is_directory(videoPath_, ec)) platform::file::CreateDirectories(videoPath_);
    return videoPath_;
}

// Clips.

std::shared_ptr<MivoraTrack> MivoraProjectClient::track0() {
    auto& tracks = projectJson()->trackList();
    return tracks.empty() ? nullptr : tracks.front();
}

std::string MivoraProjectClient::newClipFile() {
    const std::string path = mivora::project::NewClipName(videoPath());
    if (const int e = touchFile(path)) WK_LOGE("cannot create the clip file %s: %s\n", path.c_str(), std::strerror(e));
    return path;
}

bool MivoraProjectClient::opensAsClip(const std::string& path) {
    std::FILE* f = platform::file::OpenRegularFile(path.c_str(), "rb");
    if (f) {
        std::fclose(f);
        return true;
    }
    const int e = errno;
    WK_LOGE("appendVideoWithPath: %s cannot be opened (%s): no clip is added\n", path.c_str(),
            e == EINVAL ? "not a regular file" : std::strerror(e));
    return false;
}

std::string MivoraProjectClient::clipPath() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    return newClipFile();
}

std::string MivoraProjectClient::appendVideoClip(MivoraSize size) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    const std::string path = newClipFile();
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    addClip(std::move(clip));
    return path;
}

void MivoraProjectClient::appendVideoWithPath(const std::string& path, MivoraSize size, double duration,
                                              int32_t rotation) {
    if (!opensAsClip(path)) return;
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setEndTime(duration);
    clip->setDuration(duration);
    clip->setRotation(rotation);
    addClip(std::move(clip));
}

void MivoraProjectClient::appendVideoWithPath(const std::string& path, MivoraSize size, double startTime,
                                              double duration, double fadeDuration, int32_t mode) {
    if (!opensAsClip(path)) return;
    auto clip = MivoraClip::create();
    clip->setMediaType(0);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setStartTime(startTime);
    clip->setEndTime(startTime + duration);
    clip->setDuration(duration);
    clip->setDisplayMode(mode);
    addClip(std::move(clip));
}

void MivoraProjectClient::appendPhotoWithPath(const std::string& path, MivoraSize size, double duration,
                                              double fadeDuration, int32_t mode) {
    auto clip = MivoraClip::create();
    clip->setMediaType(1);
    clip->setMediaWidth(mivora::json::toInt32(size.width));
    clip->setMediaHeight(mivora::json::toInt32(size.height));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setDisplayMode(mode);
    clip->setDuration(duration);
    addClip(std::move(clip));
}

void MivoraProjectClient::addClip(std::shared_ptr<MivoraClip> clip) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!clip) return;
    clipCountChanged_ = true;
    auto track = track0();
    if (!track) {
        track = MivoraTrack::create();
        track->setIdTrack(0);
        track->setVolume(1.0f);
        projectJson()->trackList().push_back(track);
    }
    track->clipList().push_back(std::move(clip));
    syncToDisk();
}

void MivoraProjectClient::deleteAllPart() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!track0()) return;
    clipCountChanged_ = true;
    std::error_code ec;
    const fs::path dir = videoPath();
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    projectJson()->trackList().clear();
    // The files go once the project no longer lists them: a write refused (the task held by
    // another process, a full disk) leaves every clip the file lists in place, until a later
    // write without them is made.
    if (!syncToDisk()) {
        for (const fs::path& entry : entries)
            if (entry.filename().string().rfind(".mivora.", 0) != 0) removeAfterWrite_.push_back(entry.string());
        return;
    }
    for (const fs::path& entry : entries)
        if (fs::remove_all(entry, ec) == static_cast<std::uintmax_t>(-1) && ec.value() != ENOENT)
            WK_LOGE("cannot remove %s: %s\n", entry.c_str(), ec.message().c_str());
}

void MivoraProjectClient::deleteLastPart() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    const int64_t n = videoClipCount();
    if (n == 0) return;
    deletePartAtIndex(n - 1);
}

void MivoraProjectClient::deletePartAtIndex(int64_t index) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return;
    auto& clips = track->clipList();
    if (index < 0 || index >= int64_t(clips.size())) return;
    clipCountChanged_ = true;
    const auto clip = clips[size_t(index)];
    clips.erase(clips.begin() + index);
    // The file goes once the project no longer lists it (see deleteAllPart). Only the store's own
    // recordings are deleted: an imported clip's src is the caller's file.
    const bool own = clip && clip->src() && isInside(*clip->src(), videoPath_);
    if (!syncToDisk()) {
        if (own) removeAfterWrite_.push_back(*clip->src());
        return;
    }
    if (own) {
        std::error_code ec;
        if (!fs::remove(*clip->src(), ec) && ec)
            WK_LOGE("cannot remove the clip file %s: %s\n", clip->src()->c_str(), ec.message().c_str());
    }
}

int64_t MivoraProjectClient::videoClipCount() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    return track ? int64_t(track->clipList().size()) : 0;
}

std::optional<std::vector<std::shared_ptr<MivoraClip>>> MivoraProjectClient::clips() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return std::nullopt;
    return track->clipList();
}

std::vector<std::string> MivoraProjectClient::clipsAbsolutePaths() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    std::vector<std::string> paths;
    if (auto track = track0()) {
        for (const auto& clip : track->clipList()) paths.push_back(clip ? clip->src().value_or("") : "");
    }
    return paths;
}

int32_t MivoraProjectClient::firstClipVideoRotation() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return -1;
    const auto& clips = track->clipList();
    return clips.empty() || !clips.front() ? 0 : clips.front()->rotation();
}

void MivoraProjectClient::currentClipDuration(double duration) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return;
    if (!track->clipList().empty() && track->clipList().back()) track->clipList().back()->setEndTime(duration);
    syncToDisk();
}

double MivoraProjectClient::totalDuration() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return 0;
    if (!clipCountChanged_) return recordDuration_;
    clipCountChanged_ = false;
    recordDuration_ = 0;
    for (const auto& clip : track->clipList()) {
        if (clip) recordDuration_ += clip->endTime();
    }
    return recordDuration_;
}

int32_t MivoraProjectClient::setFadeDuration(double fade, int64_t index) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto track = track0();
    if (!track) return -1;
    auto& clips = track->clipList();
    if (index < 0 || index >= int64_t(clips.size()) || !clips[size_t(index)]) return -1;
    clips[size_t(index)]->setFadeDuration(fade);
    syncToDisk();
    return 0;
}

// Effects.

void MivoraProjectClient::addPaster(std::shared_ptr<MivoraEffectPasterBase> paster) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto& list = projectJson()->pasterList();
    if (paster && std::find(list.begin(), list.end(), paster) == list.end()) list.push_back(std::move(paster));
    syncToDisk();
}

void MivoraProjectClient::removePaster(const std::shared_ptr<MivoraEffectPasterBase>& paster) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto& list = projectJson()->pasterList();
    auto it = std::find(list.begin(), list.end(), paster);
    if (!paster || it == list.end()) return;
    list.erase(it);
    syncToDisk();
}

void MivoraProjectClient::addAnimationFilter(std::shared_ptr<MivoraEffectFilter> filter) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto& list = projectJson()->animationFilters();
    if (filter && std::find(list.begin(), list.end(), filter) == list.end()) list.push_back(std::move(filter));
    syncToDisk();
}

void MivoraProjectClient::removeAnimationFilter(const std::shared_ptr<MivoraEffectFilter>& filter) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto& list = projectJson()->animationFilters();
    auto it = std::find(list.begin(), list.end(), filter);
    if (!filter || it == list.end()) return;
    list.erase(it);
    syncToDisk();
}

void MivoraProjectClient::addFilter(std::optional<std::string> path) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    const std::string value = path.value_or("");
    auto doc = projectJson();
    if (doc->filterEffect() && *doc->filterEffect() == value) return;
    doc->setFilterEffect(value);
    syncToDisk();
}

void MivoraProjectClient::addMV(std::optional<std::string> path) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto doc = projectJson();
    if (doc->mvEffect() && path && *doc->mvEffect() == *path) return;
    doc->setMvEffect(std::move(path));
    syncToDisk();
}

void MivoraProjectClient::addMusic(std::shared_ptr<MivoraEffectMusic> music) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    projectJson()->setMusic(std::move(music));
    syncToDisk();
}

void MivoraProjectClient::setAudioMixVolume(double volume) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (std::isnan(volume)) volume = 0;
    auto doc = projectJson();
    if (volume == double(doc->audioMixVolume())) return;
    doc->setAudioMixVolume(mivora::json::toInt32(volume));
    syncToDisk();
}

void MivoraProjectClient::setPrimaryAudioVolume(double volume) {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    if (std::isnan(volume)) volume = 0;
    auto doc = projectJson();
    if (volume == double(doc->primaryAudioVolume())) return;
    doc->setPrimaryAudioVolume(mivora::json::toInt32(volume));
    syncToDisk();
}

void MivoraProjectClient::clearAllEffect() {
    const std::lock_guard<std::recursive_mutex> lock(mu_);
    auto doc = projectJson();
    doc->setFilterEffect(std::nullopt);
    doc->setMvEffect(std::nullopt);
    doc->setMusic(nullptr);
    doc->setWatermark(nullptr);
    doc->setPaintImage(nullptr);
    doc->setPrimaryAudioVolume(100);
    doc->setAudioMixVolume(50);
    doc->pasterList().clear();
    syncToDisk();
}

// Replay.

void MivoraProjectClient::loadAllCommands() {
    // Locked once: a delegate released by its owner during the replay still receives all of it.
    std::unique_lock<std::recursive_mutex> lock(mu_);
    const std::shared_ptr<MivoraCommandLoaderDelegate> delegate = loaderDelegate_.lock();
    if (!delegate) return;
    const std::shared_ptr<MivoraProjectJson> doc = projectJson();
    // Copies of the lists and values, taken under the lock: a delegate that edits the project
    // while it is replayed does not disturb the walk, and another thread may use the project
    // meanwhile.
    const auto pasters = doc->pasterList();
    const auto filters = doc->animationFilters();
    const auto mv = doc->mvEffect();
    const auto filter = doc->filterEffect();
    const auto music = doc->music();
    const auto primaryVolume = doc->primaryAudioVolume();
    const auto mixVolume = doc->audioMixVolume();
    auto paint = doc->paintImage();
    auto watermark = doc->watermark();
    lock.unlock();
    for (const auto& item : pasters) {
        if (auto subtitle = std::dynamic_pointer_cast<MivoraEffectSubtitle>(item)) {
            subtitle->updateVid();
            delegate->commandDidLoadWithSubtitle(std::move(subtitle));
        } else if (auto caption = std::dynamic_pointer_cast<MivoraEffectCaption>(item)) {
            // A caption made bare has no subtitle object of its own.
            if (const auto& inner = caption->effectSubtitle()) inner->updateVid();
            caption->updateVid();
            delegate->commandDidLoadWithCaption(std::move(caption));
        } else if (auto paster = std::dynamic_pointer_cast<MivoraEffectPaster>(item)) {
            paster->updateVid();
            delegate->commandDidLoadWithPaster(std::move(paster));
        } else if (auto still = std::dynamic_pointer_cast<MivoraEffectStaticImage>(item)) {
            still->updateVid();
            delegate->commandDidLoadWithStaticImage(std::move(still));
        }
    }
    for (const auto& animation : filters) {
        if (!animation) continue;
        animation->updateVid();
        delegate->commandDidLoadWithAnimationFilter(animation);
    }
    delegate->commandDidLoadWithMV(mv);
    if (filter) delegate->commandDidLoadWithFilter(filter);
    delegate->commandDidLoadWithMusic(music);
    delegate->commandDidLoadWithVolume(primaryVolume, mixVolume);
    if (paint) {
        paint->updateVid();
        delegate->commandDidLoadWithPaint(std::move(paint));
    }
    if (watermark) {
        watermark->updateVid();
        delegate->commandDidLoadWithWatermark(std::move(watermark));
    }
}
