// What the project store does with the files of its task that it did not make itself, or cannot
// read: every one of them survives, byte for byte. And two stores of one task in one process
// lose no change, and the project file keeps the permissions users expect.
#include <mivora/MivoraProjectClient.h>
#include <mivora/MivoraProjectJson.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <mivora/MivoraEffectPasterBase.h>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "sdk/project/ModelJson.h"
#include "support/FailingOutput.h"
#include "support/LogCapture.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

namespace {
namespace project_files_tests {

namespace fs = std::filesystem;
using mivora::test::readJson;
using mivora::test::readText;
using mivora::test::TempDir;
using mivora::test::writeText;

/// Every regular file under `dir` with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readText(e.path());
    return files;
}

// The application fills a file the store named (an import, a download), lets its store go and
// opens the task again to add the clip: the file is its clip, whole.
TEST(ProjectFiles, AFileTheApplicationFilledBecomesItsClipAfterTheTaskIsOpenedAgain) {
    TempDir task;
    std::string path;
    {
        auto store = MivoraProjectClient::create(task.path().string());
        path = store->clipPath();
    }
    writeText(path, "the application's download");
    auto store = MivoraProjectClient::create(task.path().string());
    store->appendVideoWithPath(path, {720, 1280}, 2.0, 0);
    EXPECT_EQ(readText(path), "the application's download");
    EXPECT_EQ(store->clipsAbsolutePaths(), std::vector<std::string>{path});
    EXPECT_EQ(mivora::test::projectClips(task.path()).size(), 1u);
}

// A project file that cannot be read opens as an empty project; the first change keeps it aside
// under a name that says so, and no clip file goes, then or at the next opening.
TEST(ProjectFiles, AProjectFileThatCannotBeReadIsKeptAsideAndNoClipIsLost) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;  ///< the file's text -> the damaged text
    };
    const std::vector<Case> cases = {
        {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"not JSON", [](const std::string&) { return std::string("\x00\x01 not a project", 17); }},
        {"not an object", [](const std::string&) { return std::string("[1, 2, 3]"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir task;
        {
            auto store = MivoraProjectClient::create(task.path().string());
            for (int i = 0; i < 3; ++i) {
                const std::string clip = store->clipPath();
                writeText(clip, "recorded clip " + std::to_string(i));
                store->appendVideoWithPath(clip, {720, 1280}, 1.0 + i, 0);
            }
        }
        const fs::path json = task / "project.json";
        const std::string damaged = c.damage(readText(json));
        writeText(json, damaged);
        std::map<std::string, std::string> before = FilesUnder(task.path());

        mivora_test::LogCapture log;
        {
            auto store = MivoraProjectClient::create(task.path().string());
            EXPECT_EQ(store->videoClipCount(), 0);
            EXPECT_EQ(readText(json), damaged) << "read, and nothing was written yet";
            store->setAudioMixVolume(7);
        }
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(task.path()))
            if (e.path().filename().string().rfind("project.json.damaged-", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readText(aside[0]), damaged);
        EXPECT_EQ(readJson(json)["audioMixVolume"].GetInt(), 7);
        const auto lines = log.events();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const auto& e) {
                                    return e.text.find(json.string()) != std::string::npos &&
                                           e.text.find(aside[0].string()) != std::string::npos;
                                }),
                  1)
            << log.text();

        auto again = MivoraProjectClient::create(task.path().string());
        again->setPrimaryAudioVolume(60);
        // Every file that was there is still there, byte for byte (the project file moved aside).
        before[aside[0].filename().string()] = before["project.json"];
        before.erase("project.json");
        std::map<std::string, std::string> after = FilesUnder(task.path());
        after.erase("project.json");
        EXPECT_EQ(after, before);
    }
}

// A document the caller sets and writes without the store ever reading the file: the file that
// cannot be read is kept aside all the same.
TEST(ProjectFiles, ADocumentSetOverAFileThatCannotBeReadKeepsTheFileAside) {
    TempDir task;
    auto store = MivoraProjectClient::create(task.path().string());
    writeText(task / "project.json", "{\"trackList\": [{\"clipList\": [");
    store->setProjectJson(MivoraProjectJson::create());
    EXPECT_TRUE(store->syncToDisk());
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(task.path()))
        if (e.path().filename().string().rfind("project.json.damaged-", 0) == 0) aside.push_back(readText(e.path()));
    EXPECT_EQ(aside, std::vector<std::string>{"{\"trackList\": [{\"clipList\": ["});
}

