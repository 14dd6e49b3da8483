/*
 * Shows the details of the library's selected items in a two-column grid, with further attributes
 * in a text view below. Static functions reduce the selection to one value per row, and the update
 * methods put that value into its widget. A new selection or theme redraws the whole panel; a
 * store update redraws the rows whose attributes it touched, plus the cite key. Clicks on the
 * flag, rating and pin write to the store by the selected ids and leave the redrawing to those
 * refreshes. The store is held weakly, so each use must first check that it still exists.
 */
#include "app/window/library/itemview/panel/OverviewPanel.h"

#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/cocoa/TintedSvg.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/panel/StaticAttributeTextView.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/IcuText.h"
#include "lib/util/LvLibLogger.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>

#include <algorithm>
#include <tuple>

namespace lv {

namespace {

using Key = DbDocKeyConst;

// The size is in pixels, not points, so the text keeps its proportion to the 18-pixel icons
// whatever the font DPI.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The widget given as on supplies the pixel ratio to draw for. The colour goes into the picture
// itself, so a new theme or a new state needs a new icon.
QIcon tintedIcon(const QString& name, const QColor& colour, const QWidget* on) {
    const QString resource = QStringLiteral(":/lv/images/panel/") + name + QStringLiteral(".svg");
    return QIcon(tintedSvg(resource, QSize(18, 18), colour, on->devicePixelRatioF()));
}

QString localizedKey(const char* key) {
    return localizedString(QString::fromLatin1(key));
}

} // namespace

// --- labels ---------------------------------------------------------------

QString OverviewLabel::key(Kind kind) {
    // Indexed by the number of the kind, with no bounds check: the keys must stand in the order of
    // the enumerators, and a new kind needs its key at the same position.
    static const char* keys[] = {
        "panel.overview.flag",     "panel.overview.rating",   "panel.overview.group",   "panel.overview.tag",
        "panel.overview.lastOpen", "panel.overview.importAt", "panel.overview.citation"};
    return QString::fromLatin1(keys[int(kind)]);
}

OverviewLabel::OverviewLabel(Kind kind, QWidget* parent) : QLabel(localizedString(key(kind)), parent) {
    setFont(systemFont(13, QFont::Light));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // At the panel's narrowest (200) a two-word label takes two lines, so the
    // fifth star and the cite key keep their room.
    setWordWrap(true);
}

GroupLabel::GroupLabel(QWidget* parent) : OverviewInfoLabel(QString(), parent) {
    setCursor(Qt::PointingHandCursor);
}

// The menu is built anew on each left click, from the items selected at that moment, so its check
// marks cannot be stale. Other buttons keep the base class's handling.
void GroupLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return OverviewInfoLabel::mousePressEvent(event);
    event->accept();
    const auto s = store.lock();
    if (!s)
        return;
    QMenu* menu = makeGroupMenu(selectedItemsOf(*s), s, this);
    // The first entry is the fallback when none is checked; value(0) gives null for an empty menu,
    // where actions()[0] would be out of range.
    QAction* at = menu->actions().value(0);
    for (QAction* action : menu->actions())
        if (menuStateOfEntry(action) == MenuState::on) {
            // The first checked entry wins. A partly checked one does not count, so a selection
            // spread over several groups can still open at the first entry.
            at = action;
            break;
        }
    // The group the items are in over the label, as a pop-up shows its choice.
    menu_ = popUpMenu(menu, this, at);
}

