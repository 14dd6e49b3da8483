/*
 * Shows annotations as a list of cards, in one section for each run of a file's annotations on the
 * same page. update rebuilds the list, while updatePage exchanges one page and keeps the other
 * sections; both end in showSections, which hands the rows to the Model and lays out the view.
 * sections_ holds the cards, and rows_ repeats the model's rows so that heights can be found by
 * row number. The Delegate asks the coordinator for cards and heights. A press runs the action if
 * one is set, and otherwise opens the card's text for selecting.
 */
#include "app/previewer/annotation/AnnotationListCoordinator.h"

#include "app/previewer/annotation/AnnotationShapes.h"
#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace lv {

namespace {
// The value that stands for a separator row; cards use their position as a number, so the two
// cannot clash.
const QString footerValue = QStringLiteral("footer");
const Selector locateSelector = QByteArrayLiteral("locateAnnotation:");
} // namespace

// Header rows from the kit; each section's values are its cards' positions,
// then "footer" when a separator follows.
class AnnotationListCoordinator::Model : public DiffingCollectionViewDataSource {
public:
    Model(LvCollectionView* view, AnnotationListCoordinator* owner)
        : DiffingCollectionViewDataSource(view, owner), owner_(owner) {}

    RowKind kind(const QModelIndex& index) const {
        if (index.data(IsHeaderRole).toBool())
            return RowKind::header;
        // A footer comes right after the cards: with three cards they are items 0 to 2 and the
        // footer is item 3.
        const auto path = pathFor(index);
        if (path && path->item >= owner_->numberOfItems(path->section))
            return RowKind::footer;
        return RowKind::card;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The delegate reads the row's kind through this role when it measures and paints.
        if (role == KindRole)
            return int(kind(index));
        return DiffingCollectionViewDataSource::data(index, role);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        if (kind(index) != RowKind::card)
            return Qt::ItemIsEnabled;
        // Without an action, a click opens the card's text for selecting.
        return owner_->hasAction() ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsEditable);
    }

private:
    AnnotationListCoordinator* owner_;
};

// Measures and draws the cards; headers and footers in the panel's colours.
class AnnotationListCoordinator::Delegate : public SimpleCollectionHeaderView {
public:
    Delegate(LvCollectionView* view, AnnotationListCoordinator* owner)
        : SimpleCollectionHeaderView(view), owner_(owner) {}

    // The theme callback in the coordinator's constructor fills these in.
    QColor titleColor;
    QColor separator;
    QColor selection;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = view_ ? view_->viewport()->width() : option.rect.width();
        // Laying out the whole list asks every row: cards kept know their height.
        if (const auto height = owner_->rowHeight(index.row(), width))
            return {width, *height};
        // Reached when rowHeight gives no answer, which includes rows_ and the model differing in
        // row count.
        switch (RowKind(index.data(KindRole).toInt())) {
        case RowKind::header:
            return {width, headerHeight};
        case RowKind::footer:
            return {width, footerHeight};
        case RowKind::card:
            break;
        }
        // The cast holds because the view's model is the coordinator's Model; a proxy model in
        // between would break it.
        const auto path = static_cast<const DiffingCollectionViewDataSource*>(index.model())->pathFor(index);
        return {width, path ? owner_->cardHeight(*path, width) : 0};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto kind = RowKind(index.data(KindRole).toInt());
        if (kind == RowKind::header)
            return SimpleCollectionHeaderView::paint(painter, option, index);
        if (kind == RowKind::footer) {
            painter->fillRect(option.rect, separator);
            return;
        }
        const auto path = static_cast<const DiffingCollectionViewDataSource*>(index.model())->pathFor(index);
        const ParsedAnnoData* card = path ? owner_->card(*path) : nullptr;
        if (!card)
            return;
        painter->save();
        // The view's own selection is turned off, so the clicked card is marked here.
        if (owner_->hasAction() && owner_->clickedIndexPath() == path)
            painter->fillRect(option.rect, selection);
        // paintCard draws from (0, 0) and knows nothing of the row's place in the list.
        painter->translate(option.rect.topLeft());
        paintCard(painter, *card, option.rect.width(), owner_->colors().dark);
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        const auto path = static_cast<const DiffingCollectionViewDataSource*>(index.model())->pathFor(index);
        const ParsedAnnoData* card = path ? owner_->card(*path) : nullptr;
        if (!card)
            return nullptr;
        auto* editor = new QTextBrowser(parent);
        editor->setFrameShape(QFrame::NoFrame);
        // The editor gets its own copy, which it owns. The card's document also serves for
        // measuring and painting, and the editor would lay it out in its own way.
        editor->setDocument(card->text()->clone(editor));
        editor->document()->setDocumentMargin(0);
        editor->setContentsMargins(horizontalPadding / 2, verticalPadding / 2, horizontalPadding / 2,
                                   verticalPadding / 2);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setAttribute(Qt::WA_TranslucentBackground);
        editor->viewport()->setAutoFillBackground(false);
        editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return editor;
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

