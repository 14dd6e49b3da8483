/*
 * Keeps a scrollable form of attribute rows in step with the items selected in the store. A new
 * selection or a changed extra-author preference runs reloadData, which finishes the current edit,
 * reads the items, works out the sections, fills the rows and lays them out. Changes to the items
 * themselves go through refreshInvalidatedItems, which refills just the affected rows unless the
 * document type changed. Rows are stored by attribute in rows_ and reached by position through
 * sections_, so a new sections_ needs its rows made before layoutRows runs. The store is held
 * weakly.
 */
#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"

#include "app/component/cocoa/LvLayoutManagerDelegate.h"
#include "app/themes/LvTheme.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/itemview/panel/AttributeEditorView.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "lib/ops/AttributeValueOperations.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/InvalidateContextModule.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QFontDatabase>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace lv {

using K = DbDocKeyConst;

namespace {

// The top and bottom insets apply to each section, not to the form as a whole: between the rows of
// two sections lie 12 + 1 + 12 = 25 pixels, the 1 being the separator.
constexpr int insetTop = 12, insetLeft = 11, insetBottom = 12, insetRight = 11;
constexpr int lineSpacing = 10, halfWidthGap = 12;

QStringList stringsSorted(const QSet<QString>& values) {
    QStringList list(values.begin(), values.end());
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    return list;
}

} // namespace

// Membership decides two things that must agree: the kind of row makeRow creates and whether
// rowHeight looks at a height set by the user.
const QSet<DbDocKeyConst>& DetailEditorCoordinator::multiLineAttributes() {
    static const QSet<DbDocKeyConst> keys{K::itemTitle,   K::itemAbstract, K::itemKeywords,
                                          K::itemExtra,   K::itemAuthor0,  K::itemAuthor1,
                                          K::itemAuthor2, K::itemAuthor3,  K::itemAuthor4};
    return keys;
}

// Two of these that follow each other in a section share a line in layoutRows. One without such a
// follower still gets half the width and leaves the other half empty.
const QSet<DbDocKeyConst>& DetailEditorCoordinator::halfWidthAttributes() {
    static const QSet<DbDocKeyConst> keys{K::itemDate, K::itemAccessDate, K::itemArchive, K::itemArchiveLoc};
    return keys;
}

// loadCompletionData returns early for these, so their values are not requested and
// completionData_ gets no entry for them.
const QSet<DbDocKeyConst>& DetailEditorCoordinator::noCompletionAttributes() {
    static const QSet<DbDocKeyConst> keys{
        K::itemTitle,      K::itemSubtitle, K::itemAbstract, K::itemExtra,  K::itemEdition, K::itemSeriesno,
        K::itemVolumecnt,  K::itemPage,     K::itemPagecnt,  K::itemIsbn,   K::itemUrl,     K::itemSize,
        K::itemDuration,   K::itemDoi,      K::itemNo,       K::itemIssue,  K::itemAppno,   K::itemGroup,
        K::itemTags,       K::itemKeywords, K::itemMarked,   K::itemRating, K::itemNotes,   K::itemAssets,
        K::itemModifyTime, K::itemDocType,  K::itemImportAt, K::itemOpenAt, K::itemDate,    K::itemAccessDate,
        K::itemFileDate};
    return keys;
}

// Chosen on first use and then kept, so a font added later is not picked up. The font database
// needs the QGuiApplication, so this must not run before that exists.
const QFont& DetailEditorCoordinator::editorFont() {
    static const QFont font = [] {
        QFont f = QFontDatabase::families().contains(QStringLiteral("SFProText-Regular"))
                      ? QFont(QStringLiteral("SFProText-Regular"))
                      : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        f.setPixelSize(14);
        return f;
    }();
    return font;
}

// Measuring once is enough because editorFont gives the same font on each call.
double DetailEditorCoordinator::editorLineHeight() {
    static const double height = LvLayoutManagerDelegate::lineHeight(editorFont());
    return height;
}

double DetailEditorCoordinator::defaultEditorHeight() {
    return AttributeEditorView::intrinsicHeight();
}

