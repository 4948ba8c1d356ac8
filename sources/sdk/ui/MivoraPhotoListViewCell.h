// One square of the media picker's grid: the item's thumbnail filling the cell and its duration
// text along the bottom edge, right-aligned (hidden for photos and the camera cell). The thumbnail
// comes from the library manager (a degraded picture first, then the final one); a picture that
// arrives after the cell was given another asset is dropped, so a reused cell never shows the
// earlier item's thumbnail. The cell's request is cancelled when it is given another item, when it
// leaves the grid (scrolled away) and when it goes: only the cells in sight have pictures being
// decoded.
//
// MivoraPhotoAssetSelectedView: a bar with a "总时长" caption, a duration and a "下一步" button
// (which has no action), laid out as its constraints place them.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "sdk/ui/MivoraAssetModel.h"

class MivoraPhotoListViewCell : public platform::ui::CollectionViewCell {
public:
    /// The grid's reuse identifier.
    static constexpr const char* kReuseIdentifier = "MivoraPhotoListViewCell";
    static std::shared_ptr<MivoraPhotoListViewCell> create(platform::ui::Rect frame = {});
    explicit MivoraPhotoListViewCell(platform::ui::Rect frame = {});
    ~MivoraPhotoListViewCell() override;

    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<platform::ui::Label>& durationLabel() const { return durationLabel_; }
    const std::shared_ptr<MivoraAssetModel>& assetModel() const { return assetModel_; }
    /// Fills the cell: the camera cell's own picture, or a thumbnail request of 200 points.
    void setAssetModel(std::shared_ptr<MivoraAssetModel> model);
    /// The thumbnail fills the content view; the duration is its bottom 10 points.
    void layoutSubviews() override;
    /// Adds "asset" (the file name shown; "" for none or the camera cell) and "type".
    void dumpFields(platform::ui::DumpFields& out) const override;
    /// Out of the grid: the thumbnail on its way is not wanted any more.
    void didMoveToSuperview() override;
    /// Lays a duration out once in the cells' font, so that the font is loaded before the first
    /// cell is drawn (the first text of a size costs milliseconds). Any thread.
    static void loadFont();

private:
    void build();
    void cancelThumbnail();

    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::Label> durationLabel_;
    std::shared_ptr<MivoraAssetModel> assetModel_;
    int32_t thumbnailRequest_ = 0;  // the request on its way, 0 for none
};

class MivoraPhotoAssetSelectedView : public platform::ui::View {
public:
    static std::shared_ptr<MivoraPhotoAssetSelectedView> create(platform::ui::Rect frame = {});
    explicit MivoraPhotoAssetSelectedView(platform::ui::Rect frame = {});

    const std::shared_ptr<platform::ui::Label>& durationLabel() const { return durationLabel_; }
    const std::shared_ptr<platform::ui::Label>& captionLabel() const { return captionLabel_; }
    const std::shared_ptr<platform::ui::Button>& nextButton() const { return nextButton_; }
    /// A new caption-style label, already a subview.
    std::shared_ptr<platform::ui::Label> configureLabel();

    /// H:|-10-[label(==36)]-2-[duration], V:|-10-[label(==12)], V:|-10-[duration(==12)],
    /// H:[button(==56)]-10-|, V:|-8-[button(==22)].
    void layoutSubviews() override;

private:
    void build();

    std::shared_ptr<platform::ui::Label> captionLabel_;
    std::shared_ptr<platform::ui::Label> durationLabel_;
    std::shared_ptr<platform::ui::Button> nextButton_;
};
