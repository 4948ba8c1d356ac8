// Preview panel: the window matrix on points, the adapters' weak hold on the panel, release.
#include <mivora/MivoraPreviewPanel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sdk/record/MivoraPreviewCallbacks.h"

namespace {

// (x, y, 0, 1) as a row vector times the 16 floats read row-major; the same numbers read as GL's
// column-major matrix times a column vector.
std::pair<double, double> apply(const std::array<float, 16>& m, double x, double y) {
    // m[12] and m[13] are the translation. Dividing by w below turns the homogeneous result back
    // into a plain point.
    const double px = x * m[0] + y * m[4] + m[12];
    const double py = x * m[1] + y * m[5] + m[13];
    const double w = x * m[3] + y * m[7] + m[15];
    return {px / w, py / w};
}

// One row of the table: fx and fy each take the original x and y and return the expected new
// coordinate. They are plain function pointers, so the lambdas in the table must not capture
// anything.
struct WindowCase {
    int64_t position;
    int64_t orientation;
    double (*fx)(double, double);
    double (*fy)(double, double);
};

// The table has a pattern: position 0 gives the same as 1, orientation 7 the same as 3, and
// position 2 equals position 1 with x replaced by 1 - x. For example, position 1 with orientation
// 3 takes (0.9, 0.3) to (0.7, 0.1), and position 2 takes it to (0.7, 0.9).
TEST(PreviewPanelWindow, MapsPointsByPositionAndOrientation) {
    const WindowCase cases[] = {
        {1, 0, [](double x, double) { return x; }, [](double, double y) { return 1 - y; }},
        {0, 0, [](double x, double) { return x; }, [](double, double y) { return 1 - y; }},
        {1, 1, [](double x, double) { return 1 - x; }, [](double, double y) { return y; }},
        {1, 2, [](double, double y) { return y; }, [](double x, double) { return x; }},
        {1, 3, [](double, double y) { return 1 - y; }, [](double x, double) { return 1 - x; }},
        {1, 7, [](double, double y) { return 1 - y; }, [](double x, double) { return 1 - x; }},
        {2, 0, [](double x, double) { return 1 - x; }, [](double, double y) { return 1 - y; }},
        {2, 1, [](double x, double) { return x; }, [](double, double y) { return y; }},
        {2, 2, [](double, double y) { return y; }, [](double x, double) { return 1 - x; }},
        {2, 3, [](double, double y) { return 1 - y; }, [](double x, double) { return x; }},
        {2, 7, [](double, double y) { return 1 - y; }, [](double x, double) { return x; }},
    };
    // (0.9, 0.3) is the point that tells all the formulas apart, since x, 1 - x, y and 1 - y are
    // 0.9, 0.1, 0.3 and 0.7. At (0.25, 0.75), 1 - x equals y, so a mix-up of those two would not
    // show.
    const double points[][2] = {{0, 0}, {1, 0}, {0, 1}, {0.25, 0.75}, {0.9, 0.3}};
    for (const WindowCase& c : cases) {
        const auto m = MivoraPreviewPanel::windowMatrix(c.position, c.orientation);
        EXPECT_FLOAT_EQ(m[15], 1.0f);
        EXPECT_NEAR(m[3], 0.0, 1e-6);
        for (const auto& p : points) {
            const auto [x, y] = apply(m, p[0], p[1]);
            SCOPED_TRACE(testing::Message() << "position " << c.position << " orientation " << c.orientation
                                            << " point (" << p[0] << ", " << p[1] << ")");
            EXPECT_NEAR(x, c.fx(p[0], p[1]), 1e-6);
            EXPECT_NEAR(y, c.fy(p[0], p[1]), 1e-6);
        }
    }
}

class RecordingDelegate : public MivoraPreviewPanelDelegate {
public:
    int32_t customRender(int32_t texture, MivoraSize size) override {
        lastSize = size;
        // The added 100 separates a forwarded call from a pass-through: texture 7 comes back as
        // 107 through the delegate and as 7 without it.
        return texture + 100;
    }
    void mvPlayStarted(const char* path, int64_t duration, bool needupdate) override {
        // A std::string must not be built from a null pointer, so a null path is recorded as
        // empty.
        mvPath = path ? path : "";
        mvDuration = duration;
        mvUpdate = needupdate;
        ++mvCalls;
    }
    MivoraSize lastSize;
    std::string mvPath;
    int64_t mvDuration = 0;
    bool mvUpdate = false;
    int mvCalls = 0;
};

TEST(PreviewPanelAdapters, ForwardWhileThePanelLivesAndPassThroughAfter) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto panel = MivoraPreviewPanel::create({64, 32});
    panel->setDelegate(delegate);
    MivoraPreviewCallback render(panel);
    MivoraPreviewMVCallback mv(panel);

