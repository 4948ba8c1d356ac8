// The project store's operations, checked against the file it leaves (read without the model)
// and the files in its directories.
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraProjectClient.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::readJson;
using mivora::test::TempDir;
using mivora::test::writeText;

namespace {

// Counts regular files at any depth and leaves directories out. The directory must exist, because
// the iterator's constructor throws otherwise.
size_t filesUnder(const std::filesystem::path& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace

// Each case: a store in some state, an operation, and what the file and store show afterwards.
TEST(ProjectStore, OperationTable) {
    struct Case {
        const char* name;
        int clips;  // recorded clips of 2.0 s and 3.5 s (then 1 s each) added first
        std::function<void(MivoraProjectClient&)> op;
        // Whether op must replace project.json. A false here is a real check: it fails if the
        // operation saves although nothing changed.
        bool writes;
        // May be null, when an untouched file is all the case has to show.
        std::function<void(MivoraProjectClient&, const rapidjson::Document&, const TempDir&)> check;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"first addClip creates track 0 at volume 1 with the clip once", 0,
         [](MivoraProjectClient& s) { s.appendVideoWithPath(s.clipPath(), {640, 480}, 2.0, 90); }, true,
         [](MivoraProjectClient& s, const rapidjson::Document& d, const TempDir&) {
             ASSERT_EQ(d["trackList"].Size(), 1u);
             EXPECT_EQ(d["trackList"][0]["idTrack"].GetInt(), 0);
             EXPECT_EQ(d["trackList"][0]["volume"].GetDouble(), 1.0);
             ASSERT_EQ(d["trackList"][0]["clipList"].Size(), 1u);
             EXPECT_EQ(s.videoClipCount(), 1);
         }},
        {"second clip joins track 0", 1,
         [](MivoraProjectClient& s) { s.appendPhotoWithPath("/p.jpg", {100, 100}, 2, 0.5, 1); }, true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             ASSERT_EQ(d["trackList"].Size(), 1u);
             ASSERT_EQ(d["trackList"][0]["clipList"].Size(), 2u);
             EXPECT_EQ(d["trackList"][0]["clipList"][1]["mediaType"].GetInt(), 1);
         }},
        {"deleteLastPart on an empty project", 0, [](MivoraProjectClient& s) { s.deleteLastPart(); }, false,
         nullptr},
        {"deleteLastPart removes the last clip and its file", 2, [](MivoraProjectClient& s) { s.deleteLastPart(); },
         true,
         [](MivoraProjectClient& s, const rapidjson::Document& d, const TempDir& dir) {
             EXPECT_EQ(d["trackList"][0]["clipList"].Size(), 1u);
             // Two clips were recorded, each with its own file, so one file left means the deleted
             // clip's file went with it.
             EXPECT_EQ(filesUnder(dir / "video"), 1u);
             EXPECT_EQ(s.totalDuration(), 2.0);
         }},
        {"deleteAllPart empties video", 2,
         [](MivoraProjectClient& s) {
             // A subdirectory and a file that belongs to no clip, so removing only the files named
             // by clips would not leave video empty.
             std::filesystem::create_directories(std::filesystem::path(s.videoPath()) / "sub");
             writeText(std::filesystem::path(s.videoPath()) / "sub" / "stray.bin", "x");
             s.deleteAllPart();
         },
         true,
         [](MivoraProjectClient& s, const rapidjson::Document& d, const TempDir& dir) {
             // The list stays in the file as an empty array rather than being left out.
             EXPECT_TRUE(d["trackList"].IsArray());
             EXPECT_TRUE(d["trackList"].Empty());
             EXPECT_TRUE(std::filesystem::is_empty(dir / "video"));
             EXPECT_EQ(s.videoClipCount(), 0);
             EXPECT_EQ(s.totalDuration(), 0.0);
         }},
        {"deleteAllPart without a track", 0, [](MivoraProjectClient& s) { s.deleteAllPart(); }, false, nullptr},
        {"totalDuration keeps 5.5 after currentClipDuration", 2,
         [](MivoraProjectClient& s) {
             // Asking for the total before the change matters: 2.0 + 3.5 = 5.5 is settled here.
             // currentClipDuration then moves the end of the last clip to 9.0, yet the total keeps
             // 5.5 rather than becoming 11.0.
             EXPECT_EQ(s.totalDuration(), 5.5);
             s.currentClipDuration(9.0);
         },
         true,
         [](MivoraProjectClient& s, const rapidjson::Document& d, const TempDir&) {
             EXPECT_EQ(s.totalDuration(), 5.5);
             EXPECT_EQ(d["trackList"][0]["clipList"][1]["endTime"].GetDouble(), 9.0);
         }},
        {"currentClipDuration without a track", 0, [](MivoraProjectClient& s) { s.currentClipDuration(3); }, false,
         nullptr},
        {"addFilter nil writes the empty string", 0, [](MivoraProjectClient& s) { s.addFilter(std::nullopt); }, true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             EXPECT_STREQ(d["filterEffect"].GetString(), "");
         }},
        {"setAudioMixVolume 49.9 stores 49", 0, [](MivoraProjectClient& s) { s.setAudioMixVolume(49.9); }, true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             // The fraction is dropped, not rounded, or 49.9 would give 50.
             EXPECT_EQ(d["audioMixVolume"].GetInt(), 49);
         }},
        {"setAudioMixVolume 49.0 after 49 writes nothing", 0,
         [](MivoraProjectClient& s) { s.projectJson()->setAudioMixVolume(49), s.setAudioMixVolume(49.0); }, false,
         nullptr},
        {"setPrimaryAudioVolume NaN and huge are clamped", 0,
         [nan](MivoraProjectClient& s) {
             s.setPrimaryAudioVolume(nan);
             // Checked between the two calls, since the next one overwrites the 0 that NaN turned
             // into and the file shows only the last value.
             EXPECT_EQ(s.projectJson()->primaryAudioVolume(), 0);
             s.setPrimaryAudioVolume(1e30);
         },
         true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             EXPECT_EQ(d["primaryAudioVolume"].GetInt(), 2147483647);
         }},
        {"setVideoSize NaN and out of range are clamped", 0,
         [nan](MivoraProjectClient& s) { s.setVideoSize({nan, -1e40}); }, true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             EXPECT_EQ(d["outputWidth"].GetInt(), 0);
             // The lowest 32-bit integer, written as a subtraction because 2147483648 does not fit
             // an int and so its negation would have a wider type.
             EXPECT_EQ(d["outputHeight"].GetInt(), -2147483647 - 1);
         }},
        {"fade index equal to the count", 2,
         [](MivoraProjectClient& s) { EXPECT_EQ(s.setFadeDuration(0.5, 2), -1); }, false, nullptr},
        {"fade index in range", 2, [](MivoraProjectClient& s) { EXPECT_EQ(s.setFadeDuration(0.5, 1), 0); }, true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             // With two clips, 0 and 1 are the valid indexes; the case above shows that 2 returns
             // -1 and writes nothing.
             EXPECT_EQ(d["trackList"][0]["clipList"][1]["fadeDuration"].GetDouble(), 0.5);
         }},
        {"fade without a track", 0, [](MivoraProjectClient& s) { EXPECT_EQ(s.setFadeDuration(0.5, 0), -1); },
         false, nullptr},
        {"out-of-range deletes change nothing", 2,
         [](MivoraProjectClient& s) {
             // The last two values have 0 in their low 32 bits, so an index narrowed to 32 bits
             // before the range check would delete the first clip.
             for (int64_t i : {int64_t(-1), int64_t(2), int64_t(1) << 40, std::numeric_limits<int64_t>::min()})
                 s.deletePartAtIndex(i);
             EXPECT_EQ(s.videoClipCount(), 2);
         },
         false, nullptr},
        {"videoQuality 2^32 + 1 is stored as 1", 0,
         [](MivoraProjectClient& s) { s.videoParam()->setVideoQuality((int64_t(1) << 32) + 1), s.syncToDisk(); },
         true,
         [](MivoraProjectClient&, const rapidjson::Document& d, const TempDir&) {
             // Only the low 32 bits are kept, so 2^32 + 1 becomes 1. This differs from the volumes
             // and the video size above, which are clamped to the ends of the range.
             EXPECT_EQ(d["videoQuality"].GetInt(), 1);
         }},
        {"addMV twice with the same path writes once", 0,
         [](MivoraProjectClient& s) { s.projectJson()->setMvEffect("/mv"), s.addMV(std::string("/mv")); }, false,
         nullptr},
        {"clearAllEffect keeps tracks and animation filters", 1,
         [](MivoraProjectClient& s) {
             // One item of each kind, so that the check can tell what clearAllEffect removes from
             // what it leaves.
             s.addAnimationFilter(MivoraEffectFilter::create());
             s.addPaster(MivoraEffectPaster::createWithFile("/p"));
             s.setMusic(MivoraEffectMusic::create());
             s.setAudioMixVolume(10);
             s.clearAllEffect();
         },
         true,
         [](MivoraProjectClient& s, const rapidjson::Document& d, const TempDir&) {
             // Without music the key is left out altogether, while the paster list stays as an
             // empty array.
             EXPECT_FALSE(d.HasMember("music"));
             EXPECT_TRUE(d["pasterList"].Empty());
             EXPECT_EQ(d["animationFilters"].Size(), 1u);
             // The mix volume goes back to 50 rather than to 0 or to the 10 set above.
             EXPECT_EQ(d["audioMixVolume"].GetInt(), 50);
             EXPECT_EQ(d["trackList"][0]["clipList"].Size(), 1u);
             EXPECT_TRUE(s.music());  // the store's own field is left as it was
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto store = MivoraProjectClient::create(dir.path().string());
        for (int i = 0; i < c.clips; ++i) {
            // clipPath creates the file as well as naming it, so every clip prepared here has a
            // file that a delete can remove.
            const std::string path = store->clipPath();
            store->appendVideoWithPath(path, {720, 1280}, i == 0 ? 2.0 : i == 1 ? 3.5 : 1.0, 0);
        }
        // Makes sure project.json exists even in the cases with no clips, so that the watch has a
        // file to compare with.
        store->syncToDisk();
        {
            // Set up after the preparing saves and just before op, so only a write made by the
            // operation itself counts.
            const mivora::test::FileWatch watch(dir / "project.json");
            c.op(*store);
            EXPECT_EQ(watch.replaced(), c.writes) << "a write shows as a new inode";
        }
        // The file is parsed anew after the operation, so the check sees what reached the disk as
        // well as the store's memory.
        if (c.check) c.check(*store, readJson(dir / "project.json"), dir);
    }
}

