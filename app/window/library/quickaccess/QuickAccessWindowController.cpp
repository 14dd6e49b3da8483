/*
 * Shows a frameless search palette for one library window: a text field above a list of matching
 * rows. show() binds the target window, loads the model and requests keywords and titles, which
 * join the list when they arrive. Each change of the text runs search(), which filters the model,
 * resizes the window, refills the list and selects the best row, in that order. The model, the
 * data source and the selection refer to rows by section and position, so they have to be
 * refreshed together. Keyboard focus stays in the field, and an event filter turns its keys into
 * list movement, running a row or closing.
 */
#include "app/window/library/quickaccess/QuickAccessWindowController.h"

#include "app/component/cocoa/CollectionViewKit.h"
#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/ops/AttributeValueOperations.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace lv {

// The filtered sections; rows keep their marks in a role of their own.
class QuickAccessDataSource : public DiffingCollectionViewDataSource {
public:
    // The delegate fetches a row's format ranges through this role.
    enum { HighlightRole = Qt::UserRole + 20 };
    // Refers to the live model instead of copying it, so marks are looked up in whatever
    // filteredData() holds at that moment.
    QuickAccessDataSource(QAbstractItemView* view, const QuickAccessModel& model)
        : DiffingCollectionViewDataSource(view, view), model_(model) {}

    // The whole list anew: rows are picked by position, never diffed.
    void reload() {
        std::vector<CollectionSection> sections;
        for (const QASection& section : model_.filteredData()) {
            // Only the display texts are handed to the base class. Marks stay in the model and are
            // found again by position, so sections and rows must be added in the model's order.
            CollectionSection s;
            s.id = QString::number(int(section.id));
            s.title = localizedString(titleKey(section.id));
            s.values.reserve(qsizetype(section.values.size()));
            for (const auto& action : section.values)
                s.values << action->display;
            sections.push_back(std::move(s));
        }
        // Emptying the list first leaves the second update no old rows to match against.
        update({});
        update(std::move(sections));
    }

protected:
    // The model is searched before reload() runs, so in between the view may ask for a row the new
    // result no longer has. Such a row gets an invalid value, which the delegate reads as no
    // marks.
    QVariant valueData(IndexPath path, const QString& value, int role) const override {
        if (role == HighlightRole) {
            const auto& data = model_.filteredData();
            if (path.section < int(data.size()) && path.item < int(data[path.section].values.size()))
                return QVariant::fromValue(data[path.section].values[path.item]->highlighted);
            return {};
        }
        return DiffingCollectionViewDataSource::valueData(path, value, role);
    }
    QVariant sectionHeaderData(int section, int role) const override {
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return DiffingCollectionViewDataSource::sectionHeaderData(section, role);
    }

private:
    const QuickAccessModel& model_;
};

namespace {

// Rows: the display text with its marks, on the accent colour when selected.
class QuickAccessRowDelegate : public PopoverCollectionHeaderView {
public:
    using PopoverCollectionHeaderView::PopoverCollectionHeaderView;

protected:
    // Section titles start at the rows' left edge.
    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const override {
        // A fully transparent background is not painted.
        if (background_.alpha() > 0)
            painter->fillRect(rect, background_);
        QFont font = painter->font();
        font.setPointSizeF(12);
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        QColor tertiary = view_ ? view_->palette().color(QPalette::Text) : QColor(Qt::black);
        tertiary.setAlphaF(0.4f);
        painter->setPen(tertiary);
        // The 8-pixel margins equal those in paint(); change both together to keep titles and rows
        // aligned.
        const QRect inner = rect.adjusted(8, 0, -8, 0);
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(title, Qt::ElideRight, inner.width()));
    }

public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Headers are indexes of the same model as the rows and are told apart by this role.
        if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
            return PopoverCollectionHeaderView::paint(painter, option, index);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // The view's palette carries the theme colours set by the window; the option's palette
        // serves only when there is no view.
        const QPalette& palette = view_ ? view_->palette() : option.palette;
        painter->save();
        if (selected)
            painter->fillRect(option.rect, palette.color(QPalette::Highlight));
        QFont font = option.font;
        font.setPixelSize(13);
        const QRect text = option.rect.adjusted(8, 0, -8, 0);
        const QFontMetrics metrics(font);
        const QString display = index.data(Qt::DisplayRole).toString();
        // Eliding can make the drawn text shorter than display, while the marks were computed over
        // the full text.
        const QString shown = metrics.elidedText(display, Qt::ElideRight, text.width());
        QTextLayout layout(shown, font);
        // With 10 characters shown, a mark at 8 of length 5 is cut to min(13, 10) - 8 = 2. One
        // starting at 12 would get -2 and is held at 0.
        auto formats =
            index.data(QuickAccessDataSource::HighlightRole).value<QList<QTextLayout::FormatRange>>();
        // Marks past the cut stop at it.
        for (auto& range : formats)
            range.length = std::max(0, std::min(range.start + range.length, int(shown.size())) - range.start);
        layout.setFormats(formats);
        layout.beginLayout();
        // One line is enough, as the text was already elided to this width.
        QTextLine line = layout.createLine();
        line.setLineWidth(text.width());
        layout.endLayout();
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
        layout.draw(painter, QPointF(text.left(), text.top() + (text.height() - line.height()) / 2));
        painter->restore();
    }
};

} // namespace

