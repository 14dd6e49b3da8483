/*
 * Runs a full-text search as the user types and shows the hits in a popover under the field. An
 * edit waits in a debouncer, performSearch then opens the popover and subscribes to the store's
 * query, and the answer is built into sections that updateResults puts on screen. The model and
 * the delegate read those sections through a pointer to results_, so the vector and the model have
 * to change together. Keyboard focus stays in the field, which forwards the arrow keys to the
 * list, and losing focus closes everything. Opening a hit sends an action request to the window's
 * controller.
 */
#include "app/window/library/LibraryToolbarSearchField.h"

#include "app/component/cocoa/Popovers.h"
#include "app/component/declarative/DelayedLoadingView.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/SystemColors.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/ItemLookup.h"
#include "lib/store/LvDb.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace lv {

namespace {

enum Role { TitleRole = DiffingCollectionViewDataSource::ValueRole + 10, DisplayRole };

// Plain text with its runs' formats, laid out into the rectangle and cut
// where it no longer fits.
void drawDisplay(QPainter* painter, const SearchDisplay& display, const QRect& rect, const QColor& color) {
    QTextLayout layout(display.text, SearchResults::plainFormat().font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(display.formats);
    layout.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        // In a rectangle 40 high with lines of 16, the first two lines sit at 0 and 17; the third
        // would end at 50, so two are drawn.
        if (y + line.height() > rect.height()) {
            // The line that does not fit already belongs to the layout; with no columns it takes
            // up no text and draws nothing.
            line.setNumColumns(0);
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height() + 1; // line spacing 1
    }
    layout.endLayout();
    painter->save();
    painter->setClipRect(rect);
    // The pen colours the runs whose format sets no colour of its own.
    painter->setPen(color);
    layout.draw(painter, rect.topLeft());
    painter->restore();
}

} // namespace

// The sections of the field's results; each hit's value is its place, so two
// annotations of one PDF stay two rows.
class SearchResultModel : public DiffingCollectionViewDataSource {
public:
    using DiffingCollectionViewDataSource::DiffingCollectionViewDataSource;

    // Keeps the pointer and copies nothing, so the vector must outlive the model's use of it, and
    // reload must be called again whenever its content is replaced.
    void reload(const std::vector<SearchResultSection>* results) {
        results_ = results;
        // The values are only places, so a new hit at place 0 looks the same as the old one.
        // Emptying the model first keeps the comparison from taking them for unchanged rows.
        update({});
        std::vector<CollectionSection> sections;
        for (size_t s = 0; s < results->size(); ++s) {
            CollectionSection section;
            section.id = QString::number(int((*results)[s].type));
            section.title = SearchResults::title((*results)[s].type);
            for (size_t i = 0; i < (*results)[s].values.size(); ++i)
                section.values << QString::number(i);
            sections.push_back(std::move(section));
        }
        update(std::move(sections));
    }

    // Null for a path outside the results, including before the first reload. The pointer leads
    // into the results vector and is valid only until that vector is replaced.
    const SearchResult* hit(IndexPath path) const {
        if (!results_ || path.section < 0 || path.section >= int(results_->size()))
            return nullptr;
        const auto& values = (*results_)[size_t(path.section)].values;
        return path.item >= 0 && path.item < int(values.size()) ? &values[size_t(path.item)] : nullptr;
    }

protected:
    // The value string is not needed, because the path alone finds the hit. The snippet has no
    // role here; the delegate takes it directly from the hit.
    QVariant valueData(IndexPath path, const QString&, int role) const override {
        const SearchResult* found = hit(path);
        if (!found)
            return {};
        if (role == Qt::DisplayRole || role == TitleRole)
            return found->title;
        if (role == Qt::ToolTipRole)
            return found->title;
        return {};
    }

private:
    const std::vector<SearchResultSection>* results_ = nullptr;
};

// Rows: the title on one line, cut at its end, above the highlighted snippet;
// section titles flush left.
class SearchResultDelegate : public PopoverCollectionHeaderView {
public:
    SearchResultDelegate(SearchResultListView* view, SearchResultModel* model)
        : PopoverCollectionHeaderView(view), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Headers are rows of the same model, so they are told apart by a role before any hit is
        // looked up.
        if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool()) {
            painter->save();
            paintHeader(painter, option.rect, index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const auto path = model_->pathFor(index);
        const SearchResult* hit = path ? model_->hit(*path) : nullptr;
        if (!hit)
            return;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        if (selected)
            painter->fillRect(option.rect, systemColor(SystemColor::controlAccent, palette));
        const QRect row = option.rect;
        const QRect name(row.left() + 8, row.top() + 5, row.width() - 16, 17);
        // QRect::bottom is the last pixel inside, hence the extra 1. In a row 60 high starting at
        // 0, the title covers 5 to 21 and the snippet 25 to 54, which leaves 3 pixels between them
        // and 5 below.
        const QRect detail(row.left() + 8, name.bottom() + 1 + 3, row.width() - 16,
                           row.bottom() - 5 - name.bottom() - 3);
        painter->save();
        const QFont nameFont = SearchResults::matchFormat().font();
        painter->setFont(nameFont);
        // The selected row is filled with the accent colour, so its text turns white to stay
        // readable.
        painter->setPen(selected ? QColor(Qt::white) : systemColor(SystemColor::secondaryLabel, palette));
        painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(hit->title, Qt::ElideRight, name.width()));
        painter->restore();
        drawDisplay(painter, hit->display, detail,
                    selected ? QColor(Qt::white) : palette.color(QPalette::Text));
    }

    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const override {
        QFont font = painter->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        // The header may be painted without a view, in which case a default palette supplies the
        // colour.
        painter->setPen(systemColor(SystemColor::tertiaryLabel, view_ ? view_->palette() : QPalette()));
        const QRect inner = rect.adjusted(8, 0, -8, 0);
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(title, Qt::ElideRight, inner.width()));
    }

