// The staged output every writer of the kit writes through: the crop task, the finish, the
// stitcher, the audio crop, the project file and the photo library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/StagedOutput.h"
#include "support/ProjectFiles.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

namespace {
namespace staged_output_tests {

namespace fs = std::filesystem;
using platform::file::StagedOutput;

// A cancelled writer removes its partial file itself; its stage, let go later, removes the same
// name again. A newer stage of the same output (a second crop started meanwhile) must not have been
// given that name, or its file goes and its rename fails.
TEST(StagedOutput, AStageLetGoLateLeavesANewerStagesFileAlone) {
    mivora::test::TempDir dir;
    const std::string out = (dir / "out.mp4").string();
    auto first = std::make_unique<StagedOutput>();
    ASSERT_TRUE(first->open(out));
    fs::remove(first->tempPath());  // the writer cleaned up after its cancel

    StagedOutput second;
    ASSERT_TRUE(second.open(out));
    std::ofstream(second.tempPath()) << "picture";
    first.reset();  // the old stage goes

    ASSERT_TRUE(fs::exists(second.tempPath()));
    ASSERT_TRUE(second.commit());
    std::ifstream in(out);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary whose process is gone is removed by the next stage of its output, unless its lock
// is still held: a process of another pid namespace writing into a shared folder has a pid that
// names no process here, and must keep its file.
TEST(StagedOutput, ATemporaryIsLeftWhileItsLockIsHeld) {
    mivora::test::TempDir dir;
    const pid_t gone = mivora::test::GonePid();
    ASSERT_GT(gone, 0);
    const fs::path left = dir / platform::file::TemporaryName("out", ".mp4", gone, 0);
    std::ofstream(left) << "a killed writer's";
    const int held = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    StagedOutput first;
    ASSERT_TRUE(first.open((dir / "out.mp4").string()));
    EXPECT_TRUE(fs::exists(left)) << "removed while its lock was held";
    ::close(held);
    StagedOutput second;
    ASSERT_TRUE(second.open((dir / "out.mp4").string()));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(first.tempPath())) << "a live stage's temporary went";
}

// Only what the kit names for this very output, with its mark, goes: names that only look like
// its temporaries stay, whatever their pid, here with the pid of a process that has gone (a live
// pid would keep them for another reason).
TEST(StagedOutput, OnlyTheKitsOwnTemporariesOfTheOutputGo) {
    mivora::test::TempDir dir;
    const std::string gone = std::to_string(mivora::test::GonePid());
    const std::vector<std::string> decoys = {
        ".notes.part-" + gone + "-0.mp4.bak",       // a name of the kit's earlier pattern, with a tail
        ".x.part-" + gone + "-0.tar.gz",             // another extension
        ".my holiday.part-" + gone + "-3",          // no extension at all
        ".notes.part-" + gone + "-0.mp4",            // the pattern without the kit's mark
        ".mivora.notes.part-" + gone + "-0.mp4.bak",  // the mark, and a tail
        ".mivora.notes.part-" + gone + "-0.mov",      // another output's extension
        ".mivora.other.part-" + gone + "-0.mp4",      // another output's stem
        ".mivora.notes.part-" + gone + "-01.mp4",     // a number the kit never writes
        "mivora.notes.part-" + gone + "-0.mp4",       // not hidden
    };
    for (const auto& name : decoys) std::ofstream(dir / name) << "the user's " << name;
    fs::create_directory(dir / (".mivora.notes.part-" + gone + "-5.mp4"));  // a folder of that name
    fs::create_symlink(dir / decoys[0], dir / (".mivora.notes.part-" + gone + "-6.mp4"));
    const std::vector<std::string> leftovers = {".mivora.notes.part-" + gone + "-0.mp4",
                                                ".mivora.notes.part-" + gone + "-1.m4a"};
    for (const auto& name : leftovers) std::ofstream(dir / name) << "a killed writer's";
    std::vector<std::string> expected = Names(dir.path());
    for (const auto& name : leftovers) std::erase(expected, name);

    StagedOutput stage;
    ASSERT_TRUE(stage.open((dir / "notes.mp4").string()));
    expected.push_back(fs::path(stage.tempPath()).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.path()), expected);
    for (const auto& name : decoys) EXPECT_EQ(mivora::test::readText(dir / name), "the user's " + name);
}

// What a commit makes, and what it replaces: a new file as every program makes one (0666 under
// the umask), a replaced file's mode kept; a name taken is never replaced by commitNew.
TEST(StagedOutput, ACommitKeepsTheModesUsersExpect) {
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        mivora::test::TempDir dir;
        const mode_t before = ::umask(mask);
        StagedOutput fresh, over, named, taken;
        const bool staged = fresh.open((dir / "new.mp4").string()) && over.open((dir / "old.mp4").string()) &&
                            named.open((dir / "IMG.jpg").string());
        std::ofstream(dir / "old.mp4") << "earlier";
        ::chmod((dir / "old.mp4").c_str(), 0640);
        std::ofstream(over.tempPath()) << "later";
        std::ofstream(dir / "IMG_0001.jpg") << "the user's picture";
        const bool committed = staged && fresh.commit() && over.commit();
        const bool first = named.commitNew((dir / "IMG_0001.jpg").string());
        const int firstError = named.error();
        const bool second = named.commitNew((dir / "IMG_0002.jpg").string());
        ::umask(before);
        ASSERT_TRUE(committed);
        EXPECT_FALSE(first);
        EXPECT_EQ(firstError, EEXIST);
        EXPECT_TRUE(second);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "new.mp4").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        ASSERT_EQ(::stat((dir / "old.mp4").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(mivora::test::readText(dir / "old.mp4"), "later");
        EXPECT_EQ(mivora::test::readText(dir / "IMG_0001.jpg"), "the user's picture");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "new.mp4", "old.mp4"}));
    }
}

}  // namespace staged_output_tests
}  // namespace
