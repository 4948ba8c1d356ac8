/*
 * Checks how MivoraFaceManager turns camera samples into the packed frames its engine expects, and
 * how settings, results and rotation updates pass between them. A scripted engine supplied through
 * the factory keeps a copy of the frames and a log of the calls, which the tests compare with
 * values worked out from the source buffers. The engine is created before the manager so that it
 * is still there when the manager releases it. A manual clock drives the motion updates.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <mivora/MivoraPathManager.h>

#include <cmath>

#include "ScriptedFaceEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/motion/MotionManager.h"
#include "sdk/record/MivoraFaceManager.h"

namespace {
namespace face_manager_tests {

using namespace std::chrono_literals;
using platform::dispatch::ScopedManualClock;
using platform::media::PixelBuffer;
using platform::media::SampleBuffer;
using platform::motion::MotionManager;
using ::testing::ElementsAre;

std::shared_ptr<SampleBuffer> SampleFor(std::shared_ptr<PixelBuffer> pb) {
    std::shared_ptr<platform::media::VideoFormatDescription> format;
    EXPECT_EQ(platform::media::VideoFormatDescription::CreateForImageBuffer(*pb, &format), 0);
    return SampleBuffer::createForImageBuffer(std::move(pb), format, {}, {});
}

// A bi-planar frame whose every byte depends on its plane, row and column.
std::shared_ptr<PixelBuffer> PatternNV12(uint32_t w, uint32_t h, uint32_t format = platform::media::kPixelFormatNV12Full) {
    auto pb = PixelBuffer::create(w, h, format);
    for (size_t p = 0; p < 2; ++p) {
        for (uint32_t r = 0; r < pb->heightOfPlane(p); ++r) {
            uint8_t* row = pb->baseAddressOfPlane(p) + r * pb->bytesPerRowOfPlane(p);
            // Chroma is counted in pairs, hence two bytes per sample; row padding is left
            // unfilled.
            const uint32_t bytes = p == 0 ? w : pb->widthOfPlane(1) * 2;
            // Row 1, column 2 gives 7 + 26 = 33 in the luma and 134 in the chroma. The r * c term
            // makes the step between rows vary along the row, so a wrong stride or offset shows
            // up.
            for (uint32_t c = 0; c < bytes; ++c) row[c] = uint8_t((r * 7 + c * 13 + p * 101 + (r * c) / 5) & 0xff);
        }
    }
    return pb;
}

// The planes' first w x h luma and w x h / 2 chroma bytes, one row after another.
std::vector<unsigned char> PackedPlanes(const PixelBuffer& pb, int w, int h) {
    std::vector<unsigned char> out;
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = pb.baseAddressOfPlane(0) + r * pb.bytesPerRowOfPlane(0);
        out.insert(out.end(), row, row + w);
    }
    // Half as many rows but again w bytes: w / 2 pairs of two. Callers pass even sizes.
    for (int r = 0; r < h / 2; ++r) {
        const uint8_t* row = pb.baseAddressOfPlane(1) + r * pb.bytesPerRowOfPlane(1);
        out.insert(out.end(), row, row + w);
    }
    return out;
}

class FaceManagerTest : public ::testing::Test {
protected:
    void TearDown() override { platform::motion::resetScriptedMotion(); }
    ScopedManualClock clock;
    ScriptedFaceEngine engine;
};

// Feeds sizes whose planes cannot be passed on as they lie, and compares the engine's frame with
// the planes packed independently. With 481 rows, an in-place read of 640 x 480 would take the
// last luma row for chroma.
TEST_F(FaceManagerTest, PaddedRowsAndDetachedChromaAreCopiedPacked) {
    struct Case {
        uint32_t w, h, format;
        int engineW, engineH;
    };
    const Case cases[] = {
        {720, 1280, platform::media::kPixelFormatNV12Full, 720, 1280},   // 768-byte rows
        {720, 1280, platform::media::kPixelFormatNV12Video, 720, 1280},
        {640, 481, platform::media::kPixelFormatNV12Full, 640, 480},     // chroma not behind the used luma
        {331, 200, platform::media::kPixelFormatNV12Full, 330, 200},     // odd width: its even part
    };
    for (const Case& c : cases) {
        ScriptedFaceEngine e;
        MivoraFaceManager manager(FactoryFor(&e));
        auto pb = PatternNV12(c.w, c.h, c.format);
        manager.detectFaceWithSampleBuffer(*SampleFor(pb));
        ASSERT_EQ(e.frames.size(), 1u);
        EXPECT_EQ(e.frames[0].width, c.engineW);
        EXPECT_EQ(e.frames[0].height, c.engineH);
        EXPECT_TRUE(e.frames[0].bytes == PackedPlanes(*pb, c.engineW, c.engineH)) << c.w << "x" << c.h;
    }
}

TEST_F(FaceManagerTest, PackedFramesAreUsedInPlace) {
    MivoraFaceManager manager(FactoryFor(&engine));
    auto pb = PatternNV12(640, 480);  // 640-byte rows, chroma right behind the luma
    int w = 0, h = 0;
    // Starts as true so that the false below must come from the call.
    bool scaled = true;
    // The returned pointer is the buffer's own luma plane, so no copy was made and it depends on
    // pb staying alive.
    EXPECT_EQ(manager.scaleSourceBufferIfNeeded(*pb, w, h, scaled), pb->baseAddressOfPlane(0));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(scaled);
}

TEST_F(FaceManagerTest, LargeFramesAreHalvedByBoxFilteringBothPlanes) {
    MivoraFaceManager manager(FactoryFor(&engine));
    auto pb = PatternNV12(1080, 1920);
    manager.detectFaceWithSampleBuffer(*SampleFor(pb));
    ASSERT_EQ(engine.frames.size(), 1u);
    const auto& f = engine.frames[0];
    ASSERT_EQ(f.width, 540);
    ASSERT_EQ(f.height, 960);
    const uint8_t* y = pb->baseAddressOfPlane(0);
    const size_t ys = pb->bytesPerRowOfPlane(0);
    int worst = 0;
    for (int r = 0; r < 960; ++r) {
        for (int c = 0; c < 540; ++c) {
            // Rounded mean of a 2 x 2 block. At the top left the pattern gives 0, 13, 7 and 20,
            // sum 40, so (40 + 2) / 4 = 10; one step of difference is allowed for rounding.
            const int sum = y[2 * r * ys + 2 * c] + y[2 * r * ys + 2 * c + 1] + y[(2 * r + 1) * ys + 2 * c] +
                            y[(2 * r + 1) * ys + 2 * c + 1];
            worst = std::max(worst, std::abs(int(f.bytes[size_t(r) * 540 + c]) - (sum + 2) / 4));
        }
    }
    EXPECT_LE(worst, 1) << "luma";
    const uint8_t* uv = pb->baseAddressOfPlane(1);
    const size_t uvs = pb->bytesPerRowOfPlane(1);
    const unsigned char* out = f.bytes.data() + 540 * 960;
    worst = 0;
    for (int r = 0; r < 480; ++r) {
        for (int pair = 0; pair < 270; ++pair) {
            for (int k = 0; k < 2; ++k) {  // U, then V
                // Averages U with U and V with V: output pair 3 takes source pairs 6 and 7, at
                // bytes 12 and 14 for U and 13 and 15 for V, on two rows.
                const size_t a = 2 * r * uvs + 4 * pair + k, b = (2 * r + 1) * uvs + 4 * pair + k;
                const int sum = uv[a] + uv[a + 2] + uv[b] + uv[b + 2];
                worst = std::max(worst, std::abs(int(out[size_t(r) * 540 + 2 * pair + k]) - (sum + 2) / 4));
            }
        }
    }
    EXPECT_LE(worst, 1) << "chroma";
}

TEST_F(FaceManagerTest, BgraBecomesStudioRangeNV12) {
    const int R = 200, G = 100, B = 50;
    // These come to Y = 123, U = 91 and V = 175. Luma runs from 16, not 0, in this range.
    const int Y = int(std::lround(16 + 0.257 * R + 0.504 * G + 0.098 * B));
    const int U = int(std::lround(128 - 0.148 * R - 0.291 * G + 0.439 * B));
    const int V = int(std::lround(128 + 0.439 * R - 0.368 * G - 0.071 * B));
    // One size passes unscaled and the other is halved; a single flat colour is unchanged by
    // averaging, so both expect the same values.
    for (auto [w, h, ew, eh] : {std::array<int, 4>{720, 1280, 720, 1280}, std::array<int, 4>{1920, 1080, 960, 540}}) {
        ScriptedFaceEngine e;
        MivoraFaceManager manager(FactoryFor(&e));
        auto pb = PixelBuffer::create(uint32_t(w), uint32_t(h), platform::media::kPixelFormatBGRA);
        for (int r = 0; r < h; ++r) {
            uint8_t* row = pb->baseAddress() + r * pb->bytesPerRow();
            for (int c = 0; c < w; ++c) {
                row[4 * c] = B;
                row[4 * c + 1] = G;
                row[4 * c + 2] = R;
                row[4 * c + 3] = 255;
            }
        }
        manager.detectFaceWithSampleBuffer(*SampleFor(pb));
        ASSERT_EQ(e.frames.size(), 1u);
        ASSERT_EQ(e.frames[0].width, ew);
        ASSERT_EQ(e.frames[0].height, eh);
        const auto& bytes = e.frames[0].bytes;
        const size_t luma = size_t(ew) * size_t(eh);
        int worstY = 0, worstU = 0, worstV = 0;
        for (size_t i = 0; i < luma; ++i) worstY = std::max(worstY, std::abs(bytes[i] - Y));
        for (size_t i = luma; i < bytes.size(); i += 2) {
            worstU = std::max(worstU, std::abs(bytes[i] - U));
            worstV = std::max(worstV, std::abs(bytes[i + 1] - V));
        }
        EXPECT_LE(worstY, 1) << w;
        EXPECT_LE(worstU, 1) << w;
        EXPECT_LE(worstV, 1) << w;
    }
}

TEST_F(FaceManagerTest, HalvedFramesGivePointsNormalisedToTheHalvedSize) {
    MivoraFaceManager manager(FactoryFor(&engine));
    engine.result.count = 1;
    engine.result.faces[0].faceId = 4;
    // Landmark 36 comes out as the mouth. 480 / 960 and 270 / 540 both give 0.5; dividing by the
    // full 1920 x 1080 would give 0.25.
    engine.result.faces[0].landmarks[36] = {480, 270};
    auto faces = manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(1920, 1080)));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(engine.frames[0].width, 960);
    EXPECT_EQ(engine.frames[0].height, 540);
    EXPECT_DOUBLE_EQ(faces[0].mouth.x, 0.5);
    EXPECT_DOUBLE_EQ(faces[0].mouth.y, 0.5);
    EXPECT_EQ(faces[0].faceId, 4);
}

TEST_F(FaceManagerTest, UnusableSamplesGiveNoFacesAndNeverReachTheEngine) {
    MivoraFaceManager manager(FactoryFor(&engine));
    // With a face ready to be returned, an empty answer shows that the sample was turned away
    // before the engine.
    engine.result.count = 1;
    std::shared_ptr<platform::media::VideoFormatDescription> format;
    auto i420 = PixelBuffer::create(64, 64, platform::media::kPixelFormatI420);
    ASSERT_EQ(platform::media::VideoFormatDescription::CreateForImageBuffer(*i420, &format), 0);
    // A sample with a data block and no image buffer, though its format describes one.
    auto data = SampleBuffer::createWithDataBlock({1, 2, 3}, format, {}, {}, 1);
    ASSERT_TRUE(data);
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(*data).empty());
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(*SampleFor(i420)).empty());
    // Odd sizes are cut to their even part, so 1 x 1 becomes 0 x 0, and the 1 x 500 frame below
    // has a width of 0.
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(1, 1))).empty());
    EXPECT_TRUE(manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(1, 500))).empty());
    EXPECT_EQ(manager.trvaFace(), nullptr);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(FaceManagerTest, SettingsBeforeTheFirstFrameReachThePanelAndSizeChangesReparameterise) {
    MivoraFaceManager manager(FactoryFor(&engine));
    // Asks for 100 and is held to 3, as the second MaxFaces in the log shows; the first, 1, is
    // sent during set-up.
    manager.setDetectFaceCount(100);
    manager.setCameraMirror(true);
    manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(640, 480)));
    ASSERT_NE(manager.trvaFace(), nullptr);
    EXPECT_TRUE(manager.trvaFace()->cameraMirror());
    EXPECT_THAT(engine.calls, ElementsAre("Initialize 640x480 1", "Rotate 0", "MaxFaces 1", "OrganLocation 1",
                                          "MaxFaces 3", "DoVideoData 640x480", "GetResult"));
    size_t mark = engine.calls.size();
    manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(320, 240)));
    // A new size does not initialise again: rotation and size are sent, and the face limit is not
    // repeated.
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("Rotate 0", "Size 320x240", "DoVideoData 320x240", "GetResult"));
    mark = engine.calls.size();
    manager.setDetectFaceCount(2);
    // Once the panel exists, a new count goes to the engine at once, without waiting for a frame.
    EXPECT_THAT(engine.callsSince(mark), ElementsAre("MaxFaces 2"));
}

TEST_F(FaceManagerTest, ReleasedManagerGetsNoLateRotation) {
    uint64_t delivered = 0;
    {
        MivoraFaceManager manager(FactoryFor(&engine));
        manager.detectFaceWithSampleBuffer(*SampleFor(PatternNV12(640, 480)));
        platform::motion::setScriptedGravity({1, 0, 0});
        // Read before the clock moves, so that before + 1 stands for the update of this second.
        const uint64_t before = MotionManager::DeliveredUpdateCount();
        clock->advance(1s);
        ASSERT_TRUE(MotionManager::WaitForDeliveredUpdates(before + 1, 10s));
        clock->advance(1s);  // an update on its way while the manager goes
    }
    EXPECT_TRUE(engine.released);
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
    // Taken after the manager's destructor, so an update that was still in flight is not held
    // against it.
    delivered = MotionManager::DeliveredUpdateCount();
    clock->advance(5s);
    EXPECT_EQ(MotionManager::DeliveredUpdateCount(), delivered);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

// The diagnostic picture of a luma plane: one grey pixel per byte, row by row.
TEST(FaceManagerImageTest, ImageFromYDataIsTheLumaAsGrey) {
    const std::vector<unsigned char> y = {0, 64, 128, 255, 10, 20};
    auto image = MivoraFaceManager::imageFromYData(y.data(), 3, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 3);
    EXPECT_EQ(image->pixelHeight(), 2);
    for (size_t i = 0; i < y.size(); ++i) {
        // Alpha sits in the top byte and grey in the three below: 64 becomes 0xFF404040.
        const uint32_t p = image->pixels()[i];
        EXPECT_EQ(p >> 24, 255u);
        EXPECT_EQ((p >> 16) & 255, y[i]);
        EXPECT_EQ((p >> 8) & 255, y[i]);
        EXPECT_EQ(p & 255, y[i]);
    }
    // A null plane or a zero width gives no image instead of an empty one.
    EXPECT_EQ(MivoraFaceManager::imageFromYData(nullptr, 3, 2), nullptr);
    EXPECT_EQ(MivoraFaceManager::imageFromYData(y.data(), 0, 2), nullptr);
}

}  // namespace face_manager_tests
}  // namespace
