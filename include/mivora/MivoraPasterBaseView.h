// A plain, never-shown view that can snapshot itself into a bitmap, and the power-of-two
// enlargement of a bitmap. Base of the off-screen text view. Snapshots are public images
// (MivoraImage.h): premultiplied ARGB32 pixels an application reads or draws as they are.
//
// Threading: a view belongs to the thread that drives it (no locks); different views may be
// captured on different threads at the same time. Ownership: views are held by std::shared_ptr;
// the images they return own their pixels and are immutable, so they may outlive the view and be
// shared across threads.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>

#include <cstddef>
#include <memory>

typedef struct _cairo cairo_t;

class MIVORA_EXPORT MivoraPasterBaseView {
public:
    /// Largest bitmap side a snapshot makes; a larger view captures as no image.
    static constexpr int kMaxBitmapSide = 16384;
    /// Largest bitmap a snapshot makes, in bytes (4 a pixel); a larger view captures as no image.
    static constexpr size_t kMaxBitmapBytes = size_t(256) << 20;

    static std::shared_ptr<MivoraPasterBaseView> create(MivoraRect frame);
    virtual ~MivoraPasterBaseView();

    MivoraRect frame() const { return frame_; }
    void setFrame(MivoraRect frame) { frame_ = frame; }
    /// (0, 0) and the frame's size.
    MivoraRect bounds() const { return {{0, 0}, frame_.size}; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay() { needsDisplay_ = true; }

    /// Draws the view's content into `cr`, whose origin is the view's top-left corner and whose
    /// unit is one point. The base view draws nothing. `rect` is the area asked for (the bounds).
    virtual void drawRect(cairo_t* cr, MivoraRect rect);

    /// The smallest power of two not less than n (1 for n up to 1); 0 when that power does not
    /// fit an int (n above 2^30).
    static int twoPower(int n);

    /// The view drawn into a transparent bitmap at one pixel per point (scale 1, orientation up),
    /// the size of its bounds truncated to integers. A hidden view is shown for the snapshot and
    /// hidden again. Null (and nothing allocated) for bounds that truncate to zero, are negative or
    /// not finite, or exceed kMaxBitmapSide or kMaxBitmapBytes.
    std::shared_ptr<const MivoraImage> captureImage();

    /// `image` centred in a transparent bitmap whose sides are twoPower() of its own, at
    /// ((W - w) / 2, (H - h) / 2) truncated, with its scale and orientation. Null for a null image
    /// or a side above kMaxBitmapSide.
    static std::shared_ptr<const MivoraImage> twoPowImage(const std::shared_ptr<const MivoraImage>& image);

protected:
    explicit MivoraPasterBaseView(MivoraRect frame) : frame_(frame) {}

private:
    MivoraRect frame_;
    bool hidden_ = false;
    bool needsDisplay_ = true;
};
