// Effect packages that cannot be drawn are refused when applied, with one line naming the package
// and the reason to the log and the error receiver; what was shown before goes on being recorded,
// read back from the segment by ffmpeg. Paster pictures are decoded at the size they are drawn.
#include "RecorderRig.h"

#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/native/error_log.h>

#include <fstream>

#include "../../native/panel/PreviewFixtures.h"
#include "platform/media/PictureDecoder.h"
#include "support/FfmpegDecode.h"
#include "support/HeapUsage.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/PhonePhotos.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {
namespace effect_refusal_tests {

constexpr double kSeconds = mivora::test::LightUnderTsan(1.0, 0.5);

/// What the native error receiver is told.
class Receiver : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string description) override {
        std::lock_guard<std::mutex> l(mu);
        got.emplace_back(code, std::move(description));
    }
    std::vector<std::pair<int32_t, std::string>> take() {
        std::lock_guard<std::mutex> l(mu);
        return std::exchange(got, {});
    }
    std::mutex mu;
    std::vector<std::pair<int32_t, std::string>> got;
};

/// A 24-byte PNG beginning whose header gives it width x height.
void WritePngHeader(const fs::path& path, uint32_t width, uint32_t height) {
    const uint8_t head[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                              uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height)};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
}

class EffectRefusalTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), receiver_);
    }
    void TearDown() override {
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
        RecorderTest::TearDown();
    }
    /// A filter package: its "config.json" with `fragment` and the lookup pictures `images`.
    fs::path filter(const std::string& name, const std::string& fragment, const std::vector<std::string>& images = {}) {
        const fs::path dir = docs_.path() / name;
        fs::create_directories(dir);
        std::string list, sep;
        for (const auto& i : images) list += sep + "\"" + i + "\"", sep = ", ";
        std::ofstream(dir / "config.json") << "{\"fragment\": \"" << fragment << "\", \"images\": [" << list << "]}";
        return dir;
    }
    static std::string redFragment() {
        return R"(precision mediump float;\nvarying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n)"
               R"(void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); })";
    }
    /// A one-picture paster package whose picture is then replaced by `picture` (none: removed).
    fs::path paster(const std::string& name, const std::optional<fs::path>& picture) {
        const fs::path dir = docs_.path() / name;
        preview_test::writeGifPackage(dir, {{0xFF00FF, 0.0}}, 1.0);
        fs::remove(dir / "f1.png");
        if (picture) fs::copy_file(*picture, dir / "f1.png");
        return dir;
    }
    static std::shared_ptr<MivoraEffectPaster> drawn(const fs::path& dir, int64_t type) {
        auto p = MivoraEffectPaster::createWithFile(dir.string());
        p->setType(type);
        p->setPosition({90, 160});
        p->setWidth(90);
        p->setHeight(160);
        return p;
    }
    /// The only segment of the task.
    fs::path segment() {
        const auto clips = ClipPaths(task());
        EXPECT_EQ(clips.size(), 1u);
        return clips.empty() ? fs::path() : fs::path(clips[0]);
    }
    /// The colour at the normalised point (x, y) of a 180 x 320 rgb24 picture.
    static std::array<int, 3> RgbAt(const std::string& rgb, double x, double y) {
        const size_t k = (size_t(y * 320) * 180 + size_t(x * 180)) * 3;
        return {uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
    }

    std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

// A shader that does not compile, a lookup picture that is missing or too large (9000 x 9000: more
// than a lookup may decode to), a config that does not parse: each refused with -700014 and one
// line naming the package and the reason; the red filter applied before stays, and the recording
// shows it (not the black of a filter that draws nothing).
TEST_F(EffectRefusalTest, AFilterThatCannotBeBuiltIsRefusedAndThePreviousOneRecords) {
    ASSERT_TRUE(make());
    previewTask();
    auto red = MivoraEffect::createWithFile(filter("red", redFragment()).string());
    ASSERT_EQ(recorder_->applyFilter(red), 0);
    const fs::path big = mivora::test::makeLargeQuadrantPng(9000, 9000);
    struct Case {
        const char* name;
        fs::path dir;
        const char* reason;
    };
    const Case cases[] = {
        {"shader", filter("no-compile", "void main() { gl_FragColor = undeclared; }"), "does not compile"},
        {"missing lookup", filter("missing-lookup", redFragment(), {"lut.png"}), "lut.png"},
        {"huge lookup", [&] {
             const fs::path dir = filter("huge-lookup", redFragment(), {"lut.png"});
             fs::copy_file(big, dir / "lut.png");
             return dir;
         }(), "9000x9000"},
        {"config", [&] {
             const fs::path dir = docs_.path() / "bad-json";
             fs::create_directories(dir);
             std::ofstream(dir / "config.json") << "{\"fragment\": ";
             return dir;
         }(), "does not parse"},
    };
    receiver_->take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mivora_test::LogCapture log;
        EXPECT_EQ(recorder_->applyFilter(MivoraEffect::createWithFile(c.dir.string())), -700014);
        const auto got = receiver_->take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, 0x40003032);
        EXPECT_NE(got[0].second.find(c.dir.string()), std::string::npos) << got[0].second;
        EXPECT_NE(got[0].second.find(c.reason), std::string::npos) << got[0].second;
        EXPECT_EQ(log.count(kWkLogError, c.dir.string() + ": "), 1u) << log.text();
        std::lock_guard<std::mutex> l(in().effectsMu);
        ASSERT_EQ(in().filterCache.size(), 1u);
        EXPECT_EQ(in().filterCache[0], red);
    }

    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    const std::string rgb = mivora::test::ffmpegPicture(segment(), 10, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180) * 320 * 3);
    for (const auto& [x, y] : {std::pair{0.2, 0.2}, {0.5, 0.5}, {0.8, 0.8}})
        EXPECT_TRUE(NearRgb(RgbAt(rgb, x, y), {255, 0, 0})) << x << "," << y;
}

