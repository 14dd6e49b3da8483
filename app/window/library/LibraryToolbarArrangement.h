#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

namespace lv {

// The items of the library windows' toolbar and their order, stored under the
// toolbar's identifier as a list of item identifiers. One arrangement serves
// every library window: a change is stored and sent to each of them.
class LibraryToolbarArrangement : public QObject {
    Q_OBJECT
public:
    static inline const QString settingsKey = QStringLiteral("LibraryWindowToolbar");
    static inline const QString flexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
    static inline const QString space = QStringLiteral("NSToolbarSpaceItem");
    static inline const QString sidebarTrackingSeparator =
        QStringLiteral("NSToolbarSidebarTrackingSeparatorItem");

    static LibraryToolbarArrangement& shared();

    // What the customisation dialog offers, in its order.
    static QStringList allowedItemIdentifiers();
    static QStringList defaultItemIdentifiers();
    // Spaces may appear any number of times; every other item once.
    static bool isRepeatable(const QString& identifier);
    // A list as the toolbar can show it: unknown identifiers and repeats of a
    // single item are dropped; nothing left gives the default set.
    static QStringList normalized(const QStringList& identifiers);
    // The arrangement a stored value holds; anything but a list of texts gives
    // the default set.
    static QStringList fromStored(const QVariant& value);

    QStringList items() const;
    void setItems(const QStringList& identifiers);
    void restoreDefault() { setItems(defaultItemIdentifiers()); }

signals:
    void changed(const QStringList& items);
};

} // namespace lv
