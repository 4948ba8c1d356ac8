// The crop task given inputs it cannot read: each keeps its code and says, in one error line,
// which input it refused and why.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

namespace {
namespace crop_input_tests {

namespace fs = std::filesystem;
using namespace mivora::test;

enum class Input { kMissing, kDirectory, kEmpty, kText, kCutShort, kFifo };

struct InputCase {
    const char* name;
    Input input;
    std::string reason;  ///< what the error line says after the path
};

class CropInputTest : public testing::TestWithParam<InputCase> {
protected:
    void SetUp() override {
        MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string());
        MivoraEventManager::setBaseURL(server_.base());
    }
    void TearDown() override {
        MivoraEventManager::setBaseURL("");
        MivoraPathManager::setDocumentsDirectory("");
    }
    TempDir dir_;
    LoopbackServer server_;
};

// A missing file, a folder, an empty file, a text file, a video cut before its index and a FIFO
// (which must not be waited on): -700004 as before, nothing written, and exactly one error line
// holding the input's path and the reason.
TEST_P(CropInputTest, TheRefusedInputIsNamedWithItsReason) {
    const InputCase c = GetParam();
    const fs::path in = dir_ / "input.mp4";
    switch (c.input) {
        case Input::kMissing: break;
        case Input::kDirectory: fs::create_directory(in); break;
        case Input::kEmpty: std::ofstream(in).flush(); break;
        case Input::kText: std::ofstream(in) << "not a video, only words\n"; break;
        case Input::kCutShort: {
            MediaRecipe r;
            r.seconds = 1.0;
            fs::copy_file(makeMedia(r), in);
            fs::resize_file(in, 16);  // the first box's header: no index follows
            break;
        }
        case Input::kFifo: ASSERT_EQ(::mkfifo(in.c_str(), 0644), 0) << std::strerror(errno); break;
    }
    const fs::path out = dir_ / "out.mp4";
    auto crop = MivoraCrop::create();
    crop->setInputPath(in.string());
    crop->setOutputPath(out.string());
    crop->setStartTime(0.0f);
    crop->setEndTime(0.5f);
    crop->setOutputSize({160, 120});
    mivora_test::LogCapture log;
    EXPECT_EQ(crop->startCrop(), -700004);
    std::vector<std::string> lines;
    for (const auto& e : log.events())
        if (e.level == kWkLogError && e.message.find(in.string()) != std::string::npos) lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(crop->isCutting());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CropInputTest,
    testing::Values(InputCase{"Missing", Input::kMissing, std::strerror(ENOENT)},
                    InputCase{"Directory", Input::kDirectory, std::strerror(EISDIR)},
                    InputCase{"Empty", Input::kEmpty, "the file is empty"},
                    InputCase{"Text", Input::kText, "Invalid data found when processing input"},
                    InputCase{"CutShort", Input::kCutShort, "Invalid data found when processing input"},
                    InputCase{"Fifo", Input::kFifo, "FIFO"}),
    [](const testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

}  // namespace crop_input_tests
}  // namespace