// Library windows open the palette through this hook, and the controller passed in is the one the
// palette then serves.
void QuickAccessWindowController::install() {
    LibraryWindowController::quickAccessOpener() = [](LibraryWindowController* controller) {
        auto* palette = singleton<QuickAccessWindowController>(true);
        palette->show(controller);
    };
}

// Empties the hook only; a palette that is already open stays open.
void QuickAccessWindowController::uninstall() {
    LibraryWindowController::quickAccessOpener() = {};
}

// Builds the fixed parts and the connections. Rows come only with show(), which needs a controller
// with a store.
QuickAccessWindowController::QuickAccessWindowController()
    : SingletonWindow(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("QuickAccessWindow"));
    // Never shown (no title bar); window lists and tests find it by it.
    setWindowTitle(localizedString(QStringLiteral("menu.openQuickAccess")));
    setFixedWidth(windowWidth);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(QuickAccessModel::barHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(13, 0, 14, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(bar);
    icon->setPixmap(QIcon(QStringLiteral(":/lv/images/quickaccess/ui_search.svg")).pixmap(20, 20));
    icon->setFixedSize(20, 20);
    row->addWidget(icon);
    row->addSpacing(7);
    textInput_ = new QLineEdit(bar);
    textInput_->setPlaceholderText(localizedString(QStringLiteral("qa.placeholder")));
    textInput_->setFrame(false);
    textInput_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = textInput_->font();
    font.setPixelSize(16);
    textInput_->setFont(font);
    // A transparent field lets the window's themed background show through.
    textInput_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    row->addWidget(textInput_, 1);
    row->addSpacing(7);
    clearIcon_ = new QToolButton(bar);
    clearIcon_->setIcon(QIcon(QStringLiteral(":/lv/images/quickaccess/ui_clear.svg")));
    clearIcon_->setIconSize(QSize(18, 18));
    clearIcon_->setFixedSize(18, 18);
    clearIcon_->setAutoRaise(true);
    // Clicking the button must not take the focus, or typing would no longer reach the field.
    clearIcon_->setFocusPolicy(Qt::NoFocus);
    clearIcon_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    clearIcon_->hide();
    // Keeps its place while hidden, so the field does not widen.
    QSizePolicy keep = clearIcon_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    clearIcon_->setSizePolicy(keep);
    row->addWidget(clearIcon_);
    column->addWidget(bar);

    collectionView_ = new LvCollectionView(this);
    // The list takes no focus either; the field's event filter moves the selection for it.
    collectionView_->setFocusPolicy(Qt::NoFocus);
    collectionView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row and header heights come from the model's constants, which height() also uses. If they
    // differed, the computed list height would not fit the rows.
    collectionView_->setItemHeight(QuickAccessModel::itemHeight);
    collectionView_->setHeaderHeight(QuickAccessModel::headerHeight);
    collectionView_->setSectionHeadersPinToVisibleBounds(true);
    collectionView_->setFrameShape(QFrame::NoFrame);
    collectionView_->setItemDelegate(new QuickAccessRowDelegate(collectionView_));
    collectionView_->viewport()->setAutoFillBackground(false);
    collectionView_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    dataSource_ = new QuickAccessDataSource(collectionView_, model_);
    collectionView_->setModel(dataSource_);
    // A provisional height, used until the first search() sets the real one.
    collectionView_->setFixedHeight(100);
    column->addWidget(collectionView_);
    setFixedHeight(QuickAccessModel::barHeight + 100);

    // The filter sees the field's key presses before the field handles them.
    textInput_->installEventFilter(this);
    // The signal also fires when the text is cleared by code, so clearInput() needs no search of
    // its own.
    connect(textInput_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clearIcon_->setVisible(!text.isEmpty());
        search();
    });
    connect(clearIcon_, &QToolButton::clicked, this, &QuickAccessWindowController::clearInput);
    // An index that has no path is ignored.
    connect(collectionView_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (auto path = dataSource_->pathFor(index))
            performAction(path);
    });

    // The delegate paints from the list's palette, so the colours are set on the list as well as
    // on the window. Placeholder text is the foreground at half opacity.
    useUITheme<LvTheme>(this, [](QuickAccessWindowController* self, const LvTheme& theme) {
        const auto colors = theme.util();
        QPalette palette = self->palette();
        palette.setColor(QPalette::Window, colors.bg);
        palette.setColor(QPalette::Text, colors.fg);
        palette.setColor(QPalette::WindowText, colors.fg);
        palette.setColor(QPalette::Highlight, colors.selectionBg);
        palette.setColor(QPalette::HighlightedText, colors.selectionFg);
        QColor placeholder = colors.fg;
        placeholder.setAlphaF(0.5f);
        palette.setColor(QPalette::PlaceholderText, placeholder);
        self->setPalette(palette);
        self->textInput_->setPalette(palette);
        self->collectionView_->setPalette(palette);
        // Pinned headers lie over the rows scrolling beneath them, so they are given the window's
        // background colour.
        self->collectionView_->setPinnedHeaderBackground(colors.bg);
    });

    // Centred on the screen, unless a saved place wins.
    QRect frame(QPoint(0, 0), size());
    // Places the window's centre 120 pixels above the middle of the available area. Without a
    // primary screen the window starts at the origin.
    if (auto* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center() - QPoint(0, 120));
    move(frame.topLeft());
    // closeEvent() stores the top left corner under the same key, which is the point move()
    // expects.
    const QVariant saved = QSettings().value(frameAutosaveName);
    if (saved.canConvert<QPoint>() && saved.isValid())
        move(saved.toPoint());
    textInput_->setFocus();
}

