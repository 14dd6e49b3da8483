// The real program (runLorvane) with what a script on a virtual display needs
// to drive a note's editor: every 150 ms $LV_TEST_STATE gets, in screen
// coordinates, the menu bar's titles, the sidebar's Notes entry, the notes
// list's rows, the open
// menu's entries, the note editor's middle, its toolbar's buttons (by command,
// only while shown), an empty point below the note's text, and where each text
// named in $LV_NOTE_PLACES ("name=text;name=text") is drawn: the middle of its
// first occurrence, or of the picture (image, formula) that stands for it;
// how many of the note's pictures are drawn (PICTURES shown/all failed), for
// its GIF, the frame shown, whether it is on screen and how many frames
// every GIF of the process has made (GIF index onscreen made).
#include "app/app/AppMain.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteEditorToolbarViews.h"
#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/window/library/sidebar/SidebarNavigation.h"

#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>

namespace {

using namespace lv;

QString at(const QWidget* widget, QPointF local) {
    const QPoint global = widget->mapToGlobal(local.toPoint());
    return QStringLiteral("%1 %2").arg(global.x()).arg(global.y());
}

// The point in the viewport where the text's characters from `start` are drawn.
QPointF placeOf(NoteEditorTextView& view, qsizetype start, qsizetype length) {
    NoteLayout& layout = view.noteLayout();
    const QPointF shift(view.textContainerOrigin().x(),
                        view.textContainerOrigin().y() - view.verticalScrollBar()->value());
    for (const auto& placed : layout.cells(layout.blockIndexAt(start)))
        if (placed.range.location <= start && start < placed.range.upperBound())
            return placed.frame.center() + shift;
    const QRect first = view.cursorRect(start);
    const QRect middle = view.cursorRect(start + length / 2);
    // A text broken over two lines is taken where it starts.
    if (middle.top() != first.top())
        return QPointF(first.right() + 4, first.center().y());
    return QPointF(first.center() + middle.center()) / 2;
}

// Pictures with their image (a GIF: its frames read), of all the note's pictures.
QString pictureState(NoteEditorTextView& view) {
    NoteLayout& layout = view.noteLayout();
    int shown = 0;
    int all = 0;
    int failed = 0;
    QString gif;
    for (qsizetype block = 0; block < layout.blockCount(); ++block)
        for (const auto& placed : layout.cells(block)) {
            if (!placed.cell)
                continue;
            ++all;
            const auto* player = dynamic_cast<const GifAttachmentCell*>(placed.cell.get());
            if (!player) {
                shown += placed.cell->image.isNull() ? 0 : 1;
                failed +=
                    placed.cell->image.cacheKey() == ImageAttachmentCell::invalidImage().cacheKey() ? 1 : 0;
                continue;
            }
            const auto record = view.formatter().gifManager()->gif(*placed.cell->url);
            const bool loaded = record && record->state.load() == GifManager::GifState::loaded;
            shown += loaded ? 1 : 0;
            if (loaded)
                gif = QStringLiteral("GIF %1 %2 %3\n")
                          .arg(record->playingFrameIndex())
                          .arg(player->isOnScreen() ? 1 : 0)
                          .arg(GifFrames::framesMade());
        }
    return QStringLiteral("PICTURES %1/%2 %3\n").arg(shown).arg(all).arg(failed) + gif;
}

QString editorState(NoteEditorTextView& view) {
    QString out = pictureState(view);
    QWidget* viewport = view.viewport();
    const QString& text = view.string();
    const QRect end = view.cursorRect(text.size());
    // Just below the text, clear of the toolbar at the bottom.
    const int emptyY = end.bottom() + 50;
    if (emptyY < viewport->height() - 100)
        out += QStringLiteral("EMPTY %1\n").arg(at(viewport, QPointF(viewport->width() * 0.6, emptyY)));
    const QStringList places = qEnvironmentVariable("LV_NOTE_PLACES").split(u';', Qt::SkipEmptyParts);
    for (const QString& place : places) {
        const qsizetype equals = place.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString needle = place.mid(equals + 1);
        const qsizetype found = text.indexOf(needle);
        if (found < 0 || needle.isEmpty())
            continue;
        out += QStringLiteral("PLACE %1 %2\n")
                   .arg(place.left(equals), at(viewport, placeOf(view, found, needle.size())));
    }
    return out;
}

QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<QMainWindow*>(top);
        if (!window || !window->isVisible())
            continue;
        out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
        if (auto* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
            for (QAction* action : bar->actions())
                if (action->isVisible())
                    out += QStringLiteral("MENUBAR %1 %2\n")
                               .arg(QString(action->text()).remove(u'&'),
                                    at(bar, bar->actionGeometry(action).center()));
        if (auto* nav = window->findChild<SidebarNavigation*>())
            if (const QRect row = nav->rowRect(SidebarNavigationModel::Entry::note); !row.isEmpty())
                out += QStringLiteral("NAV notes %1\n").arg(at(nav, row.center()));
        // The notes list's rows: the text each shows and its middle.
        for (auto* table : window->findChildren<NoteViewListTable*>())
            if (QListView* rows = table->tableView(); rows->isVisible())
                for (int row = 0; row < rows->model()->rowCount(); ++row) {
                    const QModelIndex index = rows->model()->index(row, 0);
                    out += QStringLiteral("ROW %1|%2\n")
                               .arg(index.data().toString().simplified(),
                                    at(rows->viewport(), rows->visualRect(index).center()));
                }
        for (auto* editor : window->findChildren<NoteEditorController*>())
            if (editor->isVisible())
                out += QStringLiteral("EDITOR %1\n").arg(at(editor, editor->rect().center()));
        for (auto* button : window->findChildren<NoteEditorToolbarButton*>())
            if (button->isVisible())
                out += QStringLiteral("BUTTON %1 %2\n")
                           .arg(button->objectName(), at(button, button->rect().center()));
        for (auto* view : window->findChildren<NoteEditorTextView*>())
            if (view->isVisible())
                out += editorState(*view);
    }
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isVisible())
                out += QStringLiteral("MENU %1|%2|%3\n")
                           .arg(QString(action->text()).remove(u'&'))
                           .arg(action->isEnabled() ? 1 : 0)
                           .arg(at(menu, menu->actionGeometry(action).center()));
    return out;
}

void start() {
    lv::test::startStateFile(state);
}
Q_COREAPP_STARTUP_FUNCTION(start)

} // namespace

int main(int argc, char** argv) {
    return runLorvane(argc, argv);
}
