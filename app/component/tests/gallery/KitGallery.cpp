// The kit's gallery: every control of the kit in one window, for the virtual
// display test and for looking at. Drops on its zone are printed to standard
// output, one line per drop and one per record. Built with the tests, never
// installed.
//   kit_gallery [--dark]
//   kit_gallery --lists [--dark] [--split-width N]: the lists page: header
//   lists, marked search results, a popover near the screen's bottom and a
//   split view whose pane width is saved; "SPLIT list=<width>" is printed.
#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/Popovers.h"
#include "app/component/cocoa/SplitViews.h"
#include "app/component/cocoa/StringHighlighter.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/cocoa/GenericTableRowDelegate.h"
#include "app/component/cocoa/LvTextField.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/component/declarative/DelayedLoadingView.h"
#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/Spinner.h"
#include "app/component/declarative/UtilWindowButton.h"
#include "app/component/declarative/UtilWindowLoading.h"
#include "app/themes/InterfaceThemes.h"
#include "app/themes/ThemeEnvironment.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QPainter>
#include <QScreen>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace lv {
namespace {

// Prints what each drop brought: "DROP op=<code> count=<n>", then "RECORD <record>".
class PrintingTarget final : public EnhancedDropTarget {
public:
    // handleDropData receives only the records, so the operation is worked out here, while info is
    // at hand, and kept in operation_ for the DROP line.
    bool performDrop(const DropInfo& info) override {
        operation_ = dragOperation(info);
        // Setting LV_KIT_DEBUG to anything, even an empty value, turns this on. At most the first
        // 200 bytes of a format are shown, as up to 400 hex digits, so binary data cannot break
        // the line format.
        if (qEnvironmentVariableIsSet("LV_KIT_DEBUG") && info.mimeData) {
            for (const QString& f : info.mimeData->formats())
                std::printf("FORMAT %s = %s\n", f.toUtf8().constData(), info.mimeData->data(f).left(200).toHex().constData());
            std::fflush(stdout);
        }
        // The override only looks at the drop; the base class still handles it and decides the
        // result.
        return EnhancedDropTarget::performDrop(info);
    }
    // Accepts whatever arrives. An empty list still prints its DROP line, with count=0 and no
    // RECORD lines, so a reader can take exactly count lines after it.
    bool handleDropData(const QList<DropData>& records) override {
        std::printf("DROP op=%d count=%d\n", static_cast<int>(operation_), static_cast<int>(records.size()));
        for (const DropData& r : records)
            std::printf("RECORD %s\n", r.description().toUtf8().constData());
        // Standard output into a pipe is buffered in blocks; without the flush a test waiting for
        // these lines would see them only much later.
        std::fflush(stdout);
        return true;
    }

private:
    // Overwritten by performDrop on every drop; none is what would be printed if records came
    // without one.
    DragOperation operation_ = DragOperation::none;
};

// The box takes ownership of content but has no parent itself until the caller puts it into a
// layout. main passes an empty layout and fills it afterwards through the box.
QGroupBox* section(const QString& title, QLayout* content) {
    auto* box = new QGroupBox(title);
    box->setLayout(content);
    return box;
}

// Colours are fetched from theme() while the widgets are built, so the appearance has to be chosen
// before this is called, as main does. The returned widget has no parent; the layout it is added
// to adopts it.
QWidget* surfaces() {
    auto* layout = new QVBoxLayout;
    const auto table = theme().library().table;
    auto* bar = new BackgroundView(std::nullopt, 28);
    bar->setColor(theme().library().titlebar.background);
    layout->addWidget(bar);
    auto* line = new BackgroundView(std::nullopt, 1);
    line->setColor(theme().library().titlebar.separator);
    layout->addWidget(line);
    auto* row = new QHBoxLayout;
    struct Sample {
        QList<double> radii;
        QMarginsF insets;
    };
    // The four cases are no radii and no insets, one radius with an inset of 4, radii of 12 and 0
    // in turn, and four different radii with an inset of 2. One radius and four radii are both
    // accepted forms.
    for (const Sample& s : {Sample{{}, {}}, Sample{{8}, {4, 4, 4, 4}}, Sample{{12, 0, 12, 0}, {}},
                            Sample{{2, 6, 10, 14}, {2, 2, 2, 2}}}) {
        auto* view = new BackgroundView(60, 40);
        view->setColor(table.bgSelected);
        view->setCornerRadius(s.radii);
        view->setInsets(s.insets);
        row->addWidget(view);
    }
    layout->addLayout(row);
    auto* model = new QStandardItemModel(12, 3);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 3; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("Row %1, column %2").arg(r + 1).arg(c + 1)));
    auto* tableView = new QTableView;
    tableView->setModel(model);
    // A view does not take ownership of its delegate, so the table is passed as parent to have the
    // delegate deleted along with it.
    tableView->setItemDelegate(new GenericTableRowDelegate(tableView));
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->verticalHeader()->hide();
    tableView->setShowGrid(true);
    // Rows count from 0 here but the cell texts count from 1, so the selected row is the one
    // reading "Row 3".
    tableView->selectRow(2);
    tableView->setMinimumHeight(130);
    layout->addWidget(tableView);
    auto* w = new QWidget;
    // Until this call the widgets in the layout have no parent; setLayout makes w the parent of
    // them all, including those in the nested row.
    w->setLayout(layout);
    return w;
}