QuickAccessWindowController::~QuickAccessWindowController() = default;

// A null controller or one without a store returns early, leaving the previous target and its
// event filter in place.
void QuickAccessWindowController::show(LibraryWindowController* controller) {
    auto store = controller ? controller->boundStore() : nullptr;
    if (!store || !model_.load(store))
        return;
    // The old target is released first, so closing a window the palette no longer serves does not
    // close the palette.
    if (targetWindow_)
        targetWindow_->removeEventFilter(this);
    targetController_ = controller;
    targetWindow_ = controller->window();
    if (targetWindow_)
        targetWindow_->installEventFilter(this);
    // The request may come after the library window is gone, since the item lookup answers later.
    // The guarded pointer is then null and the request is dropped.
    QPointer<LibraryWindowController> weakController(controller);
    model_.locate = [weakController](std::shared_ptr<LibraryActions::LocateItemRequest> request) {
        if (weakController)
            weakController->tryToPerform("locateItem:",
                                         ActionSender(std::shared_ptr<const ActionRequest>(request)));
    };
    QPointer<QuickAccessWindowController> weak(this);
    // Only the answer for the latest filling joins it.
    const int generation = ++loadGeneration_;
    // The order of the keys matters: keywords come back at index 0 and titles at 1, as addValues()
    // takes them. The answer is delivered on the main queue, where the model has to be used.
    oneshotSink(ops::provideValues(store, {DbDocKeyConst::itemKeywords, DbDocKeyConst::itemTitle})
                    .receiveOn(dispatch::DispatchQueue::main()),
                [weak, generation](const std::optional<QList<QSet<QString>>>& values,
                                   const std::optional<AnyError>&) {
                    // A failed or short answer leaves the palette with the sections load() built.
                    if (!weak || weak->loadGeneration_ != generation || !values || values->size() < 2)
                        return;
                    weak->model_.addValues(values->at(0), values->at(1));
                    // addValues() changes only the full list, so the search is repeated, with
                    // whatever has been typed by now.
                    weak->search();
                });
    // Fills the list at once with the sections already loaded instead of waiting for keywords and
    // titles.
    search();
}