// Two labels lie over each other: front_ shows the key, back_ the "copied" notice, and one of them
// is hidden at a time. The trailing debouncer on the main queue turns the notice back into the key
// after 2 seconds.
CitationLabel::CitationLabel(QWidget* parent)
    : QWidget(parent),
      debouncer_(Debouncer::seconds(2, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    front_ = new OverviewInfoLabel(QString(), this);
    back_ = new OverviewInfoLabel(localizedString(QStringLiteral("panel.copied")), this);
    // The mouse passes through both labels to this widget, whose own handlers decide about cursor
    // and copying. Without this the children would sit in the way of the events.
    front_->setAttribute(Qt::WA_TransparentForMouseEvents);
    back_->setAttribute(Qt::WA_TransparentForMouseEvents);
    back_->hide();
    // Move events must arrive with no button held, or the cursor would not change on mere
    // hovering.
    setMouseTracking(true);
    // Ignored across, together with a minimum width of 0, keeps a long key from widening the
    // panel; the key is cut instead. The height is fixed at that of the taller label, so swapping
    // the two does not move the rows.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    useUITheme<LvTheme>(this, [](CitationLabel* self, const LvTheme& theme) {
        for (QLabel* label : {static_cast<QLabel*>(self->front_), static_cast<QLabel*>(self->back_)}) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, theme.library().panel.foreground);
            label->setPalette(p);
        }
    });
    setValues({});
}

// No value gives a dash, one gives the value itself, and two or more give a general "multiple"
// text. The values themselves stay in values_ for copying.
QString CitationLabel::text(const QStringList& values) {
    if (values.size() == 1)
        return values.front();
    return values.isEmpty() ? QStringLiteral("-") : localizedString(QStringLiteral("panel.multipleValue"));
}

// New values end a "copied" notice at once, since it spoke of the old ones. A restore still
// waiting in the debouncer then merely repeats what is done here.
void CitationLabel::setValues(const QStringList& values) {
    values_ = values;
    front_->setText(text(values));
    front_->show();
    back_->hide();
    // The text may have a new width while the widget keeps its size, in which case Qt sends no
    // resize event; the geometry and tool tip are therefore worked out here. The handler does not
    // use its argument, so null is fine.
    resizeEvent(nullptr);
}

// The clickable area is as wide as the key's label, not the whole cell, so the blank space to the
// right of a short key does nothing. The size stays valid while front_ is hidden.
QRect CitationLabel::keyRect() const {
    return QRect(QPoint(0, 0), front_->size());
}

QSize CitationLabel::sizeHint() const {
    return QSize(front_->sizeHint().width(),
                 std::max(front_->sizeHint().height(), back_->sizeHint().height()));
}

QSize CitationLabel::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void CitationLabel::resizeEvent(QResizeEvent*) {
    // Each text no wider than the label, centred on it vertically, from its left.
    for (QLabel* label : {static_cast<QLabel*>(front_), static_cast<QLabel*>(back_)}) {
        const QSize hint = label->sizeHint();
        // With a height of 20 and a hint of 120 by 16 in a label 80 wide, the text gets x 0, y 2,
        // width 80 and height 16.
        label->setGeometry(0, (height() - hint.height()) / 2, std::min(hint.width(), width()), hint.height());
    }
    // A cut key is read whole in the tool tip.
    const QString copyHint = localizedKey("panel.overview.tooltip.citeLabel");
    // Only a single key can count as cut: for several values the label holds the general text,
    // which has nothing more to reveal. In the case of a hint of 120 in a width of 80, the tool
    // tip is the key, a line break and the copy hint.
    const bool cut = values_.size() == 1 && front_->sizeHint().width() > width();
    setToolTip(cut ? values_.front() + QLatin1Char('\n') + copyHint : copyHint);
}

void CitationLabel::mouseMoveEvent(QMouseEvent* event) {
    setCursor(keyRect().contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

// Copies the values, not the shown text: with three items selected the label reads "multiple", but
// the clipboard gets three keys, one per line.
void CitationLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !keyRect().contains(event->position().toPoint()))
        return QWidget::mousePressEvent(event);
    event->accept();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(values_.join(QLatin1Char('\n')));
    front_->hide();
    back_->show();
    QPointer<CitationLabel> self(this);
    // Trailing mode restarts the wait at each click, so clicks at 0 and 1.5 seconds bring the key
    // back at 3.5. The guarded pointer covers a label destroyed before then.
    debouncer_.run([self] {
        if (!self)
            return;
        self->front_->show();
        self->back_->hide();
    });
}

// --- rules ----------------------------------------------------------------