// The button callbacks are empty: the page shows the enabled, disabled and veiled looks, and a
// click has no effect beyond the button's own.
QWidget* utilityWindow() {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(new UtilWindowButton(QStringLiteral("Open Library…"), [] {}));
    auto* disabled = new UtilWindowButton(QStringLiteral("New Library…"), [] {});
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    auto* veiled = new QWidget;
    veiled->setMinimumHeight(70);
    auto* inner = new QVBoxLayout(veiled);
    inner->addWidget(new UtilWindowButton(QStringLiteral("Under the veil"), [] {}));
    // The veil is given the widget itself and no cell in inner, so the layout holds just the
    // button. It comes after the button so that there is already something to cover.
    auto* veil = new UtilWindowLoading(veiled);
    veil->setLoading(true);
    layout->addWidget(veiled);
    return panel;
}

QWidget* fieldsAndText() {
    auto* layout = new QVBoxLayout;
    auto* field = new LvTextField;
    QFont font = QApplication::font();
    // A size in pixels keeps the text the same height whatever the display's resolution setting,
    // which keeps the gallery's layout steady. The field and its placeholder share this font.
    font.setPixelSize(13);
    field->setTextFont(font);
    field->setPadding(QMarginsF(8, 4, 8, 4));
    field->setBorderRadius(6);
    field->setBackgroundColor(theme().library().table.filterBg);
    field->setPlaceholder(AttributedText{QStringLiteral("Filter items"), font, theme().library().table.filterPlaceholder});
    layout->addWidget(field);

    CustomTextField::Config config;
    // The field reads and writes this string long after the function has returned, so it cannot be
    // a local. Both lambdas hold the shared pointer, and the string lives as long as a copy of
    // either.
    auto value = std::make_shared<QString>(QStringLiteral("Debounced text"));
    config.text = Binding<QString>([value] { return *value; }, [value](const QString& v) { *value = v; });
    config.debounce = 0.15;
    config.padding = QMarginsF(8, 4, 8, 4);
    config.borderRadius = 6;
    config.backgroundColor = theme().library().panel.inputBg;
    layout->addWidget(new CustomTextField(config));

    auto* area = new QScrollArea;
    // Lets the scroll area give the text view the width of its viewport, so the text wraps there;
    // otherwise the view would keep a width of its own.
    area->setWidgetResizable(true);
    area->setMinimumHeight(70);
    auto* text = new AutoSizingTextView;
    text->setTextContainerInset(QSizeF(4, 2));
    text->setPlainText(QStringLiteral("An auto-sizing text view grows with its text and keeps the reader's place. "
                                      "This one holds a few lines to show it."));
    area->setWidget(text);
    layout->addWidget(area);
    auto* w = new QWidget;
    w->setLayout(layout);
    return w;
}