    // The editor has its text from createEditor and cannot change it, so nothing is loaded or
    // written back.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    // Paints from back to front: the note's box or the highlight, then the text, then the
    // strike-out lines.
    static void paintCard(QPainter* painter, const ParsedAnnoData& card, int cardWidth, bool dark) {
        const qreal textWidth = cardWidth - horizontalPadding;
        // The line rectangles below come from the document's layout, so it has to be laid out at
        // this width first.
        card.layoutAt(textWidth);
        painter->setRenderHint(QPainter::Antialiasing);
        if (card.backgroundColor()) {
            const QColor fill = *card.backgroundColor();
            if (card.isNote()) {
                const auto lines = AnnotationShapes::lineRects(card, card.noteRange(), true);
                if (!lines.empty()) {
                    // On a light theme the box gets an outline darker than its fill; on a dark one
                    // the outline has the fill's own colour.
                    painter->setPen(QPen(dark ? fill : darken(fill, 0.2), 1));
                    painter->setBrush(fill);
                    painter->drawPath(AnnotationShapes::noteBox(lines, cardWidth));
                }
            } else if (card.highlightRange().length > 0) {
                const auto lines = AnnotationShapes::lineRects(card, card.highlightRange(), false);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawPath(AnnotationShapes::highlightOutline(lines));
            }
        }
        // From here the origin is the text's top left corner, for the document and the strike-out
        // lines alike. The shapes above were drawn from the card's corner.
        painter->translate(AnnotationShapes::textInsetX, AnnotationShapes::textInsetY);
        QAbstractTextDocumentLayout::PaintContext context;
        card.text()->documentLayout()->draw(painter, context);
        if (card.strikeOutColor()) {
            painter->setPen(QPen(*card.strikeOutColor(), 1));
            for (const QRectF& line : AnnotationShapes::lineRects(card, card.highlightRange(), false)) {
                // A line of width 1 centred on a half pixel covers one row, where a whole number
                // would blur it over two. A centre of 20.3 gives 21.3, rounds to 21 and is drawn
                // at 21.5.
                const qreal y = std::round(line.center().y() + 1) + 0.5;
                painter->drawLine(QPointF(line.left(), y), QPointF(line.right(), y));
            }
        }
    }

protected:
    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const override {
        // A fully transparent background is skipped, leaving whatever lies behind the header.
        if (background_.alpha() > 0)
            painter->fillRect(rect, background_);
        painter->setPen(titleColor);
        const QRect inner = rect.adjusted(8, 0, -8, 0);
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(title, Qt::ElideRight, inner.width()));
    }

private:
    AnnotationListCoordinator* owner_;
};

