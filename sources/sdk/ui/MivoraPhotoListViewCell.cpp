/*
 * Fills the media picker's grid cells and lays out a small bar of caption, duration and button.
 * Giving a cell a model cancels the request it had, then either shows the camera model's own
 * picture at once or asks the library manager for a thumbnail. The answer returns through a
 * completion that holds the cell weakly and is checked against the item the cell shows by then.
 * thumbnailRequest_ ties these steps together: it is set when a request starts and cleared when
 * the final picture lands or the request is cancelled.
 */
#include "sdk/ui/MivoraPhotoListViewCell.h"

#include "platform/text/TextLayout.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Render.h"
#include "sdk/ui/MivoraPhotoLibraryManager.h"

using platform::ui::Color;
using platform::ui::Rect;

namespace {
constexpr Color kWhite{1, 1, 1, 1};

/// The same library item (fetches made at different times hold different asset values).
bool sameItem(const platform::photos::AssetPtr& a, const platform::photos::AssetPtr& b) {
    // Two null assets do not count as the same item, so a cell without an asset never passes for
    // one showing the same picture.
    return a && b && a->path == b->path;
}
}  // namespace

// The subviews are made in build(), not in the constructor. setAssetModel and layoutSubviews use
// them without a null check, so a cell has to come from here.
std::shared_ptr<MivoraPhotoListViewCell> MivoraPhotoListViewCell::create(Rect frame) {
    auto cell = std::make_shared<MivoraPhotoListViewCell>(frame);
    cell->build();
    return cell;
}

MivoraPhotoListViewCell::MivoraPhotoListViewCell(Rect frame) : CollectionViewCell(frame) {}

MivoraPhotoListViewCell::~MivoraPhotoListViewCell() { cancelThumbnail(); }

void MivoraPhotoListViewCell::cancelThumbnail() {
    // 0 stands for no request, which makes a second call harmless: the destructor may run after
    // didMoveToSuperview has already cancelled.
    if (thumbnailRequest_ == 0) return;
    MivoraPhotoLibraryManager::sharedManager()->cancelImageRequest(thumbnailRequest_);
    thumbnailRequest_ = 0;
}

void MivoraPhotoListViewCell::didMoveToSuperview() {
    CollectionViewCell::didMoveToSuperview();
    if (!superview()) cancelThumbnail();
}

namespace {
// Both loadFont and build take the font from here; with two different sizes loadFont would warm a
// font the cells do not draw with.
platform::text::Font durationFont() { return platform::text::systemFontOfSize(12); }
}  // namespace

void MivoraPhotoListViewCell::loadFont() {
    platform::text::TextAttributes text;
    text.font = durationFont();
    (void)platform::text::TextFrame(MivoraAssetModel::getNewTimeFromDurationSecond(0), text, 1e6).suggestedSize();
}

void MivoraPhotoListViewCell::build() {
    const Rect content = contentView()->bounds();
    imageView_ = platform::ui::ImageView::create(content);
    imageView_->setName("imageView");
    imageView_->setContentMode(platform::ui::ContentMode::kScaleAspectFill);
    imageView_->setClipsToBounds(true);
    contentView()->addSubview(imageView_);
    durationLabel_ = platform::ui::Label::create({{0, content.size.height - 10}, {content.size.width, 10}});
    durationLabel_->setName("durationLabel");
    durationLabel_->setFont(durationFont());
    durationLabel_->setTextAlignment(platform::ui::TextAlignment::kRight);
    durationLabel_->setTextColor(kWhite);
    contentView()->addSubview(durationLabel_);
}

void MivoraPhotoListViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    // A cell created with the default empty frame gets its real geometry here. In a content view
    // 90 points high the duration starts at y = 80.
    const Rect content = contentView()->bounds();
    imageView_->setFrame(content);
    durationLabel_->setFrame({{0, content.size.height - 10}, {content.size.width, 10}});
}

void MivoraPhotoListViewCell::dumpFields(platform::ui::DumpFields& out) const {
    CollectionViewCell::dumpFields(out);
    out.string("asset", assetModel_ && assetModel_->asset() ? assetModel_->asset()->filename : "");
    if (assetModel_) out.number("type", double(assetModel_->type()));
    else out.null("type");
}

