/*
 * Keeps the one toolbar arrangement the library windows share. A stored value passes through
 * fromStored and a new list through setItems, and both end in normalized, so callers receive a
 * list that is not empty and holds known identifiers. The settings are the single copy, and
 * changed carries each new list to the toolbars.
 */
#include "app/window/library/LibraryToolbarArrangement.h"

#include <QSettings>

namespace lv {

namespace {

const QString leftPanel = QStringLiteral("toolbar.leftpanel");
const QString importItem = QStringLiteral("toolbar.importItem");
const QString addItem = QStringLiteral("toolbar.addItem");
const QString addNote = QStringLiteral("toolbar.addNote");
const QString itemKeyword = QStringLiteral("toolbar.itemKeyword");
const QString filterItem = QStringLiteral("toolbar.filterItem");
const QString quickAccess = QStringLiteral("toolbar.quickAccess");
const QString search = QStringLiteral("toolbar.search");
const QString documentName = QStringLiteral("toolbar.documentName");
const QString panels = QStringLiteral("toolbar.panels");

} // namespace

LibraryToolbarArrangement& LibraryToolbarArrangement::shared() {
    // Created on first use and not deleted, so it outlasts the toolbars connected to it.
    static auto* arrangement = new LibraryToolbarArrangement;
    return *arrangement;
}

QStringList LibraryToolbarArrangement::allowedItemIdentifiers() {
    return {leftPanel, importItem,   addItem, addNote,       itemKeyword, filterItem,
            search,    documentName, panels,  flexibleSpace, space,       sidebarTrackingSeparator};
}

QStringList LibraryToolbarArrangement::defaultItemIdentifiers() {
    return {leftPanel,    flexibleSpace, addNote,    sidebarTrackingSeparator,
            documentName, space,         importItem, addItem,
            space,        itemKeyword,   filterItem, space,
            quickAccess,  flexibleSpace, panels,     search};
}

bool LibraryToolbarArrangement::isRepeatable(const QString& identifier) {
    return identifier == flexibleSpace || identifier == space;
}

// For example, an unknown name, addItem, addItem, space, space becomes addItem, space, space.
QStringList LibraryToolbarArrangement::normalized(const QStringList& identifiers) {
    // Quick access is no longer offered, but a toolbar that has it keeps it.
    static const QStringList known = allowedItemIdentifiers() << quickAccess;
    QStringList out;
    for (const QString& id : identifiers) {
        if (!known.contains(id) || (!isRepeatable(id) && out.contains(id)))
            continue;
        out << id;
    }
    return out.isEmpty() ? defaultItemIdentifiers() : out;
}

QStringList LibraryToolbarArrangement::fromStored(const QVariant& value) {
    const int type = value.typeId();
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList)
        return defaultItemIdentifiers();
    QStringList identifiers;
    // Entries that are not text are skipped one by one rather than rejecting the whole list.
    for (const QVariant& entry : value.toList())
        if (entry.typeId() == QMetaType::QString)
            identifiers << entry.toString();
    return normalized(identifiers);
}

QStringList LibraryToolbarArrangement::items() const {
    return fromStored(QSettings().value(settingsKey));
}

void LibraryToolbarArrangement::setItems(const QStringList& identifiers) {
    const QStringList next = normalized(identifiers);
    // Both sides are normalized, so asking for the default set while nothing is stored writes
    // nothing and sends no signal.
    if (next == items())
        return;
    // Stored before the signal, so a receiver that calls items() already reads the new list.
    QSettings().setValue(settingsKey, next);
    emit changed(next);
}

} // namespace lv