    EXPECT_EQ(render.customRender(7, 64, 32), 107);
    EXPECT_EQ(delegate->lastSize, (MivoraSize{64, 32}));
    char path[] = "/tmp/music.mp3";
    mv.onMvPlayStarted(path, 2500000, true);
    EXPECT_EQ(delegate->mvCalls, 1);
    EXPECT_EQ(delegate->mvPath, "/tmp/music.mp3");
    EXPECT_EQ(delegate->mvDuration, 2500000);
    EXPECT_TRUE(delegate->mvUpdate);

    panel->previewRelease();
    // Drops the test's own reference. The two adapters still exist but do not keep the panel
    // alive, so from here the texture comes back unchanged and the music event goes nowhere. The
    // delegate is held by the test, which is why its call count can still be read.
    panel.reset();
    EXPECT_EQ(render.customRender(7, 64, 32), 7);
    mv.onMvPlayStarted(path, 1, false);
    EXPECT_EQ(delegate->mvCalls, 1);
}

TEST(PreviewPanelAdapters, WithoutADelegateTheTextureGoesOn) {
    auto panel = MivoraPreviewPanel::create({16, 16});
    MivoraPreviewCallback render(panel);
    EXPECT_EQ(render.customRender(9, 16, 16), 9);
}

TEST(PreviewPanelRelease, ClearsTheHandleAndLaterCallsDoNothing) {
    auto panel = MivoraPreviewPanel::create({32, 32});
    EXPECT_NE(panel->handle(), 0);
    panel->changePreviewSize({32, 16});
    // The ratio is width over height of the new size: 32 / 16 = 2.
    EXPECT_FLOAT_EQ(panel->scAsp(), 2.0f);
    panel->previewRelease();
    EXPECT_EQ(panel->handle(), 0);
    // A second release must be harmless, with the handle already 0.
    panel->previewRelease();
    EXPECT_EQ(panel->previewSwitchEffect("/nowhere"), -1);
    EXPECT_EQ(panel->previewSwitchMV(nullptr, true), -1);
    EXPECT_EQ(panel->previewSwitchAnimationEffect("/nowhere", 1), -1);
    // A single pixel of four bytes, matching the 1x1 size and the row length of 4, so the -1 comes
    // from the released panel and not from a malformed picture.
    const uint8_t px[4] = {0, 0, 255, 255};
    EXPECT_EQ(panel->previewAddImageView(px, 1, {1, 1}, 4, {{0, 0}, {1, 1}}, 0), -1);
    EXPECT_FALSE(panel->previewAddImageView(1, "/nowhere.png", {{0, 0}, {1, 1}}, 0));
    EXPECT_EQ(panel->previewAddGif(1, "/nowhere", {0.5, 0.5}, {1, 1}, 0, false), -1);
    // Deleting a view reports true even after release, unlike the adding calls above, which report
    // failure.
    EXPECT_TRUE(panel->previewDeleteView(1));
    // These calls return nothing to compare; the test only requires that they come back without
    // crashing when there is no handle.
    panel->previewToggleBeauty(5);
    panel->previewSetWindow(1.0f, 0.5f, 1, 0);
    panel->previewRender(1);
    panel->previewRender(1, 2, true);
}

}  // namespace
