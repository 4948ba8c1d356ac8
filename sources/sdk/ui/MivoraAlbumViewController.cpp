/*
 * Shows the photo albums in a table that slides up under a top bar, and builds the header bar
 * whose title and cancel buttons report to a delegate. viewDidLoad() builds the views, reads the
 * albums in the background and reloads the table on the main queue; the table then asks for its
 * rows, and each row requests its own cover. Choosing a row passes the album to selectBlock_, and
 * every way out runs through viewDisAnimation(). Both bars share the button helpers and
 * updatePickerTitle().
 */
#include "sdk/ui/MivoraAlbumViewController.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "platform/text/TextLayout.h"
#include "platform/ui/Screen.h"
#include "sdk/ui/UiColor.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::EdgeInsets;
using platform::ui::Rect;

namespace {

constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kClear{0, 0, 0, 0};

// Only a height of exactly 812 points selects the 88-point top bar; every other height gets the
// 64-point one.
bool tallScreen() { return platform::ui::mainScreenBounds().size.height == 812; }

/// A custom button with a white title in the system font of 14 points and `action` on touch-up
/// inside.
std::shared_ptr<Button> makeBarButton(Rect frame, std::function<void()> action) {
    auto button = Button::create(frame);
    button->setTitleColor(kWhite);
    button->titleLabel()->setFont(platform::text::systemFontOfSize(14));
    button->addAction(platform::ui::kTouchUpInside, [action = std::move(action)](platform::ui::Control&) { action(); });
    return button;
}

/// The picker's title button: 180 x 44 centred at (W / 2, y), arrow "roll_list".
std::shared_ptr<Button> makeTitleButton(double centreY, std::function<void()> action) {
    auto button = makeBarButton({{0, 0}, {180, 44}}, std::move(action));
    // The frame's origin is a placeholder that the centre replaces. On a 375-point-wide screen the
    // button spans x = 97.5 to 277.5, and a centre at y = 42 makes it span 20 to 64, the lower 44
    // points of the bar.
    button->setCenter({platform::ui::mainScreenBounds().size.width * 0.5, centreY});
    button->setImage(MivoraImage::imageNamed("roll_list"));
    return button;
}

}  // namespace

double updatePickerTitle(Button& button, const std::string& text) {
    // A throwaway label measures the text in the button's own font. Having no line limit, it wraps
    // long text at 180, and the result is rounded up and capped at the button's width.
    platform::ui::Label measure;
    measure.setFont(button.titleLabel()->font());
    measure.setNumberOfLines(0);
    measure.setText(text);
    const double width = std::min(180.0, std::ceil(measure.sizeThatFits(180).width));
    button.setTitle(text);
    button.setTitleEdgeInsets(EdgeInsets{0, -16, 0, 16});
    // Equal and opposite side insets move the arrow without resizing it. A title 60 wide gives 64
    // and -64, which carries the arrow past the text with a gap; the arrow has to be placed again
    // whenever the title changes, so both are set together here.
    button.setImageEdgeInsets(EdgeInsets{0, width + 4, 0, -4 - width});
    return width;
}

// ---- album row ----

std::shared_ptr<MivoraAlbumTableViewCell> MivoraAlbumTableViewCell::create(Rect frame) {
    // Rows have to come from create(): build() makes the image view and the label that
    // setAlbumModel() uses without checking for null.
    auto cell = std::make_shared<MivoraAlbumTableViewCell>(frame);
    cell->build();
    return cell;
}

MivoraAlbumTableViewCell::MivoraAlbumTableViewCell(Rect frame) : TableViewCell(frame) {}

