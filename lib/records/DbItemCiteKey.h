#pragma once

#include <QString>

#include <optional>

namespace lv {

class LvMutableDoc;

// An item's cite key: one fixed on the item (a "CiteKey: <key>" line in its
// "extra" text) or the one the cite-key pattern generates.
struct DbItemCiteKey {
    std::optional<QString> fixed;
    QString generated;

    QString description() const { return fixed ? *fixed : generated; }
    friend bool operator==(const DbItemCiteKey&, const DbItemCiteKey&) = default;

    // The key of the first "CiteKey:" line of an "extra" text, trimmed.
    static std::optional<QString> fixedKey(const QString& extra);
    // "extra" with the first "CiteKey:" line set to the key (appended when
    // there is none) and every later one emptied.
    static QString storingFixed(const QString& key, const QString& extra);
    // "extra" without its "CiteKey:" lines.
    static QString removingFixed(const QString& extra);

    // Write through the item's edit wrapper; true when "extra" changed.
    static bool storeFixed(const QString& key, LvMutableDoc& doc);
    static bool removeFixed(LvMutableDoc& doc);
};

} // namespace lv
