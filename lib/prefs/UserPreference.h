#pragma once

#include "lib/prefs/CitationStyleRule.h"
#include "lib/prefs/ExportationID.h"
#include "lib/util/ObservablePayload.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace lv {

// The per-library settings, stored as one JSON object under "upd" of the document
// "ap_up_", one member "CU<n>" per setting. Settings resolve lazily from the stored
// object; only effective changes mark the preferences modified and announce a change.
// Used from one thread at a time (the main thread while the library is open).
class UserPreference : public ObservablePayload {
public:
    struct HeaderInfo {
        QString id;
        double width = 0;
        // A width that is not a number equals nothing, itself included.
        friend bool operator==(const HeaderInfo&, const HeaderInfo&) = default;
    };
    struct HeaderSortInfo {
        QString id;
        bool descent = false;
        friend bool operator==(const HeaderSortInfo&, const HeaderSortInfo&) = default;
    };
    using HeaderMap = QMap<QString, QList<HeaderInfo>>;
    using HeaderSortMap = QMap<QString, QList<HeaderSortInfo>>;
    using RuleList = QList<CitationStyleRule>;

    static inline const QString defaultCiteMdPrefixRule = QStringLiteral("\\[#[Citation]\\]: ");

// The public settings: type, getter, setter, key number, default.
#define LV_USER_PREFERENCE_SETTINGS(X)                                                                       \
    X(bool, exportNote, setExportNote, 1, true)                                                              \
    X(bool, exportMeta, setExportMeta, 2, true)                                                              \
    X(bool, exportJournalAbrr, setExportJournalAbrr, 3, true)                                                \
    X(bool, shareShowDialog, setShareShowDialog, 4, true)                                                    \
    X(QStringList, favouriteDocTypes, setFavouriteDocTypes, 5, QStringList())                                \
    X(bool, notePanelExpand, setNotePanelExpand, 7, false)                                                   \
    X(bool, notePanelSort, setNotePanelSort, 8, false)                                                       \
    X(qint64, tableDensity, setTableDensity, 9, 2)                                                           \
    X(bool, tableContextNoExport, setTableContextNoExport, 12, false)                                        \
    X(QString, tableLastCopyFormat, setTableLastCopyFormat, 13, QStringLiteral("latex"))                     \
    X(QString, tableLastExportFormat, setTableLastExportFormat, 14, QStringLiteral("latex"))                 \
    X(bool, tableShowPanel, setTableShowPanel, 15, true)                                                     \
    X(bool, tableShareHeader, setTableShareHeader, 17, true)                                                 \
    X(bool, sidebarCounterAll, setSidebarCounterAll, 18, true)                                               \
    X(bool, sidebarCounterAuthor, setSidebarCounterAuthor, 19, true)                                         \
    X(bool, sidebarCounterArchive, setSidebarCounterArchive, 20, true)                                       \
    X(bool, sidebarCounterGroup, setSidebarCounterGroup, 21, true)                                           \
    X(bool, sidebarCounterTag, setSidebarCounterTag, 22, true)                                               \
    X(bool, sidebarShowRecent, setSidebarShowRecent, 23, true)                                               \
    X(bool, sidebarShowAuthor, setSidebarShowAuthor, 24, true)                                               \
    X(bool, sidebarShowGraph, setSidebarShowGraph, 25, false)                                                \
    X(bool, sidebarShowSearch, setSidebarShowSearch, 26, true)                                               \
    X(QString, lastQuery, setLastQuery, 32, QString())                                                       \
    X(bool, citeKeyVisible, setCiteKeyVisible, 33, true)                                                     \
    X(bool, citeKeyFixed, setCiteKeyFixed, 34, true)                                                         \
    X(bool, citeKeyPostfix, setCiteKeyPostfix, 35, true)                                                     \
    X(QString, citeKeyFormat, setCiteKeyFormat, 36, QStringLiteral("[auth]_[veryshorttitle]_[year]"))        \
    X(bool, importFromClipboard, setImportFromClipboard, 37, true)                                           \
    X(bool, sidebarShowSource, setSidebarShowSource, 38, true)                                               \
    X(bool, sidebarCounterSource, setSidebarCounterSource, 39, true)                                         \
    X(QString, assetRenameRule, setAssetRenameRule, 40, QStringLiteral("[auth]_[veryshorttitle]_[year]"))    \
    X(bool, assetAutoRename, setAssetAutoRename, 41, false)                                                  \
    X(bool, tableShowYearOnly, setTableShowYearOnly, 43, false)                                              \
    X(RuleList, citeStyleRules, setCiteStyleRules, 45, CitationStyleRule::defaultRules())                    \
    X(bool, sidebarCounterNote, setSidebarCounterNote, 46, true)                                             \
    X(QString, noteExportTheme, setNoteExportTheme, 50, QStringLiteral("han"))                               \
    X(QString, noteExportCodeTheme, setNoteExportCodeTheme, 51, QStringLiteral("tomorrow"))                  \
    X(bool, noteExportMathNumber, setNoteExportMathNumber, 52, true)                                         \
    X(bool, spotlightEnabled, setSpotlightEnabled, 53, true)                                                 \
    X(bool, spotlightForNotes, setSpotlightForNotes, 54, true)                                               \
    X(bool, spotlightShowAssetPreview, setSpotlightShowAssetPreview, 55, true)                               \
    X(bool, spotlightOpenDefaultApp, setSpotlightOpenDefaultApp, 56, false)                                  \
    X(bool, spotlightCopyCiteKey, setSpotlightCopyCiteKey, 57, false)                                        \
    X(QString, citeMarkdownPrefixRule, setCiteMarkdownPrefixRule, 58, defaultCiteMdPrefixRule)

// Settings reached only through other properties (fastCopy, unifiedTableHeader...).
#define LV_USER_PREFERENCE_PRIVATE_SETTINGS(X)                                                               \
    X(HeaderMap, tableHeader, setTableHeader, 30, HeaderMap())                                               \
    X(HeaderSortMap, tableHeaderSort, setTableHeaderSort, 31, HeaderSortMap())                               \
    X(QString, fastCopyRaw, setFastCopyRaw, 44, QStringLiteral("#default"))

