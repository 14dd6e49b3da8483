/*
 * Shows the preferences as a sidebar of tab rows beside a scrolling pane. A click on a row emits
 * clicked(), which setCurrentTab() answers by building a new pane through PrefPanes::make() and
 * swapping it into the scroll area. recolour() then paints the sidebar, the content and the
 * selected row from the theme, and it is also the callback given to useUITheme(). It uses the
 * sidebar, scroll area and content widget unchecked, so the constructor creates them all before
 * either call that can lead there.
 */
#include "app/preferences/LibraryPreferenceView.h"

#include "app/preferences/PrefPanes.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lv {

PrefTabRow::PrefTabRow(PrefTab tab, QWidget* parent) : QLabel(prefTabTitle(tab), parent), tab_(tab) {
    setObjectName(QStringLiteral("tab%1").arg(int(tab)));
    QFont f = font();
    f.setPointSize(13);
    setFont(f);
    setContentsMargins(26, 7, 0, 7);
    // Without this the Window colour that recolour() puts into the row's palette would not be
    // painted.
    setAutoFillBackground(true);
}

void PrefTabRow::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A click counts on release and only while the pointer is still over the row, so dragging off
    // before letting go cancels it.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()))
        emit clicked(tab_);
}

namespace {
// Returned without a parent; the sidebar's layout adopts it when it is added. recolour() finds
// headers as direct children of the sidebar.
QLabel* makeHeader(const QString& text, int top) {
    auto* header = new QLabel(text);
    QFont f = header->font();
    f.setBold(true);
    header->setFont(f);
    header->setContentsMargins(16, top, 0, 5);
    return header;
}
} // namespace

LibraryPreferenceView::LibraryPreferenceView(std::shared_ptr<LvDbStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), sidebar_(new QWidget(this)), libraryHeader_(nullptr),
      scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("LibraryPreferenceView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sidebar_->setObjectName(QStringLiteral("prefSidebar"));
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setAutoFillBackground(true);
    auto* side = new QVBoxLayout(sidebar_);
    side->setContentsMargins(0, 40, 0, 0);
    side->setSpacing(3);
    auto* appHeader = makeHeader(localizedString(QStringLiteral("pref.nav.app")), 5);
    appHeader->setObjectName(QStringLiteral("appHeader"));
    side->addWidget(appHeader);
    auto addRows = [&](const QList<PrefTab>& tabs) {
        for (PrefTab tab : tabs) {
            auto* row = new PrefTabRow(tab, sidebar_);
            connect(row, &PrefTabRow::clicked, this, &LibraryPreferenceView::setCurrentTab);
            rows_ << row;
            side->addWidget(row);
        }
    };
    addRows(appTabs());
    // Both the store and its database may be missing; the header is then made from an empty
    // address.
    const QString url = store_ && store_->database() ? store_->database()->userDbUrl() : QString();
    // The whole text is kept apart from the label, whose own text may be shortened, and serves as
    // the tooltip.
    libraryHeaderText_ = libraryGroupHeader(url);
    libraryHeader_ = makeHeader(libraryHeaderText_, 20);
    libraryHeader_->setObjectName(QStringLiteral("libraryHeader"));
    libraryHeader_->setToolTip(libraryHeaderText_);
    side->addWidget(libraryHeader_);
    addRows(libTabs());
    side->addStretch(1);
    elideHeader();
    layout->addWidget(sidebar_);

    scroll_->setObjectName(QStringLiteral("prefContent"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(true);
    // The pane starts 40 below the top, on the content's background.
    content_ = new QWidget(this);
    content_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 40, 0, 0);
    column->addWidget(scroll_);
    layout->addWidget(content_, 1);

    useUITheme<LvTheme>(this, [](LibraryPreferenceView* self, const LvTheme&) { self->recolour(); });
    // Comes last because it fills scroll_ and recolours everything built above.
    setCurrentTab(PrefTab::appInterface);
}

PrefTabRow* LibraryPreferenceView::row(PrefTab tab) const {
    for (auto* r : rows_)
        if (r->tab() == tab)
            return r;
    // Reached when neither group of tabs contains the one asked for.
    return nullptr;
}

void LibraryPreferenceView::setCurrentTab(PrefTab tab) {
    // Set before recolour() runs at the end, which compares each row with it to choose the
    // selected one.
    currentTab_ = tab;
    // A pane starts afresh each time its tab shows; its settings live in the stores.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("prefPaneHolder"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(20, 0, 20, 20);
    pane_ = PrefPanes::make(tab, store_);
    // A tab without a pane leaves an empty holder, so the old pane still disappears.
    if (pane_)
        layout->addWidget(pane_);
    layout->addStretch(1);
    // setWidget() alone would delete the old holder at once, even if this call came from a handler
    // inside its pane. Taking it out first allows the deletion to wait for the event loop.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    scroll_->setWidget(holder);
    // Must follow setWidget(), which turns automatic filling on. Off again, the viewport's theme
    // colour shows through behind the pane.
    holder->setAutoFillBackground(false);
    recolour();
}

void LibraryPreferenceView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elideHeader();
}

void LibraryPreferenceView::elideHeader() {
    // 16 is the header's left margin from makeHeader(). Eliding starts from the whole text each
    // time, so a smaller font brings back letters that were cut.
    const int room = sidebarWidth - 16;
    libraryHeader_->setText(
        libraryHeader_->fontMetrics().elidedText(libraryHeaderText_, Qt::ElideRight, room));
}

void LibraryPreferenceView::recolour() {
    const auto colours = theme().pref();
    // Copies the widget's palette and changes only its Window colour, leaving the other roles as
    // they were.
    auto paint = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
    };
    paint(sidebar_, colours.navBg);
    paint(content_, colours.bg);
    paint(scroll_, colours.bg);
    paint(scroll_->viewport(), colours.bg);
    for (auto* r : rows_) {
        paint(r, r->tab() == currentTab_ ? colours.navSelectedBg : colours.navBg);
        r->setProperty("selected", r->tab() == currentTab_);
    }
    // The tab rows are labels too and direct children of the sidebar, so they are skipped to keep
    // their text at full strength.
    for (QLabel* header : sidebar_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<PrefTabRow*>(header))
            continue;
        QPalette p = header->palette();
        // Taken from the view's palette, not the header's, so each call starts from the view's
        // current text colour and not from the one set last time.
        QColor text = palette().color(QPalette::WindowText);
        text.setAlphaF(0.5);
        p.setColor(QPalette::WindowText, text);
        header->setPalette(p);
    }
}

} // namespace lv
