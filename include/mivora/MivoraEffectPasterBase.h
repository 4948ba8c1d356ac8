// Base of every effect placed as a rectangle over the video (paster, static image, image
// overlay, and the text effects), with its time span, its geometry and the conversion between
// display space (points of the view the item was placed on) and base space (the shorter display
// side is 640 units), in which "project.json" stores the items.
//
// Threading and ownership: as MivoraEffect.h.
#pragma once

#include <mivora/MivoraEffect.h>
#include <mivora/MivoraGeometry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

/// The result of both conversions: centre x, centre y, width, height.
struct PasterPosition {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// One frame of an animation.
struct MivoraEffectPasterFrameItem {
    double time = 0;                     ///< when the frame shows, from the animation's start (s)
    int32_t pic = 0;                     ///< image number
    std::optional<std::string> picPath;  ///< the frame's image file
};

/// One section of an animation's timing.
struct MivoraEffectPasterTimeItem {
    double beginTime = 0;
    double endTime = 0;
    bool shrink = false;
    double minTime = 0;
    double maxTime = 0;
};

class MIVORA_EXPORT MivoraEffectPasterBase : public MivoraEffect {
public:
    /// A fresh id and everything else zero.
    static std::shared_ptr<MivoraEffectPasterBase> create();
    /// A fresh id; path, icon and name from `path` (MivoraEffect::createWithFile).
    static std::shared_ptr<MivoraEffectPasterBase> createWithFile(const std::string& path);

    double startTime() const { return startTime_; }
    void setStartTime(double v) { startTime_ = v; }
    double endTime() const { return endTime_; }
    void setEndTime(double v) { endTime_ = v; }
    double minDuration() const { return minDuration_; }
    void setMinDuration(double v) { minDuration_ = v; }
    double rotate() const { return rotate_; }
    void setRotate(double v) { rotate_ = v; }
    MivoraSize displaySize() const { return displaySize_; }
    void setDisplaySize(MivoraSize v) { displaySize_ = v; }
    MivoraSize outputSize() const { return outputSize_; }
    void setOutputSize(MivoraSize v) { outputSize_ = v; }
    MivoraRect frame() const { return frame_; }
    /// Stores the rectangle, sets size() to its size and position() to its centre.
    void setFrame(MivoraRect v);
    MivoraPoint position() const { return position_; }
    void setPosition(MivoraPoint v) { position_ = v; }
    MivoraSize size() const { return size_; }
    void setSize(MivoraSize v) { size_ = v; }
    double width() const { return width_; }
    void setWidth(double v) { width_ = v; }
    double height() const { return height_; }
    void setHeight(double v) { height_ = v; }
    bool mirror() const { return mirror_; }
    void setMirror(bool v) { mirror_ = v; }

    /// Base-space geometry of size() at position() on displaySize(). A zero display size gives
    /// non-finite values (written to the file as 0).
    PasterPosition convertToPasterBaseSize() const;
    /// Display-space geometry of (width(), height()) at position(), both in base space: the exact
    /// inverse of convertToPasterBaseSize (up to rounding of doubles).
    PasterPosition convertToDisplaySize() const;

protected:
    MivoraEffectPasterBase() = default;
    MivoraEffectPasterBase(const MivoraEffectPasterBase&) = default;
    const mivora::json::FieldTable& fieldTable() const override;

    /// A package item: fresh id; "w", "h", "x", "y" (as f32) give size, position and frame;
    /// "a" the rotation, "path" the path.
    void initWithDict(const mivora::json::In& dict);
    /// The common part of the paster item writers: the eighteen common keys with this item's
    /// base-space geometry; "pasterType" is `pasterType`.
    void writeCommonItem(mivora::json::Out& out, int pasterType) const;
    /// The common part of the item restores: path, times, rotation, mirror (f32 values widened),
    /// then the base-space geometry converted to display space (position, size and frame).
    void restoreCommonItem(const mivora::json::In& item);

private:
    double startTime_ = 0;
    double endTime_ = 0;
    double minDuration_ = 0;
    double rotate_ = 0;
    MivoraSize displaySize_;
    MivoraSize outputSize_;
    MivoraRect frame_;
    MivoraPoint position_;
    MivoraSize size_;
    double width_ = 0;
    double height_ = 0;
    bool mirror_ = false;
};