QWidget* ringsAndRating() {
    auto* grid = new QGridLayout;
    auto* plain = new Spinner(std::nullopt, 2);
    plain->setFixedSize(32, 32);
    // Ticks are made by hand so that the ring is already 30 steps along when the window first
    // appears. The coloured ring below gets 60 and so shows another stage.
    for (int i = 0; i < 30; ++i)
        plain->tick();
    grid->addWidget(plain, 0, 0);
    auto* coloured = new Spinner(theme().library().highlight, 1);
    coloured->setFixedSize(24, 24);
    for (int i = 0; i < 60; ++i)
        coloured->tick();
    grid->addWidget(coloured, 0, 1);
    auto* delayed = new DelayedLoadingView(std::nullopt, 2);
    delayed->setFixedSize(24, 24);
    // The view stays hidden until its delay of 0.25 has passed with the event loop running, so the
    // cell is empty when the window opens.
    delayed->show(0.25);
    grid->addWidget(delayed, 0, 2);
    auto* big = new TrackingRatingView(20);
    big->setValue(3);
    // Spans the three columns taken by the rings above, so the wide rating does not stretch the
    // first column.
    grid->addWidget(big, 1, 0, 1, 3);
    auto* small = new TrackingRatingView(16);
    small->setValue(5);
    grid->addWidget(small, 2, 0, 1, 3);
    auto* pick = new QPushButton(QStringLiteral("Colour…"));
    // The popover is one shared object, so the colour is set before each showing; a colour picked
    // earlier does not carry over to the next click. The button is also the context object, which
    // ends the connection when it goes.
    QObject::connect(pick, &QPushButton::clicked, pick, [pick] {
        ColorPopover::shared().setColor(QColor(0x33, 0x99, 0xff));
        ColorPopover::shared().showBeside(pick);
    });
    grid->addWidget(pick, 3, 0);
    auto* ask = new QPushButton(QStringLiteral("Alert…"));
    // The answer is dropped by the empty callback: confirming removes nothing, whatever the
    // message says.
    QObject::connect(ask, &QPushButton::clicked, ask, [ask] {
        showConfirmAlert(QStringLiteral("Confirm to delete the item \"Gallery\" ?"),
                         QStringLiteral("The item and its files are removed."), ask, [](bool) {});
    });
    grid->addWidget(ask, 3, 1, 1, 2);
    auto* w = new QWidget;
    w->setLayout(grid);
    return w;
}

// One search result with its matched letters marked.
class MarkedLine : public QWidget {
public:
    // The marks are worked out once, as text and query never change afterwards. When the
    // highlighter returns no result, formats_ stays empty and the line is drawn unmarked.
    MarkedLine(const QString& text, const QString& query) : text_(text) {
        if (auto h = highlighter().highlight(text, query)) formats_ = h->formats;
        setMinimumHeight(22);
    }
    // One highlighter, made on first use, serves all the lines instead of one being built for
    // each.
    static StringHighlighter& highlighter() {
        static StringHighlighter shared;
        return shared;
    }

protected:
    // The text is laid out anew on each paint, so changes of width or font need no handling
    // elsewhere.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QTextLayout layout(text_, font());
        layout.setFormats(formats_);
        layout.beginLayout();
        // Only one line is created: text that does not fit the width is not drawn rather than
        // wrapped below. Lines may be created only between beginLayout and endLayout.
        QTextLine line = layout.createLine();
        line.setLineWidth(width());
        layout.endLayout();
        // Letters whose format sets no colour are drawn with this pen, so unmarked text follows
        // the palette.
        p.setPen(palette().color(QPalette::WindowText));
        layout.draw(&p, QPointF(4, 2));
    }

private:
    QString text_;
    // Ranges are offsets into text_; a change of the text would need new ranges.
    QList<QTextLayout::FormatRange> formats_;
};

