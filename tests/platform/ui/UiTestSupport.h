// What the view-tree suites share: a manual clock for the test, a clean main loop, and a view
// that counts its drawing and layout passes.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace ui_test {

// Each test runs on a fresh virtual clock with nothing pending on the main loop.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::isMainThread());
        platform::ui::MainLoop::reset();
        platform::dispatch::drainMain();
        platform::ui::MainLoop::turn();  // display what earlier tests left marked
    }
    void TearDown() override { platform::ui::MainLoop::reset(); }
    /// Seconds since the test started.
    double elapsed() const { return platform::ui::absoluteTimeGetCurrent() - start_; }

    platform::dispatch::ScopedManualClock clock_;
    double start_ = platform::ui::absoluteTimeGetCurrent();
};

// Fills its bounds with one colour in drawRect() and counts the calls and layouts.
class PaintedView : public platform::ui::View {
public:
    explicit PaintedView(platform::ui::Rect frame = {}, platform::ui::Color color = {1, 0, 0, 1}) : View(frame), color(color) {}
    void drawRect(cairo_t* cr, platform::ui::Rect rect) override {
        ++draws;
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_fill(cr);
    }
    void layoutSubviews() override { ++layouts; }
    platform::ui::Color color;
    int draws = 0;
    int layouts = 0;
};

}  // namespace ui_test