    // Never fails: text that is not a JSON object gives every setting its default.
    explicit UserPreference(const QString& json = QStringLiteral("{}"));
    ~UserPreference() override;
    UserPreference(const UserPreference&) = delete;
    UserPreference& operator=(const UserPreference&) = delete;

#define LV_DECLARE_PREF(Type, name, setter, number, defaultValue)                                            \
    Type name() const;                                                                                       \
    void setter(Type value);
    LV_USER_PREFERENCE_SETTINGS(LV_DECLARE_PREF)
#undef LV_DECLARE_PREF

    ExportationID fastCopy() const;
    void setFastCopy(const ExportationID& value);

    // The item table's columns and sort order (entry "last" of "CU30" / "CU31").
    // Reading an empty or missing list stores the default and counts as a change.
    QList<HeaderInfo> unifiedTableHeader();
    void setUnifiedTableHeader(const QList<HeaderInfo>& columns);
    QList<HeaderSortInfo> unifiedTableHeaderSort();
    // The same, the default not stored when none is: reading changes nothing.
    QList<HeaderSortInfo> unifiedTableHeaderSortOrDefault();
    void setUnifiedTableHeaderSort(const QList<HeaderSortInfo>& sort);

    static QList<HeaderInfo> defaultTableHeader();
    static QList<HeaderSortInfo> defaultTableHeaderSort();

    // The text to store under "upd"; absent while nothing changed or when it cannot
    // be encoded. Members this version cannot read, or does not know, are kept as
    // they were stored unless their setting was changed.
    std::optional<QString> serializedChanges() const;

    // One event after every effective change, sent on the writing thread.
    reactive::AnyPublisher<Void> objectDidChange() const;
    reactive::AnyPublisher<Void> payloadDidChange() const override {
        return objectDidChange();
    }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lv