AnnotationListCoordinator::AnnotationListCoordinator(ActionRegistry* registry, QObject* parent)
    : QObject(parent) {
    view_ = new LvCollectionView();
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    // No trigger opens an editor by itself; the pressed handler below calls edit when there is no
    // action.
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setHeaderHeight(headerHeight);
    view_->setSectionHeadersPinToVisibleBounds(true);
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->viewport()->setAutoFillBackground(false);
    // The model and the delegate both keep a plain pointer to this coordinator and ask it for
    // sections and cards.
    model_ = new Model(view_, this);
    delegate_ = new Delegate(view_, this);
    view_->setItemDelegate(delegate_);
    // The view may outlive a host that drops the coordinator first, or the reverse.
    connect(view_, &QObject::destroyed, this, [this] {
        view_ = nullptr;
        model_ = nullptr;
        delegate_ = nullptr;
    });
    connect(view_, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
        // Headers and footers do not react to a press.
        if (!model_ || model_->kind(index) != RowKind::card)
            return;
        if (auto path = model_->pathFor(index)) {
            if (hasAction())
                cardClicked(*path);
            else
                view_->edit(index);
        }
    });

    useUITheme<LvTheme>(this, [](AnnotationListCoordinator* self, const LvTheme& theme) {
        // Cards take their colours when they are made, so new colours need new cards, hence the
        // reload at the end.
        self->colors_ = AnnoCardColors::fromTheme(theme);
        // The delegate is null once the view is gone; the colours are still kept.
        if (self->delegate_) {
            const auto panel = theme.library().panel;
            self->delegate_->setBackgroundColor(panel.background);
            self->delegate_->titleColor = panel.label;
            self->delegate_->separator = panel.separator;
            self->delegate_->selection =
                self->view_->palette().color(QPalette::Inactive, QPalette::Highlight);
            self->view_->setPinnedHeaderBackground(panel.background);
        }
        self->scheduleReload();
    });

    // Without a registry the list works, but it does not answer requests to locate an annotation.
    if (registry)
        locateAnnoSub_ = registry->registerHandler(this, this, locateSelector);
}

AnnotationListCoordinator::~AnnotationListCoordinator() {
    // The view belongs to the host once placed; an unplaced one goes with us.
    if (view_ && !view_->parent())
        delete view_;
}

void AnnotationListCoordinator::setAction(Action action) {
    // Also changes what a press does, since the pressed handler and the model's flags ask
    // hasAction.
    action_ = std::move(action);
}

namespace {

// Everything a card shows or goes to.
bool sameRecord(const FTAnnotation& a, const FTAnnotation& b) {
    // Stricter than comparing AnnotationData, which leaves out index, bounds and date: a reused
    // card also hands its record to the action and is searched by find.
    return a.pageIndex == b.pageIndex && a.index == b.index && a.indexInPage == b.indexInPage &&
           a.type == b.type && a.userName == b.userName && a.contents == b.contents &&
           a.related == b.related && a.color == b.color && a.bounds == b.bounds && a.mtime == b.mtime &&
           a.docId == b.docId;
}

} // namespace

