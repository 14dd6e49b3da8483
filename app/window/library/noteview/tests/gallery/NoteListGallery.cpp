// The notes list beside a note text view over a real library that stays on
// disk between runs, for the driven test: the list, the editor's commits and
// crash copies (written every second), and a restart after a kill.
// Usage: notelist_gallery <folder> [--notes N] [--items M] [--dark]
// Prints "TEMP <id> <text>" for a restored unsaved note, "READY <rows> <first
// row>" once the list is shown, then "NOTES <count> <hash>" of the stored notes,
// and "THUMBS <n>" once the rows in view show their pictures.
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/AppGlobals.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/noteview/NoteViewListController.h"
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/window/library/noteview/tests/gallery/NoteListSeed.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/store/LvDbStore.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QListView>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>

#include <cstdio>

using namespace lv;

namespace {

// Puts the notes list and a text view in one window over a library package that is created and
// seeded only when it does not exist. Selecting a note runs the callback given to the list, which
// commits the old note, opens the new one and fills the text view; typing goes back from the text
// view to the editor model. Polling timers report progress on standard output, where each line is
// flushed so that a reader on a pipe gets it at once, even if the process is killed next. Folders
// and hooks must be set before the library opens, and the editor callbacks before the list loads.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Takes the argument after the name, so "--notes 50" gives 50. The fallback serves when the name
// is absent or stands last; a value that is not a number gives 0.
int argument(const QStringList& args, const QString& name, int fallback) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program itself, so the folder needs a second entry.
    if (args.size() < 2) {
        say("usage: notelist_gallery <folder> [--notes N] [--items M] [--dark]");
        return 2;
    }
    setupInterfaceThemes(nullptr);
    UIThemeManager::shared().setAppearance(args.contains("--dark") ? UIThemeManager::Appearance::dark
                                                                   : UIThemeManager::Appearance::light);
    const QString folder = args[1];
    // Both support locations lie beside the package under the given folder, so a later run on that
    // folder finds the same state.
    AppGroupContainer::setWorkingDir(folder + "/AppSupport");
    QDir().mkpath(folder + "/AppSupport");
    setAppSupportDirectory(folder + "/AppSupport");
    const QString package = folder + "/Notes.lvlib";
    // Must be read before createLibrary, after which the package exists. It also decides the
    // seeding below, so a restart keeps the notes it finds.
    const bool fresh = !QFileInfo::exists(package);
    if (fresh)
        LvDbLibrary::createLibrary(package);
    // Starts from the hooks in force and replaces just the two that make and stop the store.
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    const auto lib = LvDbLibrary::open(package);
    if (!lib || !lib->store()) {
        say("FAIL the library did not open");
        return 1;
    }
    // The pictures are written first, as the call's argument, because the seeded notes hold their
    // URLs.
    if (fresh)
        testing::seedNotes(*lib, argument(args, "--notes", 10000), argument(args, "--items", 3000),
                           testing::makeNotePictures(folder + "/Pictures"));
    const auto store = lib->store();

    LibraryActions actions;
    auto editor = NoteEditorModel::create(store);
    auto list = NoteViewListController::instantiate(store, &actions, editor);

    // Declared after the list, the editor and the actions, so it is destroyed before them and
    // takes the table, which holds a bare pointer to the list, with it.
    QSplitter window;
    window.setWindowTitle("Notes Gallery");
    auto* table = new NoteViewListTable(list.get(), &window);
    auto* text = new NoteEditorTextView(false, false, &window);
    text->setObjectName("NoteText");
    window.addWidget(table);
    window.addWidget(text);
    window.setSizes({340, 560});
    window.resize(900, 640);

