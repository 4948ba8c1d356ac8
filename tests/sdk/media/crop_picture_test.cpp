// The transcode road's pictures read back with ffmpeg: every chroma layout an MJPEG camera
// writes crops with its colours kept, and an output size of odd sides is rounded up to the even
// sides the encoder takes, saying so in one line.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/native/buffer_queue.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "decoder/WkDecoderFactory.h"
#include "platform/dispatch/Dispatch.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace crop_picture_tests {

namespace fs = std::filesystem;
using namespace mivora::test;

constexpr auto kWait = std::chrono::seconds(60);

struct Outcome : MivoraCropDelegate {
    std::vector<int32_t> errors;
    int completes = 0;
    void cropOnError(int32_t code) override { errors.push_back(code); }
    void cropTaskOnComplete() override { ++completes; }
    bool ended() const { return completes > 0 || !errors.empty(); }
};

// One second at 10 fps of four flat quadrants (red, green / blue, white) as ffmpeg's MJPEG
// encoder writes them in `pixFmt`, in a QuickTime file as cameras write it.
fs::path quadrantMjpeg(int width, int height, const std::string& pixFmt) {
    const std::string name =
        "mjpeg-quadrants-" + std::to_string(width) + "x" + std::to_string(height) + "-" + pixFmt + ".mov";
    return cachedFixture(name, [&](const fs::path& tmp) {
        const std::string q = ":s=" + std::to_string(width / 2) + "x" + std::to_string(height / 2) + ":r=10:d=1";
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-filter_complex",
                    "color=c=0xFF0000" + q + "[a];color=c=0x00FF00" + q + "[b];color=c=0x0000FF" + q +
                        "[c];color=c=0xFFFFFF" + q + "[d];[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack,format=" +
                        pixFmt + "[v]",
                    "-map", "[v]", "-c:v", "mjpeg", "-q:v", "2", "-f", "mov", "-y", tmp.string()});
    });
}

class CropPictureTest : public testing::Test {
protected:
    void SetUp() override {
        MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string());
        MivoraEventManager::setBaseURL(server_.base());
        delegate_ = std::make_shared<Outcome>();
    }
    void TearDown() override {
        MivoraEventManager::setBaseURL("");
        MivoraPathManager::setDocumentsDirectory("");
    }
    /// A transcode-road crop of the first half second of `in` to `width` x `height`; the code
    /// startCrop() gave, the run waited for.
    int32_t crop(const fs::path& in, double width, double height) {
        fs::remove(out());
        auto task = MivoraCrop::createWithDelegate(delegate_);
        task->setInputPath(in.string());
        task->setOutputPath(out().string());
        task->setStartTime(0.0f);
        task->setEndTime(0.5f);
        task->setOutputSize({width, height});
        const int32_t started = task->startCrop();
        if (started == 0) {
            EXPECT_TRUE(platform::dispatch::runUntil([&] { return delegate_->ended(); }, kWait));
        }
        return started;
    }
    fs::path out() const { return dir_ / "out.mp4"; }

    TempDir dir_;
    LoopbackServer server_;
    std::shared_ptr<Outcome> delegate_;
};

// The colour at the middle of each quadrant of the output's second picture, read back as RGB by
// ffmpeg, against the source's flat colours.
void expectQuadrants(const fs::path& out, int width, int height) {
    const std::string rgb = ffmpegPicture(out, 1, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(width) * size_t(height) * 3);
    struct Spot {
        const char* name;
        int x, y;
        int r, g, b;
    };
    const Spot spots[] = {{"top left red", width / 4, height / 4, 255, 0, 0},
                          {"top right green", 3 * width / 4, height / 4, 0, 255, 0},
                          {"bottom left blue", width / 4, 3 * height / 4, 0, 0, 255},
                          {"bottom right white", 3 * width / 4, 3 * height / 4, 255, 255, 255}};
    for (const Spot& s : spots) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(s.y) * size_t(width) + size_t(s.x)) * 3;
        EXPECT_LE(std::abs(p[0] - s.r), 16) << s.name << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        EXPECT_LE(std::abs(p[1] - s.g), 16) << s.name << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        EXPECT_LE(std::abs(p[2] - s.b), 16) << s.name << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
}

