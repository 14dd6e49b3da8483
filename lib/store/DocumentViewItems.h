#pragma once

// The item views of the document view: which items a group or tag selection
// shows, the attachment and note counts they carry, and items just written
// joining the view without being read back.

#include "lib/store/LvDbStore.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// The items a group or tag selection shows, from the store's modules; absent
// when the group or tag is gone or the selection is of another kind.
std::optional<QSet<QString>> groupOrTagItems(const LvDbStore& store, const DocumentView::Select& select);

// Documents of the kind per value of the property; with `among`, only those
// whose property is one of its values. Absent when the query fails.
std::optional<QHash<QString, int>> countDocumentsAmong(const docdb::Database& db,
                                                       const DbDocKeyConst& property,
                                                       const DbDocTypeConst& kind, const QStringList* among);

// The attachment and note counts the item views show (those the table's
// columns ask for), for the given items or, without them, for all.
struct ItemCounts {
    std::optional<QHash<QString, int>> assets;
    std::optional<QHash<QString, int>> notes;
};
ItemCounts loadItemCounts(const LvDbStore& store, const docdb::Database& db, const QStringList* among);
std::shared_ptr<const DbItem> makeItemView(const docdb::Document& doc, const ItemCounts& counts);

// A copy of the document view made ahead, off the main thread, for items
// about to be written to join: the main thread then only takes it, instead of
// copying a view of many items itself.
struct DocumentViewDraft {
    std::shared_ptr<const DocumentView> base;
    DocumentView view;
    bool holdsNewItems = false; // joined by joinDraft
};
// Absent when new items could not join the view as it is.
std::optional<DocumentViewDraft> draftDocumentView(const LvDbStore& store);
// New items join a draft of the view of all items as soon as they are
// written, while their batch commits: every item belongs there, so no module
// need be updated first. A draft of another view is left as it is. The same
// items must then be given to addDocumentViewItems with the draft.
void joinDraft(DocumentViewDraft& draft, const std::vector<std::shared_ptr<const DbItem>>& made);

// Items just written join the view from their documents, without reading them
// back, when it shows every item or the group or tag they joined (the group
// and tag modules already holding them); any other selection is resolved
// again. A selection changed meanwhile gains nothing. Off the main thread.
void addDocumentViewItems(LvDbStore& store, const QList<docdb::Document>& added, const docdb::Database& db);
// The same for new items whose views, counts set, the writer made; with a
// draft of the view as it still is, they join that.
void addDocumentViewItems(LvDbStore& store, const std::vector<std::shared_ptr<const DbItem>>& made,
                          const docdb::Database& db, std::optional<DocumentViewDraft> draft = std::nullopt);

} // namespace lv