    // True while setString fills the view, so that a textChanged raised by the load is not passed
    // on as typing.
    bool loading = false;
    list->setEditor({[&](std::optional<NoteEditorModel::NoteObject> note) {
                         // Selecting the note that is already open changes nothing, which keeps
                         // the text view as the user left it.
                         const auto& open = editor->editingNote();
                         if (open && note && open->id == note->id)
                             return;
                         // Has to come before open, which replaces the note being edited.
                         if (open)
                             editor->commitEditingNote(true);
                         // The note may be empty, when none is to be edited. The editor then holds
                         // no note, and the handler below ignores changes to the text.
                         editor->open(note);
                         loading = true;
                         text->setString(editor->text());
                         loading = false;
                     },
                     [&] { text->setFocus(); }});
    QObject::connect(text, &NoteEditorTextView::textChanged, [&] {
        if (!loading && editor->editingNote())
            editor->textDidChange(text->string());
    });
    // The editor's crash copy after typing pauses.
    QTimer autoSave;
    // Ticks once a second whatever the typing does, and passes over an editor with nothing
    // changed.
    QObject::connect(&autoSave, &QTimer::timeout, [&] {
        if (editor->isDirty())
            editor->autoSave();
    });
    autoSave.start(1000);
    auto* addNote = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), &window);
    QObject::connect(addNote, &QShortcut::activated, [&] { actions.handleAction("addNote:", {}); });

    // The callbacks are already in place, so a note selected by the load itself reaches the
    // editor.
    list->viewDidLoad();
    // Printed before the event loop starts, so TEMP always comes ahead of the lines the timers
    // print.
    if (const auto& temp = list->temporaryNote())
        say(QStringLiteral("TEMP %1 %2").arg(temp->id, temp->markdown));
    window.show();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!list->loaded())
            return;
        // Stopped before reporting, so READY and NOTES are printed once.
        ready.stop();
        const auto& rows = list->rows();
        say(QStringLiteral("READY %1 %2")
                .arg(rows.size())
                .arg(rows.isEmpty() ? QString() : table->model()->index(0, 0).data().toString()));
        // Every stored note but the typed ones, for the check that a crash changed none.
        QStringList lines;
        // One entry per note with its id, modification time in seconds and text, so a changed time
        // alters the hash as much as a changed word. A note starting "Typed" is in neither the
        // count nor the hash.
        for (const auto& group : store->allNotes())
            for (const DbNote& note : group.notes)
                if (!note.markdown.startsWith("Typed"))
                    lines << note.id + u' ' + QString::number(note.modifyAt.toSecsSinceEpoch()) + u' ' +
                                 note.markdown;
        // Sorting makes the hash independent of the order in which the store returns groups and
        // notes.
        lines.sort();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const QString& line : lines)
            hash.addData(line.toUtf8());
        say(QStringLiteral("NOTES %1 %2").arg(lines.size()).arg(QString::fromLatin1(hash.result().toHex())));
    });
    ready.start(50);
    // Once the rows in view that show a picture have their thumbnails.
    QTimer thumbnails;
    QObject::connect(&thumbnails, &QTimer::timeout, [&] {
        // No pending thumbnails can also mean that none was asked for yet, so the count below
        // decides as well.
        if (!list->loaded() || table->model()->pendingThumbnails() > 0)
            return;
        QListView* view = table->tableView();
        int shown = 0;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            const QModelIndex index = table->model()->index(r, 0);
            // A row partly in view counts. Rows outside are skipped before their thumbnail is
            // read, since reading it would start a load.
            if (!view->viewport()->rect().intersects(view->visualRect(index)))
                continue;
            if (!index.data(NoteViewListModel::ThumbnailRole).value<QPixmap>().isNull())
                ++shown;
        }
        // The first pass may only have started the loads, so polling goes on. With no picture in
        // view, THUMBS is never printed.
        if (shown == 0)
            return;
        thumbnails.stop();
        say(QStringLiteral("THUMBS %1").arg(shown));
    });
    thumbnails.start(50);
    const int status = app.exec();
    // Reached when the window is closed normally, to store the last typing. A killed process never
    // gets here and leaves only what autoSave wrote.
    editor->commitEditingNote(true);
    return status;
}