OverviewPanel::FlagState OverviewPanel::flagState(const ItemList& items) {
    // Each item sets one of the two switches, so both being set means the selection disagrees. An
    // empty selection sets neither and counts as off.
    bool anyOn = false, anyOff = false;
    for (const auto& item : items)
        (item->marked() ? anyOn : anyOff) = true;
    if (anyOn && anyOff)
        return FlagState::mixed;
    return anyOn ? FlagState::on : FlagState::off;
}

// The highest rating stands for the selection: items rated 2 and 5 show 5, and no items show 0. A
// rating then given by the user replaces that of each selected item.
int OverviewPanel::rating(const ItemList& items) {
    int best = 0;
    for (const auto& item : items)
        best = std::max(best, item->rating());
    return best;
}

QString OverviewPanel::groupText(const ItemList& items, const LvDbStore* store) {
    // The set drops repeats, so ten items of one group count as one group and show its path.
    QSet<QString> groups;
    for (const auto& item : items)
        groups.insert(item->group());
    if (groups.size() != 1)
        return localizedString(QStringLiteral("panel.group.multiple"));
    const QString path =
        store ? store->group().snapshot()->selfAndAncestorsDisplay(*groups.begin()) : QString();
    // An empty path covers both a missing store and a group the snapshot has no path for; either
    // reads as "none".
    return path.isEmpty() ? localizedString(QStringLiteral("panel.group.none")) : path;
}

// Gives the tags carried by at least one of the items, not those common to them. Walking the
// library's list rather than the ids yields full tags without repeats, and skips ids the library
// does not know.
QList<DbTag> OverviewPanel::tagsOf(const ItemList& items, const QList<DbTag>& libraryTags) {
    QSet<QString> ids;
    for (const auto& item : items)
        ids.unite(item->tags());
    QList<DbTag> tags;
    for (const DbTag& tag : libraryTags)
        if (ids.contains(tag.id))
            tags << tag;
    // The sort is stable, so tags with equal index keep their library order and the chips do not
    // change places between refreshes.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const DbTag& a, const DbTag& b) { return a.index < b.index; });
    return tags;
}

namespace {

// The chosen one of the items' dates; none without items or at the 1970 reference date.
template <class Pick>
std::optional<QDateTime> dateOf(const ItemList& items, double (DbItem::*seconds)() const, Pick pick) {
    if (items.empty())
        return std::nullopt;
    // Starts from the first item's date rather than 0, because with a minimum a starting 0 would
    // win over any later date.
    double chosen = (*items.front().*seconds)();
    for (const auto& item : items)
        chosen = pick(chosen, (*item.*seconds)());
    // The test is on the chosen value, after all items were compared: for open times 0 and 500 the
    // maximum is 500, and the item never opened does not hide the date of the other.
    if (chosen == 0)
        return std::nullopt;
    // The fields hold seconds with a fraction, Qt wants whole milliseconds: 12.5 becomes 12500.
    return QDateTime::fromMSecsSinceEpoch(qint64(chosen * 1000.0));
}

} // namespace

// Of several items the most recently opened one decides.
std::optional<QDateTime> OverviewPanel::lastOpen(const ItemList& items) {
    return dateOf(items, &DbItem::openAtSeconds, [](double a, double b) { return std::max(a, b); });
}

// Of several items the earliest import decides, the opposite choice to lastOpen.
std::optional<QDateTime> OverviewPanel::importAt(const ItemList& items) {
    return dateOf(items, &DbItem::importAtSeconds, [](double a, double b) { return std::min(a, b); });
}

QString OverviewPanel::dateText(const std::optional<QDateTime>& date) {
    if (!date)
        return QStringLiteral("-");
    // Making an ICU formatter is costly, so each thread keeps its own and needs no lock. It takes
    // the default locale at the first call on that thread; a later change of locale does not reach
    // it.
    thread_local std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, icu::Locale::getDefault()));
    // ICU returns null when it cannot make the formatter, and the ISO form then stands in.
    if (!format)
        return date->toString(Qt::ISODate);
    icu::UnicodeString text;
    format->format(UDate(date->toMSecsSinceEpoch()), text);
    return icutext::fromIcu(text);
}

// --- the panel ------------------------------------------------------------