// Adds one file's cards to sections. The annotations must come sorted by page, because a new
// section starts whenever the page number changes. Cards taken from reusable are moved out of it,
// leaving null in their place. They keep the title setting and colours they were made with, so the
// caller must pass the same ones. The ids stay empty for the caller to set.
void AnnotationListCoordinator::appendSections(std::vector<AnnotationListSection>& sections,
                                               const QString& assetName,
                                               const std::vector<FTAnnotation>& annotations, bool showTitle,
                                               const AnnoCardColors& colors,
                                               std::vector<std::shared_ptr<const ParsedAnnoData>>* reusable) {
    // A position, not a pointer, since push_back may move the sections. It starts empty so that
    // page 3 of this file does not join page 3 of the file before.
    std::optional<size_t> current;
    const size_t before = sections.size();
    // Reusable cards by their place on the page: a page of many cards would
    // otherwise be searched once for each.
    std::unordered_multimap<qint64, size_t> reusableAt;
    if (reusable)
        for (size_t i = 0; i < reusable->size(); ++i)
            if ((*reusable)[i])
                reusableAt.emplace((*reusable)[i]->raw().indexInPage, i);
    for (const auto& a : annotations) {
        // An annotation with neither a note nor marked text gets no card, unless titles are shown
        // and it has an author.
        const bool listed = (a.contents && !a.contents->isEmpty()) || (a.related && !a.related->isEmpty()) ||
                            (showTitle && a.userName && !a.userName->isEmpty());
        if (!listed)
            continue;
        std::shared_ptr<const ParsedAnnoData> parsed;
        if (reusable) {
            // The place on the page just narrows the search; sameRecord decides.
            const auto [from, to] = reusableAt.equal_range(a.indexInPage);
            for (auto at = from; at != to; ++at)
                if (auto& card = (*reusable)[at->second]; card && sameRecord(card->raw(), a)) {
                    // The slot is now null and the loop passes over it, so two identical
                    // annotations do not end up sharing one card.
                    parsed = std::move(card);
                    break;
                }
        }
        if (!parsed)
            parsed = std::make_shared<const ParsedAnnoData>(a, showTitle, colors);
        if (current && sections[*current].pageIndex == a.pageIndex) {
            sections[*current].items.push_back(std::move(parsed));
        } else {
            // The closing mark stays false until the whole file has been added.
            sections.push_back(AnnotationListSection{assetName, a.pageIndex, {std::move(parsed)}, false, {}});
            current = sections.size() - 1;
        }
    }
    // Only this file's own last section closes it.
    if (sections.size() > before)
        sections.back().isLastPageOfAsset = true;
}

// Makes each card anew, since no reusable ones are passed. Null entries are skipped.
std::vector<AnnotationListSection> AnnotationListCoordinator::buildSections(const AnnotationDataList& data,
                                                                            bool showTitle,
                                                                            const AnnoCardColors& colors) {
    std::vector<AnnotationListSection> sections;
    for (const auto& entry : data)
        if (entry)
            appendSections(sections, entry->assetFileName(), entry->annotations(), showTitle, colors);
    return sections;
}

void AnnotationListCoordinator::update(const AnnotationDataList& data, bool showTitle, bool force) {
    // Equal data leaves the cards, the scroll position and the clicked mark alone. A theme change
    // passes force, because the data is the same while the colours are not.
    if (!force && showTitle == showTitle_ && sameAnnotationData(data, data_))
        return;
    showTitle_ = showTitle;
    // data may be data_ itself, as scheduleReload passes it; assigning a vector to itself leaves
    // it unchanged.
    data_ = data;
    // The path is a position in the old sections and could mark another card in the new ones.
    clickedIndexPath_.reset();
    sections_ = buildSections(data_, showTitle_, colors_);
    reload();
}

void AnnotationListCoordinator::reload() {
    // The model goes with the view. The sections are already stored, so there is just nothing to
    // show them in.
    if (!model_)
        return;
    // Fresh section ids each time: every row is made anew with its new height.
    ++generation_;
    // The fourth reload gives ids such as "4-0" and "4-1". As generation_ keeps rising, an id is
    // not used again.
    for (size_t s = 0; s < sections_.size(); ++s)
        sections_[s].id = QStringLiteral("%1-%2").arg(generation_).arg(s);
    showSections();
}

