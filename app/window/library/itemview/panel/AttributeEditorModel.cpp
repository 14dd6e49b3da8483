/*
 * Turns item values into the text a row shows, and the row's typed text back into store writes.
 * The form made by valueText serves for showing, for the snapshot taken when an edit begins and
 * for finding the items that differ at a save, so a change to that form affects all three.
 * beginEditing has to come before a save that meets the placeholder, because the restore works
 * from its snapshot. The store is held weakly and locked for each call; an item missing from its
 * view's cache is passed over.
 */
#include "app/window/library/itemview/panel/AttributeEditorModel.h"

#include "lib/ops/ItemFieldUpdates.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringHelpers.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <map>

namespace lv {

using K = DbDocKeyConst;

AttributeEditorModel::AttributeEditorModel(std::weak_ptr<LvDbStore> store, DbDocKeyConst attribute,
                                           QString multiValuePlaceholder)
    : store_(std::move(store)), attribute_(std::move(attribute)),
      multiValuePlaceholder_(std::move(multiValuePlaceholder)) {}

bool AttributeEditorModel::isLineListAttribute(const DbDocKeyConst& attribute) {
    const auto& authors = DbItemAttributes::authors();
    return std::find(authors.begin(), authors.end(), attribute) != authors.end();
}

QStringList AttributeEditorModel::lineList(const QString& text) {
    QStringList names;
    // Both Unicode separators end a name as well as the usual line breaks. "Doe, Jane\r\n\r\n Roe
    // " gives "Doe, Jane" and "Roe".
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n|\u2028|\u2029")))) {
        const QString name = trim(line);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

QString AttributeEditorModel::valueText(const DbItem& item, const DbDocKeyConst& attribute) {
    if (attribute == K::itemKeywords)
        return item.keywords().join(QStringLiteral(", "));
    if (attribute == K::itemTitle)
        return item.title();
    if (attribute == K::itemDate)
        return item.date();
    if (attribute == K::itemDuration)
        return item.duration();
    // Has to stand before the array test, so that an author key that also counts as array-typed is
    // still joined by line breaks and not by commas.
    if (isLineListAttribute(attribute))
        return item.stringArray(attribute).join(QLatin1Char('\n'));
    if (DbItemAttributes::isArrayType(attribute))
        return item.stringArray(attribute).join(QStringLiteral(", "));
    return item.string(attribute);
}

QString AttributeEditorModel::shownText(const std::vector<std::shared_ptr<const DbItem>>& items,
                                        const DbDocKeyConst& attribute,
                                        const QString& multiValuePlaceholder) {
    // Collects distinct texts and stops at the second. An empty value counts as a text too, so ""
    // and "a" give the placeholder.
    QSet<QString> texts;
    for (const auto& item : items) {
        texts.insert(valueText(*item, attribute));
        if (texts.size() > 1)
            return multiValuePlaceholder;
    }
    return texts.isEmpty() ? QString() : *texts.constBegin();
}

std::vector<std::shared_ptr<const DbItem>> AttributeEditorModel::cachedItems(const LvDbStore& store,
                                                                             const QStringList& ids) const {
    // All ids are looked up in one snapshot of the view, and null cache entries are skipped, so
    // callers may dereference each item.
    const auto view = store.documentView().snapshot();
    std::vector<std::shared_ptr<const DbItem>> items;
    for (const QString& id : ids) {
        if (const auto it = view->itemCache.constFind(id); it != view->itemCache.constEnd() && *it)
            items.push_back(*it);
    }
    return items;
}

void AttributeEditorModel::beginEditing(const QStringList& selectedItems) {
    // Cleared before the store is checked, so values from an earlier edit never remain for a later
    // restore.
    snapshotValues_.clear();
    const auto store = store_.lock();
    if (!store)
        return;
    for (const auto& item : cachedItems(*store, selectedItems))
        snapshotValues_.insert(item->id(), valueText(*item, attribute_));
}

// Marks the row dirty even when the text is the same as before; saveChange compares it with the
// items' values.
void AttributeEditorModel::setText(const QString& text) {
    text_ = text;
    isDirty_ = true;
}

docdb::Value AttributeEditorModel::valueToWrite(const QString& text) const {
    // A list, so that the store's comma rule never splits a name.
    if (isLineListAttribute(attribute_))
        return docdb::Array::fromStrings(lineList(text));
    return docdb::Value(text);
}

std::vector<ops::VoidFuture> AttributeEditorModel::restoreSnapshot(const std::shared_ptr<LvDbStore>& store) {
    logInfo(QStringLiteral("[DetailEditor] MultiValue placeholder encountered."));
    // Only items that still exist and no longer hold their snapshot are written.
    std::map<QString, QStringList> idsByValue;
    // Goes through the ids of the snapshot, not the current selection, and groups them by the
    // value to put back. If two items held "Ann" and a third "Bob", and all have changed, this
    // gives two groups.
    for (const auto& item : cachedItems(*store, snapshotValues_.keys())) {
        const QString snapshot = snapshotValues_.value(item->id());
        if (valueText(*item, attribute_) != snapshot)
            idsByValue[snapshot] << item->id();
    }
    std::vector<ops::VoidFuture> writes;
    if (idsByValue.empty())
        return writes;
    if (isLineListAttribute(attribute_)) {
        // The item's own list again; its text would go through the comma rule.
        for (const auto& [snapshot, ids] : idsByValue)
            writes.push_back(ops::updateItems(store, ids, {{attribute_, valueToWrite(snapshot)}}));
        return writes;
    }
    // Other attributes go out in a single call that maps each id to its own old text, however many
    // values there are.
    QHash<QString, QString> dataset;
    for (const auto& [snapshot, ids] : idsByValue) {
        for (const QString& id : ids)
            dataset.insert(id, snapshot);
    }
    writes.push_back(ops::updateItems(store, dataset, attribute_));
    return writes;
}

std::vector<ops::VoidFuture> AttributeEditorModel::saveChange(const QStringList& selectedItems) {
    if (!isDirty_)
        return {};
    const auto store = store_.lock();
    if (!store || selectedItems.isEmpty())
        return {};
    QString text = trim(text_);
    // Brings the text to the form valueText gives, so that " Ann \n\nBob" becomes "Ann\nBob" and
    // equals the stored list of those two names. Without this, stray spaces or empty lines would
    // cause a write.
    if (isLineListAttribute(attribute_))
        text = lineList(text).join(QLatin1Char('\n'));

    std::vector<ops::VoidFuture> writes;
    // Only the placeholder as shown stands for "keep each item's value": any
    // other text, even a piece of it, is what the user typed.
    if (selectedItems.size() > 1 && text == multiValuePlaceholder_) {
        writes = restoreSnapshot(store);
        isDirty_ = false;
        return writes;
    }
    QStringList differing;
    for (const auto& item : cachedItems(*store, selectedItems)) {
        if (valueText(*item, attribute_) != text)
            differing << item->id();
    }
    if (!differing.isEmpty())
        writes.push_back(ops::updateItems(store, differing, {{attribute_, valueToWrite(text)}}));
    // Drops as soon as the writes are issued, without waiting for their futures.
    isDirty_ = false;
    return writes;
}

} // namespace lv
