// End to end: camera frames hop to the render thread, each rendered buffer goes to the native
// recorder at its capture time, and the finished file is read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <mivora/native/recorder.h>

#include "platform/dispatch/RunLoopThread.h"
#include "platform/media/PixelBuffer.h"
#include "sdk/record/MivoraRender.h"
#include "support/CameraPictures.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/RecorderAppend.h"
#include "support/RecorderWaiter.h"
#include "support/TempDir.h"

namespace {

using platform::media::PixelBuffer;

TEST(RenderRecord, RenderedFramesRecordUprightForBothCameras) {
    constexpr uint32_t kW = 720, kH = 1280;
    constexpr int kFrames = 60;
    constexpr int64_t kFrameUs = 40000;
    mivora::test::TempDir dir;
    const auto camera = mivora::test::makeQuadrantPicture(kW, kH, platform::media::kPixelFormatNV12Full);

    struct Case {
        int64_t position;
        bool redAtLeft;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(testing::Message() << "camera position " << c.position);
        auto render = MivoraRender::create({double(kW), double(kH)});
        ASSERT_TRUE(render);
        render->setCameraPosition(c.position);
        render->prepareForInput(nullptr, {double(kW), double(kH)}, 6);

        const auto path = dir.path() / ("camera" + std::to_string(c.position) + ".mp4");
        mivora::test::RecorderWaiter events;
        const int64_t rec = recorderCreate();
        recorderSetCallback(rec, &events);
        recorderSetMute(rec);
        ASSERT_EQ(recorderInit(rec, path.c_str(), int32_t(kW), int32_t(kH)), 0);
        ASSERT_EQ(recorderStart(rec), 0);

        std::atomic<int> appended{0}, failed{0};
        for (int i = 0; i < kFrames; ++i) {
            const int64_t pts = i * kFrameUs;
            render->executeOnRenderThreadBlock([&, r = render.get(), pts] {
                std::shared_ptr<PixelBuffer> o = r->copyRenderedPixelBuffer(camera);
                if (!o) {
                    ++failed;
                    return;
                }
                if (mivora::test::AppendVideoWhenRoom(rec, pts, int32_t(o->bytesPerRow()), o->baseAddress()) == 0)
                    ++appended;
                else
                    ++failed;
            });
        }
        render->renderThread()->perform([] {}, true);
        EXPECT_EQ(appended.load(), kFrames);
        EXPECT_EQ(failed.load(), 0);
        recorderFinish(rec);
        EXPECT_EQ(events.wait(), 0);
        recorderDestroy(rec);
        render.reset();

        const auto probe = mivora::test::probe(path);
        const auto* video = probe.first("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codecName, "h264");
        EXPECT_EQ(video->width, int(kW));
        EXPECT_EQ(video->height, int(kH));

        // The first recorded picture already shows the camera (none is lost to a black start).
        for (const int index : {0, kFrames / 2}) {
            SCOPED_TRACE(testing::Message() << "decoded frame " << index);
            const std::string rgb = mivora::test::ffmpegPicture(path, index, "rgb24");
            ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);
            auto at = [&](uint32_t x, uint32_t y) {
                const size_t k = (size_t(y) * kW + x) * 3;
                return std::array<int, 3>{uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
            };
            const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
            const auto& left = c.redAtLeft ? red : green;
            const auto& right = c.redAtLeft ? green : red;
            const auto& bottomLeft = c.redAtLeft ? blue : white;
            const auto& bottomRight = c.redAtLeft ? white : blue;
            EXPECT_TRUE(mivora::test::nearRgb(at(kW / 4, kH / 4), left, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(3 * kW / 4, kH / 4), right, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(kW / 4, 3 * kH / 4), bottomLeft, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(3 * kW / 4, 3 * kH / 4), bottomRight, 24));
        }
    }
}

}  // namespace
