// Stands in for the platform's collection view with its flow layout, and the table view built on
// it.
//
// CollectionView (a ScrollView): items by (section, item) from a data source, placed by a layout
// (CollectionViewFlowLayout unless a subclass of it is given). Only the items whose frames meet
// the visible bounds have cells; cells that leave go to a reuse pool by identifier
// (dequeueReusableCell). Item counts are read from the data source on reloadData() and after
// updates. Updates (insert, delete, move, reload, alone or inside performBatchUpdates) are
// checked against the data source: when the counts it gives differ from the old counts with the
// updates applied, or an index is out of range, the mismatch is logged and the view reloads
// everything (no exception, unlike the platform). Nothing is animated; a batch's completion runs
// on the next turn of the main loop with YES. A tap on an item (a tap recogniser that leaves the
// touches to the cells) selects it and tells the delegate.
//
// CollectionViewFlowLayout: items in lines along the scroll direction's cross axis (rows for
// vertical scrolling, columns for horizontal), each line as many items as fit with the minimum
// inter-item spacing, full lines spread to the edges, lines minimumLineSpacing apart, sections
// inside their insets one after another; the item size from the delegate when it gives one. A
// section whose items are all one size (no delegate, or the delegate's sizeForItemsInSection) is
// a grid: its frames come from an item's index, so its layout costs the same for ten items or a
// million and keeps nothing per item.
//
// TableView: a collection view of one full-width column whose rows are rowHeight (44) high unless
// the delegate gives a height.
//
// Threading: main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"

namespace platform::ui {

class CollectionView;
class Label;
class ImageView;
class TapGestureRecognizer;

struct IndexPath {
    int64_t section = 0;
    int64_t item = 0;
    auto operator<=>(const IndexPath&) const = default;
};

class CollectionViewCell : public View {
public:
    explicit CollectionViewCell(Rect frame = {});
    /// Where a cell's content goes (fills the cell).
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool on) { selected_ = on; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool on) { highlighted_ = on; }
    /// Before a pooled cell is handed out again.
    virtual void prepareForReuse() {}
    void layoutSubviews() override;
    void dumpFields(DumpFields& out) const override;

private:
    friend class CollectionView;
    std::shared_ptr<View> contentView_;
    std::string reuseIdentifier_;
    bool selected_ = false;
    bool highlighted_ = false;
};

struct LayoutAttributes {
    IndexPath indexPath;
    Rect frame;
    double alpha = 1;
    bool hidden = false;
    AffineTransform transform;
    int zIndex = 0;
};

class CollectionViewFlowLayout {
public:
    enum class ScrollDirection { kVertical, kHorizontal };
    virtual ~CollectionViewFlowLayout() = default;

    CollectionView* collectionView() const { return collectionView_; }
    Size itemSize{50, 50};
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    EdgeInsets sectionInset;
    ScrollDirection scrollDirection = ScrollDirection::kVertical;

    /// Computes the frames (called before use after invalidateLayout()): a grid section in a few
    /// steps whatever its items; the items of any other section one by one, into storage kept
    /// from the last pass. Asking for a rect or an item afterwards costs the items found, not the
    /// items there are.
    virtual void prepareLayout();
    virtual Size collectionViewContentSize() const { return contentSize_; }
    virtual std::vector<LayoutAttributes> layoutAttributesForElementsInRect(Rect rect) const;
    virtual std::optional<LayoutAttributes> layoutAttributesForItem(IndexPath path) const;
    /// Asks for prepareLayout() and a new placing of the cells.
    void invalidateLayout();
    /// After the layout was given to a collection view (or its view went away: null).
    virtual void collectionViewDidChange() {}

private:
    friend class CollectionView;
    CollectionView* collectionView_ = nullptr;
    /// An item's place.
    struct Placed {
        IndexPath indexPath;
        Rect frame;
    };
    /// A line of items (items_[first, end)) and the stretch along the scrolling direction that it
    /// covers, [start, stop]: the lines follow each other, so both only grow from line to line.
    struct Line {
        size_t first = 0, end = 0;
        double start = 0, stop = 0;
    };
    /// A section's place: [begin, end] along the scrolling direction, insets included (sections
    /// follow each other). A grid section keeps no item: item i is in line i / perLine, at
    /// i % perLine along it, and each line starts `step` after the one before. The items of any
    /// other section are items_[firstItem, firstItem + count) in lines_[lineBegin, lineEnd).
    struct Section {
        int64_t count = 0;
        double begin = 0, end = 0;
        bool grid = false;
        Size size;               ///< grid: every item's size
        int64_t perLine = 1;     ///< grid: items in a line (at least 1)
        int64_t lines = 0;       ///< grid: lines
        double top = 0;          ///< grid: where its first line starts along the scrolling direction
        double step = 0;         ///< grid: from a line's start to the next one's
        double crossStart = 0;   ///< grid: where a line's first item starts across
        double fullSpacing = 0;  ///< grid: between the items of a full line (spread to the edges)
        double lastSpacing = 0;  ///< grid: between the items of the last line (the minimum)
        size_t firstItem = 0, lineBegin = 0, lineEnd = 0;
    };
    LayoutAttributes attributesOf(const Placed& p) const;
    /// The frame of item `item` of grid section `s`.
    Rect gridFrame(const Section& s, int64_t item) const;
    /// Lay a section's lines out from `pos` (after its leading inset) and return where its last
    /// line ends: a grid from its one size, the others asking the delegate for the size of each
    /// item of section `index`.
    double placeGrid(Section& section, Size size, double pos, double crossStart, double avail);
    double placeOneByOne(Section& section, int64_t index, double pos, double crossStart, double avail);

