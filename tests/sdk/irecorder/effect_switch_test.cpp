// Effects switched while a segment records: whatever is applied or removed mid-segment (an MV, its
// removal, music, a filter, a paster), the segment's file holds picture and sound up to the stop,
// read back by ffprobe.
#include "RecorderRig.h"

#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>

#include <fstream>

#include "../../native/panel/PreviewFixtures.h"
#include "sdk/music/MusicFixtures.h"
#include "support/MediaProbe.h"
#include "support/MvPackage.h"
#include "support/Process.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {
namespace effect_switch_tests {

/// Camera seconds of a segment, and when in it the effect is switched.
constexpr double kSeconds = mivora::test::LightUnderTsan(1.5, 0.9);
constexpr double kSwitchAt = 0.4;

enum class Switch { kMvOff, kMvOnThenOff, kMusicOn, kMusicOff, kFilter, kPaster };

struct SwitchCase {
    const char* name;
    Switch what;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class EffectSwitchTest : public RecorderTest, public testing::WithParamInterface<SwitchCase> {
protected:
    std::shared_ptr<MivoraEffectMusic> tune() {
        const auto path = mivora::test::ToneSteps(docs_.path() / "tune.m4a", {{440, 3.0}});
        auto m = MivoraEffectMusic::create();
        m->setPath(path.string());
        m->setStartTime(0);
        m->setDuration(3.0);
        return m;
    }
    /// An MV package of a grey video with music.
    std::shared_ptr<MivoraEffect> mvPackage() {
        const fs::path media = docs_.path() / "media";
        fs::create_directories(media);
        const fs::path grey = media / "grey.mp4";
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "color=c=0x808080:s=32x32:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                  grey.string()});
        const auto song = mivora::test::ToneSteps(media / "song.m4a", {{660, 2.0}});
        const fs::path dir = docs_.path() / "mv";
        mivora::test::writeMvPackage(dir, "music.m4a", song, {{"a.mp4", grey}},
                                     {mivora::test::mvEffect(2, "1", "Screen")});
        return MivoraEffect::createWithFile(dir.string());
    }
    /// Waits (frame by frame) until the MV queue has switched and the main queue has run what the
    /// switch posted.
    void settleMv() {
        in().mvQueue->sync([] {});
        step(1.0 / 30);
    }
};

// The segment's picture and sound both run to the stop: within 0.2 s of the camera time recorded.
TEST_P(EffectSwitchTest, TheSegmentStaysWhole) {
    const SwitchCase c = GetParam();
    ASSERT_TRUE(make());
    previewTask();
    if (c.what == Switch::kMusicOff) {
        ASSERT_EQ(recorder_->applyMusic(tune()), 0);
    }
    if (c.what == Switch::kMvOnThenOff) {
        // On while previewing, until its music has reached the recorder: the segment records it.
        ASSERT_EQ(recorder_->applyMV(mvPackage()), 0);
        auto playing = [&] {
            std::lock_guard<std::mutex> l(in().effectsMu);
            return in().playItem && in().playItem->isFrontMV() && in().musicPlayer;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!playing() && !HasFatalFailure() && std::chrono::steady_clock::now() < deadline) step(1.0 / 30);
        ASSERT_TRUE(playing());
    }
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kSwitchAt);
    switch (c.what) {
        case Switch::kMvOff:
        case Switch::kMvOnThenOff:
            ASSERT_EQ(recorder_->applyMV(nullptr), 0);
            settleMv();
            break;
        case Switch::kMusicOn:
            ASSERT_EQ(recorder_->applyMusic(tune()), 0);
            break;
        case Switch::kMusicOff:
            ASSERT_EQ(recorder_->applyMusic(nullptr), 0);
            break;
        case Switch::kFilter: {
            const fs::path dir = docs_.path() / "red-filter";
            fs::create_directories(dir);
            std::ofstream(dir / "config.json")
                << R"({"fragment": "precision mediump float;\nvarying vec2 textureCoordinate;\n)"
                << R"(uniform sampler2D inputImageTexture;\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }"})";
            ASSERT_EQ(recorder_->applyFilter(MivoraEffect::createWithFile(dir.string())), 0);
            break;
        }
        case Switch::kPaster: {
            const fs::path dir = docs_.path() / "paster";
            preview_test::writeGifPackage(dir, {{0xFF00FF, 0.0}}, 1.0);
            auto p = MivoraEffectPaster::createWithFile(dir.string());
            p->setType(2);
            p->setPosition({90, 160});
            p->setWidth(90);
            p->setHeight(160);
            ASSERT_EQ(recorder_->applyPaster(p), 0);
            break;
        }
    }
    step(kSeconds - segmentClock_);
    ASSERT_TRUE(stopSegment());
    ASSERT_EQ(recorder_->clipManager()->partCount(), 1);
    const std::vector<std::string> clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 1u);
    const auto p = mivora::test::probe(clips[0]);
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr) << "the segment lost its sound";
    const double recorded = segmentClock_;
    EXPECT_NEAR(p.video()->duration.value_or(0), recorded, 0.2);
    EXPECT_NEAR(p.audio()->duration.value_or(0), recorded, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Switches, EffectSwitchTest,
                         testing::Values(SwitchCase{"MvOff", Switch::kMvOff},
                                         SwitchCase{"MvOnThenOff", Switch::kMvOnThenOff},
                                         SwitchCase{"MusicOn", Switch::kMusicOn},
                                         SwitchCase{"MusicOff", Switch::kMusicOff},
                                         SwitchCase{"Filter", Switch::kFilter},
                                         SwitchCase{"Paster", Switch::kPaster}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace effect_switch_tests
}  // namespace
