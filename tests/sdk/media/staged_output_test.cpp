// The staged output the crop task, the finish and the stitcher write through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/file/StagedOutput.h"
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

// A temporary whose process is gone is removed by the next stage opened in its folder, unless its
// lock is still held: a process of another pid namespace writing into a shared folder has a pid
// that names no process here, and must keep its file.
TEST(StagedOutput, ATemporaryIsLeftWhileItsLockIsHeld) {
    mivora::test::TempDir dir;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const fs::path left = dir / (".out.part-" + std::to_string(gone) + "-0.mp4");
    std::ofstream(left) << "a killed writer's";
    const int held = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    StagedOutput first;
    ASSERT_TRUE(first.open((dir / "out.mp4").string()));
    EXPECT_TRUE(fs::exists(left)) << "removed while its lock was held";
    ::close(held);
    StagedOutput second;
    ASSERT_TRUE(second.open((dir / "other.mp4").string()));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(first.tempPath())) << "a live stage's temporary went";
}

}  // namespace staged_output_tests
}  // namespace
