// Swipe-to-switch filters on the recording screen: flat-colour filter folders written at run time
// into "FilterResource.bundle", swipes injected on the preview, the index shared between screens
// (and kept within a shorter list), the flashing name read back by its presentation opacity, the
// filter the recorder takes, and a configuration without filters.
#include <fstream>

#include "RecordScreenTest.h"
#include "support/FfmpegDecode.h"

using namespace record_screen_test;
using mivora::ui::MivoraRecoderFilterPlugin;

namespace {

class FilterSwipe : public RecordScreenTest {
protected:
    void SetUp() override {
        RecordScreenTest::SetUp();
        // A resource root of the test's own: the icon bundle, and the filter bundle written here.
        root = docs.path() / "resources";
        fs::create_directories(root / "FilterResource.bundle");
        const std::string icons = std::string(mivora::screen_icons::kBundleName) + ".bundle";
        fs::create_directory_symlink(fs::path(mivora::screen_icons::kResourceRoot) / icons, root / icons);
        writeFilter("red", "1.0, 0.0, 0.0");
        writeFilter("blue", "0.0, 0.0, 1.0");
        MivoraIConfig::setResourceRoot(root.string());
        config->setFilterBundleName("FilterResource");
        config->setNoneFilterText("无滤镜");
        config->setFilterArray({"red", "blue"});
    }
    /// A filter folder whose picture is all of one colour.
    void writeFilter(const std::string& name, const std::string& rgb) {
        const fs::path dir = root / "FilterResource.bundle" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "config.json")
            << R"({"fragment": "precision mediump float;\nvarying vec2 textureCoordinate;\n)"
            << R"(uniform sampler2D inputImageTexture;\nvoid main() { gl_FragColor = vec4()" << rgb
            << R"(, 1.0); }"})";
    }
    void swipe(bool right) {
        const Point a{100, 250}, b{250, 250};
        if (right) driver->swipe(a, b);
        else driver->swipe(b, a);
        settle();
    }
    /// The path of the filter the recorder shows ("" for none).
    std::string appliedFilter() {
        std::lock_guard<std::mutex> l(in().effectsMu);
        if (in().filterCache.empty() || !in().filterCache[0]->path()) return "";
        return fs::path(*in().filterCache[0]->path()).filename().string();
    }
    double labelOpacity() const { return screen->filterPlugin()->filterLabel()->presentationAlpha(); }

    fs::path root;
};

TEST_F(FilterSwipe, SwipesStepThroughTheFiltersAndWrap) {
    open(job());
    ASSERT_TRUE(screen->filterPlugin());
    EXPECT_EQ(screen->filterPlugin()->filterArry(), (std::vector<std::string>{"原来", "red", "blue"}));
    struct Step {
        bool right;
        int64_t index;
        const char* applied;
        const char* shown;
    } steps[] = {{true, 1, "red", "red"}, {true, 2, "blue", "blue"}, {true, 0, "", "原色"}, {false, 2, "blue", "blue"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.index);
        swipe(s.right);
        EXPECT_EQ(MivoraRecoderFilterPlugin::currentIndex(), s.index);
        EXPECT_EQ(appliedFilter(), s.applied);
        EXPECT_EQ(screen->filterPlugin()->filterLabel()->text(), s.shown);
    }
    // The name flashes: fully shown at 0.3 s, gone after its second, and each swipe flashes anew.
    swipe(true);
    const double t0 = platform::ui::absoluteTimeGetCurrent() - 0.1;  // the swipe took 0.1 s
    MainLoop::advance(t0 + 0.35 - platform::ui::absoluteTimeGetCurrent());
    EXPECT_NEAR(labelOpacity(), 1.0, 1e-9);
    MainLoop::advance(1.0);
    EXPECT_EQ(labelOpacity(), 0.0);
    swipe(true);
    MainLoop::advance(0.25);
    EXPECT_NEAR(labelOpacity(), 1.0, 1e-9);

    // The next screen starts where this one left off.
    const int64_t left = MivoraRecoderFilterPlugin::currentIndex();
    driver.reset();
    window.reset();
    nav.reset();
    screen.reset();
    open(job());
    swipe(true);
    EXPECT_EQ(MivoraRecoderFilterPlugin::currentIndex(), (left + 1) % 3);
}

// What is recorded under a flat-colour filter decodes to that colour.
TEST_F(FilterSwipe, ASegmentRecordsThroughTheChosenFilter) {
    auto j = job();
    open(j);
    swipe(false);  // from 0 to the last: blue
    ASSERT_EQ(appliedFilter(), "blue");
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    ASSERT_TRUE(finish());
    const std::string rgb = mivora::test::ffmpegPicture(j->outputPath(), 10, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180 * 240 * 3));
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += uint8_t(rgb[i]);
    const double n = 180.0 * 240;
    EXPECT_LT(sum[0] / n, 30);
    EXPECT_LT(sum[1] / n, 30);
    EXPECT_GT(sum[2] / n, 220);
}

// An index left by a screen with more filters counts as 0: right gives 1, left gives the last.
TEST_F(FilterSwipe, AnIndexBeyondTheListStartsFromZero) {
    open(job());
    for (const bool right : {true, false}) {
        MivoraRecoderFilterPlugin::setCurrentIndex(7);
        swipe(right);
        EXPECT_EQ(MivoraRecoderFilterPlugin::currentIndex(), right ? 1 : 2);
    }
}

TEST_F(FilterSwipe, AFilterThatCannotBeFoundShowsTheNoFilterText) {
    config->setFilterBundleName("Missing");
    open(job());
    swipe(true);
    EXPECT_EQ(screen->filterPlugin()->filterLabel()->text(), "无滤镜");
    EXPECT_EQ(appliedFilter(), "");
}

TEST_F(FilterSwipe, NoFiltersNoPluginNoSwipes) {
    config->setFilterArray({});
    open(job());
    EXPECT_EQ(screen->filterPlugin(), nullptr);
    for (const auto& g : screen->previewView()->gestureRecognizers())
        EXPECT_EQ(dynamic_cast<platform::ui::SwipeGestureRecognizer*>(g.get()), nullptr) << g->name;
    swipe(true);
    EXPECT_EQ(MivoraRecoderFilterPlugin::currentIndex(), 0);
}

}  // namespace