private:
    SearchResultModel* model_;
};

// ---------------------------------------------------------------------------

SearchResultListView::SearchResultListView(QWidget* parent) : LvCollectionView(parent) {
    // The list must not take focus when clicked: the search field closes the results as soon as it
    // loses focus, and the click would never reach a hit.
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSectionHeadersPinToVisibleBounds(true);
    setFrameShape(QFrame::NoFrame);
    setItemHeight(SearchResults::itemHeight);
    setHeaderHeight(SearchResults::headerHeight);
    // A double click opens the hit, so it must not start editing.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
}

// Gives nullopt when no data source is set yet.
std::optional<IndexPath> SearchResultListView::pathAt(const QPoint& position) const {
    auto* ds = dataSource();
    return ds ? ds->pathFor(indexAt(position)) : std::nullopt;
}

void SearchResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click has selected the hit; a double click outside every hit does nothing.
    if (const auto path = pathAt(event->position().toPoint()))
        emit hitDoubleClicked(*path, event->modifiers());
    event->accept();
}

// ---------------------------------------------------------------------------

LibraryToolbar::SearchField::SearchField(QWidget* parent)
    : QLineEdit(parent), searchPause_(Debouncer::milliseconds(searchPauseMS, Debouncer::Mode::trailing,
                                                              dispatch::DispatchQueue::main())) {
    setClearButtonEnabled(true);
    // Out of the Tab chain: a click or the search command focuses it.
    setFocusPolicy(Qt::ClickFocus);
    setPlaceholderText(LibraryToolbar::label(QStringLiteral("toolbar.search")));
    // It shares a 700-pixel window with the sidebar's width and the buttons:
    // narrow at least, wider where the toolbar has room.
    setMinimumWidth(minimumWidth_);
    setMaximumWidth(260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The order matters here: buildResultList gives this view a parent and places it, and the
    // popover needs the finished list as its content.
    loadingView_ = new DelayedLoadingView(std::nullopt, 2);
    buildResultList();
    popover_ = new LvPopover(resultListView_);
    QPointer<SearchField> weak(this);
    // textEdited reports the user's changes but not setText, so filling the field from code starts
    // no search.
    connect(this, &QLineEdit::textEdited, this, [this, weak](const QString& text) {
        if (text.isEmpty()) {
            // Cleared: at once, with nothing left to wait for.
            searchPause_.cancel();
            performSearch(text);
            return;
        }
        // The text is read when the pause ends, not captured now, so typing "ab" and then "abc"
        // within the pause searches for "abc". The weak pointer covers a field deleted in the
        // meantime.
        searchPause_.run([weak] {
            if (weak)
                weak->performSearch(weak->text());
        });
    });
}

// Pending work is stopped before the members go away. The popover was not given this field as its
// parent, so it is deleted by hand.
LibraryToolbar::SearchField::~SearchField() {
    searchPause_.cancel();
    searchOperation_.cancel();
    delete popover_;
}

QSize LibraryToolbar::SearchField::sizeHint() const {
    return {preferredWidth_, QLineEdit::sizeHint().height()};
}

void LibraryToolbar::SearchField::buildResultList() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->setBackgroundRole(QPalette::Base);
    collectionView_ = new SearchResultListView(root);
    // The view is the model's parent, so the model lives as long as the list and the delegate that
    // point to it.
    model_ = new SearchResultModel(collectionView_, collectionView_);
    collectionView_->setItemDelegate(new SearchResultDelegate(collectionView_, model_));
    // The hint and the spinner are children of the root but not in its layout, so setListHeight
    // has to position them.
    emptyHint_ = new QLabel(localizedString(QStringLiteral("toolbar.search.result.empty")), root);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->hide();
    loadingView_->setParent(root);
    loadingView_->setFixedSize(20, 20);
    // The list fills the root; the hint and the spinner lie over it.
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(collectionView_);
    // The popover can resize the root on its own; the filter then moves the hint and the spinner
    // to suit.
    root->installEventFilter(this);
    resultListView_ = root;
    setListHeight(SearchResults::emptyHeight);
    connect(collectionView_, &SearchResultListView::hitDoubleClicked, this,
            [this](IndexPath path, Qt::KeyboardModifiers modifiers) { openResult(path, modifiers); });
}