// A paster of one 8000 x 8000 picture, drawn over 90 x 90 pixels of a 180 x 320 recording: decoded
// at the size it is drawn (the decode's memory stays far below the 256 MB of the whole picture), its
// quadrants in place in the recording, and the segment holds the camera's 30 pictures a second.
// A suite of its own: it checks what lands in the file and in memory, and ThreadSanitizer's run
// leaves it out.
class HugePasterTest : public EffectRefusalTest {};

TEST_F(HugePasterTest, IsDecodedAtItsSizeAndTheRecordingKeepsItsRate) {
    ASSERT_TRUE(make());
    recorder_->setRecordFps(30);
    previewTask();
    const fs::path dir = paster("huge", mivora::test::makeLargeQuadrantPng(8000, 8000));
    platform::media::resetLargestDecodeBytes();
    step(0.1);
    const size_t heapBefore = mivora::test::heapBytesInUse();
    // Over the camera's white quarter: 90 x 90 pixels at the right, (0.5 ... 1, 0.61 ... 0.89).
    auto paster = drawn(dir, 2);
    paster->setPosition({135, 240});
    paster->setHeight(90);
    ASSERT_EQ(recorder_->applyPaster(paster), 0);
    step(0.2);
    // Drawn, it holds what a small picture does (the whole picture's texture alone is 256 MB).
    EXPECT_LT(double(mivora::test::heapBytesInUse()) - double(heapBefore), 32.0 * (1 << 20));
    EXPECT_LT(platform::media::largestDecodeBytes(), size_t(4) << 20);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSeconds));
    EXPECT_LT(platform::media::largestDecodeBytes(), size_t(4) << 20);

    const auto p = mivora::test::probe(segment(), {.countFrames = true});
    ASSERT_NE(p.video(), nullptr);
    EXPECT_NEAR(double(p.video()->nbReadFrames), 30 * segmentClock_, 3.0);
    const std::string rgb = mivora::test::ffmpegPicture(segment(), 5, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180) * 320 * 3);
    // The paster's quadrants: red, green and blue where the camera shows white.
    EXPECT_TRUE(NearRgb(RgbAt(rgb, 0.62, 0.68), {255, 0, 0}, 48));
    EXPECT_TRUE(NearRgb(RgbAt(rgb, 0.88, 0.68), {0, 255, 0}, 48));
    EXPECT_TRUE(NearRgb(RgbAt(rgb, 0.62, 0.82), {0, 0, 255}, 48));
    EXPECT_TRUE(NearRgb(RgbAt(rgb, 0.75, 0.5), {255, 255, 255}, 48)) << "the camera's own white";
}

// A paster or face sticker whose picture cannot be used (missing, not a picture, a header beyond
// the kit's 16384-pixel side) is refused with -700012 and one line naming the package and the
// picture; nothing is kept.
TEST_F(EffectRefusalTest, APasterWhosePictureCannotBeUsedIsRefused) {
    ASSERT_TRUE(make());
    previewTask();
    const fs::path text = docs_.path() / "notes.png";
    std::ofstream(text) << "not a picture";
    const fs::path huge = docs_.path() / "huge.png";
    WritePngHeader(huge, 20000, 20000);
    struct Case {
        const char* name;
        std::optional<fs::path> picture;
    };
    const Case cases[] = {{"missing", std::nullopt}, {"not a picture", text}, {"beyond the limit", huge}};
    for (const Case& c : cases) {
        for (const int64_t type : {int64_t(1), int64_t(2)}) {
            SCOPED_TRACE(std::string(c.name) + (type == 1 ? ", face sticker" : ", paster"));
            const fs::path dir = paster(std::string("bad-") + std::to_string(type) + "-" + c.name, c.picture);
            receiver_->take();
            EXPECT_EQ(recorder_->applyPaster(drawn(dir, type)), -700012);
            const auto got = receiver_->take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].first, 0x40003027);
            EXPECT_NE(got[0].second.find(dir.string()), std::string::npos) << got[0].second;
            EXPECT_NE(got[0].second.find("f1.png"), std::string::npos) << got[0].second;
        }
    }
    std::lock_guard<std::mutex> l(in().effectsMu);
    EXPECT_TRUE(in().effectCache.empty());
}

}  // namespace effect_refusal_tests
}  // namespace
