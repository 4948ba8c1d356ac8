// Pictures in against pictures in the file. The capture runs paced (the next camera picture once
// the recorder has let the last one go), so the road runs as fast as it can; every picture carries
// its number as black and white bands, and the segments are decoded by ffmpeg to read them back.
#include "RecorderRig.h"

#include <atomic>
#include <regex>

#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/Process.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

constexpr int kBits = 16;  // numbers the preview runs past between segments on a slow machine too

/// Draws picture n as kBits horizontal bands (the most significant bit on top, white for 1) over
/// the middle half of the picture's height, and remembers the last number drawn.
class NumberedPictures : public cap::PictureSource {
public:
    void draw(int64_t frameIndex, int64_t, int width, int height, uint8_t* rgba) override {
        for (int y = 0; y < height; ++y) {
            const int band = (y - height / 4) * kBits / (height / 2);
            const bool white = band >= 0 && band < kBits && ((frameIndex >> (kBits - 1 - band)) & 1);
            std::memset(rgba + size_t(y) * width * 4, white ? 255 : 0, size_t(width) * 4);
        }
        lastDrawn.store(frameIndex);
    }
    std::atomic<int64_t> lastDrawn{-1};
};

/// The numbers of every picture of a file's video, decoded by ffmpeg (grey, the middle column).
std::vector<int64_t> DecodedNumbers(const fs::path& file, int width, int height) {
    const auto r = mivora::test::runProcess(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(r.ok()) << r.err;
    std::vector<int64_t> out;
    const size_t frame = size_t(width) * height;
    for (size_t at = 0; at + frame <= r.out.size(); at += frame) {
        int64_t n = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const int y = height / 4 + (2 * bit + 1) * (height / 2) / (2 * kBits);
            n = n * 2 + (uint8_t(r.out[at + size_t(y) * width + width / 2]) > 128 ? 1 : 0);
        }
        out.push_back(n);
    }
    return out;
}

/// The numbers a log line "... dropped by the N fps grid M" gave, in order.
std::vector<int64_t> GridDrops(const mivora_test::LogCapture& log) {
    std::vector<int64_t> out;
    const std::regex line(R"(dropped by the \d+ fps grid (\d+))");
    for (const auto& e : log.events()) {
        std::smatch m;
        if (std::regex_search(e.message, m, line)) out.push_back(std::stoll(m[1]));
    }
    return out;
}

struct CountCase {
    int32_t recordFps;  ///< the camera delivers 30 pictures a second
    /// Beauty turned on and off again in the middle of every segment, with the camera's pictures
    /// of the recording's size (the road then changes between laying the picture out or reading
    /// it from the scene and drawing it with beauty), BGRA (output type 7) or 4:2:0.
    bool switchBeauty = false;
    int64_t outputType = 0;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.recordFps << " fps" << (c.switchBeauty ? ", beauty switched" : "") << ", output type " << c.outputType;
}

class PictureCountTest : public RecorderTest, public testing::WithParamInterface<CountCase> {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.picture = pictures_;
        s.paced = true;
        return s;
    }
    std::shared_ptr<NumberedPictures> pictures_ = std::make_shared<NumberedPictures>();
};

