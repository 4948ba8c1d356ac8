/*
 * Shows the items of a data source as cells, keeping cells only for the items that meet the
 * visible bounds. The item counts are read into counts_, the flow layout turns them and the
 * delegate's sizes into sections and lines, and placeCells asks the layout what lies in the
 * bounds, keeps or fetches those cells and pools the rest. Changes must therefore refresh counts_
 * first, then invalidate the layout, then place cells. The table view is the same machinery with
 * full-width rows, its own data source and delegate joined on by an adapter.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"

namespace platform::ui {

namespace {

// Strict comparisons: rects that only share an edge do not overlap, while an empty rect strictly
// inside the other one does.
bool overlaps(const Rect& a, const Rect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// False for NaN, infinities and negative values; zero is accepted.
bool usable(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

// ---- cell ----

CollectionViewCell::CollectionViewCell(Rect frame) : View(frame), contentView_(std::make_shared<View>(Rect{{0, 0}, frame.size})) {
    contentView_->setName("contentView");
    addSubview(contentView_);
}

void CollectionViewCell::layoutSubviews() { contentView_->setFrame(bounds()); }

void CollectionViewCell::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.string("reuseIdentifier", reuseIdentifier_);
    out.boolean("selected", selected_);
}

// ---- flow layout ----

void CollectionViewFlowLayout::invalidateLayout() {
    // Only marks the layout stale; the work waits for the next ensureLayout(). The view pointer is
    // null while no collection view uses this layout.
    valid_ = false;
    if (collectionView_) collectionView_->setNeedsLayout();
}

// Walks the sections along the scroll direction with a running pos. "Cross" is the extent across
// that direction, so the same code serves both directions.
void CollectionViewFlowLayout::prepareLayout() {
    // Set before the delegate is asked for sizes, so a delegate that queries the view's layout in
    // mid-pass does not start a second pass.
    valid_ = true;
    // Cleared, not released: the next pass over as many items allocates nothing.
    items_.clear();
    lines_.clear();
    sections_.clear();
    contentSize_ = {};
    CollectionView* cv = collectionView_;
    if (!cv) return;
    const bool vertical = vertical_ = scrollDirection == ScrollDirection::kVertical;
    const Size box = cv->bounds().size;
    const double crossExtent = vertical ? box.width : box.height;
    const auto delegate = cv->collectionDelegate();
    const int64_t sections = cv->numberOfSections();
    sections_.reserve(size_t(std::max<int64_t>(0, sections)));
    double pos = 0;
    for (int64_t s = 0; s < sections; ++s) {
        Section& section = sections_.emplace_back();
        section.count = std::max<int64_t>(0, cv->numberOfItemsInSection(s));
        section.begin = pos;
        pos += vertical ? sectionInset.top : sectionInset.left;
        // With pos at 100 and a top inset of -10 the first line starts at 90, so begin must be 90
        // too or a search by stretch would miss it.
        section.begin = std::min(section.begin, pos);  // a negative inset does not hide the first line
        const double crossStart = vertical ? sectionInset.left : sectionInset.top;
        const double avail = crossExtent - crossStart - (vertical ? sectionInset.right : sectionInset.bottom);
        // Without a delegate every item is itemSize.
        std::optional<Size> same = delegate ? delegate->sizeForItemsInSection(*cv, s) : std::optional<Size>(itemSize);
        // One size for the whole section needs only arithmetic, with no record per item; otherwise
        // the delegate is asked item by item.
        if (same) pos = placeGrid(section, *same, pos, crossStart, avail);
        else pos = placeOneByOne(section, s, pos, crossStart, avail);
        const double linesEnd = pos;
        pos += vertical ? sectionInset.bottom : sectionInset.right;
        section.end = std::max(pos, linesEnd);  // a negative inset does not hide the last line
    }
    contentSize_ = vertical ? Size{crossExtent, pos} : Size{pos, crossExtent};
}

// Describes a section of equal items by a few numbers, from which gridFrame works out a frame on
// demand. With 320 available, items 90 by 50 and both spacings 10, the used width goes 90, 190,
// 290 and a fourth would need 390, so 3 fit and full lines are spaced (320 - 270) / 2 = 25. Seven
// items then make 3 lines with a step of 60, ending at top + 170.
double CollectionViewFlowLayout::placeGrid(Section& section, Size size, double pos, double crossStart, double avail) {
    if (!usable(size.width) || !usable(size.height)) size = {0, 0};
    const double cross = vertical_ ? size.width : size.height;
    const double along = vertical_ ? size.height : size.width;
    const int64_t n = section.count;
    section.grid = true;
    section.size = size;
    section.crossStart = crossStart;
    section.top = pos;
    section.step = along + minimumLineSpacing;
    section.lastSpacing = minimumInteritemSpacing;
    // As many as fit, counted as placing them one by one does (the first always goes in).
    int64_t k = 1;
    for (double used = cross; k < n; ++k) {
        const double need = used + minimumInteritemSpacing + cross;
        // The small tolerance keeps rounding errors from pushing out an item that fits exactly.
        if (need > avail + 1e-9) break;
        used = need;
    }
    section.perLine = k;
    section.fullSpacing = k > 1 ? std::max(minimumInteritemSpacing, (avail - double(k) * cross) / double(k - 1))
                                : minimumInteritemSpacing;
    section.lines = n > 0 ? (n + k - 1) / k : 0;
    // The last line adds its own extent but no line spacing; an empty section leaves pos where it
    // was.
    return section.lines > 0 ? section.top + double(section.lines - 1) * section.step + along : pos;
}

Rect CollectionViewFlowLayout::gridFrame(const Section& s, int64_t item) const {
    const int64_t line = item / s.perLine, at = item % s.perLine;
    // Full lines reach both edges; the last line keeps the minimum spacing.
    const double spacing = (line + 1) * s.perLine < s.count ? s.fullSpacing : s.lastSpacing;
    const double c = s.crossStart + double(at) * ((vertical_ ? s.size.width : s.size.height) + spacing);
    const double a = s.top + double(line) * s.step;
    return vertical_ ? Rect{{c, a}, s.size} : Rect{{a, c}, s.size};
}

// Fills one line at a time: sizes are collected until the next item does not fit, then the whole
// line gets its places. It appends one entry to items_ for each item of the section, which is what
// lets layoutAttributesForItem index from firstItem.
double CollectionViewFlowLayout::placeOneByOne(Section& section, int64_t index, double pos, double crossStart,
                                                double avail) {
    CollectionView* cv = collectionView_;
    const bool vertical = vertical_;
    const auto delegate = cv->collectionDelegate();
    const int64_t s = index, n = section.count;
    section.firstItem = items_.size();
    section.lineBegin = lines_.size();
    int64_t i = 0;
    while (i < n) {
        // The line's items take their sizes first, their places once the line is complete.
        const size_t first = items_.size();
        double used = 0, crossSum = 0, along = 0;
        while (i < n) {
            Size size = itemSize;
            if (delegate)
                if (auto own = delegate->sizeForItem(*cv, {s, i})) size = *own;
            // An unusable size becomes an empty one instead of being skipped, which would shift
            // the entries of the items after it.
            if (!usable(size.width) || !usable(size.height)) size = {0, 0};
            const double cross = vertical ? size.width : size.height;
            const bool empty = items_.size() == first;
            const double need = empty ? cross : used + minimumInteritemSpacing + cross;
            // The first item of a line is taken however wide it is; otherwise the outer loop would
            // never advance.
            if (!empty && need > avail + 1e-9) break;
            items_.push_back({{s, i}, Rect{{0, 0}, size}});
            used = need;
            crossSum += cross;
            along = std::max(along, vertical ? size.height : size.width);
            ++i;
        }
        // Full lines reach both edges; the last line keeps the minimum spacing.
        const size_t count = items_.size() - first;
        double spacing = minimumInteritemSpacing;
        // Items 100, 80 and 90 wide in 320 leave 50, so the two gaps become 25 each. A single item
        // has no gap to stretch and stays at the leading edge.
        if (i < n && count > 1) spacing = std::max(spacing, (avail - crossSum) / double(count - 1));
        double c = crossStart;
        for (size_t k = first; k < items_.size(); ++k) {
            const Size size = items_[k].frame.size;
            const double cross = vertical ? size.width : size.height;
            const double length = vertical ? size.height : size.width;
            // Shorter items are centred in the line: one 40 high in a line of 60 sits 10 down.
            const double offset = (along - length) / 2;
            items_[k].frame = vertical ? Rect{{c, pos + offset}, size} : Rect{{pos + offset, c}, size};
            c += cross + spacing;
        }
        // The item range is half open, first included and end excluded; start and stop are the
        // line's stretch along the scroll direction.
        lines_.push_back({first, items_.size(), pos, pos + along});
        pos += along;
        // Line spacing goes between lines only, not after the last one.
        if (i < n) pos += minimumLineSpacing;
    }
    section.lineEnd = lines_.size();
    return pos;
}

LayoutAttributes CollectionViewFlowLayout::attributesOf(const Placed& p) const {
    LayoutAttributes a;
    a.indexPath = p.indexPath;
    a.frame = p.frame;
    return a;
}

// Narrows down by binary search before testing frames, which relies on sections and lines being
// stored in ascending order along the scroll direction. It reads the results of the last
// prepareLayout, so callers bring the layout up to date first.
std::vector<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElementsInRect(Rect rect) const {
    std::vector<LayoutAttributes> out;
    const bool vertical = vertical_;
    const double lo = vertical ? rect.origin.y : rect.origin.x;
    const double hi = lo + (vertical ? rect.size.height : rect.size.width);
    // Only the sections, and in them the lines, whose stretch meets the rect's can hold an item
    // that does.
    auto section = std::partition_point(sections_.begin(), sections_.end(), [&](const Section& s) { return s.end < lo; });
    for (; section != sections_.end() && !(section->begin > hi); ++section) {
        const Section& s = *section;
        const int64_t index = int64_t(section - sections_.begin());
        if (!s.grid) {
            const auto begin = lines_.begin() + std::ptrdiff_t(s.lineBegin), end = lines_.begin() + std::ptrdiff_t(s.lineEnd);
            auto line = std::partition_point(begin, end, [&](const Line& l) { return l.stop <= lo; });
            for (; line != end && !(line->start >= hi); ++line)
                for (size_t k = line->first; k < line->end; ++k)
                    if (overlaps(items_[k].frame, rect)) out.push_back(attributesOf(items_[k]));
            continue;
        }
        const double along = vertical ? s.size.height : s.size.width;
        int64_t line = 0;
        // The first line that can end after lo (one early is harmless: each frame is checked).
        if (s.step > 0) {
            const double early = std::floor((lo - s.top - along) / s.step);
            // The comparison is made in double before the cast, because a far-off rect could give
            // a value that int64_t cannot hold. Past the end, line equals lines and the loop below
            // does not run.
            line = early > 0 ? (early < double(s.lines) ? int64_t(early) : s.lines) : 0;
        }
        for (; line < s.lines; ++line) {
            const double start = s.top + double(line) * s.step;
            // Starts rise only with a positive step; with a zero or negative one no line can end
            // the search, so all are tested.
            if (s.step > 0 && start >= hi) break;
            const int64_t first = line * s.perLine, end = std::min(s.count, first + s.perLine);
            for (int64_t item = first; item < end; ++item) {
                const Rect frame = gridFrame(s, item);
                if (!overlaps(frame, rect)) continue;
                LayoutAttributes a;
                a.indexPath = {index, item};
                a.frame = frame;
                out.push_back(a);
            }
        }
    }
    return out;
}

// Gives nullopt for a path outside the prepared sections, which includes any path before the first
// prepareLayout.
std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItem(IndexPath path) const {
    if (path.section < 0 || size_t(path.section) >= sections_.size() || path.item < 0) return std::nullopt;
    const Section& s = sections_[size_t(path.section)];
    if (path.item >= s.count) return std::nullopt;
    if (s.grid) {
        LayoutAttributes a;
        a.indexPath = path;
        a.frame = gridFrame(s, path.item);
        return a;
    }
    return attributesOf(items_[s.firstItem + size_t(path.item)]);
}

// ---- collection view ----

std::shared_ptr<CollectionView> CollectionView::create(Rect frame, std::shared_ptr<CollectionViewFlowLayout> layout) {
    return std::make_shared<CollectionView>(frame, std::move(layout));
}

CollectionView::CollectionView(Rect frame, std::shared_ptr<CollectionViewFlowLayout> layout)
    : ScrollView(frame), layout_(layout ? std::move(layout) : std::make_shared<CollectionViewFlowLayout>()) {
    // A plain pointer back, since the view already owns the layout; the destructor clears it.
    layout_->collectionView_ = this;
    layout_->collectionViewDidChange();
    tap_ = TapGestureRecognizer::create();
    tap_->name = "select";
    // The tap that selects an item does not take the touch away from views inside the cell.
    tap_->setCancelsTouchesInView(false);
    tap_->addAction([this](GestureRecognizer& g) {
        if (auto path = indexPathForItemAtPoint(g.locationInView(this))) selectItem(*path);
    });
    addGestureRecognizer(tap_);
}

CollectionView::~CollectionView() {
    // The layout is shared and may outlive this view. The comparison leaves the pointer alone if
    // another collection view has taken the layout over since.
    if (layout_ && layout_->collectionView_ == this) {
        layout_->collectionView_ = nullptr;
        layout_->collectionViewDidChange();
    }
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> source) {
    dataSource_ = std::move(source);
    reloadData();
}

void CollectionView::setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    delegate_ = delegate;
    // The same object also serves as the scroll view's delegate, so scroll callbacks reach it
    // without a second registration.
    setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate));
    // Item sizes can come from the delegate, so a new one makes the current layout stale.
    layout_->invalidateLayout();
}

void CollectionView::registerCell(const std::string& identifier, std::function<std::shared_ptr<CollectionViewCell>()> factory) {
    factories_[identifier] = std::move(factory);
}

// Takes the most recently pooled cell of that identifier, else asks the registered factory, else
// makes a plain cell, so the result is never null. Selection and highlight are reset before
// prepareForReuse, so a cell's own override sees them cleared.
std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier, IndexPath path) {
    std::shared_ptr<CollectionViewCell> cell;
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        cell = std::move(pool.back());
        pool.pop_back();
        cell->setSelected(false);
        cell->setHighlighted(false);
        cell->prepareForReuse();
    } else {
        const auto it = factories_.find(identifier);
        if (it != factories_.end() && it->second) cell = it->second();
        if (!cell) cell = std::make_shared<CollectionViewCell>();
    }
    // This identifier decides which pool the cell goes back to once it leaves the screen.
    cell->reuseIdentifier_ = identifier;
    // The cell has its item's frame before the data source fills it, as on the platform: content
    // laid out from the cell's size (a picture over the content view) fits the item.
    if (const auto a = layoutAttributesForItem(path)) {
        View::performWithoutAnimation([&] {
            // The transform goes first: a frame set under a leftover transform would not give the
            // cell the item's plain size.
            cell->setTransform(AffineTransform::identity());
            cell->setFrame(a->frame);
        });
    }
    return cell;
}

// Asks the data source afresh and returns the counts without storing them, so apply() can compare
// them with the old ones. Negative counts become 0, and a data source that has gone counts as no
// sections.
std::vector<int64_t> CollectionView::readCounts() {
    std::vector<int64_t> counts;
    auto source = dataSource_.lock();
    if (!source) return counts;
    const int64_t sections = std::max<int64_t>(0, source->numberOfSections(*this));
    for (int64_t s = 0; s < sections; ++s) counts.push_back(std::max<int64_t>(0, source->numberOfItems(*this, s)));
    return counts;
}

int64_t CollectionView::numberOfItemsInSection(int64_t section) const {
    return section >= 0 && size_t(section) < counts_.size() ? counts_[size_t(section)] : 0;
}

void CollectionView::reloadData() {
    assertMainThread("CollectionView::reloadData");
    // The counts come first because the layout pass reads them through this view and not from the
    // data source.
    counts_ = readCounts();
    layout_->invalidateLayout();
    placeCells(true);
}

// Inside a batch the paths are only collected; outside one they are applied at once as a batch of
// their own. The other three update methods work the same way.
void CollectionView::insertItems(const std::vector<IndexPath>& paths) {
    if (batch_) batch_->inserted.insert(batch_->inserted.end(), paths.begin(), paths.end());
    else apply(Batch{paths, {}, {}, {}});
}

void CollectionView::deleteItems(const std::vector<IndexPath>& paths) {
    if (batch_) batch_->deleted.insert(batch_->deleted.end(), paths.begin(), paths.end());
    else apply(Batch{{}, paths, {}, {}});
}

void CollectionView::reloadItems(const std::vector<IndexPath>& paths) {
    if (batch_) batch_->reloaded.insert(batch_->reloaded.end(), paths.begin(), paths.end());
    else apply(Batch{{}, {}, paths, {}});
}

void CollectionView::moveItem(IndexPath from, IndexPath to) {
    if (batch_) batch_->moved.push_back({from, to});
    else apply(Batch{{}, {}, {}, {{from, to}}});
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    assertMainThread("CollectionView::performBatchUpdates");
    if (batch_) {  // nested: part of the outer batch
        if (updates) updates();
    } else {
        batch_.emplace();
        if (updates) updates();
        // Moved out and reset before applying, so an update made by a callback during apply()
        // starts a batch of its own instead of joining one already being processed.
        const Batch b = std::move(*batch_);
        batch_.reset();
        apply(b);
    }
    if (completion) {
        // Completion runs from the main loop and not inside this call; it gets true even when the
        // updates led to a full reload.
        MainLoop::schedule(0, {}, nullptr, [completion = std::move(completion)] { completion(true); });
    }
}

// Checks the updates against the data source, which must already hold the new state. Deleted,
// reloaded and moved-from paths refer to the old counts, inserted and moved-to paths to the new
// ones. From 5 items, two deletions and one insertion must find 4 in the data source; any other
// count logs a warning and reloads. Matching updates also replace the visible cells, without
// moving them one by one.
void CollectionView::apply(const Batch& b) {
    assertMainThread("CollectionView updates");
    const std::vector<int64_t> now = readCounts();
    std::vector<int64_t> expected = counts_;
    bool ok = true;
    auto inOld = [&](IndexPath p) {
        return p.section >= 0 && size_t(p.section) < counts_.size() && p.item >= 0 && p.item < counts_[size_t(p.section)];
    };
    auto inNew = [&](IndexPath p) {
        return p.section >= 0 && size_t(p.section) < now.size() && p.item >= 0 && p.item < now[size_t(p.section)];
    };
    for (const auto& p : b.deleted) {
        if (!inOld(p)) ok = false;
        else --expected[size_t(p.section)];
    }
    for (const auto& p : b.reloaded)
        if (!inOld(p)) ok = false;
    for (const auto& [from, to] : b.moved) {
        if (!inOld(from) || !inNew(to)) {
            ok = false;
            continue;
        }
        --expected[size_t(from.section)];
        ++expected[size_t(to.section)];
    }
    for (const auto& p : b.inserted) {
        // The expected counts keep the old number of sections, so a data source that adds or
        // removes a section always ends in the reload.
        if (p.section < 0 || size_t(p.section) >= expected.size()) ok = false;
        else ++expected[size_t(p.section)];
    }
    if (ok)
        for (const auto& p : b.inserted)
            if (!inNew(p)) ok = false;
    if (!ok || expected != now) {
        std::string was, is, want;
        for (auto c : counts_) was += " " + std::to_string(c);
        for (auto c : expected) want += " " + std::to_string(c);
        for (auto c : now) is += " " + std::to_string(c);
        WK_LOGW("collection view: updates disagree with the data source (items per section before:%s, after the "
                "updates:%s, data source:%s); reloading\n",
                was.c_str(), want.c_str(), is.c_str());
        reloadData();
        return;
    }
    counts_ = now;
    layout_->invalidateLayout();
    placeCells(true);
}

void CollectionView::ensureLayout() {
    if (!layout_->valid_) layout_->prepareLayout();
}

// Matches cells to the items inside the bounds. With reloadAll the old cells are all let go and
// the data source is asked for each visible item; without it a cell whose path is still visible is
// kept and only gets its frame again.
void CollectionView::placeCells(bool reloadAll) {
    // Setting the content size or asking the data source can lead back here; the inner call
    // returns at once so that visible_ is not changed under the loop.
    if (placing_) return;
    placing_ = true;
    ensureLayout();
    const Size content = layout_->collectionViewContentSize();
    if (content != contentSize()) setContentSize(content);
    auto source = dataSource_.lock();
    auto old = std::move(visible_);
    visible_.clear();
    std::vector<std::shared_ptr<CollectionViewCell>> leaving;
    if (reloadAll) {
        // Old cells wait in leaving and reach the pool only at the end, so while a reload fills
        // its new cells it cannot be handed one that is still on screen through the pool.
        for (auto& [path, cell] : old) leaving.push_back(cell);
        old.clear();
    }
    for (const auto& a : layout_->layoutAttributesForElementsInRect(bounds())) {
        std::shared_ptr<CollectionViewCell> cell;
        if (auto it = old.find(a.indexPath); it != old.end()) {
            cell = std::move(it->second);
            old.erase(it);
        } else if (source) {
            cell = source->cellForItem(*this, a.indexPath);
        }
        // An item without a cell stays out of visible_, so the data source is asked for it again
        // on the next pass.
        if (!cell) continue;
        View::performWithoutAnimation([&] {
            cell->setTransform(AffineTransform::identity());
            cell->setFrame(a.frame);
            cell->setTransform(a.transform);
            cell->setAlpha(a.alpha);
        });
        cell->setHidden(a.hidden);
        // Placed at the index of the cells handled so far and not at the end, so a new cell does
        // not go on top of the view's other subviews.
        if (cell->superview() != this) insertSubview(cell, visible_.size());
        visible_[a.indexPath] = cell;
    }
    for (auto& [path, cell] : old) leaving.push_back(cell);
    for (auto& cell : leaving) {
        // A cell handed out again for a visible item stays.
        const bool reused = std::any_of(visible_.begin(), visible_.end(), [&](const auto& e) { return e.second == cell; });
        if (reused) continue;
        cell->removeFromSuperview();
        pool_[cell->reuseIdentifier_].push_back(cell);
    }
    placing_ = false;
}

void CollectionView::layoutSubviews() {
    // The bounds may have changed size, and line breaks depend on it, so this path lays out anew.
    // Scrolling comes through contentOffsetChanged instead and keeps the layout, which makes it
    // much cheaper.
    layout_->valid_ = false;
    placeCells(false);
}

void CollectionView::contentOffsetChanged() { placeCells(false); }

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) const {
    const_cast<CollectionView*>(this)->ensureLayout();
    // The one-point square only collects candidates near the point; the exact test on the frame
    // decides, so a point in a gap between items gives nullopt.
    for (const auto& a : layout_->layoutAttributesForElementsInRect({{p.x - 0.5, p.y - 0.5}, {1, 1}}))
        if (RectContainsPoint(a.frame, p)) return a.indexPath;
    return std::nullopt;
}

// Null for an item that is off screen. The pointer is not owning: the cell may be pooled and
// reused for another item after the next scroll.
CollectionViewCell* CollectionView::cellForItem(IndexPath path) const {
    const auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : visible_) out.push_back(path);
    return out;
}

std::optional<LayoutAttributes> CollectionView::layoutAttributesForItem(IndexPath path) const {
    const_cast<CollectionView*>(this)->ensureLayout();
    return layout_->layoutAttributesForItem(path);
}

// Selection lives only in the visible cells and is not remembered by path: a cell that is pooled
// and dequeued again starts unselected. The delegate is told even when the path has no visible
// cell.
void CollectionView::selectItem(IndexPath path) {
    for (auto& [p, cell] : visible_) cell->setSelected(p == path);
    if (auto d = delegate_.lock()) d->didSelectItem(*this, path);
}

void CollectionView::dumpFields(DumpFields& out) const {
    ScrollView::dumpFields(out);
    out.number("sections", double(counts_.size()));
    double items = 0;
    for (auto c : counts_) items += double(c);
    out.number("items", items);
}

// ---- table view ----

TableViewCell::TableViewCell(Rect frame)
    : CollectionViewCell(frame),
      textLabel_(Label::create()),
      detailTextLabel_(Label::create()),
      imageView_(ImageView::create({})) {
    textLabel_->setName("textLabel");
    detailTextLabel_->setName("detailTextLabel");
    imageView_->setName("imageView");
    detailTextLabel_->setFont(text::systemFontOfSize(12));
    detailTextLabel_->setTextColor(Color{0.5, 0.5, 0.5, 1});
    contentView()->addSubview(imageView_);
    contentView()->addSubview(textLabel_);
    contentView()->addSubview(detailTextLabel_);
}

// In a row 320 by 44 with a picture, the picture is 36 square at x = 15, and the text starts at 15
// + 36 + 15 = 66 and is 239 wide. A detail text splits the height 60 to 40, here 26.4 and 17.6;
// without one the title takes the whole height.
void TableViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const Rect b = bounds();
    double x = 15;
    if (imageView_->image()) {
        const double side = std::max(0.0, b.size.height - 8);
        imageView_->setFrame({{x, 4}, {side, side}});
        x += side + 15;
    } else {
        imageView_->setFrame({});
    }
    const double w = std::max(0.0, b.size.width - x - 15);
    if (detailTextLabel_->text().empty()) {
        textLabel_->setFrame({{x, 0}, {w, b.size.height}});
        detailTextLabel_->setFrame({{x, b.size.height}, {w, 0}});
    } else {
        textLabel_->setFrame({{x, 0}, {w, b.size.height * 0.6}});
        detailTextLabel_->setFrame({{x, b.size.height * 0.6}, {w, b.size.height * 0.4}});
    }
}

// Translates the collection view's calls into the table's own. The base class holds it weakly, so
// the table's adapter_ is what keeps it alive. Its source and delegate are weak as well: once the
// source has gone the table counts as empty, and a missing delegate leaves the default row height.
struct TableView::Adapter : CollectionViewDataSource, CollectionViewDelegate {
    TableView* table = nullptr;
    std::weak_ptr<TableViewDataSource> source;
    std::weak_ptr<TableViewDelegate> delegate;

    int64_t numberOfSections(CollectionView&) override {
        auto s = source.lock();
        return s ? s->numberOfSections(*table) : 0;
    }
    int64_t numberOfItems(CollectionView&, int64_t section) override {
        auto s = source.lock();
        return s ? s->numberOfRows(*table, section) : 0;
    }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath path) override {
        auto s = source.lock();
        return s ? s->cellForRow(*table, path) : nullptr;
    }
    void didSelectItem(CollectionView&, IndexPath path) override {
        if (auto d = delegate.lock()) d->didSelectRow(*table, path);
    }
    std::optional<Size> sizeForItem(CollectionView&, IndexPath path) override {
        double h = table->rowHeight_;
        if (auto d = delegate.lock())
            if (auto own = d->heightForRow(*table, path)) h = *own;
        // As wide as the table, so a second row never fits beside the first and the flow layout
        // puts one on each line.
        return Size{table->bounds().size.width, h};
    }
    // The scroll callbacks go to the table's delegate.
    void scrollViewDidScroll(ScrollView& v) override {
        if (auto d = delegate.lock()) d->scrollViewDidScroll(v);
    }
    void scrollViewWillBeginDragging(ScrollView& v) override {
        if (auto d = delegate.lock()) d->scrollViewWillBeginDragging(v);
    }
    void scrollViewDidEndDragging(ScrollView& v, bool decelerate) override {
        if (auto d = delegate.lock()) d->scrollViewDidEndDragging(v, decelerate);
    }
    void scrollViewDidEndDecelerating(ScrollView& v) override {
        if (auto d = delegate.lock()) d->scrollViewDidEndDecelerating(v);
    }
    void scrollViewDidEndScrollingAnimation(ScrollView& v) override {
        if (auto d = delegate.lock()) d->scrollViewDidEndScrollingAnimation(v);
    }
};

std::shared_ptr<TableView> TableView::create(Rect frame) { return std::make_shared<TableView>(frame); }

namespace {
std::shared_ptr<CollectionViewFlowLayout> tableLayout() {
    auto l = std::make_shared<CollectionViewFlowLayout>();
    l->minimumLineSpacing = 0;
    l->minimumInteritemSpacing = 0;
    return l;
}
}  // namespace

TableView::TableView(Rect frame) : CollectionView(frame, tableLayout()), adapter_(std::make_shared<Adapter>()) {
    // Set before the adapter is registered, because its methods use the pointer unchecked and
    // setDataSource reloads at once.
    adapter_->table = this;
    setDataSource(adapter_);
    setCollectionDelegate(adapter_);
}

void TableView::setRowHeight(double h) {
    // A NaN, infinite or negative height falls back to 44.
    rowHeight_ = usable(h) ? h : 44;
    layout()->invalidateLayout();
    layoutIfNeeded();
}

void TableView::setTableDataSource(std::weak_ptr<TableViewDataSource> source) {
    // The collection view keeps the adapter as its data source and sees no change, so the reload
    // has to be asked for here.
    adapter_->source = std::move(source);
    reloadData();
}

void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    adapter_->delegate = std::move(delegate);
    layout()->invalidateLayout();
    reloadData();
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableTableCell(const std::string& identifier, IndexPath path) {
    // A first use of an identifier registers the plain table cell for it, so callers need not
    // register one.
    if (!factories_.count(identifier)) registerCell(identifier, [] { return std::make_shared<TableViewCell>(); });
    auto cell = std::dynamic_pointer_cast<TableViewCell>(dequeueReusableCell(identifier, path));
    // A factory that makes another kind of cell fails the cast and a new table cell is returned in
    // its place, so the result is never null.
    return cell ? cell : std::make_shared<TableViewCell>();
}

}  // namespace platform::ui