void OverviewPanel::install() {
    // The factory is taken by reference, so the assignment below registers the panel. A factory
    // already present is kept, which makes a second call harmless.
    auto& factory = ItemPanel::tabFactory(ItemPanel::Tab::overview);
    if (factory)
        return;
    factory = [](const std::shared_ptr<LvDbStore>& store, LibraryActions*) -> QWidget* {
        return new OverviewPanel(store);
    };
}

// Widgets are made without a parent and get one when their layout is attached to this panel.
// Theme, subscriptions and first refresh come last because they reach into nearly every widget
// made above.
OverviewPanel::OverviewPanel(const std::shared_ptr<LvDbStore>& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("OverviewPanel"));

    // Frame, scroll bars, insets and document margin are all removed so that the title lines up
    // with the grid's edges and looks like plain text on the panel.
    titleView_ = new AutoSizingTextView;
    titleView_->setObjectName(QStringLiteral("OverviewTitle"));
    titleView_->setFrameShape(QFrame::NoFrame);
    titleView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    titleView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    titleView_->setTextContainerInset(QSizeF(0, 0));
    titleView_->document()->setDocumentMargin(0);
    titleView_->viewport()->setAutoFillBackground(false);

    flagButton_ = new QToolButton;
    flagButton_->setObjectName(QStringLiteral("OverviewFlag"));
    flagButton_->setAutoRaise(true);
    flagButton_->setIconSize(QSize(18, 18));
    flagButton_->setToolTip(localizedKey("panel.overview.tooltip.flag"));

    ratingView_ = new TrackingRatingView(20);
    ratingView_->setObjectName(QStringLiteral("OverviewRating"));

    groupLabel_ = new GroupLabel;
    groupLabel_->setObjectName(QStringLiteral("OverviewGroup"));
    groupLabel_->setToolTip(localizedKey("panel.overview.tooltip.group"));
    groupLabel_->store = store;

    tagView_ = new TagView;
    tagView_->setObjectName(QStringLiteral("OverviewTags"));
    tagView_->setToolTip(localizedKey("panel.overview.tooltip.tag"));
    tagView_->store = store;

    lastOpenLabel_ = new OverviewInfoLabel;
    importAtLabel_ = new OverviewInfoLabel;

    citationButton_ = new QToolButton;
    citationButton_->setObjectName(QStringLiteral("OverviewPin"));
    citationButton_->setCheckable(true);
    citationButton_->setAutoRaise(true);
    citationButton_->setIconSize(QSize(18, 18));
    citationButton_->setToolTip(localizedKey("panel.overview.tooltip.citeBtn"));
    citationLabel_ = new CitationLabel;
    citationLabel_->setObjectName(QStringLiteral("OverviewCiteKey"));
    citationStack_ = new QWidget;
    auto* citationRow = new QHBoxLayout(citationStack_);
    citationRow->setContentsMargins(0, 0, 0, 0);
    citationRow->setSpacing(0);
    citationRow->addWidget(citationButton_);
    citationRow->addWidget(citationLabel_, 1);

    auto* gridHolder = new QWidget;
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(12, 10, 12, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(10);
    grid_->addWidget(titleView_, 0, 0, 1, 2);
    const std::pair<OverviewLabel::Kind, QWidget*> rows[] = {
        {OverviewLabel::Kind::flag, flagButton_},        {OverviewLabel::Kind::rating, ratingView_},
        {OverviewLabel::Kind::group, groupLabel_},       {OverviewLabel::Kind::tag, tagView_},
        {OverviewLabel::Kind::lastOpen, lastOpenLabel_}, {OverviewLabel::Kind::importAt, importAtLabel_},
        {OverviewLabel::Kind::citation, citationStack_},
    };
    // Row 0 belongs to the title, which spans both columns; the seven pairs take rows 1 to 7.
    // applyTheme relies on this layout to find labels in column 0 and values in column 1.
    int row = 1;
    for (const auto& [kind, value] : rows) {
        auto* label = new OverviewLabel(kind);
        // The tag chips may take several lines: their label stays on the first.
        const Qt::Alignment labelAlign = kind == OverviewLabel::Kind::tag ? Qt::AlignRight | Qt::AlignTop
                                                                          : Qt::AlignRight | Qt::AlignVCenter;
        grid_->addWidget(label, row, 0, labelAlign);
        // Flag and rating keep their natural size at the left. The others get an empty alignment,
        // which lets them fill the cell, as wrapping chips and a cut cite key need.
        grid_->addWidget(value, row, 1,
                         kind == OverviewLabel::Kind::flag || kind == OverviewLabel::Kind::rating
                             ? Qt::AlignLeft | Qt::AlignVCenter
                             : Qt::Alignment());
        ++row;
    }
    grid_->setColumnStretch(1, 1);

    // A 1-point line under 12 points of space.
    separator_ = new BackgroundView(std::nullopt, 13.0);
    separator_->setInsets(QMarginsF(0, 12, 0, 0));

    extraInfoView_ = new StaticAttributeTextView;
    extraInfoView_->setObjectName(QStringLiteral("OverviewExtraInfo"));
    extraInfoView_->setStore(store);
    extraInfoView_->textView()->setTextContainerInset(QSizeF(12, 12));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(gridHolder);
    column->addWidget(separator_);
    column->addWidget(extraInfoView_, 1);

    // clicked comes from the user's click and not from setChecked, so a refresh that sets the pin
    // does not write back to the store.
    connect(flagButton_, &QToolButton::clicked, this, [this] { toggleFlag(); });
    ratingView_->setAction([this](TrackingRatingView*) { rate(); });
    connect(citationButton_, &QToolButton::clicked, this, [this] { toggleFixedCiteKey(); });

    // applyTheme uses the separator, the grid and the pin button, so they must exist by now. While
    // built_ is false it skips its refresh, and the one at the end of the constructor fills the
    // panel.
    useUITheme<LvTheme>(this, [](OverviewPanel* self, const LvTheme&) { self->applyTheme(); });
    built_ = true;
    subscribe();
    fullRefresh();
}

