#pragma once

#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace lv {

class LibraryActions;
class LvDbStore;
class NotePanelListCoordinator;

// The notes tab of the item panel, as far as the note list needs it: the notes
// of the selected items, newest first, handed to the list on every change.
class NotePanel : public QWidget {
    Q_OBJECT
public:
    NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~NotePanel() override;

    NotePanelListCoordinator* list() const { return list_.get(); }
    void reload();

private:
    std::weak_ptr<LvDbStore> store_;
    std::unique_ptr<NotePanelListCoordinator> list_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