// A clip of a file that does not exist or does not open is refused, and the log names the file.
TEST(ProjectFiles, AClipOfAFileThatDoesNotOpenIsRefused) {
    TempDir task;
    fs::create_directory(task / "folder.mp4");
    ASSERT_EQ(::mkfifo((task / "fifo.mp4").c_str(), 0600), 0);
    auto store = MivoraProjectClient::create(task.path().string());
    for (const char* name : {"missing.mp4", "folder.mp4", "fifo.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = (task / name).string();
        mivora_test::LogCapture log;
        store->appendVideoWithPath(path, {720, 1280}, 2.0, 0);
        store->appendVideoWithPath(path, {720, 1280}, 0.0, 2.0, 0.0, 0);
        EXPECT_EQ(store->videoClipCount(), 0);
        EXPECT_EQ(log.count(kWkLogError, path), 2u) << log.text();
    }
    EXPECT_EQ(readText(task / "project.json"), "") << "a refused clip is no change to write";
}

// Two stores opened on one task (a recorder's and an editor's), each changing the project: the
// file holds both changes, and each store sees the other's.
TEST(ProjectFiles, TwoStoresOfOneTaskLoseNoChange) {
    TempDir root;
    fs::create_directories(root / "task");
    fs::create_directory_symlink(root / "task", root / "link");
    auto recorder = MivoraProjectClient::create((root / "task").string());
    auto editor = MivoraProjectClient::create((root / "link" / ".").string());
    recorder->addFilter(std::string("/filters/warm"));
    editor->setAudioMixVolume(7);
    const std::string clip = recorder->appendVideoClip({720, 1280});
    editor->addMV(std::string("/mv/one"));

    const auto doc = readJson(root / "task" / "project.json");
    EXPECT_STREQ(doc["filterEffect"].GetString(), "/filters/warm");
    EXPECT_EQ(doc["audioMixVolume"].GetInt(), 7);
    EXPECT_STREQ(doc["mvEffect"].GetString(), "/mv/one");
    EXPECT_EQ(mivora::test::projectClips(root / "task").size(), 1u);
    EXPECT_EQ(editor->videoClipCount(), 1);
    EXPECT_EQ(recorder->projectJson()->mvEffect(), "/mv/one");
}

// The project file is made as every program makes files, and keeps the mode its owner gave it.
TEST(ProjectFiles, TheProjectFileKeepsTheModesUsersExpect) {
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        TempDir task;
        const mode_t before = ::umask(mask);
        {
            auto store = MivoraProjectClient::create(task.path().string());
            store->setAudioMixVolume(7);
        }
        struct stat made {};
        ::stat((task / "project.json").c_str(), &made);
        ::chmod((task / "project.json").c_str(), 0664);
        {
            auto store = MivoraProjectClient::create(task.path().string());
            store->setAudioMixVolume(8);
        }
        ::umask(before);
        EXPECT_EQ(made.st_mode & 0777, 0666 & ~mask);
        struct stat kept {};
        ASSERT_EQ(::stat((task / "project.json").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 0777, 0664u);
        EXPECT_EQ(readJson(task / "project.json")["audioMixVolume"].GetInt(), 8);
    }
}

/// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The error lines of `log` whose message begins with `start`.
size_t ErrorLines(const mivora_test::LogCapture& log, const std::string& start) {
    const auto lines = log.events();
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& e) {
        return e.level == kWkLogError && e.message.rfind(start, 0) == 0;
    }));
}