OverviewPanel::~OverviewPanel() = default;

void OverviewPanel::applyTheme() {
    const auto panel = theme().library().panel;
    separator_->setColor(panel.separator);
    // Starts below the title, whose colours are set with its text. The casts pick out plain labels
    // and values, GroupLabel among them; the cite key sits inside a holder widget, so it is passed
    // over here and colours itself.
    for (int row = 1; row < grid_->rowCount(); ++row) {
        for (int column = 0; column < 2; ++column) {
            QLayoutItem* cell = grid_->itemAtPosition(row, column);
            QWidget* widget = cell ? cell->widget() : nullptr;
            QColor colour;
            if (column == 0 && qobject_cast<OverviewLabel*>(widget))
                colour = panel.label;
            else if (column == 1 && qobject_cast<OverviewInfoLabel*>(widget))
                colour = panel.foreground;
            else
                continue;
            QPalette p = widget->palette();
            p.setColor(QPalette::WindowText, colour);
            widget->setPalette(p);
        }
    }
    // One icon carries both colours, keyed by the on and off states, so the button changes colour
    // as it is checked without further code.
    QIcon pin;
    pin.addPixmap(tintedIcon(QStringLiteral("panel_pin"), panel.button, this).pixmap(18, 18), QIcon::Normal,
                  QIcon::Off);
    pin.addPixmap(tintedIcon(QStringLiteral("panel_pin"), panel.buttonSelected, this).pixmap(18, 18),
                  QIcon::Normal, QIcon::On);
    citationButton_->setIcon(pin);
    // Colours of the title and chips are fixed when they are made: made again.
    if (built_)
        fullRefresh();
}