// Counts distinct raw types: two items of one type leave a set of size 1, whose entry is the
// answer. No items give size 0 and mixed types 2 or more, and both end in GNRC.
DbItemDocType DetailEditorCoordinator::docTypeOf(const std::vector<std::shared_ptr<const DbItem>>& items) {
    QSet<QString> types;
    for (const auto& item : items)
        types.insert(item->docType().rawValue);
    return types.size() == 1 ? DbItemDocType::fromRawValue(*types.constBegin()) : DbItemDocType::GNRC;
}

DetailEditorCoordinator::Sections
DetailEditorCoordinator::sectionsFor(const std::vector<std::shared_ptr<const DbItem>>& items,
                                     const DbItemDocType& docType, bool showExtraAuthor) {
    Sections sections;
    std::vector<DbDocKeyConst> first{K::itemTitle, K::itemSubtitle};
    for (const DbDocKeyConst& key : DbItemAttributes::authorAttributes(docType)) {
        const bool held = std::any_of(items.begin(), items.end(),
                                      [&](const auto& item) { return !item->stringArray(key).isEmpty(); });
        // With the preference off, the first author row stays even when empty so that an author
        // can be entered, and a further one appears as soon as one of the items has a value in it,
        // so existing values are not hidden.
        if (showExtraAuthor || key == K::itemAuthor0 || held)
            first.push_back(key);
    }
    first.push_back(K::itemAbstract);
    first.push_back(K::itemKeywords);
    sections.push_back(std::move(first));
    // An empty section would still draw a separator and take up insets. Leaving it out means
    // section numbers depend on the type: the trailing list is section 2 with specific attributes
    // and section 1 without.
    if (const auto& specific = DbItemAttributes::specificAttributes(docType); !specific.empty())
        sections.push_back(specific);
    sections.push_back(DetailPanel::extraAttributeKeys());
    return sections;
}

std::optional<DetailEditorCoordinator::IndexPath>
DetailEditorCoordinator::neighbour(const Sections& sections, const IndexPath& from, bool forward) {
    // Flattening the sections turns a step across a section border into a plain step by one, and
    // empty sections drop out by themselves.
    std::vector<IndexPath> all;
    for (int s = 0; s < int(sections.size()); ++s)
        for (int i = 0; i < int(sections[size_t(s)].size()); ++i)
            all.push_back({s, i});
    if (all.empty())
        return std::nullopt;
    const auto it = std::find(all.begin(), all.end(), from);
    // An unknown position counts as the first row, so forward leads to the second row and backward
    // to the last.
    const int at = it == all.end() ? 0 : int(it - all.begin());
    const int n = int(all.size());
    // The remainder keeps the sign of its left side in C++, hence the added n. With 5 rows,
    // backward from 0 gives -1 % 5 = -1, then (-1 + 5) % 5 = 4, the last row.
    return all[size_t(((forward ? at + 1 : at - 1) % n + n) % n)];
}

DetailEditorCoordinator::DetailEditorCoordinator(std::shared_ptr<LvDbStore> store,
                                                 LibraryActions* actionRegistry)
    : store_(store), multiValuePlaceholder_(localizedString(QStringLiteral("panel.multipleValue"))) {
    scrollView_ = new QScrollArea;
    scrollView_->setObjectName(QStringLiteral("DetailEditor"));
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutRows fixes the size of the content itself, so the scroll area must not resize it.
    scrollView_->setWidgetResizable(false);
    // Gives ownership to the scroll area: deleting the view deletes this object, which therefore
    // has to be created with new.
    setParent(scrollView_);
    collectionView_ = new QWidget;
    collectionView_->setObjectName(QStringLiteral("DetailEditorRows"));
    collectionView_->setAutoFillBackground(false);
    scrollView_->setWidget(collectionView_);
    scrollView_->viewport()->setAutoFillBackground(false);
    // The rows follow the width of the visible area.
    scrollView_->viewport()->installEventFilter(this);
    // The separators take the panel's colour.
    useUITheme<LvTheme>(this, [](DetailEditorCoordinator* self, const LvTheme& theme) {
        // This reaches the separators that exist when the theme is applied; layoutRows colours
        // those it creates later.
        const QColor line = theme.library().panel.separator;
        for (QWidget* separator : self->separators_) {
            QPalette p = separator->palette();
            p.setColor(QPalette::Window, line);
            separator->setPalette(p);
        }
    });

    // Loaded before reloadData below, whose layout already needs the heights.
    const auto stored = DevicePreference::shared().payload().attributeInputHeight;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        attributeInputHeight_.insert(DbDocKeyConst(it.key()), it.value());
    if (actionRegistry)
        cancelBag_.push_back(actionRegistry->registerHandler(this, this, "focusDetailEditor:"));
    bindStore();
    reloadData();
}

