// The real program (runLorvane, every pane installed as in Lorvane) with what a
// script on a virtual display needs to drive the annotation list of the item
// panel and the image, SVG and plain previewers of the file display: every
// 200 ms $LV_TEST_STATE gets the table rows, the panel's tabs, its message,
// the list's headers and cards, the export and settings buttons, the file
// shown with its zoom, and the entries of an open menu. With "--make
// <package> <folder>" it writes the test library instead (items "Marked
// Paper" with marked.pdf and "Tool Paper" with tooled.pdf, the files not yet
// in the package; "Figure Set" with figure.png, drawing.svg and notes.txt;
// "Media Set" with the H.264 movies clip.mp4 and turned.mp4, talk.mp3 with a
// cover, all three encoded by ffmpeg, and damaged.mp4),
// the file marked.pdf with its annotations made through the PDF layer's test
// helper and plain.pdf for a tool to mark, both into the folder, and prints
// the package's assets folder.
#include "app/app/AppMain.h"
#include "app/previewer/MediaControlBar.h"
#include "app/previewer/MediaPreviewer.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/previewer/ZoomContentPreviewer.h"
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/tests/MediaFiles.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/panel/AnnotationPanel.h"
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using namespace lv;

QString at(QWidget* w, std::optional<QPoint> local = std::nullopt) {
    if (!w || !w->isVisible())
        return QStringLiteral("-");
    const QPoint c = w->mapToGlobal(local.value_or(w->rect().center()));
    return QStringLiteral("%1 %2").arg(c.x()).arg(c.y());
}

QString oneLine(QString text) {
    return text.replace(QChar::ParagraphSeparator, u'/').replace(u'\n', u'/');
}

QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<LibraryWindow*>(top);
        if (!window || !window->isVisible())
            continue;
        out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
        if (auto* pane = window->findChild<ItemTable*>()) {
            ItemTableCoordinator* c = pane->coordinator();
            ItemTableView* table = c->tableView();
            const QStringList ids = c->itemListDisplay();
            const int title = table->columnOfKey(QStringLiteral("title"));
            for (int r = 0; r < ids.size() && title >= 0; ++r) {
                const QRect rect = table->visualRect(c->dataSource()->index(r, title));
                out += QStringLiteral("ROW %1 %2\n").arg(ids[r], at(table->viewport(), rect.center()));
            }
            out += QStringLiteral("SELECTED %1\n")
                       .arg(c->store()->transientUIState().snapshot()->selectedItems.join(u','));
            if (window->controller())
                out +=
                    QStringLiteral("TOGGLE %1\n").arg(at(window->controller()->toolbar()->panelSegment(0)));
            // The file display: the file shown, whether its previewer has it, and its zoom.
            FileDisplayController* display = c->fileDisplayController();
            QString asset;
            const int i = display->displayingAssetIndex();
            if (i >= 0 && i < display->displayingAssets().size())
                asset = display->displayingAssets()[i].name;
            auto* zoomed = qobject_cast<ZoomContentPreviewer*>(display->displayingPreviewer());
            out += QStringLiteral("DISPLAY %1\n").arg(display->view()->isVisible() ? 1 : 0);
            out += QStringLiteral("SHOWN %1:%2 %3\n")
                       .arg(display->displayingItem().value_or(QString()), asset)
                       .arg(display->previewerLoaded() ? 1 : 0);
            if (zoomed && zoomed->scrollView()) {
                out += QStringLiteral("ZOOM %1\n").arg(zoomed->scrollView()->zoomFactor(), 0, 'f', 2);
                out += QStringLiteral("CONTENT %1\n").arg(at(zoomed->scrollView()->viewport()));
                const QSizeF natural = zoomed->scrollView()->naturalContentSize();
                out += QStringLiteral("NATURAL %1 %2\n").arg(natural.width()).arg(natural.height());
            }
            out += QStringLiteral("NEXTFILE %1\n").arg(at(display->toolbarButton("selectNextFile:")));
            // A media previewer: playing, position, muted, and its two buttons.
            if (auto* media = qobject_cast<MediaPreviewer*>(display->displayingPreviewer());
                media && media->player()) {
                QMediaPlayer* player = media->player();
                out += QStringLiteral("MEDIA %1 %2 %3\n")
                           .arg(player->playbackState() == QMediaPlayer::PlayingState ? 1 : 0)
                           .arg(player->position())
                           .arg(player->audioOutput()->isMuted() ? 1 : 0);
                out += QStringLiteral("PLAY %1\n").arg(at(media->controlBar()->playButton()));
                out += QStringLiteral("MUTE %1\n").arg(at(media->controlBar()->muteButton()));
                // Where to press the position slider's knob, and where 42 s lies.
                QSlider* slider = media->controlBar()->positionSlider();
                const int knob = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
                const auto xOf = [&](int value) {
                    return QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value,
                                                           slider->width() - knob) +
                           knob / 2;
                };
                const int y = slider->height() / 2;
                out +=
                    QStringLiteral("SEEKBAR %1 %2\n")
                        .arg(at(slider, QPoint(xOf(slider->value()), y)), at(slider, QPoint(xOf(42000), y)));
            }
            if (auto* plain = qobject_cast<QuickLookPreviewer*>(display->displayingPreviewer()))
                out += QStringLiteral("PROBLEM %1\n").arg(plain->shownProblem());
        }
        auto* panel = window->findChild<ItemPanel*>();
        if (!panel)
            continue;
        out += QStringLiteral("PANEL %1 %2\n").arg(int(panel->shownState())).arg(int(panel->shownTab()));
        for (const ItemPanel::Tab tab : ItemPanel::tabs())
            if (ItemPanelToolbarButton* b = panel->tabButton(tab))
                out += QStringLiteral("TAB %1 %2 %3\n").arg(int(tab)).arg(b->isEnabled() ? 1 : 0).arg(at(b));
        auto* annotations = qobject_cast<AnnotationPanel*>(panel->tabView());
        if (!annotations)
            continue;
        QLabel* message = annotations->messageLabel();
        out +=
            QStringLiteral("MESSAGE %1\n").arg(message && message->isVisible() ? message->text() : QString());
        out += QStringLiteral("EXPORT %1 %2\n")
                   .arg(annotations->exportButton()->isEnabled() ? 1 : 0)
                   .arg(at(annotations->exportButton()));
        out += QStringLiteral("CONFIG %1\n").arg(at(annotations->configButton()));
        AnnotationListCoordinator* list = annotations->list();
        LvCollectionView* view = list->scrollView();
        QStringList headers, cards;
        for (int s = 0; s < int(list->sections().size()); ++s) {
            headers << list->headerTitle(s);
            for (int i = 0; i < list->numberOfItems(s); ++i) {
                const QModelIndex index = view->dataSource()->indexFor({s, i});
                cards << QStringLiteral("%1|%2").arg(oneLine(list->card({s, i})->plainText()),
                                                     at(view->viewport(), view->visualRect(index).center()));
            }
        }
        out += QStringLiteral("HEADERS %1\n").arg(headers.join(u';'));
        for (int c = 0; c < cards.size(); ++c)
            out += QStringLiteral("CARD %1 %2\n").arg(c).arg(cards[c]);
        out += QStringLiteral("LISTSCROLL %1\n").arg(view->verticalScrollBar()->value());
    }
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out += QStringLiteral("MENU %1|%2|%3|%4\n")
                           .arg(QString(a->text()).remove(u'&'))
                           .arg(a->isEnabled() ? 1 : 0)
                           .arg(a->isChecked() ? 1 : 0)
                           .arg(at(menu, menu->actionGeometry(a).center()));
    return out;
}

