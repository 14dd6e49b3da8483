#pragma once

// The notes list of the notes view, without widgets: every note of the library
// grouped under its item, newest first, the selection kept by note id, the
// unsaved new note with its "new_id" file, and the store's changes followed.
// The table is a view of rows() that mirrors the signals; everything here runs
// on the main thread.

#include "app/component/noteeditor/NoteEditorModel.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/records/DbNote.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LibraryActions;
class LvDbStore;

// The notes of one item, newest first; shared, so that a section changed in
// place is changed wherever it is held.
struct NoteListSection {
    QString itemID;
    QString itemTitle;
    QList<DbNote> notes;

    // Same title and notes of the same items that read the same (their HTML);
    // the item's id and the notes' other fields are not compared.
    bool operator==(const NoteListSection& other) const;
    // "[title] Notes: [...]" with the notes' Markdown.
    QString debugDescription() const;
};
using NoteListSectionRef = std::shared_ptr<NoteListSection>;

// A header row (a title, no note) or a note row (no title, a note).
struct NoteListRow {
    QString itemTitle;
    std::optional<DbNote> note;
    bool isHeader() const { return !note.has_value(); }
};

class NoteViewListController : public QObject, public NoteEditorDelegate, public ActionHandler {
    Q_OBJECT
public:
    // What the list asks of the editor beside it. By default the editor itself:
    // a different note is committed before the next opens.
    struct Editor {
        std::function<void(std::optional<NoteEditorModel::NoteObject>)> edit;
        std::function<void()> focusEditor;
    };

    static std::unique_ptr<NoteViewListController>
    instantiate(const std::shared_ptr<LvDbStore>& store, LibraryActions* actionRegistry,
                const std::shared_ptr<NoteEditorModel>& noteEditor);
    NoteViewListController(std::weak_ptr<LvDbStore> store, std::weak_ptr<NoteEditorModel> noteEditor,
                           QString autoSaveNewIdFile);
    ~NoteViewListController() override;

    void setEditor(Editor editor) { editor_ = std::move(editor); }
    const Editor& editor() const { return editor_; }

    // Subscribes to the store, restores the unsaved new note and reads every
    // note off the main thread; loaded() turns true with the first rows.
    void viewDidLoad();
    bool loaded() const { return loaded_; }

    const QList<NoteListRow>& rows() const { return data_; }
    const QHash<QString, NoteListSectionRef>& sections() const { return rawData_; }
    const std::optional<DbNote>& temporaryNote() const { return temporaryNote_; }
    QString autoSaveNewIdFile() const { return autoSaveNewIdFile_; }

    // The table's selection, in row order. select() is the user's (or the
    // table's) change and reaches the editor and the library.
    const QList<int>& selectedRows() const { return selection_; }
    void select(const QList<int>& rows);
    QStringList selectedNoteIDs() const;

    void addNote(const QString& itemID);
    // One item: a new note of it at once; several: the user picks one first.
    void addNoteToItems(const QStringList& itemIDs);
    // Selects the note's row and scrolls to it; false when it is not listed.
    bool revealNoteRow(const QString& id);
    void revealNote(const QString& id) override { revealNoteRow(id); }

    // What a context-menu command acts on: the whole selection when the clicked
    // row is part of it, else the clicked row alone when it holds a note.
    QList<int> clickedRows(int clicked) const;
    QStringList noteIDs(const QList<int>& rows) const;
    // The distinct items of these rows' notes (notes of no item left out).
    QStringList itemIDs(const QList<int>& rows) const;

    // Stores the open note's latest text first, then asks where to write.
    void exportNotes(const QStringList& ids);
    std::function<void(const QStringList& ids)> beginExport;

    // Deletes the notes of these rows after one question; the empty new note
    // goes at once, unasked.
    void deleteNotes(const QList<int>& rows);
    bool shouldConfirmDeletion(int row, const QList<int>& rows);
    void deleteNotesConfirmed(bool ok, const QList<DbNote>& notes);
    // How the list asks and reports, replaceable by tests; by default an alert on window().
    std::function<void(const QString& question, const QString& message, std::function<void(bool)> answer)>
        confirmDeleteNote;
    std::function<void(const QString& error)> presentDeleteError;
    void setWindow(QWidget* window) { window_ = window; }

    // NoteEditorDelegate
    void noteSaved(const QString& id, const QString& content, const std::optional<QUrl>& firstImage,
                   const QDateTime& modifyAt) override;
    void noteRemoved(const QString& id) override;
    void noteIDChanged(const QString& from, const QString& to) override;
    bool containsNote(const QString& id) const override;

    // ActionHandler: the list's registered actions are always available.
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;
    std::optional<bool> validateUserInterfaceItem(const UserInterfaceItem& item) const override;
    bool handlesLocateItem() const { return bool(locateItemSub_); }

    // The id of an unsaved note made now: seconds since 1970, shortest form.
    static QString temporaryNoteID(const QDateTime& now);

signals:
    void rowsReset();
    void rowChanged(int row);
    void rowMoved(int from, int to);
    void rowRemoved(int row);
    void selectionChanged();
    void scrollToRow(int row);
    // Whether the list has no row: the view shows its empty label then.
    void emptyChanged(bool empty);

private:
    void watchDependencies();
    void registerActions();
    void locateItem(const ActionSender& sender);
    void restoreTemporaryNote();
    void commitRestored(const QString& id);
    void fetchAllNotes(bool atStartUp);
    void applySections(const QList<NoteListSectionRef>& sections, bool immediately);
    void buildRows(const QHash<QString, NoteListSectionRef>& rawData, bool immediately);
    void reloadTable();
    void applySelection(const QList<int>& rows);
    void setSelection(const QList<int>& rows);
    void saveTempNoteID();
    void dropTemporaryNote(bool rebuild);
    void notesInvalidated();
    void itemsInvalidated();
    void documentSelectionChanged();
    int rowOf(const QString& noteID) const;

    std::weak_ptr<LvDbStore> store_;
    std::weak_ptr<NoteEditorModel> noteEditor_;
    Editor editor_;
    // A note asked to be edited before the rows that hold it were read.
    QString pendingEdit_;
    QPointer<QWidget> window_;
    QString autoSaveNewIdFile_;
    QPointer<ActionRegistry> actionRegistry_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    std::optional<reactive::AnyCancellable> locateItemSub_;
    std::optional<QSet<QString>> selectionBeforeReload_;
    Debouncer scheduleUpdateDebouncer_;
    QList<NoteListRow> data_;
    QHash<QString, NoteListSectionRef> rawData_;
    QList<int> selection_;
    QStringList requestedSelects_; // library selections asked for and not yet heard back
    bool ignoreSelectionChangeNotification_ = false;
    QString savedTempNoteID_;
    std::optional<DbNote> temporaryNote_;
    QString restoredNoteID_; // committed once the first rows are shown
    bool loaded_ = false;
    quint64 fullReads_ = 0; // the number of the newest read of every note
    bool fullReadPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lv