DetailEditorCoordinator::~DetailEditorCoordinator() {
    // A window closing within the pause still writes what was typed.
    if (editingItemView_)
        editingItemView_->saveChange();
    saveInputHeights();
    // The sinks' QPointer turns null in QObject's destructor, after the members of this class are
    // gone, so the subscriptions are dropped here while the members still exist.
    cancelBag_.clear();
}

// These are the ids of the items found in the cache. They can be fewer than shownSelection_, which
// also keeps ids that had no cached item.
QStringList DetailEditorCoordinator::selectedItemIDs() const {
    QStringList ids;
    ids.reserve(qsizetype(selectedItems_.size()));
    for (const auto& item : selectedItems_)
        ids << item->id();
    return ids;
}

void DetailEditorCoordinator::bindStore() {
    // The sinks capture this guarded pointer instead of a bare one, so a call that arrives after
    // the coordinator is deleted does nothing.
    QPointer<DetailEditorCoordinator> self(this);
    if (const auto store = store_.lock()) {
        cancelBag_.push_back(store->transientUIState()
                                 .publisher([](const TransientUIState& s) { return s.selectedItems; })
                                 .sink([self](const Void&) {
                                     // The same selection again would end the edit in progress.
                                     if (self && self->store() &&
                                         self->store()->transientUIState().snapshot()->selectedItems !=
                                             self->shownSelection_)
                                         self->reloadData();
                                 }));
        cancelBag_.push_back(
            store->invalidateContext()
                .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                .sink([self](const Void&) {
                    if (self)
                        self->refreshInvalidatedItems();
                }));
    }
    // The first value is the present one, which the constructor's own reloadData already takes
    // into account; just later changes need a reload.
    cancelBag_.push_back(DevicePreference::shared()
                             .publisher(&DevicePreference::Payload::showExtraAuthor)
                             .dropFirst()
                             .sink([self](const bool&) {
                                 if (self)
                                     self->reloadData();
                             }));
    // The signal comes from the shared centre and its arguments are ignored, so the closing of
    // another document also saves. That merely writes the present heights.
    connect(&DocumentCenter::shared(), &DocumentCenter::documentWillClose, this,
            [this] { saveInputHeights(); });
}

bool DetailEditorCoordinator::eventFilter(QObject* watched, QEvent* event) {
    // Row widths depend on the viewport's width but not on its height, so a change of height alone
    // needs no layout. A scroll bar that takes up space changes the width when it comes or goes,
    // and so leads here as well.
    if (event->type() == QEvent::Resize && watched == scrollView_->viewport() &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != scrollView_->viewport()->width())
        layoutRows();
    // The base class returns false, so the viewport still gets the event.
    return QObject::eventFilter(watched, event);
}

// The focus action can run with nothing selected too, since sectionsFor starts with the title row
// whatever the items are.
bool DetailEditorCoordinator::validateAction(const Selector&) const {
    return true;
}

void DetailEditorCoordinator::performAction(const Selector& action, const ActionSender&) {
    if (action == "focusDetailEditor:")
        focusDetailEditor();
}

void DetailEditorCoordinator::focusDetailEditor() {
    QPointer<DetailEditorCoordinator> self(this);
    // The short delay lets the event that triggered the action finish first. The row is looked up
    // when the block runs, so a reload in between does no harm.
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(2), [self] {
        if (self)
            self->focusEditor({0, 0});
    });
}

// Writes the whole map, including heights loaded at the start for attributes that were not shown
// since, so those are not lost.
void DetailEditorCoordinator::saveInputHeights() {
    QMap<QString, double> heights;
    for (auto it = attributeInputHeight_.begin(); it != attributeInputHeight_.end(); ++it)
        heights.insert(it.key().rawValue, it.value());
    DevicePreference::shared().setValue(heights, &DevicePreference::Payload::attributeInputHeight);
}

