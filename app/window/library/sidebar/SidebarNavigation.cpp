/*
 * Builds the list of navigation entries from the store and draws it as fixed-height rows. The
 * model keeps no copy of the list: items() reads the store's current snapshots at each call, and
 * the subscriptions only emit changed(), on which the widget asks for a new size and a repaint.
 * Painting, hit testing and the size hint all go through items(), so they agree on which entries
 * are shown and where. A click runs the other way, through tap() into the store's document view
 * selection.
 */
#include "app/window/library/sidebar/SidebarNavigation.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace lv {

namespace {

using Entry = SidebarNavigationModel::Entry;
using Kind = DocumentView::Select::Kind;

// Author, source, query and note start from empty arguments. tap() therefore comes here only for
// an entry that is not selected yet, or a filter in use would be lost.
DocumentView::Select selectionOf(Entry entry) {
    switch (entry) {
    case Entry::allItems:
        return DocumentView::Select::allItems();
    case Entry::author:
        return DocumentView::Select::author({});
    case Entry::source:
        return DocumentView::Select::source({});
    case Entry::archive:
        return DocumentView::Select::archive();
    case Entry::query:
        return DocumentView::Select::advanceSearch(QString(), std::nullopt);
    case Entry::note:
        return DocumentView::Select::notes(QString());
    }
    return DocumentView::Select::allItems();
}

// Availability is asked on each call, so an entry can turn on once the query editor or a notes
// view is there. The other entries have no such condition.
bool enabledEntry(Entry entry) {
    if (entry == Entry::query)
        return SidebarOutlineViewController::queryEditorAvailable();
    if (entry == Entry::note)
        return bool(LibraryPanes::notesView());
    return true;
}

} // namespace

SidebarNavigationModel::SidebarNavigationModel(std::shared_ptr<LvDbStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    // The callbacks hold a weak pointer rather than this, so one that arrives after the model is
    // destroyed does nothing.
    QPointer<SidebarNavigationModel> self(this);
    auto notify = [self](const auto&) {
        if (self)
            emit self->changed();
    };
    // The values picked here and below are the ones items() reads. A new value used there needs a
    // subscription too, or the rows would not refresh when it changes.
    cancelBag_.push_back(
        store_->item().values([](const LvDbModuleData::Item& i) { return i.count; }).sink(notify));
    cancelBag_.push_back(
        store_->archive().values([](const LvDbModuleData::Archive& a) { return a.count; }).sink(notify));
    cancelBag_.push_back(
        store_->note().values([](const LvDbModuleData::Note& n) { return n.count; }).sink(notify));
    cancelBag_.push_back(store_->statistics()
                             .values([](const ItemStatistics& s) {
                                 return std::pair{s.authorsValueCount(), s.sourcesValueCount()};
                             })
                             .sink(notify));
    cancelBag_.push_back(
        store_->documentView().values([](const DocumentView& v) { return v.select; }).sink(notify));
    cancelBag_.push_back(store_->userPreference()
                             .values([](const std::shared_ptr<UserPreference>& p) {
                                 if (!p)
                                     return QList<bool>();
                                 // The eight switches that items() asks for; one added there
                                 // belongs in this list as well.
                                 return QList<bool>{p->sidebarCounterAll(),    p->sidebarShowAuthor(),
                                                    p->sidebarCounterAuthor(), p->sidebarShowSource(),
                                                    p->sidebarCounterSource(), p->sidebarCounterNote(),
                                                    p->sidebarShowSearch(),    p->sidebarCounterArchive()};
                             })
                             .sink(notify));
}

// Author, source and note match by kind alone, so they stay selected whatever filter the selection
// carries. All items and archive need an equal selection, and an advanced search with a groupID
// does not count as the query entry's.
bool SidebarNavigationModel::isSelected(Entry entry, const DocumentView::Select& select) {
    switch (entry) {
    case Entry::allItems:
        return select == DocumentView::Select::allItems();
    case Entry::author:
        return select.kind == Kind::author;
    case Entry::source:
        return select.kind == Kind::source;
    case Entry::archive:
        return select == DocumentView::Select::archive();
    case Entry::query:
        return select.kind == Kind::advanceSearch && !select.groupID;
    case Entry::note:
        return select.kind == Kind::notes;
    }
    return false;
}

