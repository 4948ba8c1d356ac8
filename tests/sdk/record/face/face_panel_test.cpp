/*
 * Checks reading a model file into memory, the face panel that passes video frames to an engine,
 * and the float layout of a face point. The fixture puts a scripted engine, a temporary resource
 * directory and a manual clock around each panel, and most panel tests compare the calls the
 * engine recorded. A panel loads the model and initialises the engine while it is constructed, so
 * a model file or a refusal code has to be in place before that. Device turns go through
 * turnDevice, which returns once the motion update has been handled, so the next frame is sent
 * with the new rotation.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <mivora/MivoraPathManager.h>

#include <fstream>
#include <sys/stat.h>

#include "ScriptedFaceEngine.h"
#include "support/TempDir.h"
#include "platform/dispatch/Clock.h"
#include "platform/motion/MotionManager.h"
#include "sdk/record/LoadDataBuffer.h"
#include "sdk/record/MivoraTRVAFacePanel.h"

using namespace std::chrono_literals;
using platform::dispatch::ScopedManualClock;
using platform::motion::MotionManager;
using ::testing::ElementsAre;
using mivora::test::TempDir;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a reader may open it as soon as this returns.
void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(LoadDataBufferTest, ReadsRegularFilesWholeAndRefusesTheRest) {
    TempDir dir;
    // The length 11 is given explicitly (5 + 1 + 5) because a plain C string would end at the zero
    // byte after "model". The test thereby shows that the loader does not stop at zero bytes.
    WriteFile((dir / "model.dat"), std::string("model\0bytes", 11));
    int size = -1;
    unsigned char* data = LoadDataBuffer((dir / "model.dat").c_str(), size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(size)), std::string("model\0bytes", 11));
    // The caller owns the returned buffer and gives it back with free, not delete[].
    std::free(data);

    WriteFile((dir / "empty.dat"), "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory((dir / "folder"));
    for (const std::string& path : {(dir / "missing.dat").string(), (dir / "empty.dat").string(),
                                   (dir / "folder").string(), (dir / "fifo").string(), std::string()}) {
        // Starting from 7 shows that a refusal writes 0 to size itself and does not just leave the
        // caller's value alone.
        size = 7;
        EXPECT_EQ(LoadDataBuffer(path.c_str(), size), nullptr) << path;  // a FIFO must not block
        EXPECT_EQ(size, 0) << path;
    }
    size = 7;
    EXPECT_EQ(LoadDataBuffer(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

class FacePanelTest : public ::testing::Test {
protected:
    void SetUp() override { MivoraPathManager::setResourceDirectory(dir.path().string()); }
    // Runs after the test body, so the panels local to a test are already gone, while the
    // fixture's clock and engine still exist.
    void TearDown() override {
        MivoraPathManager::setResourceDirectory("");
        platform::motion::resetScriptedMotion();
    }
    // Waits until the motion has handled one more update after advancing the clock by 1 s.
    void turnDevice(platform::motion::Gravity g) {
        platform::motion::setScriptedGravity(g);
        // The count is read before the clock moves. Read afterwards, it could already include the
        // new update, and the wait would then be for another one that the stopped manual clock
        // never brings.
        const uint64_t before = MotionManager::DeliveredUpdateCount();
        clock->advance(1s);
        ASSERT_TRUE(MotionManager::WaitForDeliveredUpdates(before + 1, 10s));
    }

    TempDir dir;
    ScopedManualClock clock;
    ScriptedFaceEngine engine;
    // 400 * 300 * 3 / 2 = 180000 bytes, one and a half bytes per pixel, as in 4:2:0 video.
    std::vector<unsigned char> frame = std::vector<unsigned char>(400 * 300 * 3 / 2, 128);
};

TEST_F(FacePanelTest, CreationLoadsTheModelAndSendsRotationFaceCountAndLandmarkLocation) {
    WriteFile((dir / kFaceModelFileName), "synthetic");
    {
        MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
        EXPECT_TRUE(panel.engineReady());
        EXPECT_THAT(engine.calls, ElementsAre("Initialize 400x300 1", "Rotate 0", "MaxFaces 1", "OrganLocation 1"));
        EXPECT_EQ(std::string(engine.model.begin(), engine.model.end()), "synthetic");
        EXPECT_EQ(MotionManager::RunningUpdateCount(), 1u);
    }
    // The engine object belongs to the fixture, so its record can still be read after the panel
    // has let go of it. callsSince(4) skips the four calls made during construction.
    EXPECT_TRUE(engine.released);
    EXPECT_THAT(engine.callsSince(4), ElementsAre("Uninitialize", "Release"));
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
}

TEST_F(FacePanelTest, ARefusedModelIsNotSuccessAndFramesStillGoToTheEngine) {
    // No model file: the engine gets no buffer and refuses with 3.
    engine.initializeResult = 3;
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    EXPECT_FALSE(panel.engineReady());
    EXPECT_TRUE(engine.model.empty());
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 400, 300).empty());
    EXPECT_EQ(engine.frames.size(), 1u);
}

TEST_F(FacePanelTest, RotationAndSizeAreSentOnlyWhenTheyChange) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    size_t mark = engine.calls.size();
    panel.detectFaceWithData(frame.data(), 400, 300);
    // Construction already sent rotation 0 and 400x300, so the first frame of that size needs
    // neither again.
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("DoVideoData 400x300", "GetResult"));

    turnDevice({1, 0, 0});  // code 1
    mark = engine.calls.size();
    panel.detectFaceWithData(frame.data(), 400, 300);
    // A new rotation sends the size again even though it is still 400x300, and both come before
    // the frame they apply to.
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("Rotate 90", "Size 400x300", "DoVideoData 400x300", "GetResult"));

    turnDevice({-1, 0, 0});  // code 3
    mark = engine.calls.size();
    panel.detectFaceWithData(frame.data(), 400, 300);
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("Rotate 270", "Size 400x300", "DoVideoData 400x300", "GetResult"));

    mark = engine.calls.size();
    panel.detectFaceWithData(frame.data(), 400, 300);
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("DoVideoData 400x300", "GetResult"));

    // A mirrored camera swaps the landscape codes; set before the turn, it applies to it.
    panel.setCameraMirror(true);
    // The same gravity gave 270 before mirroring and gives 90 now. As the last rotation sent was
    // 270, this counts as a change.
    turnDevice({-1, 0, 0});  // code 1 mirrored
    mark = engine.calls.size();
    std::vector<unsigned char> small(200 * 100 * 3 / 2, 0);
    panel.detectFaceWithData(small.data(), 200, 100);
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("Rotate 90", "Size 200x100", "DoVideoData 200x100", "GetResult"));
}

TEST_F(FacePanelTest, FaceCountIsLimitedToThree) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    size_t mark = engine.calls.size();
    // Only the upper end is limited: 100 becomes 3, while 0 and -1 reach the engine unchanged.
    for (int n : {0, -1, 100, 2}) panel.setFaceCount(n);
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("MaxFaces 0", "MaxFaces -1", "MaxFaces 3", "MaxFaces 2"));
}

// Builds a record in which only the landmarks used here are set; the rest stay zero. The left eye
// takes x from points 6 and 7 and y from 8 and 9, the right eye likewise from 14 to 17 with fixed
// values, and the mouth is point 36 alone.
Zelko_FL51PT_FACE_RESULT Record(int id, float leftX6, float leftX7, float leftY8, float leftY9, float mouthX, float mouthY) {
    Zelko_FL51PT_FACE_RESULT r{};
    r.faceId = id;
    r.landmarks[6].x = leftX6;
    r.landmarks[7].x = leftX7;
    r.landmarks[8].y = leftY8;
    r.landmarks[9].y = leftY9;
    r.landmarks[14].x = 300;
    r.landmarks[15].x = 340;
    r.landmarks[16].y = 60;
    r.landmarks[17].y = 90;
    r.landmarks[36] = {mouthX, mouthY};
    return r;
}

TEST_F(FacePanelTest, LandmarksBecomeNormalisedEyeCentresAndMouth) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    engine.result.count = 1;
    // Each eye centre is the midpoint of its pairs divided by the frame size: left (100 + 140) / 2
    // / 400 = 0.3 and (30 + 60) / 2 / 300 = 0.15, right 320 / 400 = 0.8 and 75 / 300 = 0.25. The
    // mouth is only divided: 200 / 400 and 225 / 300.
    engine.result.faces[0] = Record(7, 100, 140, 30, 60, 200, 225);
    auto faces = panel.detectFaceWithData(frame.data(), 400, 300);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].faceId, 7);
    EXPECT_DOUBLE_EQ(faces[0].leftEye.x, 0.3);
    EXPECT_DOUBLE_EQ(faces[0].leftEye.y, 0.15);
    EXPECT_DOUBLE_EQ(faces[0].rightEye.x, 0.8);
    EXPECT_DOUBLE_EQ(faces[0].rightEye.y, 0.25);
    EXPECT_DOUBLE_EQ(faces[0].mouth.x, 0.5);
    EXPECT_DOUBLE_EQ(faces[0].mouth.y, 0.75);
}

TEST_F(FacePanelTest, ReportedCountIsReadAsAtMostThreeRecordsAndNegativeAsNone) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    for (int i = 0; i < 3; ++i) engine.result.faces[i] = Record(11 + i, 0, 0, 0, 0, 0, 0);
    // Three records are filled in but five are reported, so the result must stop at the third and
    // keep the engine's order.
    engine.result.count = 5;
    auto faces = panel.detectFaceWithData(frame.data(), 400, 300);
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].faceId, 11);
    EXPECT_EQ(faces[1].faceId, 12);
    EXPECT_EQ(faces[2].faceId, 13);
    engine.result.count = -2;
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 400, 300).empty());
    engine.result.count = 0;
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 400, 300).empty());
}

TEST_F(FacePanelTest, UnusableFramesDoNotReachTheEngine) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    engine.result.count = 1;
    EXPECT_TRUE(panel.detectFaceWithData(nullptr, 400, 300).empty());
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 0, 0).empty());
    // The buffer is large enough for 399x300, and a size other than the panel's is accepted
    // elsewhere (200x100), so it is the odd width that sets this frame apart.
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 399, 300).empty());
    EXPECT_TRUE(engine.frames.empty());
}

TEST_F(FacePanelTest, DestroyStopsTheMotionAndReleasesTheEngineOnce) {
    MivoraTRVAFacePanel panel(400, 300, FactoryFor(&engine));
    turnDevice({1, 0, 0});
    panel.destroy();
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
    // Taken after destroy, so an update delivered during the next five seconds of clock time would
    // show as a difference. One second is enough for an update while the motion runs.
    const uint64_t delivered = MotionManager::DeliveredUpdateCount();
    clock->advance(5s);
    EXPECT_EQ(MotionManager::DeliveredUpdateCount(), delivered);
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 400, 300).empty());
    panel.destroy();  // and again from the destructor
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "Release"), 1);
}

// The plain panel has no engine and starts no motion: it finds nothing and destroys cleanly.
TEST_F(FacePanelTest, APlainPanelHasNoEngineAndFindsNoFaces) {
    // The count is compared with its value before construction, so the check holds whatever else
    // may be running.
    const size_t motions = MotionManager::RunningUpdateCount();
    MivoraTRVAFacePanel panel;
    EXPECT_FALSE(panel.engineReady());
    EXPECT_TRUE(panel.gpuRender());
    EXPECT_EQ(panel.faceCount(), 1);
    EXPECT_EQ(MotionManager::RunningUpdateCount(), motions);
    // Neither setter may rely on an engine being there.
    panel.setFaceCount(2);
    panel.setCameraMirror(true);
    EXPECT_TRUE(panel.detectFaceWithData(frame.data(), 400, 300).empty());
    panel.destroy();
}

TEST(FacePointTest, DataIsTheSixCoordinatesInOrder) {
    MivoraFacePoint p;
    p.leftEye = {0.25, 0.5};
    p.rightEye = {0.75, 0.5};
    p.mouth = {0.5, 0.8};
    ASSERT_EQ(p.getDataLength(), 6);
    const float* d = p.getData();
    // The comparison is exact. 0.25, 0.5 and 0.75 have exact binary forms, but 0.8 does not, so
    // the expected values are written as floats to be rounded the same way.
    EXPECT_THAT(std::vector<float>(d, d + 6), ElementsAre(0.25f, 0.5f, 0.75f, 0.5f, 0.5f, 0.8f));
}

}  // namespace
