// A test window with the note editor beside a stand-in notes list, over a real
// library package (made when missing, with one note). It writes what the editor
// holds to $LV_TEST_STATE ("NOTE", "DIRTY", "TEXT", "AUTOSAVE", the input
// method's "PREEDIT", the keyboard's "FOCUS", the caret's centre in the window,
// "CARET x,y", the selected text, "SELECTION", and its middle on the screen,
// "SELECTED x,y"; line breaks as "\n") after every change, for the note
// *_xvfb.sh scripts. Ctrl+Q closes the window.
// Usage: note_editor_demo <package> [--dark] [--fixed | --toolbar-hidden]
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/MainLoop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSaveFile>
#include <QShortcut>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

using namespace lv;
using namespace std::chrono_literals;

namespace {

// Stands in for the notes list until it lands: a row per note, titled by its text.
class StandInList final : public QListWidget, public NoteEditorDelegate {
public:
    // Set by main once the controller exists. Until then writeState returns without writing, so
    // the list can be used before it has an editor.
    NoteEditorController* editor = nullptr;

    // Rewrites the whole state each time. QSaveFile replaces the target only on commit, so a
    // script reading it meanwhile gets either the old state or the new one, not half of each.
    void writeState() const {
        const QString path = qEnvironmentVariable("LV_TEST_STATE");
        if (path.isEmpty() || !editor)
            return;
        const auto& note = editor->editingNote();
        NoteEditorTextView* view = editor->editor();
        // Backslashes are doubled before line breaks are replaced. In the other order the
        // backslash of a fresh "\n" would be doubled too, and a line break could no longer be told
        // from a typed backslash and n.
        const auto escaped = [](QString text) {
            return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
        };
        const CMRange selected = view->selectedRange();
        const QString selection = escaped(view->string().mid(selected.location, selected.length));
        // The position halfway through the selection: location 4 with length 6 gives position 7.
        // With nothing selected it is the caret's own position. It is mapped to the screen, while
        // the caret below is mapped to the window.
        const QPoint middle =
            view->viewport()->mapToGlobal(view->cursorRect(selected.location + selected.length / 2).center());
        const QPoint caret = view->viewport()->mapTo(editor->window(), view->caretRectangle().center());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Joined, not chained arg() calls: a note's text may hold "%1".
        const auto number = [](int n) { return QString::number(n); };
        const QStringList lines = {
            QStringLiteral("NOTE ") + (note ? note->id : QString()),
            QStringLiteral("DIRTY ") + (editor->isDirty() ? QStringLiteral("true") : QStringLiteral("false")),
            QStringLiteral("TEXT ") + escaped(view->string()),
            QStringLiteral("AUTOSAVE ") + editor->model().autoSaves().folder(),
            QStringLiteral("PREEDIT ") + escaped(view->noteLayout().preeditText()),
            QStringLiteral("FOCUS ") + (view->hasFocus() ? QStringLiteral("true") : QStringLiteral("false")),
            QStringLiteral("CARET ") + number(caret.x()) + u',' + number(caret.y()),
            QStringLiteral("SELECTION ") + selection,
            QStringLiteral("SELECTED ") + number(middle.x()) + u',' + number(middle.y()),
        };
        file.write((lines.join(u'\n') + u'\n').toUtf8());
        file.commit();
    }
    // Rows are found by the note id kept under Qt::UserRole, as their titles change and may
    // repeat. The result is null for an unknown id, which the callers below have to allow for.
    QListWidgetItem* row(const QString& id) const {
        for (int i = 0; i < count(); ++i)
            if (item(i)->data(Qt::UserRole).toString() == id)
                return item(i);
        return nullptr;
    }
    // The title is the first line of the text, cut to 40 characters. The state is written even
    // when no row matches, because a save can change the dirty flag without changing the text.
    void noteSaved(const QString& id, const QString& content, const std::optional<QUrl>&,
                   const QDateTime&) override {
        if (QListWidgetItem* r = row(id))
            r->setText(content.section(u'\n', 0, 0).left(40));
        writeState();
    }
    // Deleting an item also takes it out of its list, and deleting null does nothing, so an
    // unknown id is harmless. If the row was the current one, the list picks another, and main's
    // handler then opens that note.
    void noteRemoved(const QString& id) override { delete row(id); }
    // Only the stored id changes. The row stays current, so the note is not opened a second time.
    void noteIDChanged(const QString& from, const QString& to) override {
        if (QListWidgetItem* r = row(from))
            r->setData(Qt::UserRole, to);
    }
    bool containsNote(const QString& id) const override { return row(id) != nullptr; }
    // Making the row current is what opens the note, through the handler connected in main.
    void revealNote(const QString& id) override {
        if (QListWidgetItem* r = row(id))
            setCurrentItem(r);
    }
};

// A preedit or the keyboard's focus changes no text, so the state is written
// again after each such event, once the editor has taken it.
class InputWatch final : public QObject {
public:
    // The list is the parent, so it deletes the filter and the stored pointer does not outlive it.
    explicit InputWatch(StandInList* list) : QObject(list), list_(list) {}
    // The filter runs before the editor sees the event, so the write is put off to the next turn
    // of the event loop. With the list as its context, the timer is dropped if the list goes
    // first. Returning false lets the event go on to the editor.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::InputMethod || event->type() == QEvent::FocusIn ||
            event->type() == QEvent::FocusOut)
            QTimer::singleShot(0, list_, [list = list_] { list->writeState(); });
        return false;
    }

