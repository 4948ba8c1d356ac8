// Two processes on one task, as two instances of an application or an application and its share
// extension meet there: each imports clips (clipPath, the file copied there, appendVideoWithPath,
// syncToDisk) at once, or one is killed mid-save. Every save that said it was made is in
// "project.json", every clip it lists is there whole, and a save refused says why, naming the
// process that holds the task.
#include <mivora/MivoraProjectClient.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/project/ModelJson.h"
#include "support/ProjectFiles.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

namespace {
namespace project_processes_tests {

namespace fs = std::filesystem;
using mivora::test::readText;
using mivora::test::writeText;

/// "<task> <clips> <go FIFO or -> <project write to stop in, or 0> <tag>"
constexpr const char* kChildEnv = "MIVORA_PROJECT_CHILD";

int g_stopAt = 0;
int g_writes = 0;

// ---- the child ----

// Imports clips into the task as an application does, telling the parent each save's outcome:
// "saved <path> <content>" or "refused <reason>" (its file then removed, as the application
// would), then "done". With a FIFO it first says "ready" and waits for the parent to open it;
// with a write to stop in, it says "mid-save" there (the document written under its temporary,
// not yet in place) and waits to be killed.
TEST(ProjectChild, DISABLED_ImportsClips) {
    const char* args = std::getenv(kChildEnv);
    ASSERT_TRUE(args) << "a child of ProjectProcesses.*: the parent names the work in " << kChildEnv;
    std::istringstream in(args);
    std::string task, go, tag;
    int clips = 0;
    in >> task >> clips >> go >> g_stopAt >> tag;
    auto store = MivoraProjectClient::create(task);
    if (go != "-") {
        mivora::test::childLine("ready");
        const int fd = ::open(go.c_str(), O_RDONLY | O_CLOEXEC);  // until the parent opens it too
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    if (g_stopAt > 0)
        mivora::json::setWriteSeamForTesting([] {
            if (++g_writes != g_stopAt) return;
            mivora::test::childLine("mid-save");
            for (;;) ::pause();
        });
    for (int i = 0; i < clips; ++i) {
        const std::string path = store->clipPath();
        const std::string content = tag + "-" + std::to_string(i);
        writeText(path, content);
        store->appendVideoWithPath(path, {720, 1280}, 1.0, 0);
        if (store->syncToDisk()) {
            mivora::test::childLine("saved " + path + " " + content);
        } else {
            mivora::test::childLine("refused " + store->writeFailure());
            fs::remove(path);
        }
    }
    mivora::test::childLine("done");
}

// ---- the parent ----

struct Importer {
    mivora::test::SelfChild child;
    std::map<std::string, std::string> saved;  ///< path -> content
    std::vector<std::string> refused;          ///< the reasons

    testing::AssertionResult start(const fs::path& root, const std::string& tag, int clips, const std::string& go,
                                   int stopAt = 0) {
        mivora::test::SelfChildOptions o;
        o.test = "ProjectChild.DISABLED_ImportsClips";
        o.set = {std::string(kChildEnv) + "=" + (root / "task").string() + " " + std::to_string(clips) + " " + go + " " +
                 std::to_string(stopAt) + " " + tag};
        o.output = root / (tag + ".log");
        if (!child.start(o)) return testing::AssertionFailure() << child.why();
        return testing::AssertionSuccess();
    }
    /// Reads its lines up to `last` ("done", "mid-save"); false when it ended or went quiet first.
    bool readUntil(const std::string& last) {
        for (;;) {
            const std::string line = child.nextLine();
            if (line.empty()) return false;
            if (line == last) return true;
            if (line.rfind("saved ", 0) == 0) {
                std::istringstream s(line.substr(6));
                std::string path, content;
                s >> path >> content;
                saved[path] = content;
            } else if (line.rfind("refused ", 0) == 0) {
                refused.push_back(line.substr(8));
            }
        }
    }
};

std::set<std::string> Listed(const fs::path& task) {
    std::set<std::string> out;
    for (const auto& c : mivora::test::projectClips(task)) out.insert(c.src);
    return out;
}

std::set<std::string> Files(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().string());
    return out;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
}

// Both import 10 clips at once. Every save that returned true is listed, nothing else is, and
// "video" holds exactly the listed clips, each with what its importer copied there. A refused
// save names the file and why: the task held by the other process, or changed by it.
TEST(ProjectProcesses, TwoImportingAtOnceLoseNoSavedClip) {
    mivora::test::TempDir root("mivora-processes");
    const fs::path task = root / "task";
    const fs::path go = root / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    Importer a, b;
    ASSERT_TRUE(a.start(root.path(), "a", 10, go.string()));
    ASSERT_TRUE(b.start(root.path(), "b", 10, go.string()));
    ASSERT_EQ(a.child.nextLine(), "ready") << a.child.output();
    ASSERT_EQ(b.child.nextLine(), "ready") << b.child.output();
    const int start = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);  // both go
    ASSERT_GE(start, 0);
    const bool aDone = a.readUntil("done"), bDone = b.readUntil("done");
    ::close(start);
    ASSERT_TRUE(aDone) << a.child.output();
    ASSERT_TRUE(bDone) << b.child.output();
    EXPECT_EQ(a.child.wait(), 0) << a.child.output();
    EXPECT_EQ(b.child.wait(), 0) << b.child.output();