void DetailEditorCoordinator::readSelectedItems() {
    // Cleared before the store is checked, so a store that is gone leaves no stale items behind.
    selectedItems_.clear();
    const auto store = store_.lock();
    if (!store)
        return;
    const QStringList ids = store->transientUIState().snapshot()->selectedItems;
    const auto view = store->documentView().snapshot();
    // An id that is missing from the cache or cached as null is left out. The other methods rely
    // on this and dereference the items without a check. The order is that of the selection.
    for (const QString& id : ids)
        if (const auto it = view->itemCache.constFind(id); it != view->itemCache.constEnd() && *it)
            selectedItems_.push_back(*it);
}

void DetailEditorCoordinator::reloadData() {
    if (store_.expired())
        return;
    // This has to come before the new items are read: the edit belongs to the items and the
    // attribute the row shows now, and the steps below replace both.
    if (editingItemView_) {
        logInfo(QStringLiteral("[DetailEditor] Saving editor of ") +
                editingItemView_->attribute().debugDescription() + QStringLiteral(" before reload"));
        editingItemView_->finishEditing();
    }
    readSelectedItems();
    // Keeps the raw ids rather than those of the items found, because the selection sink compares
    // against the store's raw list.
    shownSelection_ = store_.lock()->transientUIState().snapshot()->selectedItems;
    docType_ = docTypeOf(selectedItems_);
    sections_ = sectionsFor(selectedItems_, docType_, DevicePreference::shared().payload().showExtraAuthor);
    // Looked up in the new sections_: if the row is still registered as edited and its attribute
    // is still shown, this is its new position. If the attribute is gone there is no position, and
    // focus is not restored.
    const std::optional<IndexPath> editing =
        editingItemView_ ? indexPathOf(editingItemView_) : std::optional<IndexPath>();

    // Rows of attributes no longer shown are hidden, kept for the next selection
    // that shows them: making rows costs more than filling them.
    QSet<DbDocKeyConst> shown;
    for (const auto& section : sections_)
        for (const auto& key : section)
            shown.insert(key);
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        if (!shown.contains(it.key()))
            it.value()->hide();
    for (int s = 0; s < int(sections_.size()); ++s)
        for (int i = 0; i < int(sections_[size_t(s)].size()); ++i) {
            const DbDocKeyConst& key = sections_[size_t(s)][size_t(i)];
            AttributeEditorView* row = rows_.value(key);
            if (!row)
                row = rows_.insert(key, makeRow(key)).value();
            // A reused row still carries the title, path and text of an earlier selection, so it
            // is filled again just like a new one.
            configureEditor(row, {s, i}, key);
        }
    // Laid out before the rows are shown, so none appears first at an old place or size.
    layoutRows();
    for (const auto& key : shown)
        rows_.value(key)->show();

    // Focus comes last because focusEditor scrolls to the geometry that layoutRows has just set.
    if (editing) {
        const bool exists = editing->section < int(sections_.size()) &&
                            editing->item < int(sections_[size_t(editing->section)].size());
        focusEditor(exists ? *editing : IndexPath{0, 0});
    }
}

AttributeEditorView* DetailEditorCoordinator::makeRow(const DbDocKeyConst& attribute) {
    const bool multiLine = multiLineAttributes().contains(attribute);
    // A multi-line attribute that is not an array gets false for both flags, and a single-line one
    // gets false and true. The new child stays hidden until reloadData shows it, as Qt does not
    // show children added to a visible parent.
    auto* row = new AttributeEditorView(multiLine && DbItemAttributes::isArrayType(attribute), !multiLine,
                                        collectionView_);
    row->setObjectName(QStringLiteral("row-") + attribute.rawValue);
    row->coordinator = this;
    return row;
}

void DetailEditorCoordinator::configureEditor(AttributeEditorView* view, const IndexPath& path,
                                              const DbDocKeyConst& attribute) {
    view->coordinator = this;
    // The title depends on the document type, so docType_ must be up to date before a row is
    // configured.
    view->setTitle(DbItemAttributes::attrName(attribute, std::optional<DbItemDocType>(docType_)));
    view->setAttribute(attribute);
    view->indexPath = path;
    view->setValueText(AttributeEditorModel::shownText(selectedItems_, attribute, multiValuePlaceholder_));
}