// The subscriptions live in cancelBag_ and so as long as the panel. Each callback also checks a
// guarded pointer before it touches a widget.
void OverviewPanel::subscribe() {
    const auto store = store_.lock();
    if (!store)
        return;
    QPointer<OverviewPanel> self(this);
    store->userPreference()
        .values([](const std::shared_ptr<UserPreference>& p) { return p->citeKeyFixed(); })
        .sink([self](const bool& fixed) {
            if (self)
                self->citationButton_->setVisible(fixed);
        })
        .store(cancelBag_);
    // The publisher only signals that the selection changed; fullRefresh reads the new selection
    // from the store itself.
    store->transientUIState()
        .publisher([](const TransientUIState& s) { return s.selectedItems; })
        .sink([self](const Void&) {
            if (self)
                self->fullRefresh();
        })
        .store(cancelBag_);
    // The first value is the state at subscription, not a new update. It is dropped because the
    // constructor's full refresh already covers it.
    store->invalidateContext()
        .values([](const InvalidateContextModule& m) { return m.lastUpdatedItems; })
        .dropFirst()
        .sink([self](const InvalidateContextModule::Items&) {
            if (self)
                self->partialRefresh();
        })
        .store(cancelBag_);
}

// Gives the items themselves, for display. Writes take selectedIDs instead, which needs no item to
// be loaded here.
ItemList OverviewPanel::collectItems() const {
    const auto store = store_.lock();
    return store ? selectedItemsOf(*store) : ItemList();
}

QStringList OverviewPanel::selectedIDs() const {
    const auto store = store_.lock();
    return store ? store->transientUIState().snapshot()->selectedItems : QStringList();
}

void OverviewPanel::fullRefresh() {
    if (store_.expired())
        return;
    // The items are collected once and handed to each updater, so the rows all describe the same
    // selection.
    const ItemList items = collectItems();
    updateTitle(items);
    updateFlag(items);
    updateRating(items);
    updateGroup(items);
    updateTags(items);
    updateLastOpen(items);
    updateImportAt(items);
    updateCitationKey(items);
    updateExtraInfo(items);
}

// Runs after a store update and stops early when none of the selected items is concerned.
// Otherwise a row is redrawn if its attribute was touched: a changed rating sets the stars but
// leaves the title and tags alone.
void OverviewPanel::partialRefresh() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto context = store->invalidateContext().snapshot();
    if (!context->shouldInvalidateItems(store->transientUIState().snapshot()->selectedItems))
        return;
    const ItemList items = collectItems();
    const auto touched = [&](const Key& key) { return context->shouldInvalidateItemAttribute(key); };
    if (touched(Key::itemTitle) || touched(Key::itemSubtitle))
        updateTitle(items);
    if (touched(Key::itemMarked))
        updateFlag(items);
    if (touched(Key::itemRating))
        updateRating(items);
    if (touched(Key::itemGroup))
        updateGroup(items);
    if (touched(Key::itemTags))
        updateTags(items);
    if (touched(Key::itemOpenAt))
        updateLastOpen(items);
    if (touched(Key::itemImportAt))
        updateImportAt(items);
    // Not tied to one attribute, so the key is generated again after any update that concerns the
    // selection.
    updateCitationKey(items);
}

