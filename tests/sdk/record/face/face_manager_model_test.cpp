/*
 * Runs face detection through the manager's default engine on a synthetic face. A first pass with
 * a scripted engine captures the frame as the manager prepares it; a model is built from that
 * luma, written to a temporary resource directory, and then loaded by new managers that get the
 * same picture as NV12 and as BGRA. The order matters, since the model depends on the captured
 * bytes and must be on disk before detection starts.
 */
#include <gtest/gtest.h>

#include <mivora/MivoraPathManager.h>

#include <fstream>
#include <libyuv/convert_from_argb.h>

#include "ScriptedFaceEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "sdk/record/MivoraFaceManager.h"
#include "support/FaceFixtures.h"
#include "support/TempDir.h"

using platform::media::PixelBuffer;
using platform::media::SampleBuffer;
using namespace mivora::test::face;

namespace {

constexpr int kFrameW = 1080, kFrameH = 1920;  // halved for the engine to 540 x 960
constexpr int kEngineW = kFrameW / 2, kEngineH = kFrameH / 2;

std::shared_ptr<SampleBuffer> SampleFor(std::shared_ptr<PixelBuffer> pb) {
    std::shared_ptr<platform::media::VideoFormatDescription> format;
    // EXPECT and not ASSERT, which would need a function returning void.
    EXPECT_EQ(platform::media::VideoFormatDescription::CreateForImageBuffer(*pb, &format), 0);
    return SampleBuffer::createForImageBuffer(std::move(pb), format, {}, {});
}

// The planted picture as grey BGRA (padded rows) and the same picture as a padded "420f" frame
// converted from it, so that both reach the engine as the same bytes.
struct Pictures {
    std::shared_ptr<PixelBuffer> bgra, nv12;
};

Pictures MakePictures() {
    // In the engine's 540 x 960 view: a 192 px face with its corner at (156, 348), which face
    // location (every 3rd pixel) sees as the window (13, 29) of its view halved twice.
    const std::vector<unsigned char> grey = DrawFace(kFrameW, kFrameH, 2 * (156 + 96), 2 * (348 + 96), 2 * 192);
    Pictures p;
    p.bgra = PixelBuffer::create(kFrameW, kFrameH, platform::media::kPixelFormatBGRA);
    for (int r = 0; r < kFrameH; ++r) {
        // Steps by the buffer's own row length, while grey is packed at kFrameW bytes per row.
        uint8_t* row = p.bgra->baseAddress() + r * p.bgra->bytesPerRow();
        for (int c = 0; c < kFrameW; ++c) {
            const uint8_t v = grey[size_t(r) * kFrameW + c];
            row[4 * c] = row[4 * c + 1] = row[4 * c + 2] = v;
            row[4 * c + 3] = 255;
        }
    }
    p.nv12 = PixelBuffer::create(kFrameW, kFrameH, platform::media::kPixelFormatNV12Full);
    libyuv::ARGBToNV12(p.bgra->baseAddress(), int(p.bgra->bytesPerRow()), p.nv12->baseAddressOfPlane(0),
                       int(p.nv12->bytesPerRowOfPlane(0)), p.nv12->baseAddressOfPlane(1),
                       int(p.nv12->bytesPerRowOfPlane(1)), kFrameW, kFrameH);
    return p;
}

TEST(FaceManagerModelTest, APlantedFaceIsFoundInPaddedNV12AndInBgra) {
    platform::dispatch::ScopedManualClock clock;
    const Pictures pictures = MakePictures();

    // The frame the engine sees, as the manager prepares it.
    ScriptedFaceEngine scripted;
    {
        MivoraFaceManager capture(FactoryFor(&scripted));
        capture.detectFaceWithSampleBuffer(*SampleFor(pictures.nv12));
    }
    ASSERT_EQ(scripted.frames.size(), 1u);
    ASSERT_EQ(scripted.frames[0].width, kEngineW);
    // Luma comes first in the frame: 540 x 960 = 518400 bytes, with the chroma after it left out.
    const std::vector<unsigned char> luma(scripted.frames[0].bytes.begin(),
                                          scripted.frames[0].bytes.begin() + kEngineW * kEngineH);
    // Step 3 and two halvings make one window unit 12 engine pixels, so (13, 29) is the corner at
    // (156, 348).
    const PlantedFace planted = ModelForPlantedFace(luma, kEngineW, kEngineH, 3, 2, 13, 29);
    ASSERT_TRUE(planted.ok);

    mivora::test::TempDir dir;
    // The stream is a temporary and closes at the end of this statement, so the model is fully
    // written before a manager reads it.
    std::ofstream(dir / kFaceModelFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(planted.model.bytes.data()), std::streamsize(planted.model.bytes.size()));
    MivoraPathManager::setResourceDirectory(dir.path().string());

    const auto inside = [&](const MivoraPoint& p) {
        // Points are fractions of the engine's frame, the planted rectangle is in its pixels;
        // hence the scaling.
        const Zelko_FL51PT_MyRect& r = planted.rect;
        return p.x * kEngineW >= r.left && p.x * kEngineW <= r.right && p.y * kEngineH >= r.top &&
               p.y * kEngineH <= r.bottom && p.x <= 1 && p.y <= 1;
    };
    for (const auto& picture : {pictures.nv12, pictures.bgra}) {
        MivoraFaceManager manager;
        const auto faces = manager.detectFaceWithSampleBuffer(*SampleFor(picture));
        // Checked after detection, because the panel does not exist until a usable frame has
        // arrived.
        ASSERT_NE(manager.trvaFace(), nullptr);
        EXPECT_TRUE(manager.trvaFace()->engineReady());
        ASSERT_EQ(faces.size(), 1u) << (picture == pictures.bgra ? "BGRA" : "420f");
        EXPECT_TRUE(inside(faces[0].leftEye)) << faces[0].leftEye.x << ", " << faces[0].leftEye.y;
        EXPECT_TRUE(inside(faces[0].rightEye)) << faces[0].rightEye.x << ", " << faces[0].rightEye.y;
        EXPECT_TRUE(inside(faces[0].mouth)) << faces[0].mouth.x << ", " << faces[0].mouth.y;
        EXPECT_LT(faces[0].leftEye.y, faces[0].mouth.y);
    }
    // The setting is static and would otherwise still name this test's directory afterwards.
    MivoraPathManager::setResourceDirectory("");
}

}  // namespace