double DetailEditorCoordinator::rowHeight(const DbDocKeyConst& attribute) const {
    if (!multiLineAttributes().contains(attribute))
        return defaultEditorHeight();
    // A missing height counts as 0, and anything too small is raised to the minimum, which is one
    // text line more than a single-line row. If the minimum were 60, 0 would give 60 and 90 would
    // stay 90.
    return std::max(attributeInputHeight_.value(attribute, 0), minimumMultiLineHeight());
}

void DetailEditorCoordinator::layoutRows() {
    const int width = scrollView_->viewport()->width();
    // A viewport narrower than the 22 pixels of both insets would give a negative width, hence the
    // limit at 0. At a width of 300 this is 278.
    const double itemWidth = std::max(0, width - insetLeft - insetRight);
    double y = 0;
    size_t separatorCount = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        if (s > 0) {
            // Separators are reused from one layout to the next and created when short, one fewer
            // than there are sections.
            if (separators_.size() < separatorCount + 1) {
                auto* line = new QWidget(collectionView_);
                line->setAutoFillBackground(true);
                // A line made now has missed the theme callback of the constructor, so it takes
                // the colour from the current theme. With a theme of another class it keeps its
                // default palette.
                if (const auto* theme =
                        dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme())) {
                    QPalette p = line->palette();
                    p.setColor(QPalette::Window, theme->library().panel.separator);
                    line->setPalette(p);
                }
                separators_.push_back(line);
            }
            QWidget* line = separators_[separatorCount++];
            line->setGeometry(0, int(std::lround(y)), width, 1);
            line->show();
            y += 1;
        }
        y += insetTop;
        double x = insetLeft;
        double lineHeight = 0;
        bool halfOpen = false; // a half-width row waits for its neighbour
        for (const DbDocKeyConst& key : sections_[s]) {
            AttributeEditorView* row = rows_.value(key);
            const bool half = halfWidthAttributes().contains(key);
            const double h = rowHeight(key);
            if (half && halfOpen) {
                // The second half stays on the same line, so just x moves. With an itemWidth of
                // 278 each half is (278 - 12) * 0.5 = 133 wide; this one starts at 11 + 133 + 12 =
                // 156 and ends at 289, 11 short of the full 300.
                x = insetLeft + (itemWidth - halfWidthGap) * 0.5 + halfWidthGap;
                halfOpen = false;
            } else {
                // lineHeight is still 0 at a section's first row, which follows the top inset
                // without spacing. Later a finished line of height 40 moves y down by 40 + 10 =
                // 50.
                if (lineHeight > 0)
                    y += lineHeight + lineSpacing;
                x = insetLeft;
                lineHeight = 0;
                // A full-width row clears the flag, so a later half-width row starts its own line
                // instead of being placed beside the full one.
                halfOpen = half;
            }
            const double w = half ? (itemWidth - halfWidthGap) * 0.5 : itemWidth;
            // Rounding the width down keeps a half from growing into the gap: an itemWidth of 279
            // gives 133.5, drawn as 133.
            row->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::floor(w)),
                             int(std::lround(h)));
            // The taller row of a pair sets the line's height, so the next line overlaps neither.
            lineHeight = std::max(lineHeight, h);
        }
        y += lineHeight + insetBottom;
    }
    // Lines left over from a layout with more sections are hidden and kept for reuse.
    for (size_t i = separatorCount; i < separators_.size(); ++i)
        separators_[i]->hide();
    // Rounded up so that the last fraction of a pixel is not cut off. This size is what the scroll
    // area scrolls over.
    collectionView_->setFixedSize(width, int(std::ceil(y)));
}

// Null has two causes, a position outside sections_ and an attribute that has no row yet, so
// callers must check the result.
AttributeEditorView* DetailEditorCoordinator::itemAt(const IndexPath& path) const {
    if (path.section < 0 || path.section >= int(sections_.size()) || path.item < 0 ||
        path.item >= int(sections_[size_t(path.section)].size()))
        return nullptr;
    return rows_.value(sections_[size_t(path.section)][size_t(path.item)]);
}