void LibraryToolbar::SearchField::setListHeight(int height) {
    // eventFilter calls this on every resize of the root, and fixing the height can cause another
    // resize. Skipping an unchanged height keeps the two from setting each other off.
    if (resultListView_->minimumHeight() != height || resultListView_->maximumHeight() != height)
        resultListView_->setFixedHeight(height);
    const QRect area = resultListView_->rect();
    emptyHint_->setGeometry(8, 0, std::max(0, area.width() - 16), height);
    // The spinner is 20 wide, so in a list 260 wide it sits at x 120.
    loadingView_->move((area.width() - 20) / 2, 40);
}

bool LibraryToolbar::SearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == resultListView_ && event->type() == QEvent::Resize)
        setListHeight(resultListView_->height());
    // The event is only observed; the base class decides whether it goes on.
    return QLineEdit::eventFilter(watched, event);
}

bool LibraryToolbar::SearchField::event(QEvent* event) {
    const bool result = QLineEdit::event(event);
    // The store is reached through the window, which is known only once the field has been placed
    // in one.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        findStore();
    return result;
}

// The store is held weakly, so lock fails before one is found and again after it has gone. Both
// cases lead to a new lookup, and performSearch repeats it for a document that had no store when
// the field was shown.
void LibraryToolbar::SearchField::findStore() {
    if (store_.lock())
        return;
    auto* window = qobject_cast<LibraryWindow*>(this->window());
    LibraryWindowController* controller = window ? window->controller() : nullptr;
    LibraryDocument* document = controller ? controller->document() : nullptr;
    if (!document)
        return;
    if (const auto database = document->database())
        if (auto store = database->store())
            store_ = store;
}

std::optional<IndexPath> LibraryToolbar::SearchField::selectedResult() const {
    const auto paths = collectionView_->selectionIndexPaths();
    if (paths.empty())
        return std::nullopt;
    return paths.front();
}

void LibraryToolbar::SearchField::performSearch(const QString& text) {
    // An empty text is a request to close the list, not a query.
    if (text.isEmpty()) {
        dismissResults();
        return;
    }
    findStore();
    const QSize size(width(), SearchResults::emptyHeight);
    // The list takes the field's width before it is shown, and keeps its present height so that
    // earlier results do not jump.
    resultListView_->resize(size.width(), resultListView_->height());
    popover_->show(rect(), this, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom, size);
    setListHeight(resultListView_->height());
    QPointer<SearchField> weak(this);
    // With no hits on screen the loading state comes without delay. Otherwise it waits 0.1, so a
    // quick answer replaces the old hits without a flicker.
    loadingView_->show(results_.empty() ? 0 : 0.1, [weak] {
        if (weak)
            weak->showLoadingState();
    });
    // The previous query is dropped before the next begins, so a late answer to "ab" cannot
    // overwrite the hits for "abc".
    searchOperation_.cancel();
    searchOperation_ = {};
    const auto store = store_.lock();
    if (!store)
        return;
    searchOperation_ = store->searchFullText(text).sink([](const reactive::Completion<AnyError>&) {},
                                                        [weak](const LvDbStore::FullTextMatches& matches) {
                                                            if (weak)
                                                                weak->receiveSearchResult(matches);
                                                        });
}