    std::map<std::string, std::string> saved = a.saved;
    saved.insert(b.saved.begin(), b.saved.end());
    EXPECT_EQ(a.saved.size() + a.refused.size(), 10u);
    EXPECT_EQ(b.saved.size() + b.refused.size(), 10u);
    EXPECT_GE(saved.size(), 10u) << "the first to save holds the task";
    EXPECT_EQ(Listed(task), Keys(saved));
    EXPECT_EQ(Files(task / "video"), Keys(saved)) << "a clip file nobody lists";
    for (const auto& [path, content] : saved) EXPECT_EQ(readText(path), content) << path;
    const std::string json = (task / "project.json").string();
    for (const auto* importer : {&a, &b}) {
        const pid_t other = (importer == &a ? b : a).child.pid();
        for (const std::string& why : importer->refused) {
            EXPECT_EQ(why.rfind("cannot write " + json + ": ", 0), 0u) << why;
            const bool held = why.find("the task " + task.string() + " is held for writing by process " +
                                       std::to_string(other)) != std::string::npos;
            EXPECT_TRUE(held || why.find("another process changed it") != std::string::npos) << why;
        }
    }
}

// An importer is killed with SIGKILL in the middle of a save (its document written under its
// temporary, not yet in place). Meanwhile another process's saves are refused naming it, and a
// store that read the task before it saved refuses to write over its clips. Afterwards the file
// lists what it saved, the next opening removes its temporary, and the next process goes on.
TEST(ProjectProcesses, AnImporterKilledMidSaveLosesNothing) {
    mivora::test::TempDir root("mivora-processes");
    const fs::path task = root / "task";
    const std::string json = (task / "project.json").string();
    auto early = MivoraProjectClient::create(task.string());
    EXPECT_EQ(early->videoClipCount(), 0);  // read before anyone saved

    Importer killed;
    // Each import writes twice (its append, then syncToDisk): the 7th write is the fourth import's.
    ASSERT_TRUE(killed.start(root.path(), "killed", 10, "-", 7));
    ASSERT_TRUE(killed.readUntil("mid-save")) << killed.child.output();
    ASSERT_EQ(killed.saved.size(), 3u);
    ASSERT_TRUE(killed.refused.empty()) << killed.refused[0];

    Importer refused;
    ASSERT_TRUE(refused.start(root.path(), "refused", 2, "-"));
    ASSERT_TRUE(refused.readUntil("done")) << refused.child.output();
    EXPECT_EQ(refused.child.wait(), 0);
    EXPECT_TRUE(refused.saved.empty());
    ASSERT_EQ(refused.refused.size(), 2u);
    for (const std::string& why : refused.refused)
        EXPECT_EQ(why, "cannot write " + json + ": the task " + task.string() + " is held for writing by process " +
                           std::to_string(killed.child.pid()));

    killed.child.kill();
    ASSERT_TRUE(WIFSIGNALED(killed.child.wait()));
    std::vector<std::string> temporaries;
    for (const auto& e : fs::directory_iterator(task))
        if (e.path().filename().string().rfind(".mivora.", 0) == 0) temporaries.push_back(e.path().filename().string());
    EXPECT_EQ(temporaries.size(), 1u) << "the killed save's temporary";
    EXPECT_EQ(Listed(task), Keys(killed.saved));

    // The store that read first would drop the three clips: it does not write.
    const std::string before = readText(json);
    early->setAudioMixVolume(7);
    EXPECT_FALSE(early->syncToDisk());
    EXPECT_NE(early->writeFailure().find("another process changed it"), std::string::npos) << early->writeFailure();
    EXPECT_EQ(readText(json), before);
    early.reset();

    auto next = MivoraProjectClient::create(task.string());
    EXPECT_EQ(next->videoClipCount(), 3);
    const std::string mine = next->clipPath();
    writeText(mine, "next-0");
    next->appendVideoWithPath(mine, {720, 1280}, 1.0, 0);
    EXPECT_TRUE(next->syncToDisk()) << next->writeFailure();
    std::map<std::string, std::string> saved = killed.saved;
    saved[mine] = "next-0";
    EXPECT_EQ(Listed(task), Keys(saved));
    for (const auto& [path, content] : saved) EXPECT_EQ(readText(path), content) << path;
    for (const auto& e : fs::directory_iterator(task))
        EXPECT_NE(e.path().filename().string().rfind(".mivora.", 0), 0u) << e.path();
    // The killed import's file is the application's, unlisted: it stays, as every file it made.
    std::set<std::string> files = Files(task / "video");
    for (const auto& [path, content] : saved) files.erase(path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readText(*files.begin()), "killed-3");
}

// The task's lock goes with its store. A store let go and opened again (by another spelling of the
// folder too) writes at once, while a child the process forked without exec still runs, and so
// does another process once the store here has gone; while the store is open, a second create()
// in the process is the same store, never one refused by its own process.
TEST(ProjectProcesses, TheLockGoesWithTheStoreNotWithAForkedChild) {
    mivora::test::TempDir root("mivora-processes");
    const fs::path task = root / "task";
    auto first = MivoraProjectClient::create(task.string());
    ASSERT_TRUE(first->syncToDisk()) << first->writeFailure();
    EXPECT_EQ(MivoraProjectClient::create(task.string() + "/"), first);

    int pipeFds[2], started[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        // The child of an application that forks for its own work: it says it runs (what a fork
        // does in the child is done by then), and lives on, past the store, until the parent
        // closes the pipe.
        ::close(pipeFds[1]);
        [[maybe_unused]] const ssize_t n = ::write(started[1], "s", 1);
        char c;
        while (::read(pipeFds[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(pipeFds[0]);
    ::close(started[1]);
    struct Reap {
        int writeEnd;
        pid_t pid;
        ~Reap() {
            ::close(writeEnd);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } reap{pipeFds[1], forked};
    char c = 0;
    ssize_t n;
    while ((n = ::read(started[0], &c, 1)) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    ASSERT_EQ(n, 1);

    first.reset();
    auto again = MivoraProjectClient::create((root / "." / "task").string());
    again->setAudioMixVolume(3);
    EXPECT_TRUE(again->syncToDisk()) << again->writeFailure();
    EXPECT_EQ(again->writeFailure(), "");
    again.reset();

    Importer next;
    ASSERT_TRUE(next.start(root.path(), "next", 1, "-"));
    ASSERT_TRUE(next.readUntil("done")) << next.child.output();
    EXPECT_EQ(next.child.wait(), 0);
    ASSERT_TRUE(next.refused.empty()) << next.refused[0];
    EXPECT_EQ(Listed(task), Keys(next.saved));
}

}  // namespace project_processes_tests
}  // namespace
