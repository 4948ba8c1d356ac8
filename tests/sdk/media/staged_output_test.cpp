// The staged output the crop task, the finish and the stitcher write through.
#include <gtest/gtest.h>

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

}  // namespace staged_output_tests
}  // namespace