// Builds the lists window, then runs the event loop and returns its exit code. The window lives on
// the stack, so it and its children last exactly as long as the loop. The output comes from report
// and from a timer that fires once the page has settled.
int listsPage(QApplication& app) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kit Gallery Lists"));
    auto* split = new CustomSplitView(QStringLiteral("gallery"), true, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    auto* list = new LvCollectionView;
    list->setObjectName(QStringLiteral("headerList"));
    auto* ds = new DiffingCollectionViewDataSource(list, list);
    // Long enough to scroll under the pinned titles.
    ds->update({{QStringLiteral("authors"),
                 {QStringLiteral("Ada Lovelace"), QStringLiteral("Alan Turing"), QStringLiteral("Grace Hopper"),
                  QStringLiteral("Barbara Liskov"), QStringLiteral("Donald Knuth"), QStringLiteral("Edsger Dijkstra"),
                  QStringLiteral("Frances Allen"), QStringLiteral("John Backus"), QStringLiteral("Katherine Johnson"),
                  QStringLiteral("Margaret Hamilton"), QStringLiteral("Niklaus Wirth"), QStringLiteral("Tony Hoare")},
                 QStringLiteral("Authors")},
                {QStringLiteral("none"), {}, QStringLiteral("Empty section")},
                {QStringLiteral("tags"),
                 {QStringLiteral("algorithms"), QStringLiteral("compilers"), QStringLiteral("computing"),
                  QStringLiteral("history"), QStringLiteral("languages"), QStringLiteral("mathematics"),
                  QStringLiteral("proofs"), QStringLiteral("systems")},
                 QStringLiteral("Tags")}});
    // Paths are {section, item}, both from 0: {0, 1} is Alan Turing and {2, 0} is "algorithms",
    // since the empty section still counts as 1. The items must be in the list first, and the
    // signals are connected later, so this selection prints nothing.
    list->setSelectionIndexPaths({{0, 1}, {2, 0}});
    list->setSectionHeadersPinToVisibleBounds(true);
    // static_cast checks nothing: the list's delegate has to be a SimpleCollectionHeaderView at
    // this point. Giving the list another delegate means changing this line too.
    auto* header = static_cast<SimpleCollectionHeaderView*>(list->itemDelegate());
    header->setBackgroundColor(list->palette().color(QPalette::AlternateBase));
    // The pinned title and the selection, as the list scrolls and is clicked.
    const auto report = [list] {
        // Prints -1 as the section when no title is pinned. Selected paths are joined as
        // section.item, so the initial selection reads "0.1,2.0" and an empty one leaves nothing
        // after the equals sign.
        const auto pinned = list->pinnedSection();
        QStringList selected;
        for (const IndexPath& p : list->selectionIndexPaths())
            selected << QStringLiteral("%1.%2").arg(p.section).arg(p.item);
        // The viewport's corner is given in screen coordinates, which lets a script turn positions
        // inside the list into places to click.
        const QPoint origin = list->viewport()->mapToGlobal(QPoint(0, 0));
        std::printf("PINNED section=%d top=%d at=%d,%d width=%d selected=%s\n", pinned ? *pinned : -1,
                    list->pinnedHeaderRect().top(), origin.x(), origin.y(), list->viewport()->width(),
                    qPrintable(selected.join(u',')));
        std::fflush(stdout);
    };
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, list, report);
    // Setting a model on a Qt view replaces its selection model, and this connection belongs to
    // the current one; it therefore has to come after the list has been set up.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, list, report);

    auto* results = new QWidget;
    auto* column = new QVBoxLayout(results);
    column->addWidget(new QLabel(QStringLiteral("Results for \"qal\" and \"pri\":")));
    // The query goes by the first letter: "Привет, мир" starts with U+041F and is searched for
    // "pri", "北京大学 report" starts with U+5317 and is searched for "bj", the others for "qal".
    for (const char* text : {"Quantum algorithms", "quality of analysis", "Привет, мир", "北京大学 report"})
        column->addWidget(new MarkedLine(QString::fromUtf8(text), QString::fromUtf8(text).startsWith(QChar(0x041F)) ? "pri" : (QString::fromUtf8(text).startsWith(QChar(0x5317)) ? "bj" : "qal")));
    auto* anchor = new QLabel(QStringLiteral("Popover target"));
    // The stretch pushes the popover's target down to the window's bottom edge, where room below
    // is short.
    column->addStretch();
    column->addWidget(anchor);

    // The content callbacks return the widgets built above, so repeated calls yield the same
    // widget. The panes must exist before their sizes are set or read in the timers below.
    split->update({Qt::gray, 1},
                  {SplitViewItem{QStringLiteral("list"), {120, 0, 0, {}}, true, {}, SplitViewItem::Behavior::sidebar, [list] { return list; }},
                   SplitViewItem{QStringLiteral("results"), {}, {}, {}, SplitViewItem::Behavior::defaultBehavior, [results] { return results; }}});

    const QRect screen = app.primaryScreen()->geometry();
    window.resize(700, 400);
    // With a height of 400 and a top at screen height minus 430, the window ends about 30 pixels
    // above the screen's bottom. On a screen 768 high it runs from 338 to 738, too low for a
    // popover 120 high to fit below.
    window.move(0, screen.height() - 430); // the popover target sits near the screen's bottom
    window.show();

    auto* popover = new LvPopover(new QLabel(QStringLiteral("  Live results (opened above: no room below)")));
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--split-width"));
    // The wait lets the window be shown and laid out first; before that the anchor's rectangle and
    // place on the screen are not final.
    QTimer::singleShot(300, &window, [=] {
        popover->show(anchor->rect(), anchor, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom, {300, 120});
        // Needs a value after the option, else the sizes stay as they are. "--split-width 250"
        // asks for 250 and 450, which add up to the window's width of 700; text that is no number
        // counts as 0.
        if (at >= 0 && at + 1 < args.size()) split->splitView()->setSizes({args[at + 1].toInt(), 700 - args[at + 1].toInt()});
    });
    // Runs 1.2 seconds after the popover and the split were set, so the figures are the settled
    // ones. The width printed is what the pane really got, which limits may make differ from the
    // request.
    QTimer::singleShot(1500, &window, [=] {
        // Gives a reader a first PINNED line even if nothing has been scrolled or clicked.
        report();
        // Both heights are measured from the screen's top: a popover y smaller than the anchor's
        // means that it opened above.
        std::printf("SPLIT list=%d\nPOPOVER y=%d anchor=%d\n", split->pane(QStringLiteral("list"))->width(), popover->y(),
                    anchor->mapToGlobal(QPoint(0, 0)).y());
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace
} // namespace lv

// The order matters: the application object comes first, then the themes, then the appearance, and
// only then widgets, which read theme() as they are built.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kit_gallery"));
    lv::setupInterfaceThemes(nullptr);
    const bool dark = app.arguments().contains(QStringLiteral("--dark"));
    // Light is set explicitly too, so the look depends on the arguments alone and not on an
    // appearance that was already in force.
    lv::UIThemeManager::shared().setAppearance(dark ? lv::UIThemeManager::Appearance::dark
                                                    : lv::UIThemeManager::Appearance::light);
    // Checked after the appearance is set, so --dark works for both pages.
    if (app.arguments().contains(QStringLiteral("--lists"))) return lv::listsPage(app);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Kit Gallery"));
    auto* grid = new QGridLayout(&window);
    grid->addWidget(lv::section(QStringLiteral("Surfaces and rows"), new QVBoxLayout), 0, 0);
    // Finds the box again through its grid cell. itemAtPosition returns null for an empty cell, so
    // the row and column must match the addWidget call just above.
    grid->itemAtPosition(0, 0)->widget()->layout()->addWidget(lv::surfaces());
    grid->addWidget(lv::section(QStringLiteral("Utility window"), new QVBoxLayout), 0, 1);
    grid->itemAtPosition(0, 1)->widget()->layout()->addWidget(lv::utilityWindow());
    grid->addWidget(lv::section(QStringLiteral("Text"), new QVBoxLayout), 1, 0);
    grid->itemAtPosition(1, 0)->widget()->layout()->addWidget(lv::fieldsAndText());
    grid->addWidget(lv::section(QStringLiteral("Rings, rating, popover, alert"), new QVBoxLayout), 1, 1);
    grid->itemAtPosition(1, 1)->widget()->layout()->addWidget(lv::ringsAndRating());

    auto* zoneContent = new QLabel(QStringLiteral("Drop zone: files, images, text"));
    zoneContent->setAlignment(Qt::AlignCenter);
    zoneContent->setMinimumHeight(90);
    auto* zone = new lv::Droppable(zoneContent, QStringLiteral("Drop to add"), std::make_shared<lv::PrintingTarget>(), 6);
    zone->setObjectName(QStringLiteral("dropZone"));
    grid->addWidget(zone, 2, 0, 1, 2);

    window.move(0, 0);
    window.resize(860, 640);
    window.show();
    // Where the zone lies on the screen, for the test that drags onto it.
    QTimer::singleShot(300, zone, [zone] {
        // Screen coordinates are right only once the window has been shown and placed, hence the
        // delay. From "ZONE 10 500 800 90", for instance, a script would get the zone's centre as
        // 410, 545.
        const QPoint origin = zone->mapToGlobal(QPoint(0, 0));
        std::printf("ZONE %d %d %d %d\n", origin.x(), origin.y(), zone->width(), zone->height());
        std::fflush(stdout);
    });
    return app.exec();
}