void start() {
    if (!QCoreApplication::arguments().contains(QStringLiteral("--make")))
        lv::test::startStateFile(state, 200);
}
Q_COREAPP_STARTUP_FUNCTION(start)

// Page 1: a yellow highlight over its line by "Ann" with a note; page 2: a
// blue note and a red strike-out over its line; page 3 has none.
void makeMarkedPdf(const QString& path) {
    testing::makePdf(path, 3, std::nullopt, [](QPDF&, QPDFObjectHandle& page, int index) {
        // "Page text N" in Helvetica 24 at (72, 700) is 121 points wide.
        const std::string line = "/QuadPoints [72 720 194 720 72 694 194 694] /Rect [72 694 194 720]";
        if (index == 0)
            page.replaceKey("/Annots",
                            QPDFObjectHandle::parse("[<< /Type /Annot /Subtype /Highlight " + line +
                                                    " /T (Ann) /Contents (Worth citing) /C [1 1 0] >>]"));
        else if (index == 1)
            page.replaceKey("/Annots", QPDFObjectHandle::parse(
                                           "[<< /Type /Annot /Subtype /Text /Rect [400 600 420 620] /T (Ann) "
                                           "/Contents (Check the second figure) /C [0 0.5 1] >> "
                                           "<< /Type /Annot /Subtype /StrikeOut " +
                                           line + " /T (Ann) /C [1 0 0] >>]"));
    });
}

// An image larger than the display (it opens fitted), a small drawing, a text.
void writeFigureFiles(const QString& assets) {
    QImage image(1600, 1000, QImage::Format_RGB32);
    image.fill(QColor(70, 110, 150));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(QColor::fromHsv(i * 30, 160, 230));
        p.drawEllipse(QPointF(130 + i * 120, 300 + (i % 3) * 200), 90, 90);
    }
    p.end();
    image.save(assets + QStringLiteral("/figure.png"));
    QFile svg(assets + QStringLiteral("/drawing.svg"));
    if (svg.open(QIODevice::WriteOnly))
        svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 240" width="400" height="240">
