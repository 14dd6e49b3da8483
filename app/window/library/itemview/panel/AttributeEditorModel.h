#pragma once

// What one row of the detail editor keeps between the start of an edit and its
// save, and how it turns the typed text into writes, with no widget: the row
// hands it the text and the selection, the store does the rest.

#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItem.h"
#include "platform/docdb/Value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace lv {

class LvDbStore;

class AttributeEditorModel {
public:
    AttributeEditorModel(std::weak_ptr<LvDbStore> store, DbDocKeyConst attribute,
                         QString multiValuePlaceholder);

    // The text used for showing, comparing and restoring an attribute of one item.
    // Author rows hold one name per line, as names may themselves hold commas.
    static QString valueText(const DbItem& item, const DbDocKeyConst& attribute);
    // The row's text for these items: their common value text, or the placeholder
    // when they differ ("" with no item).
    static QString shownText(const std::vector<std::shared_ptr<const DbItem>>& items,
                             const DbDocKeyConst& attribute, const QString& multiValuePlaceholder);
    // Author keys: written as a list split at line breaks only.
    static bool isLineListAttribute(const DbDocKeyConst& attribute);
    // The names of an author row's text: one a line, trimmed, empty lines dropped.
    static QStringList lineList(const QString& text);

    const DbDocKeyConst& attribute() const { return attribute_; }
    const QString& multiValuePlaceholder() const { return multiValuePlaceholder_; }
    bool isDirty() const { return isDirty_; }
    const QHash<QString, QString>& snapshotValues() const { return snapshotValues_; }

    // Editing begins: the value text of every selected item, to restore from.
    void beginEditing(const QStringList& selectedItems);
    // The user changed the row's text.
    void setText(const QString& text);
    // Writes the text to the selected items whose value differs, or, when the
    // untouched placeholder stands with several items selected, gives each item
    // back its value from when editing began. Returns the store's writes (none
    // when nothing differs); the row stays dirty when there is no store or no
    // selected item.
    std::vector<ops::VoidFuture> saveChange(const QStringList& selectedItems);

private:
    // The selected items present in the store's item cache, in the given order.
    std::vector<std::shared_ptr<const DbItem>> cachedItems(const LvDbStore& store,
                                                           const QStringList& ids) const;
    std::vector<ops::VoidFuture> restoreSnapshot(const std::shared_ptr<LvDbStore>& store);
    docdb::Value valueToWrite(const QString& text) const;

    std::weak_ptr<LvDbStore> store_;
    DbDocKeyConst attribute_;
    QString multiValuePlaceholder_;
    QString text_;
    QHash<QString, QString> snapshotValues_;
    bool isDirty_ = false;
};

} // namespace lv
