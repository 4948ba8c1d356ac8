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

}  // namespace project_files_tests
}  // namespace