// Three segments of 20 pictures. Every picture made after startRecording returned and let go before
// stopRecording was called is in the segment's file, in order and without a gap, at the
// recording's size, and the file holds nothing else; also when beauty goes on and off during the
// segment. When the recording's frame rate is below the camera's the encoder's grid drops
// pictures by design: each is counted in the log, and the file has exactly the others.
TEST_P(PictureCountTest, EveryPictureTakenWhileRecordingIsInTheFile) {
    const CountCase c = GetParam();
    constexpr int kPerSegment = 20, kSegments = 3;
    // The camera's 288 x 352 pictures, or a smaller recording of them.
    const int kW = c.switchBeauty ? 288 : 180, kH = c.switchBeauty ? 352 : 320;
    mivora_test::LogCapture log;
    ASSERT_TRUE(make({double(kW), double(kH)}));
    if (c.outputType != 0) recorder_->setOutputType(c.outputType);
    recorder_->setBeautifyValue(60);
    recorder_->setRecordFps(c.recordFps);
    recorder_->clipManager()->setMaxDuration(60);
    recorder_->setTaskPath(task());
    recorder_->startPreview();
    ASSERT_TRUE(waitCalls("didStartPreview"));

    struct Bounds {
        int64_t first, last;
    };
    std::vector<Bounds> must;
    for (int s = 0; s < kSegments; ++s) {
        ASSERT_EQ(recorder_->startRecording(), 0);
        const int64_t first = pictures_->lastDrawn.load() + 1;
        if (c.switchBeauty) {
            for (const auto& [at, on] : {std::pair<int, bool>{6, true}, {13, false}}) {
                ASSERT_TRUE(dispatch::runUntil([&, at = at] { return pictures_->lastDrawn.load() >= first + at; },
                                               std::chrono::seconds(60)));
                recorder_->setBeautifyStatus(on);
            }
        }
        ASSERT_TRUE(dispatch::runUntil([&] { return pictures_->lastDrawn.load() >= first + kPerSegment; },
                                       std::chrono::seconds(60)));
        // Picture n + 1 is drawn while picture n is held, and picture n is delivered only once
        // picture n - 1 has been let go.
        must.push_back({first, pictures_->lastDrawn.load() - 2});
        recorder_->stopRecording();
        ASSERT_TRUE(waitIdle());
    }

    const auto files = ClipPaths(task());
    ASSERT_EQ(files.size(), size_t(kSegments));
    const auto drops = GridDrops(log);
    for (int s = 0; s < kSegments; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s));
        mivora::test::ProbeOptions o;
        o.countFrames = true;
        const auto p = mivora::test::probe(files[size_t(s)], o);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->width, kW);
        EXPECT_EQ(p.video()->height, kH);
        const auto numbers = DecodedNumbers(files[size_t(s)], kW, kH);
        ASSERT_EQ(int64_t(numbers.size()), p.video()->nbReadFrames);
        ASSERT_FALSE(numbers.empty());
        EXPECT_LE(numbers.front(), must[size_t(s)].first);
        // The grid may leave out the last picture appended.
        EXPECT_GE(numbers.back(), must[size_t(s)].last - (c.recordFps < 30 ? 1 : 0));
        const int64_t offered = numbers.back() - numbers.front() + 1;
        if (c.recordFps >= 30) {
            EXPECT_EQ(int64_t(numbers.size()), offered);
            for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "at " << i;
        } else {
            // 25 of 30: one picture in six is left out, never two in a row.
            for (size_t i = 1; i < numbers.size(); ++i) {
                EXPECT_GT(numbers[i], numbers[i - 1]);
                EXPECT_LE(numbers[i], numbers[i - 1] + 2) << "at " << i;
            }
            ASSERT_EQ(drops.size(), size_t(kSegments));
            // The grid may also drop a last picture after the one the file ends with.
            EXPECT_GE(int64_t(numbers.size()) + drops[size_t(s)], offered);
            EXPECT_LE(int64_t(numbers.size()) + drops[size_t(s)], offered + 1);
        }
    }
    if (c.recordFps >= 30) {
        EXPECT_TRUE(drops.empty());
    }
    for (const auto& e : log.events()) {
        EXPECT_EQ(e.message.find("with the queue full"), std::string::npos) << e.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PictureCountTest,
                         testing::Values(CountCase{30}, CountCase{25}, CountCase{30, true, 0}, CountCase{30, true, 7}),
                         [](const testing::TestParamInfo<CountCase>& i) {
                             std::string name = "Fps" + std::to_string(i.param.recordFps);
                             if (i.param.switchBeauty) name += i.param.outputType == 7 ? "BeautySwitchedBgra" : "BeautySwitched";
                             return name;
                         });

}  // namespace
