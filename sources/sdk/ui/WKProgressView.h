// The segmented progress bar along the top of the recording screen's bottom bar: the recorded
// time as coloured segments against the maximum duration, a white mark at the start of each
// segment, a mark at the minimum duration until it is reached, the segment picked for deletion in
// its own colour, and a blinking gap at the recording head while idle.
//
// Every stroke is a horizontal line along y = 0, as wide as the screen scale times the bar's height
// at creation; a time t maps to x = t / maxDuration x (the superview's width). Colours start from
// the installed screen configuration (MivoraIConfig); an unset colour draws nothing. A maximum of
// 0 or not finite, or a progress that is not finite, draws only the background.
//
// The list of segment starts always holds exactly videoCount() entries: a larger count appends
// the current progress once per new segment, a smaller one drops the last starts.
//
// Threading: main thread only (a view).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"
#include "sdk/ui/UiColor.h"

namespace mivora::ui {

class WKProgressView : public platform::ui::View {
public:
    using Color = platform::ui::Color;

    static std::shared_ptr<WKProgressView> create(platform::ui::Rect frame);
    ~WKProgressView() override;

    int64_t videoCount() const { return videoCount_; }
    /// n above the count starts n - count segments at the current progress; below it drops the
    /// last starts. Negative counts as 0. Clears the selection; asks for no redraw.
    void setVideoCount(int64_t n);
    /// Segment drawn in the delete colour; -1 none. Asks for no redraw.
    int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int64_t index) { selectedIndex_ = index; }

    bool showBlink() const { return showBlink_; }
    /// YES: a repeating 0.5 s redraw timer, fired once at once; the head is hidden on every
    /// second redraw. NO stops the timer.
    void setShowBlink(bool on);
    bool showNoticePoint() const { return showNoticePoint_; }
    void setShowNoticePoint(bool on) { showNoticePoint_ = on; }
    double minDuration() const { return minDuration_; }
    void setMinDuration(double seconds) { minDuration_ = seconds; }
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double seconds) { maxDuration_ = seconds; }

    const std::optional<Color>& colorProgress() const { return colorProgress_; }
    void setColorProgress(std::optional<Color> c) { colorProgress_ = c; }
    const std::optional<Color>& colorSelect() const { return colorSelect_; }
    void setColorSelect(std::optional<Color> c) { colorSelect_ = c; }
    const std::optional<Color>& colorNotice() const { return colorNotice_; }
    void setColorNotice(std::optional<Color> c) { colorNotice_ = c; }
    const std::optional<Color>& colorSepatorPoint() const { return colorSepatorPoint_; }
    void setColorSepatorPoint(std::optional<Color> c) { colorSepatorPoint_ = c; }

    /// Start time (seconds) of each segment.
    const std::vector<double>& pointArray() const { return pointArray_; }
    double progress() const { return progress_; }
    /// Stores the total recorded time and asks for a redraw.
    void updateProgress(double seconds);
    /// progress / maxDuration x the view's own width.
    double endPointX() const;
    /// YES while the minimum duration is not reached.
    bool shouldShowNotice() const { return minDuration_ > progress_; }
    /// No segments and no progress; colours, limits and blinking stay.
    void reset();

    double lineWidth() const { return lineWidth_; }
    /// Redraws counted while blinking.
    int64_t blinkCounter() const { return blinkCounter_; }

    void drawRect(cairo_t* cr, platform::ui::Rect rect) override;
    void dumpFields(platform::ui::DumpFields& out) const override;

    explicit WKProgressView(platform::ui::Rect frame);

private:
    void defaultParam();

    int64_t videoCount_ = 0;
    int64_t selectedIndex_ = -1;
    bool showBlink_ = false;
    bool showNoticePoint_ = false;
    double minDuration_ = 0;
    double maxDuration_ = 0;
    std::vector<double> pointArray_;
    std::optional<Color> colorProgress_, colorSelect_, colorNotice_, colorSepatorPoint_;
    double progress_ = 0;
    double lineWidth_ = 0;
    std::shared_ptr<platform::ui::Timer> blinkTimer_;
    int64_t blinkCounter_ = 0;
};

}  // namespace mivora::ui