void MivoraAlbumTableViewCell::build() {
    setBackgroundColor(kClear);
    iconImageView_ = platform::ui::ImageView::create({{10, 10}, {54, 54}});
    iconImageView_->setName("iconImageView");
    iconImageView_->setContentMode(platform::ui::ContentMode::kScaleAspectFill);
    iconImageView_->setClipsToBounds(true);
    contentView()->addSubview(iconImageView_);
    const Rect icon = iconImageView_->frame();
    // The label and the arrow are centred on the icon: its middle is at 10 + 27 = 37, so a height
    // of 13 starts at y = 31, and the label begins at x = 74.
    const double midY = icon.origin.y + icon.size.height / 2;
    albumNameLabel_ = platform::ui::Label::create({{icon.origin.x + icon.size.width + 10, midY - 6}, {150, 13}});
    albumNameLabel_->setName("albumNameLabel");
    albumNameLabel_->setFont(platform::text::systemFontOfSize(14));
    albumNameLabel_->setTextColor(kWhite);
    contentView()->addSubview(albumNameLabel_);
    indicatorImageView_ = platform::ui::ImageView::create(
        {{platform::ui::mainScreenBounds().size.width - 15 - 13, midY - 6}, {13, 13}}, MivoraImage::imageNamed("roll_more"));
    indicatorImageView_->setName("indicatorImageView");
    contentView()->addSubview(indicatorImageView_);
}

void MivoraAlbumTableViewCell::layoutSubviews() {
    // The row's own views keep the frames they were built with.
    CollectionViewCell::layoutSubviews();
}

// Fills the row at once with the name and count, and sets the cover when it arrives. A null model
// is stored, but the text and cover stay as they were.
void MivoraAlbumTableViewCell::setAlbumModel(std::shared_ptr<MivoraAlbumModel> model) {
    const bool same = model == albumModel_;
    albumModel_ = std::move(model);
    if (!albumModel_) return;
    // Rows are reused, so the previous album's cover is cleared at once. When the same model is
    // set again, its cover stays up until the new one arrives, which avoids a flicker.
    if (!same) iconImageView_->setImage(nullptr);
    // The longest 64-bit number takes 20 characters, so with the space, brackets and terminator at
    // most 24 of the 32 bytes are used. An album "Trips" with 12 items shows as "Trips (12)".
    char count[32];
    std::snprintf(count, sizeof count, " (%lld)", static_cast<long long>(albumModel_->assetsCount()));
    albumNameLabel_->setText(albumModel_->albumName() + count);
    // The callback holds the row and the model weakly, so a slow cover request does not keep
    // either alive through it.
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<MivoraAlbumModel> shown = albumModel_;
    MivoraPhotoLibraryManager::sharedManager()->getPostImageWithAlbumModel(
        albumModel_, [weak, shown](std::shared_ptr<const MivoraImage> image) {
            auto self = std::static_pointer_cast<MivoraAlbumTableViewCell>(weak.lock());
            // By the time the cover arrives the row may be gone or may show another album; the
            // comparison drops a cover meant for the earlier one.
            if (!self || self->albumModel_ != shown.lock()) return;
            self->iconImageView_->setImage(std::move(image));
        });
}

// ---- album list ----

std::shared_ptr<MivoraAlbumViewController> MivoraAlbumViewController::create() {
    return std::make_shared<MivoraAlbumViewController>();
}

// Built on first use, which needs the controller to be owned by a shared_ptr already, since the
// action captures weak_from_this(). A strong capture would form a cycle: the controller owns the
// button, and the button owns the action.
const std::shared_ptr<Button>& MivoraAlbumViewController::buttonTitle() {
    if (!buttonTitle_) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        buttonTitle_ = makeTitleButton(tallScreen() ? 66 : 42, [weak] {
            if (auto self = std::static_pointer_cast<MivoraAlbumViewController>(weak.lock())) self->buttonTitleClick();
        });
        buttonTitle_->setName("buttonTitle");
    }
    return buttonTitle_;
}

const std::shared_ptr<Button>& MivoraAlbumViewController::buttonCancel() {
    if (!buttonCancel_) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        buttonCancel_ = makeBarButton({{0, tallScreen() ? 44.0 : 20.0}, {44, 44}}, [weak] {
            if (auto self = std::static_pointer_cast<MivoraAlbumViewController>(weak.lock())) self->buttonCancelClick();
        });
        buttonCancel_->setTitle("取消");
        buttonCancel_->setName("buttonCancel");
    }
    return buttonCancel_;
}

void MivoraAlbumViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto config = MivoraIConfig::config();
    view()->setBackgroundColor(mivora::ui::uiColor(config ? config->backgroundColor() : std::nullopt));
    // Comes before the read is started, because the block that returns to the main queue uses
    // tableView_.
    setupSubViews();
    // The albums are read on the global queue and listed when they are back on the main queue.
    std::weak_ptr<ViewController> weak = weak_from_this();
    listing_ = true;
    // The two settings are copied into the block, so the background work does not touch the
    // controller's fields. Only a weak reference goes along, and leaving the screen during the
    // read discards the result.
    platform::dispatch::globalAsync([weak, videoOnly = videoOnly_, range = videoRange_] {
        // Filled by reference from the callback, so the code relies on the callback having run
        // when getAllAlbums() returns; the list is then moved into the main-queue block.
        MivoraPhotoLibraryManager::AlbumModels found;
        MivoraPhotoLibraryManager::sharedManager()->getAllAlbums(
            true, !videoOnly, range, [&](const MivoraPhotoLibraryManager::AlbumModels& albums) { found = albums; });
        platform::dispatch::mainAsync([weak, found = std::move(found)] {
            auto self = std::static_pointer_cast<MivoraAlbumViewController>(weak.lock());
            if (!self) return;
            // Cleared before the test for an empty result, so that finding no album also ends the
            // listing state.
            self->listing_ = false;
            if (found.empty()) return;  // no album at all: the list stays empty
            // The array is replaced on the main queue and before the reload, because
            // numberOfRows() and cellForRow() read it from there.
            self->albumDataArray_ = found;
            self->tableView_->reloadData();
        });
    });
}

void MivoraAlbumViewController::setupSubViews() {
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const bool tall = tallScreen();
    // The table starts just below the screen, at y = H, and viewDidAppear() slides it up. At H =
    // 667 the height is 667 - 44 - 20 = 603; at 812 it is 681 here and becomes 724 once the table
    // slides in.
    tableView_ = platform::ui::TableView::create({{0, H}, {W, H - 44 - (tall ? 44 : 20) - (tall ? 43 : 0)}});
    tableView_->setName("tableView");
    tableView_->registerCell(MivoraAlbumTableViewCell::kReuseIdentifier, [] { return MivoraAlbumTableViewCell::create(); });
    tableView_->setRowHeight(64);
    tableView_->setBackgroundColor(kClear);
    tableView_->setBounces(true);
    // Needs the controller to be held by a shared_ptr. The table receives only weak references to
    // it, as the controller owns the table.
    auto self = std::static_pointer_cast<MivoraAlbumViewController>(shared_from_this());
    tableView_->setTableDataSource(std::weak_ptr<platform::ui::TableViewDataSource>(self));
    tableView_->setTableDelegate(std::weak_ptr<platform::ui::TableViewDelegate>(self));
    view()->addSubview(tableView_);

    auto topBar = std::make_shared<platform::ui::View>(Rect{{0, 0}, {W, tall ? 88.0 : 64.0}});
    topBar->setName("topBar");
    topBar->setBackgroundColor(kClear);
    topBar->addSubview(buttonTitle());
    topBar->addSubview(buttonCancel());
    view()->addSubview(topBar);
    updateNavigationTitle(albumTitle_);
}

void MivoraAlbumViewController::updateNavigationTitle(const std::string& text) {
    updatePickerTitle(*buttonTitle(), text);
    // Half a turn flips the arrow, so it points the opposite way from the one in
    // MivoraImportHeaderView.
    buttonTitle()->imageView()->setTransform(platform::ui::AffineTransform::rotation(M_PI));
}

void MivoraAlbumViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const bool tall = tallScreen();
    auto table = tableView_;
    platform::ui::View::animate(kSlideDuration, [&] {
        // The final top edge equals the height of the top bar, 88 or 64, so the list ends up
        // directly beneath it and reaches the bottom of the screen.
        table->setFrame({{0, tall ? 88.0 : 64.0}, {W, H - 44 - (tall ? 44 : 20)}});
    });
}