// Shows the first item's title even when several are selected. Clearing comes before the empty
// check, so losing the selection also removes the old title.
void OverviewPanel::updateTitle(const ItemList& items) {
    QTextDocument* document = titleView_->document();
    document->clear();
    if (items.empty())
        return;
    const auto panel = theme().library().panel;
    QTextCursor cursor(document);
    QTextBlockFormat block;
    block.setLineHeight(110, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat title;
    title.setFont(systemFont(13));
    title.setForeground(panel.h1Color);
    cursor.insertText(items.front()->title(), title);
    const QString subtitle = items.front()->string(Key::itemSubtitle);
    if (!subtitle.isEmpty()) {
        QTextCharFormat sub;
        sub.setFont(systemFont(13));
        sub.setForeground(panel.foreground);
        // The subtitle starts a block with a default format, so the 110 percent line height stays
        // with the title.
        cursor.insertBlock(QTextBlockFormat(), sub);
        cursor.insertText(subtitle, sub);
    }
}

void OverviewPanel::updateFlag(const ItemList& items) {
    const FlagState state = flagState(items);
    const auto panel = theme().library().panel;
    // Mixed has its own picture but shares the highlighted colour with on; off uses the plain
    // button colour.
    const QString image =
        state == FlagState::mixed ? QStringLiteral("panel_flag_mix") : QStringLiteral("panel_flag");
    flagButton_->setIcon(
        tintedIcon(image, state == FlagState::off ? panel.button : panel.buttonSelected, this));
    flagButton_->setProperty("flagState", int(state));
    // toggleFlag decides by this value, so it must always match the icon just set.
    currentFlagState_ = state;
}

void OverviewPanel::updateRating(const ItemList& items) {
    ratingView_->setValue(rating(items));
}

void OverviewPanel::updateGroup(const ItemList& items) {
    const auto store = store_.lock();
    groupLabel_->setText(groupText(items, store.get()));
}

void OverviewPanel::updateTags(const ItemList& items) {
    const auto store = store_.lock();
    if (!store)
        return;
    tagView_->setTags(tagsOf(items, store->tag().snapshot()->payload));
}

void OverviewPanel::updateLastOpen(const ItemList& items) {
    lastOpenLabel_->setText(dateText(lastOpen(items)));
}

void OverviewPanel::updateImportAt(const ItemList& items) {
    importAtLabel_->setText(dateText(importAt(items)));
}

// Keys are generated from the ids at each call. The pin is checked only if every key has a fixed
// value: with one fixed key of two it is unchecked, and a click then asks for both to be fixed.
void OverviewPanel::updateCitationKey(const ItemList& items) {
    const auto store = store_.lock();
    if (!store)
        return;
    QStringList ids;
    for (const auto& item : items)
        ids << item->id();
    try {
        const QList<ops::ItemCiteKey> keys = ops::generateCiteKeys(store, ids);
        QStringList values;
        bool allFixed = true;
        for (const ops::ItemCiteKey& key : keys) {
            allFixed = allFixed && key.key.fixed.has_value();
            values << key.key.description();
        }
        citationButton_->setChecked(allFixed);
        citationLabel_->setValues(values);
    } catch (const std::exception& error) {
        // A failure stays within this row: it is logged, the pin is cleared and the label shows a
        // dash, while the rest of the refresh goes on.
        logError(QStringLiteral("[OverViewPanel] CiteKey failed: ") + QString::fromUtf8(error.what()));
        citationButton_->setChecked(false);
        citationLabel_->setValues({});
    }
}

void OverviewPanel::updateExtraInfo(const ItemList& items) {
    QStringList ids;
    for (const auto& item : items)
        ids << item->id();
    // The view takes its input from these fields, so they must be set before render is called.
    extraInfoView_->items = ids;
    extraInfoView_->renderAttributes = {Key::itemKeywords, Key::itemAbstract, Key::itemUrl, Key::itemExtra};
    extraInfoView_->renderOptions = StaticAttributeTextView::Options{};
    extraInfoView_->render();
}

// Changes the store, not the icon, which follows when updateFlag next runs. With one of three
// items flagged, the first click flags all three and, once that is shown, the next clears all
// three.
void OverviewPanel::toggleFlag() {
    const auto store = store_.lock();
    if (!store)
        return;
    // Decided by what the last refresh showed: a mixed selection is flagged.
    const bool marked = currentFlagState_ != FlagState::on;
    (void)ops::updateItems(store, selectedIDs(),
                           QHash<Key, docdb::Value>{{Key::itemMarked, docdb::Value(marked)}});
}

// Writes the one value now shown to each selected item, so differing ratings become equal. It is
// stored as a whole number.
void OverviewPanel::rate() {
    const auto store = store_.lock();
    if (!store)
        return;
    const int value = int(ratingView_->value());
    (void)ops::updateItems(store, selectedIDs(),
                           QHash<Key, docdb::Value>{{Key::itemRating, docdb::Value(qint32(value))}});
}

// A checkable button has already switched when clicked arrives, so isChecked is the state the user
// asks for, not the one before the click.
void OverviewPanel::toggleFixedCiteKey() {
    const auto store = store_.lock();
    if (!store)
        return;
    (void)ops::setFixedCiteKey(store, selectedIDs(), citationButton_->isChecked());
}

} // namespace lv
