#pragma once

#include "platform/reactive/Cancellable.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <vector>

namespace lv {

struct DbNote;
class LibraryActions;
class LvDbStore;
class NotePanelListCoordinator;

// The notes tab of the item panel, as far as the note list needs it: the notes
// of the selected items, newest first, handed to the list when the selection,
// a shown note or the notes of a selected item change. The notes are read on
// the thread pool; only the newest read reaches the list.
class NotePanel : public QWidget {
    Q_OBJECT
public:
    NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~NotePanel() override;

    NotePanelListCoordinator* list() const { return list_.get(); }
    void reload();
    // How many reads the tab has started.
    quint64 readCount() const { return reads_; }

private:
    void showNotes(const QList<DbNote>& notes);
    // Whether the last change of the store concerns what the tab shows.
    bool notesChanged() const;
    bool itemsChanged() const;

    std::weak_ptr<LvDbStore> store_;
    QSet<QString> shownNotes_;
    quint64 reads_ = 0; // the number of the newest read
    bool reading_ = false; // the newest read has not answered yet
    std::unique_ptr<NotePanelListCoordinator> list_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