void LibraryToolbar::SearchField::receiveSearchResult(const LvDbStore::FullTextMatches& matches) {
    // The store is looked up again because it may have closed while the query ran; without it the
    // titles cannot be read.
    const auto store = store_.lock();
    if (!store)
        return;
    // The matches carry identifiers, so the two functions supply item titles and asset names while
    // the sections are built. They hold the store by reference and must not be kept beyond this
    // call.
    auto sections = SearchResults::makeSections(
        matches.first, matches.second, [&store](const QString& id) { return ops::itemTitle(store, id); },
        [&store](const QString& id) { return ops::assetName(*store, id); });
    updateResults(std::move(sections));
    emit resultsShown();
}

void LibraryToolbar::SearchField::updateResults(std::vector<SearchResultSection> sections) {
    loadingView_->hide();
    // Replacing the vector invalidates every hit pointer taken from it, so the model is reloaded
    // straight after.
    results_ = std::move(sections);
    model_->reload(&results_);
    int height = SearchResults::emptyHeight;
    if (!results_.empty()) {
        // Selecting a hit right away lets Return open one without any arrow key.
        collectionView_->selectNextItem();
        emptyHint_->hide();
        collectionView_->show();
        height = SearchResults::popoverHeight(results_);
    } else {
        emptyHint_->show();
        collectionView_->hide();
    }
    setListHeight(height);
    // Showing the popover again applies the new height. Without a target view it is not on screen,
    // and an update must not open it.
    if (popover_->targetView()) {
        popover_->show(rect(), this, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom,
                       QSize(popover_->preferredContentSize().width(), height));
    }
}

void LibraryToolbar::SearchField::showLoadingState() {
    // Old hits and the hint are hidden so that the spinner does not lie over them.
    collectionView_->hide();
    emptyHint_->hide();
    setListHeight(SearchResults::emptyHeight);
    if (popover_->targetView())
        popover_->show(rect(), this, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom,
                       QSize(popover_->preferredContentSize().width(), SearchResults::emptyHeight));
    loadingView_->raise();
}

// Takes a path from the selection or from a double click. Without a hit or a controller no request
// is sent, but the list still closes.
void LibraryToolbar::SearchField::openResult(std::optional<IndexPath> path, Qt::KeyboardModifiers modifiers) {
    const SearchResult* hit = path ? model_->hit(*path) : nullptr;
    auto* window = qobject_cast<LibraryWindow*>(this->window());
    LibraryWindowController* controller = window ? window->controller() : nullptr;
    if (hit && controller) {
        const SearchResultType type = results_[size_t(path->section)].type;
        if (type == SearchResultType::note) {
            auto request = std::make_shared<LibraryActions::NoteActionRequest>();
            // The request copies what it needs from the hit. Performing it can move the focus, and
            // focusOutEvent then empties results_, so the hit must not be read after tryToPerform.
            request->itemID = hit->itemID;
            request->noteID = hit->id;
            controller->tryToPerform("locateNote:",
                                     ActionSender(std::shared_ptr<const ActionRequest>(request)));
        } else {
            auto request = std::make_shared<LibraryActions::LocateItemRequest>();
            request->itemID = hit->itemID;
            request->showAssetByID = hit->id;
            // Shift opens the item without turning to the file.
            request->forceShowAsset = !(modifiers & Qt::ShiftModifier);
            // Set only for a hit that has an annotation; otherwise the request keeps its default.
            if (hit->annotationIndex)
                request->annotationIndex = int(*hit->annotationIndex);
            controller->tryToPerform("locateItem:",
                                     ActionSender(std::shared_ptr<const ActionRequest>(request)));
        }
    }
    // This comes last because it clears the results that hit and type were read from.
    dismissResults();
}

// The pause and the query are cancelled first, so that no late answer fills the list again. The
// popover closes only after the results are emptied, and a second call finds nothing left to do.
void LibraryToolbar::SearchField::dismissResults() {
    searchPause_.cancel();
    searchOperation_.cancel();
    searchOperation_ = {};
    updateResults({});
    // updateResults shows the hint for an empty list, but here nothing was searched, so it is
    // hidden again.
    emptyHint_->hide();
    popover_->close();
}

void LibraryToolbar::SearchField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        // The list has no focus of its own, so the field moves its selection; the cursor in the
        // text stays where it is.
        collectionView_->selectPreviousItem();
        event->accept();
        return;
    case Qt::Key_Down:
        collectionView_->selectNextItem();
        event->accept();
        return;
    case Qt::Key_Escape:
        // The text stays; typing again opens the list again.
        dismissResults();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Modifiers are passed on because Shift changes how a file hit opens.
        openResult(selectedResult(), event->modifiers());
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void LibraryToolbar::SearchField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Leaving the field also cancels a search still waiting for its pause, so the popover cannot
    // appear after the user has moved on.
    dismissResults();
}

} // namespace lv