// The height and the rows are both read from the new result, so the model goes first. The
// selection goes last, because its path must point into the reloaded rows. With no match there is
// nothing to select.
void QuickAccessWindowController::search() {
    model_.search(textInput_->text());
    updateListHeight();
    dataSource_->reload();
    if (auto best = model_.bestSelection())
        collectionView_->setSelectionIndexPaths({*best});
}

// One section with 3 rows gives a list of 28 + 75 = 103 and a window of 46 + 103 = 149. With no
// rows only the bar remains, and the tallest window is 46 + 334 = 380.
void QuickAccessWindowController::updateListHeight() {
    collectionView_->setFixedHeight(model_.scrollHeight());
    setFixedHeight(QuickAccessModel::barHeight + model_.scrollHeight());
}

void QuickAccessWindowController::clearInput() {
    textInput_->clear(); // hides the button and searches
}

// Closes whether or not the row ran, so Return without a selection simply dismisses the palette.
// Lookups still pending do not need this window, as their callbacks hold their own copies.
void QuickAccessWindowController::performAction(std::optional<IndexPath> path) {
    if (path)
        model_.performAction(path);
    close();
}

// Serves two objects: the target window, watched for closing and hiding, and the text field,
// watched for keys.
bool QuickAccessWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == targetWindow_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        // Closed or hidden: the palette has nothing left to serve.
        dispatch::DispatchQueue::main().async([weak = QPointer(this)] {
            if (weak)
                weak->close();
        });
        // The event is only observed; the target still has to handle it.
        return false;
    }
    if (watched != textInput_ || event->type() != QEvent::KeyPress)
        return SingletonWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Takes the first selected path, or none when nothing matched. Returning true keeps the
        // key from the field.
        const auto selected = collectionView_->selectionIndexPaths();
        performAction(selected.empty() ? std::nullopt : std::optional(selected.front()));
        return true;
    }
    case Qt::Key_Up:
        collectionView_->selectPreviousItem();
        return true;
    case Qt::Key_Down:
        collectionView_->selectNextItem();
        return true;
    case Qt::Key_Escape:
        // The first Escape empties a filled field and the next one closes the palette.
        if (textInput_->text().isEmpty())
            close();
        else
            clearInput();
        return true;
    default:
        return SingletonWindow::eventFilter(watched, event);
    }
}

void QuickAccessWindowController::changeEvent(QEvent* event) {
    SingletonWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // The palette closes on losing activation, but only once it has been active. Without
    // wasActive_, a change arriving before its first activation would close it at once. The
    // visibility test skips a window that is already hidden.
    if (isActiveWindow()) {
        wasActive_ = true;
        textInput_->setFocus();
    } else if (wasActive_ && isVisible()) {
        close();
    }
}

// The position is saved at each close and read by the constructor, so it takes effect when the
// window is next created. Removing the filter ends the watch on the target.
void QuickAccessWindowController::closeEvent(QCloseEvent* event) {
    QSettings().setValue(frameAutosaveName, pos());
    if (targetWindow_)
        targetWindow_->removeEventFilter(this);
    SingletonWindow::closeEvent(event);
}

void QuickAccessWindowController::mousePressEvent(QMouseEvent* event) {
    // The background drags the window.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        // The window system carries out the move, so no mouse tracking is needed here. The handle
        // is null until the native window exists, hence the test above.
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    SingletonWindow::mousePressEvent(event);
}

} // namespace lv