// Takes data as the present list with just this page changed: the other pages are not compared,
// and a change there would not be shown. The quick way needs exactly one entry before and after,
// and sections already on show; anything else goes through update.
void AnnotationListCoordinator::updatePage(const AnnotationDataList& data, qint64 pageIndex) {
    if (data.size() != 1 || data_.size() != 1 || !data.front() || !data_.front() || sections_.empty() ||
        !model_) {
        update(data, showTitle_, false);
        return;
    }
    data_ = data;
    clickedIndexPath_.reset();
    // Cards of the page's unchanged annotations stay, measured.
    std::vector<std::shared_ptr<const ParsedAnnoData>> reusable;
    // These are copies of the shared pointers, so appendSections can empty them without touching
    // sections_.
    for (const AnnotationListSection& section : sections_)
        if (section.pageIndex == pageIndex)
            reusable.insert(reusable.end(), section.items.begin(), section.items.end());
    // Holds one section, or none when the page has nothing left to list.
    std::vector<AnnotationListSection> fresh;
    appendSections(fresh, data.front()->assetFileName(), data.front()->pageAnnotations(pageIndex), showTitle_,
                   colors_, &reusable);
    // Only the new section gets a new id. With "3-0", "3-1", "3-2" on show, replacing the middle
    // page gives "3-0", "4-0", "3-2", so the neighbours keep their identity.
    ++generation_;
    for (size_t s = 0; s < fresh.size(); ++s)
        fresh[s].id = QStringLiteral("%1-%2").arg(generation_).arg(s);
    std::vector<AnnotationListSection> sections;
    sections.reserve(sections_.size() + fresh.size());
    bool placed = false;
    for (AnnotationListSection& section : sections_) {
        if (section.pageIndex == pageIndex)
            continue;
        // Keeps the pages rising: with pages 0, 2, 5 and page 2 replaced, the new section goes in
        // just before 5.
        if (!placed && section.pageIndex > pageIndex) {
            std::move(fresh.begin(), fresh.end(), std::back_inserter(sections));
            placed = true;
        }
        // Empties the entries of sections_, so nothing may read them until the new list is
        // assigned below.
        sections.push_back(std::move(section));
    }
    // Reached without a place when the page comes after the others, or when it was the last one.
    if (!placed)
        std::move(fresh.begin(), fresh.end(), std::back_inserter(sections));
    // appendSections marked the new section as closing the file wherever it stands, and the former
    // last one may be gone. With a single file the mark belongs to the last section alone.
    for (AnnotationListSection& section : sections)
        section.isLastPageOfAsset = false;
    if (!sections.empty())
        sections.back().isLastPageOfAsset = true;
    sections_ = std::move(sections);
    showSections();
}

// Turns sections_ into the model's rows. rows_ is filled in the same order: a header as item -1,
// the cards from 0, and a footer as the item after the last card. Two cards with a footer give -1,
// 0, 1, 2.
void AnnotationListCoordinator::showSections() {
    std::vector<CollectionSection> rows;
    rows.reserve(sections_.size());
    rows_.clear();
    for (size_t s = 0; s < sections_.size(); ++s) {
        CollectionSection section;
        section.id = sections_[s].id;
        section.title = headerTitle(int(s));
        const int count = int(sections_[s].items.size());
        for (int i = -1; i < count; ++i)
            rows_.push_back({int(s), i});
        for (int i = 0; i < count; ++i)
            section.values << QString::number(i);
        if (hasFooter(int(s))) {
            section.values << footerValue;
            rows_.push_back({int(s), count});
        }
        rows.push_back(std::move(section));
    }
    // rows_ must be complete by now, since the update may make the view ask for row heights.
    model_->update(std::move(rows));
    // Laid out at once, so that whoever hears reloaded finds the rows in their new places.
    view_->doItemsLayout();
    view_->viewport()->update();
    emit reloaded();
}

void AnnotationListCoordinator::scheduleReload() {
    // Several requests before the event loop runs again lead to one rebuild.
    if (reloadScheduled_)
        return;
    reloadScheduled_ = true;
    QPointer<AnnotationListCoordinator> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Cleared before the update, so a request made during the rebuild schedules another.
        self->reloadScheduled_ = false;
        self->update(self->data_, self->showTitle_, true);
    });
}

QString AnnotationListCoordinator::headerTitle(int section) const {
    if (section < 0 || section >= int(sections_.size()))
        return {};
    const auto& s = sections_[size_t(section)];
    // Page numbers count from 0 in the data and from 1 on screen: pageIndex 0 reads as page 1.
    QString title =
        localizedFormat(localizedString(QStringLiteral("Page %d")), {QVariant(qlonglong(s.pageIndex + 1))});
    // The file name is added only when the list holds two entries or more.
    if (data_.size() >= 2)
        title += QStringLiteral(" - ") + s.assetName;
    return title;
}