TEST(ProjectStore, AProjectFileThatIsAFifoReadsAsEmptyWithoutBlocking) {
    mivora::test::TempDir dir;
    // The FIFO has to be in place before the store is created, since that is when an existing
    // project is read.
    ASSERT_EQ(::mkfifo((dir / "project.json").c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer for ever; the store must not.
    auto store = MivoraProjectClient::create(dir.path().string());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->videoClipCount(), 0);
}

TEST(ProjectStore, ClipFilesAndWhatADeleteMayRemove) {
    TempDir dir;
    // A second directory outside the task, standing for a place the store does not own and must
    // not delete from.
    TempDir elsewhere;
    const std::filesystem::path original = elsewhere / "import.mp4";
    writeText(original, "caller's file");
    auto store = MivoraProjectClient::create(dir.path().string());

    const std::string recorded = store->clipPath();
    EXPECT_EQ(store->videoClipCount(), 0);  // naming a file adds no clip
    // A version 4 UUID in upper case: the third group begins with 4 and the fourth with 8, 9, A or
    // B.
    const std::regex uuidName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.mp4");
    EXPECT_TRUE(std::regex_match(std::filesystem::path(recorded).filename().string(), uuidName)) << recorded;
    EXPECT_EQ(std::filesystem::path(recorded).parent_path(), std::filesystem::absolute(dir / "video"));
    EXPECT_TRUE(std::filesystem::is_regular_file(recorded));
    // Each call names a new file. Neither of these two is appended, so they do not appear among
    // the clips below.
    EXPECT_NE(store->clipPath(), recorded);

    // Here the store names the file itself, adds the clip and returns the path. The fraction of
    // the size is dropped, so 1280.9 is stored as 1280.
    const std::string appended = store->appendVideoClip({1280.9, 720.2});
    EXPECT_EQ(store->videoClipCount(), 1);
    EXPECT_EQ((*store->clips())[0]->mediaWidth(), 1280);
    store->appendVideoWithPath(original.string(), {1920, 1080}, 0, 4, 0.2, 1);
    // A src that only looks as if it were under "video".
    const std::string sneaky = (dir / "video" / ".." / "project.json").string();
    // The path starts with the video directory but resolves to project.json. A delete that
    // compared only the beginning of the text would remove the project file.
    store->appendVideoWithPath(sneaky, {1, 1}, 1.0, 0);
    // Paths come back in the order they were added and exactly as given, with the ".." still in
    // place.
    EXPECT_EQ(store->clipsAbsolutePaths(), (std::vector<std::string>{appended, original.string(), sneaky}));

    // Deleting from the last index down keeps the lower ones valid: 2 is the disguised path, 1 the
    // import and 0 the store's own clip. Only the last of these loses its file.
    store->deletePartAtIndex(2);
    EXPECT_TRUE(std::filesystem::exists(dir / "project.json"));
    store->deletePartAtIndex(1);
    EXPECT_TRUE(std::filesystem::exists(original)) << "an imported original must survive";
    store->deletePartAtIndex(0);
    EXPECT_FALSE(std::filesystem::exists(appended));
    EXPECT_EQ(store->videoClipCount(), 0);
    // The track outlives its last clip, so the rotation is 0 and clips() holds an empty list. A
    // project that never had a track gives -1 and no list at all, as the next test shows.
    EXPECT_EQ(store->firstClipVideoRotation(), 0);
    EXPECT_TRUE(store->clips().has_value());
    EXPECT_TRUE(store->clipsAbsolutePaths().empty());
}

TEST(ProjectStore, EmptyProjectValuesAndEffectMembership) {
    TempDir dir;
    auto store = MivoraProjectClient::create(dir.path().string());
    EXPECT_EQ(store->videoClipCount(), 0);
    // No track yet means no list, which callers must tell apart from a list with nothing in it.
    EXPECT_FALSE(store->clips().has_value());
    EXPECT_TRUE(store->clipsAbsolutePaths().empty());
    EXPECT_EQ(store->firstClipVideoRotation(), -1);
    EXPECT_EQ(store->totalDuration(), 0.0);
    // A store never given parameters writes the document's own.
    EXPECT_EQ(store->videoParam()->scaleMode(), 0);
    // Three sources give different values: the store's own parameters have scaleMode 0, the
    // default set has 1, and a bare create leaves fps at 0.
    EXPECT_EQ(MivoraVideoParam::defaultVideoParam()->scaleMode(), 1);
    EXPECT_EQ(MivoraVideoParam::create()->fps(), 0);

    auto paster = MivoraEffectPaster::createWithFile("/p");
    store->addPaster(paster);
    store->addPaster(paster);
    // Adding the same object again does not add a second entry.
    EXPECT_EQ(store->projectJson()->pasterList().size(), 1u);
    {
        const mivora::test::FileWatch watch(dir / "project.json");
        // Membership goes by object, not by path, so an equal "/p" removes nothing and the file is
        // not written again.
        store->removePaster(MivoraEffectPaster::createWithFile("/p"));  // another object: not a member
        EXPECT_FALSE(watch.replaced());
    }
    store->removePaster(paster);
    EXPECT_TRUE(store->projectJson()->pasterList().empty());
    EXPECT_TRUE(readJson(dir / "project.json")["pasterList"].Empty());
}

// A continued project sums its clips at the first totalDuration, without waiting for a change.
TEST(ProjectStore, ReopenedProjectContinues) {
    TempDir dir;
    {
        // The inner scope destroys the first store, so the second can know the clips only from the
        // project file.
        auto store = MivoraProjectClient::create(dir.path().string());
        store->appendVideoWithPath(store->clipPath(), {720, 1280}, 2.0, 90);
        store->appendVideoWithPath(store->clipPath(), {720, 1280}, 3.5, 90);
    }
    auto store = MivoraProjectClient::create(dir.path().string());
    // 2.0 + 3.5, from clips this store has read but never added itself.
    EXPECT_EQ(store->totalDuration(), 5.5);
    EXPECT_EQ(store->firstClipVideoRotation(), 90);
    store->appendVideoWithPath(store->clipPath(), {720, 1280}, 1.0, 90);
    // Once the sum exists, a new clip is added to it: 5.5 + 1.0.
    EXPECT_EQ(store->totalDuration(), 6.5);
    EXPECT_EQ(readJson(dir / "project.json")["trackList"][0]["clipList"].Size(), 3u);
}

// A task directory that cannot exist (its parent is a file, which stops root as well): every
// operation changes the project in memory and nothing throws.
TEST(ProjectStore, UnwritableDirectoryKeepsChangesInMemory) {
    TempDir dir;
    writeText(dir / "file", "x");
    const std::string task = (dir / "file" / "task").string();
    auto store = MivoraProjectClient::create(task);
    EXPECT_FALSE(std::filesystem::exists(task));
    // A failed save is reported through the return value, and the calls below carry on in spite of
    // it.
    EXPECT_FALSE(store->syncToDisk());
    store->setVideoSize({720, 1280});
    // A name is still returned although no file can be created under it.
    const std::string path = store->clipPath();
    EXPECT_FALSE(path.empty());
    store->appendVideoWithPath(path, {720, 1280}, 2.0, 0);
    store->addFilter(std::string("/f"));
    // The clip leaves the project even though its file never existed, so a failed removal on disk
    // must not stop the change in memory.
    store->deleteLastPart();
    // Appends to the track that the delete has just emptied, so that deleteAllPart again has a
    // clip to remove.
    store->appendVideoClip({1, 1});
    store->deleteAllPart();
    EXPECT_EQ(store->videoSize(), (MivoraSize{720, 1280}));
    EXPECT_EQ(store->projectJson()->filterEffect(), "/f");
    EXPECT_EQ(store->videoClipCount(), 0);
    // Never set in this test: 25 is the project's own starting value, unlike the 0 of a bare
    // MivoraVideoParam.
    EXPECT_EQ(store->projectJson()->fps(), 25);
}