// A disk that is full, and a folder that is read-only: each write of the project fails with one
// error line naming the file and the reason, leaves the file as it was and nothing beside it. The
// store keeps the changes: once the disk has room, the next write holds them all.
TEST(ProjectFiles, EveryFailedWriteIsOneErrorLineAndTheFileStays) {
    mivora::test::TempDir root("mivora-project-disk");
    const fs::path clip = root / "imported.mp4";
    writeText(clip, "the application's clip");
    struct Operation {
        const char* name;
        std::function<void(MivoraProjectClient&)> run;
    };
    const std::vector<Operation> operations = {
        {"addPaster", [](MivoraProjectClient& s) { s.addPaster(MivoraEffectPasterBase::createWithFile("/pasters/one")); }},
        {"setAudioMixVolume", [](MivoraProjectClient& s) { s.setAudioMixVolume(30); }},
        {"addFilter", [](MivoraProjectClient& s) { s.addFilter(std::string("/filters/warm")); }},
        {"appendVideoWithPath", [&](MivoraProjectClient& s) { s.appendVideoWithPath(clip.string(), {720, 1280}, 2.0, 0); }},
        {"setVideoSize", [](MivoraProjectClient& s) { s.setVideoSize({540, 960}); }},
        {"syncToDisk", [](MivoraProjectClient& s) { EXPECT_FALSE(s.syncToDisk()); }},
    };

    {
        SCOPED_TRACE("a full disk");
        mivora::test::SmallDisk disk(root / "disk", 256 * 1024);
        if (!disk.available()) GTEST_SKIP() << disk.why();
        const fs::path task = disk.folder() / "task";
        auto store = MivoraProjectClient::create(task.string());
        ASSERT_TRUE(store->syncToDisk());
        ASSERT_TRUE(disk.fill());
        const std::string json = (task / "project.json").string();
        const std::string before = readText(json);
        const std::vector<std::string> names = Names(task);
        const std::string line = "cannot write " + json + ": " + std::strerror(ENOSPC);
        for (const Operation& op : operations) {
            SCOPED_TRACE(op.name);
            mivora_test::LogCapture log;
            op.run(*store);
            EXPECT_EQ(ErrorLines(log, line), 1u) << log.text();
            EXPECT_EQ(log.count(kWkLogError, ""), 1u) << log.text();
            EXPECT_EQ(store->writeFailure(), line);
            EXPECT_EQ(readText(json), before);
            EXPECT_EQ(Names(task), names);
        }
        disk.empty();
        ASSERT_TRUE(store->syncToDisk()) << store->writeFailure();
        EXPECT_EQ(store->writeFailure(), "");
        const auto doc = readJson(json);
        EXPECT_EQ(doc["audioMixVolume"].GetInt(), 30);
        EXPECT_STREQ(doc["filterEffect"].GetString(), "/filters/warm");
        EXPECT_EQ(doc["outputWidth"].GetInt(), 540);
        EXPECT_EQ(doc["pasterList"].Size(), 1u);
        ASSERT_EQ(mivora::test::projectClips(task).size(), 1u);
        EXPECT_EQ(mivora::test::projectClips(task)[0].src, clip.string());
    }
    {
        SCOPED_TRACE("a read-only folder");
        mivora::test::TmpfsMount readOnly(root / "read-only", "size=64k,mode=0777", true);
        if (!readOnly.available()) GTEST_SKIP() << readOnly.why();
        const fs::path task = readOnly.folder();
        const std::string json = (task / "project.json").string();
        mivora_test::LogCapture opening;
        auto store = MivoraProjectClient::create(task.string());
        // The folders and the empty project it cannot make are said as well.
        EXPECT_EQ(ErrorLines(opening, "cannot create " + json + ": " + std::strerror(EROFS)), 1u) << opening.text();
        const std::string line = "cannot write " + json + ": " + std::strerror(EROFS);
        for (const Operation& op : operations) {
            SCOPED_TRACE(op.name);
            mivora_test::LogCapture log;
            op.run(*store);
            EXPECT_EQ(ErrorLines(log, line), 1u) << log.text();
            EXPECT_EQ(log.count(kWkLogError, ""), 1u) << log.text();
        }
        mivora_test::LogCapture log;
        const std::string path = store->clipPath();
        EXPECT_EQ(ErrorLines(log, "cannot create the clip file " + path + ": "), 1u) << log.text();
        EXPECT_TRUE(Names(task).empty());
    }
}