QList<SidebarNavigationModel::Item> SidebarNavigationModel::items() const {
    const auto prefs = *store_->userPreference().snapshot();
    const auto select = store_->documentView().snapshot()->select;
    const auto statistics = store_->statistics().snapshot();
    // Without preferences each switch counts as on, so the optional entries and the counts show.
    auto flag = [&](bool (UserPreference::*get)() const) { return prefs ? (prefs.get()->*get)() : true; };
    QList<Item> list;
    auto add = [&](Entry entry, const char* key, const char* icon, int counter) {
        Item item{entry,   QString::fromLatin1(key),  QString::fromLatin1(icon),
                  counter, isSelected(entry, select), enabledEntry(entry)};
        list << item;
    };
    // A counter that is switched off is passed as 0, which paintEvent() draws as no number.
    add(Entry::allItems, "sidebar.nav.allitems", "sb_all_item",
        flag(&UserPreference::sidebarCounterAll) ? store_->item().snapshot()->count : 0);
    if (flag(&UserPreference::sidebarShowAuthor))
        add(Entry::author, "sidebar.nav.author", "sb_author",
            flag(&UserPreference::sidebarCounterAuthor) ? statistics->authorsValueCount() : 0);
    if (flag(&UserPreference::sidebarShowSource))
        add(Entry::source, "sidebar.nav.source", "sb_source",
            flag(&UserPreference::sidebarCounterSource) ? statistics->sourcesValueCount() : 0);
    add(Entry::archive, "sidebar.nav.archive", "sb_archive",
        flag(&UserPreference::sidebarCounterArchive) ? store_->archive().snapshot()->count : 0);
    if (flag(&UserPreference::sidebarShowSearch))
        add(Entry::query, "sidebar.nav.query", "sb_adv_search", 0);
    add(Entry::note, "sidebar.nav.note", "sb_note",
        flag(&UserPreference::sidebarCounterNote) ? store_->note().snapshot()->count : 0);
    return list;
}

void SidebarNavigationModel::tap(Entry entry) {
    if (!enabledEntry(entry))
        return;
    if (isSelected(entry, store_->documentView().snapshot()->select))
        return;
    store_->setDocumentViewSelect(selectionOf(entry));
}

// ---- the rows

SidebarNavigation::SidebarNavigation(std::shared_ptr<LvDbStore> store, QWidget* parent)
    : QWidget(parent), model_(new SidebarNavigationModel(std::move(store), this)) {
    setObjectName(QStringLiteral("SidebarNavigation"));
    connect(model_, &SidebarNavigationModel::changed, this, [this] {
        // A shown or hidden entry changes the height, and the vertical policy is fixed to the size
        // hint, so the layout has to ask for it again.
        updateGeometry();
        update();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SidebarNavigation::sizeHint() const {
    // Ten pixels of top margin plus 30 for each shown row: six entries give 190, four give 130.
    return QSize(150, 10 + rowHeight * int(model_->items().size()));
}

QRect SidebarNavigation::rowRect(SidebarNavigationModel::Entry entry) const {
    const auto items = model_->items();
    // The position counts shown entries only: with author hidden, source is second and its row
    // starts at 10 + 1 * 30 = 40.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].entry == entry)
            return QRect(10, 10 + i * rowHeight, width() - 20, rowHeight);
    return {};
}

void SidebarNavigation::paintEvent(QPaintEvent*) {
    const auto colours = theme().library().sidebar;
    QPainter painter(this);
    painter.fillRect(rect(), colours.background);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    QFont counterFont = font();
    counterFont.setPixelSize(12);
    for (const auto& item : model_->items()) {
        const QRect row = rowRect(item.entry);
        QColor fg = item.selected ? colours.itemFgSelected : colours.itemFg;
        QColor sub = item.selected ? colours.itemFgSubSelected : colours.itemFgSub;
        // A disabled row is only dimmed here; it still takes the click, and tap() refuses it.
        if (!item.enabled) {
            fg.setAlphaF(0.4f);
            sub.setAlphaF(0.4f);
        }
        if (item.selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(row), 5, 5);
            painter.fillPath(path, colours.itemBgSelected);
        }
        // The icon as a template: its shape in the row's colour.
        painter.drawPixmap(QPointF(row.left() + 12, row.center().y() - 8 + 0.5),
                           tintedSvg(QStringLiteral(":/lv/images/sidebar/%1.svg").arg(item.icon), QSize(16, 16),
                                     fg, devicePixelRatioF()));
        // This is the limit for the title. A counter 20 wide takes 34 from it, its own width plus
        // a 6 pixel inset and an 8 pixel gap, so a long title is cut before it reaches the number.
        int right = row.right() - 8;
        if (item.counter > 0) {
            const QString text = QLocale().toString(item.counter);
            painter.setFont(counterFont);
            painter.setPen(sub);
            const int width = QFontMetrics(counterFont).horizontalAdvance(text);
            painter.drawText(QRect(right - 6 - width, row.top(), width + 1, row.height()),
                             Qt::AlignRight | Qt::AlignVCenter, text);
            right -= width + 6 + 3 + 5;
        }
        painter.setFont(titleFont);
        painter.setPen(fg);
        // Inset 12, icon 16 and gap 5: with the row at x 10 the title starts at 43.
        const int left = row.left() + 12 + 16 + 5;
        const QRect title(left, row.top(), std::max(0, right - left), row.height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(titleFont).elidedText(localizedString(item.titleKey), Qt::ElideRight,
                                                            title.width()));
    }
}

void SidebarNavigation::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (const auto& item : model_->items())
        if (rowRect(item.entry).contains(event->position().toPoint())) {
            model_->tap(item.entry);
            return;
        }
}

} // namespace lv