// MJPEG 4:2:0, 4:2:2 and 4:4:4, full range as JPEG is: each completes with no error and its
// quadrants keep their colours, at the source's size and scaled down.
TEST_F(CropPictureTest, MjpegOfEveryChromaLayoutCropsWithItsColours) {
    for (const char* pixFmt : {"yuvj420p", "yuvj422p", "yuvj444p"}) {
        SCOPED_TRACE(pixFmt);
        const auto in = quadrantMjpeg(320, 240, pixFmt);
        ASSERT_EQ(probe(in).video()->pixFmt, pixFmt);
        for (const auto& [w, h] : {std::pair{320, 240}, std::pair{160, 120}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            delegate_ = std::make_shared<Outcome>();
            mivora_test::LogCapture log;
            ASSERT_EQ(crop(in, w, h), 0);
            EXPECT_EQ(delegate_->errors, std::vector<int32_t>{});
            ASSERT_EQ(delegate_->completes, 1);
            EXPECT_EQ(log.count(kWkLogError, ""), 0u) << log.text();
            const auto result = probe(out());
            const auto* video = result.video();
            ASSERT_TRUE(video);
            EXPECT_EQ(video->width, w);
            EXPECT_EQ(video->height, h);
            expectQuadrants(out(), w, h);
        }
    }
}

// Odd sides: the output is rounded up to even sides (a single pixel to 2 x 2), one line names the
// size asked for, the size written and why, and a picture of the output's shape fills it.
TEST_F(CropPictureTest, OddOutputSidesAreRoundedUpToEvenOnes) {
    const auto in = quadrantMjpeg(320, 240, "yuvj420p");
    struct Case {
        int w, h, writtenW, writtenH;
        bool sourceShape;  ///< the picture fills the output without bars
    };
    for (const Case c : {Case{255, 91, 256, 92, false}, Case{1, 1, 2, 2, false}, Case{121, 91, 122, 92, true}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        delegate_ = std::make_shared<Outcome>();
        mivora_test::LogCapture log;
        ASSERT_EQ(crop(in, c.w, c.h), 0) << log.text();
        EXPECT_EQ(delegate_->errors, std::vector<int32_t>{});
        ASSERT_EQ(delegate_->completes, 1);
        const std::string asked = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string written = std::to_string(c.writtenW) + "x" + std::to_string(c.writtenH);
        EXPECT_EQ(log.count(kWkLogWarning, asked + " rounded up to " + written + ": the encoder takes even sides only"),
                  1u)
            << log.text();
        const auto result = probe(out());
        const auto* video = result.video();
        ASSERT_TRUE(video);
        EXPECT_EQ(video->width, c.writtenW);
        EXPECT_EQ(video->height, c.writtenH);
        if (c.sourceShape) expectQuadrants(out(), c.writtenW, c.writtenH);
    }
}

// A video decoder that hands over every picture as ARGB, a layout no conversion takes.
class ArgbDecoder final : public Wk::decoder::WkDecoder {
public:
    ArgbDecoder() : WkDecoder(false) {}
    int init(const Wk::decoder::DecoderConfig*) override { return 0; }
    int decode(Wk::common::PacketDescriptor* packet) override {
        if (packet->kind != Wk::common::kPacketVideo && packet->kind != Wk::common::kPacketVideoKey) return 0;
        std::vector<uint8_t> pixels(64 * 32 * 4, 200);
        Wk::decoder::DecodedFrame f;
        f.type = 0;
        f.imageFormat = Wk::common::kImageFormatARGB;
        f.data[0] = pixels.data();
        f.stride[0] = 64 * 4;
        f.width = 64;
        f.height = 32;
        f.pts = packet->pts;
        f.duration = 40000;
        callback_->onFrame(&f);
        return 0;
    }
    void flush() override {}
    int drain() override { return 0; }
    void release() override {}
};

// Pictures of a layout that cannot be converted: the crop fails with the code its header lists
// for it, leaves no output, and one error line names the input and the layout.
TEST_F(CropPictureTest, APictureLayoutThatCannotBeConvertedIsRefusedNamingIt) {
    MediaRecipe r;
    r.seconds = 1;
    const auto in = makeMedia(r);
    Wk::decoder::WkDecoderFactory::setServiceDecoderMaker([](int) { return std::make_unique<ArgbDecoder>(); });
    struct Restore {
        ~Restore() { Wk::decoder::WkDecoderFactory::setServiceDecoderMaker(nullptr); }
    } restore;
    mivora_test::LogCapture log;
    ASSERT_EQ(crop(in, 160, 120), 0);
    EXPECT_EQ(delegate_->completes, 0);
    EXPECT_EQ(delegate_->errors, std::vector<int32_t>{0x40003055});
    EXPECT_EQ(log.count(kWkLogError, ""), 1u) << log.text();
    EXPECT_EQ(log.count(kWkLogError, in.string() + ": its pictures (argb) cannot be converted"), 1u) << log.text();
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace crop_picture_tests
}  // namespace