// A row kept hidden for a later selection is in no section and therefore has no position.
std::optional<DetailEditorCoordinator::IndexPath>
DetailEditorCoordinator::indexPathOf(const AttributeEditorView* view) const {
    for (int s = 0; s < int(sections_.size()); ++s)
        for (int i = 0; i < int(sections_[size_t(s)].size()); ++i)
            if (rows_.value(sections_[size_t(s)][size_t(i)]) == view)
                return IndexPath{s, i};
    return std::nullopt;
}

void DetailEditorCoordinator::focusEditor(const IndexPath& path) {
    AttributeEditorView* row = itemAt(path);
    if (!row)
        return;
    const QRect r = row->geometry();
    // A margin of half the viewport's height pulls the row's centre to the middle, as far as the
    // scroll range allows.
    scrollView_->ensureVisible(r.center().x(), r.center().y(), 0, scrollView_->viewport()->height() / 2);
    row->beginEditing();
}

void DetailEditorCoordinator::moveFocus(AttributeEditorView* from, bool forward) {
    const auto at = indexPathOf(from);
    // The position -1, -1 matches no row, so neighbour then counts from the first one.
    if (const auto next = neighbour(sections_, at.value_or(IndexPath{-1, -1}), forward))
        focusEditor(*next);
}

void DetailEditorCoordinator::setInputHeight(double height, AttributeEditorView* view) {
    // Stored by attribute, so the height also holds for later selections. It is limited here as
    // well as in rowHeight, which keeps heights below the minimum from being saved by this path.
    // Writing to the preference waits for saveInputHeights.
    attributeInputHeight_.insert(view->attribute(), std::max(height, minimumMultiLineHeight()));
    layoutRows();
}

AttributeEditorView* DetailEditorCoordinator::editingItemView() const {
    return editingItemView_;
}

// Null means that no row is being edited. A row starts loading the completions of its attribute,
// again on each such call, so values added since the last edit can appear.
void DetailEditorCoordinator::setEditingItemView(AttributeEditorView* view) {
    editingItemView_ = view;
    if (view)
        loadCompletionData(view->attribute());
}

void DetailEditorCoordinator::loadCompletionData(const DbDocKeyConst& attribute) {
    const auto store = store_.lock();
    if (!store || noCompletionAttributes().contains(attribute))
        return;
    QPointer<DetailEditorCoordinator> self(this);
    ops::frame::onOutcome(
        ops::provideValues(store, {attribute}),
        [self, attribute](Result<QList<QSet<QString>>, AnyError> result) {
            // The members belong to the main thread, and a QPointer can be checked reliably just
            // where its object is deleted, so the result goes to the main queue before self is
            // looked at.
            dispatch::DispatchQueue::main().async([self, attribute, result] {
                if (!self)
                    return;
                if (!result.isSuccess()) {
                    logError(QStringLiteral("[DetailEditor] Failed to get completion data for ") +
                             attribute.debugDescription() + QStringLiteral(": ") +
                             result.error().description());
                    return;
                }
                // One attribute was asked for, so its values are the first set in the list. An
                // empty list, like a failure above, leaves earlier completions in place.
                if (!result.value().isEmpty())
                    self->completionData_.insert(attribute, stringsSorted(result.value().first()));
            });
        });
}

void DetailEditorCoordinator::refreshInvalidatedItems() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto context = store->invalidateContext().snapshot();
    // Asked with the items read last time, so it has to come before they are read again.
    if (!context->shouldInvalidateItems(selectedItemIDs()))
        return;
    readSelectedItems();
    // The type decides which sections exist and how rows are titled, so refilling single rows
    // would not be enough.
    if (context->shouldInvalidateItemAttribute(K::itemDocType)) {
        reloadData();
        return;
    }
    for (int s = 0; s < int(sections_.size()); ++s)
        for (int i = 0; i < int(sections_[size_t(s)].size()); ++i) {
            // The row being edited is passed over, so a change arriving from the store does not
            // replace what is being typed.
            AttributeEditorView* row = itemAt({s, i});
            if (row && row != editingItemView_ && context->shouldInvalidateItemAttribute(row->attribute()))
                configureEditor(row, {s, i}, row->attribute());
        }
}

} // namespace lv
