#pragma once

#include "app/window/library/ActionRegistry.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "lib/records/DbNote.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Cancellable.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class NoteEditorController;

// What the notes tab shows and does, without its widgets: the notes of the
// selected items, kept in step with the store; the note the quick note sheet
// edits; the two window actions that open the sheet; and the sheet's editor.
// Reads run one after the other on a queue of their own, so their answers reach
// the main thread in the order they were asked.
class NotePanel::Storage : public QObject, public ActionHandler {
public:
    static inline const Selector addNoteToItemOnPanelAction = QByteArrayLiteral("addNoteToItemOnPanel:");
    static inline const Selector quickEditNoteAction = QByteArrayLiteral("quickEditNote:");
    using Sections = QList<LvDbStore::GroupedNotes>;
    // Picks one of several items for a new note; none when the user cancels.
    using ItemChooser = std::function<void(const std::shared_ptr<LvDbStore>& store, const QStringList& ids,
                                           QWidget* window, std::function<void(const std::optional<QString>&)>)>;

    // host: the widget whose window the actions use.
    Storage(std::shared_ptr<LvDbStore> store, QWidget* host, ActionRegistry* actionRegistry);
    ~Storage() override;

    // Replaces the sections with the notes of these items, read off the main thread.
    void fetchNotes(const QStringList& itemIDs);
    // The editor the sheet hosts, made on first use; none once the store is gone.
    NoteEditorController* noteEditor();
    bool hasNoteEditor() const;

    void addNoteToItemOnPanel(const ActionSender& sender);
    void quickEditNote(const ActionSender& sender);

    const Sections& sections() const { return sections_; }
    // The selection the sections were read for.
    const QStringList& shownSelection() const { return shownSelection_; }
    int totalNoteCount() const;
    bool showsList() const;
    // The message under the header, none while the list shows.
    std::optional<QString> message() const;
    // Every note of every section, section by section, for the Export button.
    QStringList exportNoteIDs() const;

    const std::optional<DbNote>& quickEditNote() const { return quickEditNote_; }
    void setQuickEditNote(std::optional<DbNote> note);

    // Called after the sections or the quick-edit note changed.
    std::function<void()> sectionsChanged;
    std::function<void()> quickEditNoteChanged;
    // The item chooser; ItemSelector unless a test put another in.
    ItemChooser chooseItem;

    // How many full reads and how many reads by id have started.
    quint64 readCount() const { return reads_; }
    quint64 refreshCount() const { return refreshes_; }

    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

private:
    void itemsChanged();
    void notesChanged();
    void refreshNotes(const QStringList& ids);
    void applyRefresh(const QList<DbNote>& notes);
    QWidget* window() const;

    std::weak_ptr<LvDbStore> store_;
    QPointer<QWidget> host_;
    dispatch::DispatchQueue readQueue_;
    Sections sections_;
    QStringList shownSelection_;
    std::optional<DbNote> quickEditNote_;
    QPointer<NoteEditorController> noteEditor_;
    quint64 reads_ = 0;
    quint64 refreshes_ = 0;
    bool reading_ = false; // the newest full read has not answered yet
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