void MivoraPhotoListViewCell::setAssetModel(std::shared_ptr<MivoraAssetModel> model) {
    // Compared before assetModel_ is overwritten. After a reload the same file comes back as
    // another asset object, and the matching path lets the cell keep its picture instead of going
    // blank until the new one arrives.
    const bool sameAsset = model && assetModel_ && sameItem(model->asset(), assetModel_->asset());
    cancelThumbnail();  // asked again below: a picture served meanwhile is kept by the library
    assetModel_ = std::move(model);
    if (!assetModel_) return;
    if (assetModel_->type() == MivoraAssetModel::kCameraCell) {
        imageView_->setImage(assetModel_->thumbnailImage());
        durationLabel_->setHidden(true);
        return;
    }
    durationLabel_->setHidden(assetModel_->type() == MivoraAssetModel::kPhoto);
    if (!assetModel_->timeLength().empty()) durationLabel_->setText(assetModel_->timeLength());
    // Another item's picture must not stay on show while this one's is on its way.
    if (!sameAsset) imageView_->setImage(nullptr);
    const platform::photos::AssetPtr asset = assetModel_->asset();
    std::weak_ptr<View> weak = weak_from_this();
    const int32_t request = MivoraPhotoLibraryManager::sharedManager()->getPhotoWithAssetThumbnailImage(
        asset, true, 200, [weak, asset](std::shared_ptr<const MivoraImage> image, const platform::photos::ImageRequestInfo& info) {
            auto self = std::static_pointer_cast<MivoraPhotoListViewCell>(weak.lock());
            // A late picture of an asset the cell no longer shows is dropped.
            if (!self || !self->assetModel_ || !sameItem(self->assetModel_->asset(), asset)) return;
            // A degraded delivery keeps the id, since the final picture is still to come and must
            // stay cancellable. The id is compared because the item check alone cannot tell two
            // requests for one item apart: the end of request 7 must not clear request 8.
            if (!info.degraded && self->thumbnailRequest_ == info.requestId) self->thumbnailRequest_ = 0;
            self->imageView_->setImage(std::move(image));
        });
    thumbnailRequest_ = request;  // a burst's came before the call returned: cancelling it does nothing
}

std::shared_ptr<MivoraPhotoAssetSelectedView> MivoraPhotoAssetSelectedView::create(Rect frame) {
    auto bar = std::make_shared<MivoraPhotoAssetSelectedView>(frame);
    bar->build();
    return bar;
}

MivoraPhotoAssetSelectedView::MivoraPhotoAssetSelectedView(Rect frame) : View(frame) {}

std::shared_ptr<platform::ui::Label> MivoraPhotoAssetSelectedView::configureLabel() {
    auto label = platform::ui::Label::create();
    label->setTextColor(Color{110 / 255.0, 118 / 255.0, 139 / 255.0, 1});
    label->setTextAlignment(platform::ui::TextAlignment::kCenter);
    label->setFont(platform::text::systemFontOfSize(12));
    addSubview(label);
    return label;
}

void MivoraPhotoAssetSelectedView::build() {
    captionLabel_ = configureLabel();
    captionLabel_->setName("captionLabel");
    captionLabel_->setText("总时长");
    durationLabel_ = configureLabel();
    durationLabel_->setName("durationLabel");
    durationLabel_->setText("5:30");
    nextButton_ = platform::ui::Button::create();
    nextButton_->setName("buttonNext");
    nextButton_->setTitle("下一步");
    nextButton_->setTitleColor(kWhite);
    nextButton_->setBackgroundColor(Color{239 / 255.0, 75 / 255.0, 129 / 255.0, 1});
    nextButton_->titleLabel()->setFont(platform::text::systemFontOfSize(12));
    nextButton_->layer()->setCornerRadius(2);
    addSubview(nextButton_);
    setNeedsLayout();
}

void MivoraPhotoAssetSelectedView::layoutSubviews() {
    const double W = bounds().size.width;
    // The caption ends at 10 + 36 = 46, so the duration starts at 48. The button is placed from
    // the right edge: with W = 375 it runs from 309 to 365.
    captionLabel_->setFrame({{10, 10}, {36, 12}});
    // The duration keeps its own width (its content size), 2 points right of the caption.
    durationLabel_->setFrame({{48, 10}, {durationLabel_->sizeThatFits(W).width, 12}});
    nextButton_->setFrame({{W - 10 - 56, 8}, {56, 22}});
}
