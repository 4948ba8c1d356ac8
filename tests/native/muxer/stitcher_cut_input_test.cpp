// The stitch of a part that was cut short inside its media data: a fast-start MP4 keeps its whole
// index, so its reader meets the end of the data as if the file simply ended there.
#include <mivora/MivoraVideoStitch.h>
#include <mivora/native/stitch.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace {
namespace stitch_cut_tests {

namespace fs = std::filesystem;
using namespace mivora::test;

// The stitch fails, one error line names the cut part and where its data ends (as far as FFmpeg
// decodes its pictures), and the public stitch leaves nothing at its output or beside it.
TEST(VideoStitcher, APartCutShortInsideItsDataFailsTheStitch) {
    MediaRecipe r;
    r.seconds = 4;
    r.gop = 15;
    r.faststart = true;
    const fs::path whole = makeMedia(r);
    TempDir dir;
    const fs::path cut = dir / "cut.mp4";
    cutInMediaData(whole, cut, 0.5);
    const double decodable = double(probe(cut, {.countFrames = true}).video()->nbReadFrames) / r.fps;

    const std::string a = whole.string(), b = cut.string(), out = (dir / "native.mp4").string();
    const char* paths[] = {a.c_str(), b.c_str()};
    {
        mivora_test::LogCapture log;
        EXPECT_EQ(videoStitch(paths, 2, out.c_str()), -2);
        std::vector<std::string> lines;
        for (const auto& e : log.events())
            if (e.level == kWkLogError && e.message.find(b) != std::string::npos) lines.push_back(e.message);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        const auto at = lines[0].find("ends at ");
        ASSERT_NE(at, std::string::npos) << lines[0];
        EXPECT_NEAR(std::stod(lines[0].substr(at + 8)), decodable, 0.25) << lines[0];
    }

    fs::create_directories(dir / "joined");
    EXPECT_FALSE(MivoraVideoStitch::create()->stitchVideos({a, b}, (dir / "joined/out.mp4").string()));
    EXPECT_TRUE(fs::is_empty(dir / "joined"));
    // The whole file alone still joins.
    EXPECT_TRUE(MivoraVideoStitch::create()->stitchVideos({a, a}, (dir / "joined/out.mp4").string()));
    EXPECT_NEAR(probe(dir / "joined/out.mp4").format.duration.value_or(0), 8.0, 0.2);
}

}  // namespace stitch_cut_tests
}  // namespace
