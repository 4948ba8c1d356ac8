// Files from outside: paths that are not plain local media files reach every entry point that
// opens media, and each refuses them at once with its own code; a long path survives whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "muxer/Demuxer.h"
#include "muxer/FileParser.h"
#include "muxer/MediaInfoTable.h"
#include "muxer/Muxer.h"
#include "muxer/VideoStitcher.h"
#include "native/muxer/PacketTestUtil.h"
#include "support/HostileInputs.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {
namespace outside_files_tests {

namespace fs = std::filesystem;

constexpr int32_t kErrOpen = 0x40003023;
constexpr int32_t kErrDemuxerOpen = 0x40003075;

MediaRecipe shortClip() {
    MediaRecipe s;
    s.seconds = 0.5;
    return s;
}

int stitchTwo(const std::string& first, const std::string& second, const fs::path& out) {
    const char* list[] = {first.c_str(), second.c_str()};
    return videoStitch(list, 2, out.c_str());
}

TEST(FilesFromOutside, EveryMediaEntryPointRefusesAtOnce) {
    TempDir dir;
    const std::string good = makeMedia(shortClip()).string();
    struct EntryPoint {
        const char* name;
        int expected;
        std::function<int(const std::string&)> open;
    };
    const EntryPoint entries[] = {
        {"FileParser::init", kErrOpen, [](const std::string& p) { Wk::muxer::FileParser f; return f.init(p.c_str()); }},
        {"Demuxer::open", kErrDemuxerOpen,
         [](const std::string& p) {
             Wk::muxer::Demuxer d;
             d.setPath(p);
             return d.open(true);
         }},
        {"fileParserOpen", kErrOpen,
         [](const std::string& p) {
             const int64_t h = fileParserCreate();
             const int rv = fileParserOpen(h, p.c_str());
             const std::string path = fileParserValueForKey(h, 25);
             fileParserDestroy(h);
             return path == "unkown" ? rv : 0;  // a refusal leaves the table empty
         }},
        {"videoStitch, first part", -1, [&](const std::string& p) { return stitchTwo(p, good, dir / "s1.mp4"); }},
        {"videoStitch, second part", -1, [&](const std::string& p) { return stitchTwo(good, p, dir / "s2.mp4"); }},
    };
    for (const HostileInput& input : hostileMediaPaths(dir.path())) {
        for (const EntryPoint& e : entries) {
            SCOPED_TRACE(input.name + " through " + e.name);
            ErrorRecorder errors;
            const std::string path = input.path;
            const auto rv = resultWithin<int>(kRefusalLimit, [&e, path] { return e.open(path); });
            ASSERT_TRUE(rv.has_value()) << "blocked on " << path;
            EXPECT_EQ(*rv, e.expected);
            EXPECT_TRUE(errors.saw(kErrOpen));
        }
    }
    // The stitcher leaves no partial output (the good part alone) at the path.
    EXPECT_FALSE(fs::exists(dir / "s2.mp4"));
}

TEST(FilesFromOutside, OutputPathsAreLocalFilesOnly) {
    TempDir dir;
    makeFifo(dir / "fifo.mp4");
    const std::string cases[] = {(dir / "fifo.mp4").string(), "tcp://127.0.0.1:0?listen=1"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        ErrorRecorder errors;
        const auto rv = resultWithin<int>(kRefusalLimit, [path] {
            Wk::muxer::Muxer m;
            return m.init(path.c_str());
        });
        ASSERT_TRUE(rv.has_value()) << "blocked on " << path;
        EXPECT_EQ(*rv, -2);
        EXPECT_TRUE(errors.saw(0x40003062));
    }
    EXPECT_FALSE(fs::exists("tcp:"));
    // A name with a colon is still just a file name.
    const fs::path colon = dir / "a:b.mp4";
    Wk::muxer::Muxer m;
    ASSERT_EQ(m.init(colon.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(colon));
    EXPECT_EQ(m.close(), 0);
}

TEST(FilesFromOutside, TheMediaTableKeepsALongPathWhole) {
    TempDir dir;
    // Well past the 1 KiB a formatted value may take, in components a file system accepts.
    fs::path deep = dir.path();
    while (deep.string().size() < 1500) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const fs::path file = deep / "clip:with:colons.mp4";
    fs::copy_file(makeMedia(shortClip()), file);
    const int64_t h = fileParserCreate();
    ASSERT_EQ(fileParserOpen(h, file.c_str()), 0);
    EXPECT_EQ(std::string(fileParserValueForKey(h, 25)), file.string());
    EXPECT_EQ(std::string(fileParserValueForKey(h, 1)), "h264");
    fileParserDestroy(h);
}

}  // namespace outside_files_tests
}  // namespace
}  // namespace mivora::test