bool AnnotationListCoordinator::hasFooter(int section) const {
    // A separator goes between files, not after the last one. With a file of two pages and then
    // one of a single page, sections 1 and 2 both close a file, but only section 1 has another
    // after it.
    return section >= 0 && section + 1 < int(sections_.size()) &&
           sections_[size_t(section)].isLastPageOfAsset;
}

int AnnotationListCoordinator::numberOfItems(int section) const {
    // A section out of range counts as empty, which card and cardHeight rely on for paths that no
    // longer fit.
    if (section < 0 || section >= int(sections_.size()))
        return 0;
    return int(sections_[size_t(section)].items.size());
}

// The pointer is borrowed from sections_ and lasts until the sections are replaced.
const ParsedAnnoData* AnnotationListCoordinator::card(IndexPath path) const {
    if (path.item < 0 || path.item >= numberOfItems(path.section))
        return nullptr;
    return sections_[size_t(path.section)].items[size_t(path.item)].get();
}

// Finds a height from rows_ without asking the model for the row's kind and path. When the row
// counts differ, rows_ does not describe the model, so there is no answer and the delegate works
// it out itself.
std::optional<int> AnnotationListCoordinator::rowHeight(int row, int width) const {
    if (!model_ || row < 0 || row >= int(rows_.size()) || int(rows_.size()) != model_->rowCount())
        return std::nullopt;
    const IndexPath path = rows_[size_t(row)];
    if (path.item < 0)
        return headerHeight;
    // An item equal to the number of cards is the footer.
    if (path.item >= numberOfItems(path.section))
        return footerHeight;
    return cardHeight(path, width);
}

int AnnotationListCoordinator::cardHeight(IndexPath path, int width) const {
    const ParsedAnnoData* c = card(path);
    if (!c)
        return 0;
    // The width left for text is kept at 1 or more, even in a view narrower than the padding.
    // Painting takes off the same padding, so the measured and drawn lines break alike.
    return int(c->textHeight(std::max(1, width - horizontalPadding))) + verticalPadding;
}

// Looks for the first card with both the file's id and the annotation's index, as the index alone
// may recur in another file. An annotation left without a card is not found.
std::optional<IndexPath> AnnotationListCoordinator::find(const QString& assetID,
                                                         qint64 annotationIndex) const {
    for (size_t s = 0; s < sections_.size(); ++s) {
        const auto& items = sections_[s].items;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->raw().index == annotationIndex && items[i]->raw().docId == assetID)
                return IndexPath{int(s), int(i)};
    }
    return std::nullopt;
}

void AnnotationListCoordinator::locateAnnotation(const ActionSender& sender) {
    const auto* request = sender.request<LibraryActions::LocateAnnotationRequest>();
    if (!request || !view_)
        return;
    // Scrolls to the card without marking it as clicked; an unknown annotation leaves the list
    // where it is.
    if (auto path = find(request->assetID, request->annotationIndex))
        view_->scrollSelectionToVisible(*path);
}

void AnnotationListCoordinator::cardClicked(IndexPath path) {
    if (!action_ || !card(path))
        return;
    // The mark is set and a repaint asked for before the action runs, as the action may itself
    // change the list.
    clickedIndexPath_ = path;
    if (view_)
        view_->viewport()->update();
    // The action gets a pointer into the card, not a copy. One that needs the record later has to
    // copy it, since an update can drop the card.
    action_(&card(path)->raw());
}

bool AnnotationListCoordinator::validateAction(const Selector&) const {
    return true;
}

void AnnotationListCoordinator::performAction(const Selector& action, const ActionSender& sender) {
    // Other selectors are ignored, although validateAction accepts them.
    if (action == locateSelector)
        locateAnnotation(sender);
}

} // namespace lv