int64_t MivoraAlbumViewController::numberOfRows(platform::ui::TableView&, int64_t) {
    return int64_t(albumDataArray_.size());
}

std::shared_ptr<platform::ui::TableViewCell> MivoraAlbumViewController::cellForRow(platform::ui::TableView& table,
                                                                                 platform::ui::IndexPath path) {
    // The cell is returned even when the index is out of range; it then simply keeps its present
    // content.
    auto cell = table.dequeueReusableTableCell(MivoraAlbumTableViewCell::kReuseIdentifier, path);
    if (auto row = std::dynamic_pointer_cast<MivoraAlbumTableViewCell>(cell);
        row && path.item >= 0 && path.item < int64_t(albumDataArray_.size()))
        row->setAlbumModel(albumDataArray_[size_t(path.item)]);
    return cell;
}

void MivoraAlbumViewController::didSelectRow(platform::ui::TableView&, platform::ui::IndexPath path) {
    if (path.item < 0 || path.item >= int64_t(albumDataArray_.size())) return;
    // The callback runs before the closing animation starts, so its receiver has the album while
    // this screen is still showing.
    if (selectBlock_) selectBlock_(albumDataArray_[size_t(path.item)]);
    viewDisAnimation();
}

// Tapping the title closes the list just as cancel does, without calling selectBlock_, so the
// caller's album stays unchanged.
void MivoraAlbumViewController::buttonTitleClick() { viewDisAnimation(); }

void MivoraAlbumViewController::buttonCancelClick() { viewDisAnimation(); }

void MivoraAlbumViewController::viewDisAnimation() {
    // A second tap while the list slides away must not pop a second screen.
    if (closing_) return;
    closing_ = true;
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    auto table = tableView_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Slides the table back below the screen. The completion ignores its flag, so the screen is
    // popped whether or not the animation finished.
    platform::ui::View::animate(
        kSlideDuration, [&] { table->setFrame({{0, H}, {W, H - 64}}); },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            // Pops only while this controller is still on top; otherwise the call would remove a
            // different screen. The pop itself is not animated because the slide has already
            // served as the transition.
            if (auto* nav = self->navigationController(); nav && nav->topViewController() == self.get())
                nav->popViewController(false);
        });
}

// ---- header bar ----

std::shared_ptr<MivoraImportHeaderView> MivoraImportHeaderView::create(Rect frame) {
    // build() is separate from the constructor because weak_from_this() yields nothing until the
    // shared_ptr exists, and the button actions would then never find the header.
    auto header = std::make_shared<MivoraImportHeaderView>(frame);
    header->build();
    return header;
}

MivoraImportHeaderView::MivoraImportHeaderView(Rect frame) : View(frame) {}

void MivoraImportHeaderView::build() {
    std::weak_ptr<View> weak = weak_from_this();
    buttonTitle_ = makeTitleButton(42, [weak] {
        auto self = std::static_pointer_cast<MivoraImportHeaderView>(weak.lock());
        if (!self) return;
        // The delegate is looked up at each tap, so one assigned after build() still gets the
        // call, and a tap does nothing once the delegate is gone.
        if (auto d = self->delegate_.lock()) d->headerViewDidSelect();
    });
    buttonTitle_->setName("buttonTitle");
    addSubview(buttonTitle_);
    buttonCancel_ = makeBarButton({{0, 20}, {44, 44}}, [weak] {
        auto self = std::static_pointer_cast<MivoraImportHeaderView>(weak.lock());
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->headerViewDidCancel();
    });
    // The application's string table gives this key its text; without one the key shows.
    buttonCancel_->setTitle("cancel_camera_import");
    buttonCancel_->setName("buttonCancel");
    addSubview(buttonCancel_);
}

void MivoraImportHeaderView::setTitle(std::string title) {
    title_ = std::move(title);
    // Uses title_, as the parameter has just been moved from. The button must already exist, so
    // the header has to come from create().
    updatePickerTitle(*buttonTitle_, title_);
}