    bool valid_ = false;
    bool vertical_ = true;       ///< the scrolling direction of the last pass
    std::vector<Placed> items_;  ///< in the order of sections and items (grid sections have none)
    std::vector<Line> lines_;
    std::vector<Section> sections_;
    Size contentSize_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int64_t numberOfSections(CollectionView&) { return 1; }
    virtual int64_t numberOfItems(CollectionView&, int64_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath path) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual void didSelectItem(CollectionView&, IndexPath) {}
    /// The flow layout's item size for `path`; nullopt: the layout's own.
    virtual std::optional<Size> sizeForItem(CollectionView&, IndexPath) { return std::nullopt; }
    /// One size for every item of `section` (a grid of equal cells): the flow layout then asks
    /// sizeForItem nothing for that section and places each item from its index. nullopt: the
    /// items are sized one by one.
    virtual std::optional<Size> sizeForItemsInSection(CollectionView&, int64_t /*section*/) { return std::nullopt; }
};

class CollectionView : public ScrollView {
public:
    static std::shared_ptr<CollectionView> create(Rect frame, std::shared_ptr<CollectionViewFlowLayout> layout);
    CollectionView(Rect frame, std::shared_ptr<CollectionViewFlowLayout> layout);
    ~CollectionView() override;

    const std::shared_ptr<CollectionViewFlowLayout>& layout() const { return layout_; }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> source);
    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return delegate_.lock(); }

    /// How cells of `identifier` are made when the pool has none.
    void registerCell(const std::string& identifier, std::function<std::shared_ptr<CollectionViewCell>()> factory);
    /// A pooled or new cell of `identifier` (a plain cell for an unregistered one), already at the
    /// frame the layout gives the item at `path`.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, IndexPath path);

    void reloadData();
    int64_t numberOfSections() const { return int64_t(counts_.size()); }
    int64_t numberOfItemsInSection(int64_t section) const;
    void insertItems(const std::vector<IndexPath>& paths);
    void deleteItems(const std::vector<IndexPath>& paths);
    void reloadItems(const std::vector<IndexPath>& paths);
    void moveItem(IndexPath from, IndexPath to);
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});

    /// The item whose frame holds `p` (content coordinates), if any.
    std::optional<IndexPath> indexPathForItemAtPoint(Point p) const;
    /// The cell showing `path`, or null when it is not visible.
    CollectionViewCell* cellForItem(IndexPath path) const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    std::optional<LayoutAttributes> layoutAttributesForItem(IndexPath path) const;
    /// Selects `path` as a tap does (the delegate is told).
    void selectItem(IndexPath path);

    void layoutSubviews() override;
    void dumpFields(DumpFields& out) const override;

protected:
    void contentOffsetChanged() override;
    std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> factories_;

private:
    struct Batch {
        std::vector<IndexPath> inserted, deleted, reloaded;
        std::vector<std::pair<IndexPath, IndexPath>> moved;
    };
    void apply(const Batch& batch);
    void placeCells(bool reloadAll);
    void ensureLayout();
    std::vector<int64_t> readCounts();

    std::shared_ptr<CollectionViewFlowLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    std::vector<int64_t> counts_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
    std::optional<Batch> batch_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    bool placing_ = false;
};

// ---- table view ----

class TableView;

class TableViewCell : public CollectionViewCell {
public:
    explicit TableViewCell(Rect frame = {});
    const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSections(TableView&) { return 1; }
    virtual int64_t numberOfRows(TableView&, int64_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual void didSelectRow(TableView&, IndexPath) {}
    /// nullopt: the table's rowHeight.
    virtual std::optional<double> heightForRow(TableView&, IndexPath) { return std::nullopt; }
};

class TableView : public CollectionView {
public:
    static std::shared_ptr<TableView> create(Rect frame);
    explicit TableView(Rect frame);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    void setTableDataSource(std::weak_ptr<TableViewDataSource> source);
    void setTableDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewCell> dequeueReusableTableCell(const std::string& identifier, IndexPath path);
    int64_t numberOfRowsInSection(int64_t section) const { return numberOfItemsInSection(section); }

private:
    struct Adapter;
    double rowHeight_ = 44;
    std::shared_ptr<Adapter> adapter_;
};

}  // namespace platform::ui