private:
    StandInList* list_;
};

} // namespace

// Returns 2 when no package is named and 1 when the library or its first note cannot be had;
// otherwise it returns the event loop's own status.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString package = args.at(1);
    // The program's own support folder, as the application sets it at launch.
    const QString support = AppGroupContainer::containerDir() + QStringLiteral("/AppSupport");
    QDir().mkpath(support);
    setAppSupportDirectory(support);
    // Written on every run, so a start without the flag sets the toolbar back to shown.
    DevicePreference::shared().setBool(args.contains("--toolbar-hidden"),
                                       &DevicePreference::Payload::editorToolbarHidden);
    setupInterfaceThemes(nullptr);
    UIThemeManager::shared().setAppearance(args.contains("--dark") ? UIThemeManager::Appearance::dark
                                                                   : UIThemeManager::Appearance::light);

    // Starts from the hooks now set and replaces just the two that make and stop the store. This
    // comes before the library is created or opened below.
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    if (!QFileInfo::exists(package) && !LvDbLibrary::createLibrary(package))
        return 1;
    const auto library = LvDbLibrary::open(package);
    const auto store = library ? library->store() : nullptr;
    if (!store)
        return 1;

    QList<DbNote> notes;
    for (const auto& group : store->allNotes())
        notes += group.notes;
    if (notes.isEmpty()) {
        // The id arrives through the sink, so the main loop has to run while waiting. A failed
        // save leaves it empty, and the program gives up after 60 seconds.
        std::optional<QString> id;
        oneshotSink(store->saveNote(QString(), QStringLiteral("# A note\n\n"),
                                    QDateTime::currentDateTimeUtc(), QString(), {}),
                    [&](const std::optional<QString>& saved, const std::optional<AnyError>&) { id = saved; });
        dispatch::MainLoop::runUntil([&] { return id.has_value(); }, 60s);
        if (!id)
            return 1;
        notes << *store->noteByID(*id);
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Note Editor Demo"));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Created without a parent; adding the list and the editor to the layout below makes the
    // window their owner.
    auto* list = new StandInList;
    list->setFixedWidth(200);
    auto* editor = NoteEditorController::instantiate(store);
    list->editor = editor;
    editor->setDelegate(list);
    editor->autoFocus = true;
    if (args.contains("--fixed")) {
        editor->toolbarStyle = NoteEditorController::ToolbarStyle::fixed;
        editor->applyToolbarStyle();
    }
    layout->addWidget(list);
    layout->addWidget(editor, 1);
    for (const DbNote& note : notes) {
        auto* row = new QListWidgetItem(note.markdown.section(u'\n', 0, 0).left(40), list);
        row->setData(Qt::UserRole, note.id);
    }
    // The note is read from the store afresh at each change, not taken from the list built above,
    // which would miss later edits. No current row passes an empty value to the editor. The state
    // is written last, so it shows the new note and focus.
    QObject::connect(list, &QListWidget::currentItemChanged, editor, [=](QListWidgetItem* row) {
        editor->edit(
            row ? NoteEditorController::NoteObject::from(store->noteByID(row->data(Qt::UserRole).toString()))
                : std::nullopt);
        editor->focusEditor();
        list->writeState();
    });
    QObject::connect(editor->editor(), &NoteEditorTextView::textChanged, list, [list] { list->writeState(); });
    QObject::connect(editor->editor(), &NoteEditorTextView::selectionChanged, list,
                     [list] { list->writeState(); });
    editor->editor()->installEventFilter(new InputWatch(list));
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), &window);
    QObject::connect(quit, &QShortcut::activated, &window, &QWidget::close);

    window.resize(900, 600);
    window.show();
    // Rows were added without making any of them current, so this call opens the first note. It
    // has to follow the connection above, or the handler would miss it.
    list->setCurrentRow(0);
    const int status = app.exec();

    // The closing window's commit finishes before the library closes.
    const auto& note = editor->editingNote();
    dispatch::MainLoop::runUntil([&] { return !note || !editor->isCommitting(note->id); }, 60s);
    // Written once more after the wait, so that the file shows the dirty flag as the last commit
    // left it.
    list->writeState();
    // The flag is shared with the sink by value, so it stays valid even if the sink runs after the
    // wait below has timed out. The sink is connected before close is called; otherwise a quick
    // close could be missed.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto closing = library->closeSubject().sink([closed](const auto&) { *closed = true; }, [](auto) {});
    library->close();
    dispatch::MainLoop::runUntil([&] { return closed->load(); }, 60s);
    return status;
}