<rect x="10" y="10" width="380" height="220" rx="24" fill="#3a7bd5"/>
<circle cx="200" cy="120" r="80" fill="#ffd200"/>
<path d="M60 200 L140 60 L220 200 Z" fill="#e94b3c" fill-opacity="0.8"/></svg>
)");
    QFile text(assets + QStringLiteral("/notes.txt"));
    if (text.open(QIODevice::WriteOnly))
        text.write("Reading notes\nThe figure shows twelve circles.\n");
}

// A movie larger than the display (it opens fitted), long enough that a
// loaded machine's late pause still lands before its end; a small one turned
// by its display matrix, a minute of sound with a cover, and a file that only
// claims to be a movie.
bool writeMediaFiles(const QString& assets) {
    if (!testing::encodeH264Movie(assets + QStringLiteral("/clip.mp4"), {640, 360}, 20) ||
        !testing::encodeH264Movie(assets + QStringLiteral("/turned.mp4"), {320, 180}, 2, 90))
        return false;
    QImage cover(400, 400, QImage::Format_RGB32);
    cover.fill(QColor(40, 60, 90));
    QPainter p(&cover);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(240, 180, 60));
    p.drawEllipse(QPointF(200, 200), 150, 150);
    p.setBrush(QColor(40, 60, 90));
    p.drawEllipse(QPointF(200, 200), 30, 30);
    p.end();
    return testing::encodeMp3(assets + QStringLiteral("/talk.mp3"), 60, cover) &&
           testing::writeBytes(assets + QStringLiteral("/damaged.mp4"), QByteArray(2048, '\x17'));
}

int makeLibrary(const QString& package, const QString& folder) {
    makeMarkedPdf(QDir(folder).filePath(QStringLiteral("marked.pdf")));
    testing::makePdf(QDir(folder).filePath(QStringLiteral("plain.pdf")), 1, std::nullopt, {},
                     {"Tools mark this line", "and a second line too"});
    if (!LvDbLibrary::createLibrary(package))
        return 1;
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    auto lib = LvDbLibrary::open(package);
    if (!lib || !lib->store())
        return 1;
    const QString assets = lib->userDbUrl() + QStringLiteral("/assets");
    QDir().mkpath(assets);
    writeFigureFiles(assets);
    if (!writeMediaFiles(assets)) {
        std::fprintf(stderr, "ffmpeg could not encode the media files\n");
        return 1;
    }
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            using testing::strings;
            testing::saveRecord(db, "i1", "I", {{"title", "Marked Paper"}, {"doctype", "jour"}});
            testing::saveRecord(db, "i2", "I", {{"title", "Tool Paper"}, {"doctype", "jour"}});
            testing::saveRecord(db, "a1", "AST",
                                {{"item", "i1"},
                                 {"path", "assets/marked.pdf"},
                                 {"pathname", "marked.pdf"},
                                 {"index", qint64(0)}});
            testing::saveRecord(db, "a2", "AST",
                                {{"item", "i2"},
                                 {"path", "assets/tooled.pdf"},
                                 {"pathname", "tooled.pdf"},
                                 {"index", qint64(0)}});
            testing::saveRecord(db, "i3", "I", {{"title", "Figure Set"}, {"doctype", "jour"}});
            qint64 index = 0;
            for (const char* name : {"figure.png", "drawing.svg", "notes.txt"})
                testing::saveRecord(db, QStringLiteral("f%1").arg(index), "AST",
                                    {{"item", "i3"},
                                     {"path", QStringLiteral("assets/") + QLatin1String(name)},
                                     {"pathname", QString::fromLatin1(name)},
                                     {"index", index++}});
            testing::saveRecord(db, "i4", "I", {{"title", "Media Set"}, {"doctype", "jour"}});
            index = 0;
            for (const char* name : {"clip.mp4", "turned.mp4", "talk.mp3", "damaged.mp4"})
                testing::saveRecord(db, QStringLiteral("m%1").arg(index), "AST",
                                    {{"item", "i4"},
                                     {"path", QStringLiteral("assets/") + QLatin1String(name)},
                                     {"pathname", QString::fromLatin1(name)},
                                     {"index", index++}});
        });
    }
    // The close ends on the main loop: run it until then.
    std::atomic<bool> closed = false;
    auto sub = lib->closeSubject().sink([&](const reactive::Completion<AnyError>&) { closed = true; },
                                        [](LvDbShutDownState) {});
    lib->close();
    if (!dispatch::MainLoop::runUntil([&] { return closed.load(); }, std::chrono::seconds(60)))
        return 1;
    std::printf("%s\n", qPrintable(assets));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && qstrcmp(argv[1], "--make") == 0) {
        // The movie's frames carry their numbers in text: fonts need a GUI application.
        QGuiApplication app(argc, argv);
        return makeLibrary(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    return runLorvane(argc, argv);
}