// A read of "project.json" that fails when the task opens (here every descriptor is taken, as in a
// process that leaks them) says nothing of the file: the task opens empty, and the store never
// writes that empty project over the file, nor moves the file aside. Opened again, it is all there.
TEST(ProjectFiles, AReadThatFailsIsNeverWrittenOver) {
    TempDir task;
    {
        auto store = MivoraProjectClient::create(task.path().string());
        for (int i = 0; i < 2; ++i) {
            const std::string clip = store->clipPath();
            writeText(clip, "recorded clip " + std::to_string(i));
            store->appendVideoWithPath(clip, {720, 1280}, 1.0, 0);
        }
    }
    const fs::path json = task / "project.json";
    const std::string before = readText(json);
    const std::vector<std::string> names = Names(task.path());
    auto store = MivoraProjectClient::create(task.path().string());
    mivora_test::LogCapture log;
    {
        // Every descriptor taken for the first read, and given back after it.
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(highest, 0);
        rlimit low = limit;
        low.rlim_cur = rlim_t(highest) + 8;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken{highest};
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        const int error = errno;
        const int64_t count = store->videoClipCount();
        for (const int fd : taken) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        ASSERT_EQ(error, EMFILE);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(ErrorLines(log, "cannot read " + json.string() + " (" + std::strerror(EMFILE) + ")"), 1u) << log.text();
    store->setAudioMixVolume(7);
    EXPECT_FALSE(store->syncToDisk());
    EXPECT_NE(store->writeFailure().find(std::strerror(EMFILE)), std::string::npos) << store->writeFailure();
    EXPECT_EQ(readText(json), before);
    EXPECT_EQ(Names(task.path()), names) << "the file moved aside, or a temporary left";
    store.reset();
    EXPECT_EQ(MivoraProjectClient::create(task.path().string())->videoClipCount(), 2);
}

// Clips deleted while every write of "project.json" fails (as on a full disk): the file still
// lists them, so their files stay; the next write that is made no longer lists them, and their
// files go with it. "video" then holds exactly the clips the file lists, nothing no one lists.
TEST(ProjectFiles, AClipDeletedWhileWritesFailGoesWithTheNextWriteMade) {
    struct FailingWrites {
        FailingWrites() { mivora::json::setWriteErrorForTesting(ENOSPC); }
        ~FailingWrites() { mivora::json::setWriteErrorForTesting(0); }
    };
    const auto listed = [](const fs::path& task) {
        std::vector<std::string> out;
        for (const auto& c : mivora::test::projectClips(task)) out.push_back(fs::path(c.src).filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto files = [](const fs::path& video) {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : FilesUnder(video)) out.push_back(name);
        return out;
    };
    enum Delete { kLast, kAll };
    for (const Delete del : {kLast, kAll}) {
        SCOPED_TRACE(del == kLast ? "deleteLastPart" : "deleteAllPart");
        TempDir root("mivora-project-files");
        const fs::path task = root / "task";
        auto store = MivoraProjectClient::create(task.string());
        const auto import = [&](const std::string& content) {
            const std::string path = store->clipPath();
            writeText(path, content);
            store->appendVideoWithPath(path, {720, 1280}, 1.0, 0);
            return store->syncToDisk();
        };
        ASSERT_TRUE(import("a")) << store->writeFailure();
        ASSERT_TRUE(import("b")) << store->writeFailure();
        const auto before = listed(task);
        // A segment this process is still writing: a delete that waits for the next write leaves it
        // to its writer.
        const fs::path segment = task / "video" / (".mivora.segment.part-" + std::to_string(getpid()) + "-1.mp4");
        writeText(segment.string(), "being written");
        {
            mivora_test::LogCapture log;
            FailingWrites failing;
            if (del == kLast) store->deleteLastPart();
            else store->deleteAllPart();
            EXPECT_NE(log.text().find(std::strerror(ENOSPC)), std::string::npos) << log.text();
        }
        EXPECT_EQ(listed(task), before);
        ASSERT_TRUE(fs::exists(segment));
        const fs::path kept = root / "task-segment.mp4";
        fs::rename(segment, kept);
        EXPECT_EQ(files(task / "video"), before) << "a clip the file lists lost its file";
        fs::rename(kept, segment);
        ASSERT_TRUE(import("c")) << store->writeFailure();
        EXPECT_TRUE(fs::exists(segment)) << "the next write removed a segment being written";
        fs::remove(segment);
        EXPECT_EQ(store->videoClipCount(), del == kLast ? 2 : 1);
        EXPECT_EQ(listed(task).size(), size_t(del == kLast ? 2 : 1));
        EXPECT_EQ(files(task / "video"), listed(task)) << "a file no one lists";
    }
}

}  // namespace project_files_tests
}  // namespace
