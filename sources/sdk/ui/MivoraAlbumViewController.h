// The media picker's album chooser and its header bar.
//
// MivoraAlbumViewController: a full-width list of the library's albums (rows of 64 points with
// the album's cover, "name (count)" and a disclosure arrow) under a clear top bar holding the
// picker's title button (its arrow turned upside down) and a "取消" button. The albums are fetched
// once when the view loads, filtered like the picker's grid (videoRange, videoOnly). The list
// starts below the screen, slides up over 0.25 s when the screen appears and slides down over
// 0.25 s before the screen pops itself (without animation); choosing a row hands its album to
// selectBlock first. The title button closes the list exactly like cancel.
//
// MivoraAlbumTableViewCell: one row. MivoraImportHeaderView: a stand-alone title-and-cancel bar
// that reports its two buttons to a delegate.
//
// updatePickerTitle(): the title-button layout the picker and this list share: the text's width
// within 180 x 60 in the button's font, the title moved 16 points left and the arrow image placed
// 4 points right of the text.
//
// Threading: main thread only. The albums are read on the global queue; they and the rows' covers
// arrive on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraAssetModel.h"
#include "sdk/ui/MivoraPhotoLibraryManager.h"

/// Sets `text` on the title button and places its title and arrow image around it; returns the
/// measured text width.
double updatePickerTitle(platform::ui::Button& button, const std::string& text);

class MivoraAlbumTableViewCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "MivoraAlbumTableViewCell";
    static std::shared_ptr<MivoraAlbumTableViewCell> create(platform::ui::Rect frame = {});
    explicit MivoraAlbumTableViewCell(platform::ui::Rect frame = {});

    const std::shared_ptr<platform::ui::ImageView>& iconImageView() const { return iconImageView_; }
    const std::shared_ptr<platform::ui::Label>& albumNameLabel() const { return albumNameLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& indicatorImageView() const { return indicatorImageView_; }
    const std::shared_ptr<MivoraAlbumModel>& albumModel() const { return albumModel_; }
    /// "name (count)", then the album's cover (each delivered picture; one of an album the row no
    /// longer shows is dropped).
    void setAlbumModel(std::shared_ptr<MivoraAlbumModel> model);
    void layoutSubviews() override;

private:
    void build();

    std::shared_ptr<platform::ui::ImageView> iconImageView_;
    std::shared_ptr<platform::ui::Label> albumNameLabel_;
    std::shared_ptr<platform::ui::ImageView> indicatorImageView_;
    std::shared_ptr<MivoraAlbumModel> albumModel_;
};

class MivoraAlbumViewController : public platform::ui::ViewController,
                                  public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate {
public:
    using SelectBlock = std::function<void(const std::shared_ptr<MivoraAlbumModel>&)>;
    static constexpr double kSlideDuration = 0.25;

    static std::shared_ptr<MivoraAlbumViewController> create();

    const std::string& albumTitle() const { return albumTitle_; }
    void setAlbumTitle(std::string title) { albumTitle_ = std::move(title); }
    VideoDurationRange videoRange() const { return videoRange_; }
    void setVideoRange(VideoDurationRange range) { videoRange_ = range; }
    bool videoOnly() const { return videoOnly_; }
    void setVideoOnly(bool on) { videoOnly_ = on; }
    void setSelectBlock(SelectBlock block) { selectBlock_ = std::move(block); }
    const std::vector<std::shared_ptr<MivoraAlbumModel>>& albumDataArray() const { return albumDataArray_; }
    /// True from viewDidLoad until the albums read on the global queue are listed.
    bool isListing() const { return listing_; }

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    /// Created on first read.
    const std::shared_ptr<platform::ui::Button>& buttonTitle();
    const std::shared_ptr<platform::ui::Button>& buttonCancel();

    /// The picker's title layout, with the arrow turned by a half turn.
    void updateNavigationTitle(const std::string& text);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Table data source and delegate.
    int64_t numberOfRows(platform::ui::TableView&, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView&, platform::ui::IndexPath path) override;
    void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath path) override;

    void buttonTitleClick();
    void buttonCancelClick();
    /// Slides the list off the bottom, then pops the screen without animation.
    void viewDisAnimation();

private:
    void setupSubViews();

    std::string albumTitle_;
    VideoDurationRange videoRange_;
    bool videoOnly_ = false;
    SelectBlock selectBlock_;
    std::vector<std::shared_ptr<MivoraAlbumModel>> albumDataArray_;
    bool listing_ = false;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<platform::ui::Button> buttonTitle_;
    std::shared_ptr<platform::ui::Button> buttonCancel_;
    bool closing_ = false;
};

class MivoraImportHeaderViewDelegate {
public:
    virtual ~MivoraImportHeaderViewDelegate() = default;
    virtual void headerViewDidSelect() = 0;
    virtual void headerViewDidCancel() = 0;
};

class MivoraImportHeaderView : public platform::ui::View {
public:
    static std::shared_ptr<MivoraImportHeaderView> create(platform::ui::Rect frame = {});
    explicit MivoraImportHeaderView(platform::ui::Rect frame = {});

    const std::string& title() const { return title_; }
    /// Shows `title` on the title button with the picker's title layout (the arrow not turned).
    void setTitle(std::string title);
    void setDelegate(std::weak_ptr<MivoraImportHeaderViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<platform::ui::Button>& buttonTitle() const { return buttonTitle_; }
    const std::shared_ptr<platform::ui::Button>& buttonCancel() const { return buttonCancel_; }

private:
    void build();

    std::string title_;
    std::weak_ptr<MivoraImportHeaderViewDelegate> delegate_;
    std::shared_ptr<platform::ui::Button> buttonTitle_;
    std::shared_ptr<platform::ui::Button> buttonCancel_;
};
