/*
 * Holds the table of check-box settings and turns a row of it into a live Binding<bool>. The
 * helper functions fill in one kind of row each, makeRows() lists them once, and the lookups
 * filter that single list. binding() then uses the row's store to choose which of its pointers or
 * keys to follow. Device and library rows go straight to their stores, whereas a shared default
 * works on a SharedRowState that the pane holds and copies each change out to the suite. Adding a
 * setting therefore means adding one row with the matching helper.
 */
#include "app/preferences/PreferenceRowCatalogue.h"

#include "ipc/SharedDefaults.h"
#include "lib/prefs/UserPreference.h"

namespace lv {

namespace {

using P = DevicePayload;
using U = UserPreference;

// The setting text and the member pointer are given separately and nothing here compares them, so
// keep them in step when adding a row. For a row with a plain bool field, binding() does not
// consult defaultValue; the payload supplies the value.
PreferenceRow device(const char* key, PrefTab pane, const char* section, const char* setting, bool P::*field,
                     bool defaultValue) {
    PreferenceRow row;
    row.key = QString::fromLatin1(key);
    row.pane = pane;
    row.section = QString::fromLatin1(section);
    row.store = PreferenceStore::device;
    row.setting = QString::fromLatin1(setting);
    row.defaultValue = defaultValue;
    row.deviceField = field;
    return row;
}

// Leaves deviceField null and sets optionalDeviceField instead, which is how binding() tells the
// two kinds of device row apart. Here defaultValue does matter: it is what the box shows while the
// field is absent.
PreferenceRow optionalDevice(const char* key, PrefTab pane, const char* section, const char* setting,
                             std::optional<bool> P::*field, bool defaultValue) {
    PreferenceRow row = device(key, pane, section, setting, nullptr, defaultValue);
    row.optionalDeviceField = field;
    return row;
}

// Getter and setter must belong to the same setting, since the binding compares the getter's
// result with the new value to decide whether to call the setter. The defaultValue is not passed
// on to that binding, which reads false when there are no preferences to ask.
PreferenceRow library(const char* key, PrefTab pane, const char* section, const char* setting,
                      LibraryBoolGetter get, LibraryBoolSetter set, bool defaultValue) {
    PreferenceRow row;
    row.key = QString::fromLatin1(key);
    row.pane = pane;
    row.section = QString::fromLatin1(section);
    row.store = PreferenceStore::library;
    row.setting = QString::fromLatin1(setting);
    row.defaultValue = defaultValue;
    row.libraryGet = get;
    row.librarySet = set;
    return row;
}

// The setting name is derived from the key, so the two cannot drift apart. The section stays
// empty, and the default of true matches the state a pane starts with when no suite opens. With
// inverted set, defaultValue still describes the box and not the stored value.
PreferenceRow shared(const char* key, PrefTab pane, UserDefaultsSharedConfig sharedKey, bool inverted) {
    PreferenceRow row;
    row.key = QString::fromLatin1(key);
    row.pane = pane;
    row.store = PreferenceStore::sharedDefault;
    row.setting = toString(sharedKey);
    row.defaultValue = true;
    row.inverted = inverted;
    row.sharedKey = sharedKey;
    return row;
}

// Order matters, because rows(pane, section) keeps it for display. The pane does not tell the
// store: the appInterface pane mixes device rows with a library row, and the integration pane
// mixes optional device rows with a shared default. Each key must be unique, as row() stops at the
// first match and the check box takes the key as both its label key and its object name.
QList<PreferenceRow> makeRows() {
    const auto app = PrefTab::appInterface;
    const auto lib = PrefTab::libInterface;
    const auto spot = PrefTab::spotlight;
    return {
        optionalDevice("pref.interface.app.autoOpenOnlyLib", app, "app", "autoOpenOnlyLib",
                       &P::_autoOpenOnlyLib, false),
        device("pref.interface.table.alternateRow", app, "table", "tableAlternateRow", &P::tableAlternateRow,
               true),
        device("pref.interface.table.columnBorder", app, "table", "tableColumnBorder", &P::tableColumnBorder,
               false),
        device("pref.interface.table.rowBorder", app, "table", "tableRowBorder", &P::tableRowBorder, false),
        // The library's own setting: the item table reads it, nothing reads the device's.
        library("pref.interface.table.yearOnly", app, "table", "tableShowYearOnly", &U::tableShowYearOnly,
                &U::setTableShowYearOnly, false),
        optionalDevice("pref.interface.table.quickAccessPreview", app, "preview",
                       "showPreviewWhenQuickAccess", &P::_showPreviewWhenQuickAccess, true),
        device("pref.interface.table.QLPreview", app, "preview", "allowQLPreview", &P::allowQLPreview, true),
        optionalDevice("pref.import.skipItemWithIdenticalTitle", app, "import", "skipItemWithIdenticalTitle",
                       &P::_skipItemWithIdenticalTitle, true),
        optionalDevice("pref.import.autoCloseAfterImport", app, "import", "autoCloseAfterImport",
                       &P::_autoCloseAfterImport, false),
        device("pref.note.panelHideControlCharacters", PrefTab::note, "", "notePanelHideControlChars",
               &P::notePanelHideControlChars, false),
        device("pref.note.autopair", PrefTab::note, "", "editorAutoPair", &P::editorAutoPair, true),
        device("pref.note.strikeCompleteTask", PrefTab::note, "", "editorStrikeCompleteTask",
               &P::editorStrikeCompleteTask, false),
        library("pref.note.exportMathNumber", PrefTab::note, "", "noteExportMathNumber",
                &U::noteExportMathNumber, &U::setNoteExportMathNumber, true),
        shared("pref.spotlight.previewAssetAsFile", PrefTab::appSpotlight,
               UserDefaultsSharedConfig::spotlightPreviewAssetAsItem, true),
        optionalDevice("pref.integration.citeForPages", PrefTab::integration, "", "citationForPages",
                       &P::_citationForPages, false),
        shared("pref.intergration.pagesWakeMainApp", PrefTab::integration,
               UserDefaultsSharedConfig::pagesWakeMainApp, false),
        optionalDevice("pref.integration.citeForWord", PrefTab::integration, "", "citationForWord",
                       &P::_citationForWord, false),
        library("pref.interface.counter.allItems", lib, "counter.left", "sidebarCounterAll",
                &U::sidebarCounterAll, &U::setSidebarCounterAll, true),
        library("pref.interface.counter.author", lib, "counter.left", "sidebarCounterAuthor",
                &U::sidebarCounterAuthor, &U::setSidebarCounterAuthor, true),
        library("pref.interface.counter.source", lib, "counter.left", "sidebarCounterSource",
                &U::sidebarCounterSource, &U::setSidebarCounterSource, true),
        library("pref.interface.counter.note", lib, "counter.left", "sidebarCounterNote",
                &U::sidebarCounterNote, &U::setSidebarCounterNote, true),
        library("pref.interface.counter.archive", lib, "counter.right", "sidebarCounterArchive",
                &U::sidebarCounterArchive, &U::setSidebarCounterArchive, true),
        library("pref.interface.counter.group", lib, "counter.right", "sidebarCounterGroup",
                &U::sidebarCounterGroup, &U::setSidebarCounterGroup, true),
        library("pref.interface.counter.tag", lib, "counter.right", "sidebarCounterTag",
                &U::sidebarCounterTag, &U::setSidebarCounterTag, true),
        library("pref.interface.view.author", lib, "view", "sidebarShowAuthor", &U::sidebarShowAuthor,
                &U::setSidebarShowAuthor, true),
        library("pref.interface.view.source", lib, "view", "sidebarShowSource", &U::sidebarShowSource,
                &U::setSidebarShowSource, true),
        library("pref.interface.view.advanceSearch", lib, "view", "sidebarShowSearch", &U::sidebarShowSearch,
                &U::setSidebarShowSearch, true),
        library("pref.interface.panel.citekey", lib, "other", "citeKeyVisible", &U::citeKeyVisible,
                &U::setCiteKeyVisible, true),
        library("pref.import.autorename", PrefTab::importation, "rename", "assetAutoRename",
                &U::assetAutoRename, &U::setAssetAutoRename, false),
        library("pref.export.jourAbbr", PrefTab::exportation, "export", "exportJournalAbrr",
                &U::exportJournalAbrr, &U::setExportJournalAbrr, true),
        library("pref.export.includeMeta", PrefTab::exportation, "share", "exportMeta", &U::exportMeta,
                &U::setExportMeta, true),
        library("pref.export.includeNotes", PrefTab::exportation, "share", "exportNote", &U::exportNote,
                &U::setExportNote, true),
        library("pref.citekey.posftfix", PrefTab::citationKey, "", "citeKeyPostfix", &U::citeKeyPostfix,
                &U::setCiteKeyPostfix, true),
        library("pref.citekey.fixed", PrefTab::citationKey, "", "citeKeyFixed", &U::citeKeyFixed,
                &U::setCiteKeyFixed, true),
        library("pref.spotlight.enabled", spot, "", "spotlightEnabled", &U::spotlightEnabled,
                &U::setSpotlightEnabled, true),
        library("pref.spotlight.notes", spot, "", "spotlightForNotes", &U::spotlightForNotes,
                &U::setSpotlightForNotes, true),
        library("pref.spotlight.showAssetPreview", spot, "result", "spotlightShowAssetPreview",
                &U::spotlightShowAssetPreview, &U::setSpotlightShowAssetPreview, true),
        library("pref.spotlight.showDefaultApp", spot, "result", "spotlightOpenDefaultApp",
                &U::spotlightOpenDefaultApp, &U::setSpotlightOpenDefaultApp, false),
        library("pref.spotlight.copyCiteKey", spot, "result", "spotlightCopyCiteKey",
                &U::spotlightCopyCiteKey, &U::setSpotlightCopyCiteKey, false),
    };
}

} // namespace

// Built on first use and not changed afterwards, so references and row pointers into the list stay
// valid until the program exits.
const QList<PreferenceRow>& PreferenceRowCatalogue::rows() {
    static const QList<PreferenceRow> all = makeRows();
    return all;
}

// Keys are compared exactly, case included. The result points into the static list and must not be
// deleted; an unknown key gives null.
const PreferenceRow* PreferenceRowCatalogue::row(const QString& key) {
    for (const auto& r : rows())
        if (r.key == key)
            return &r;
    return nullptr;
}

// An empty section switches the section filter off; it does not select the rows whose section is
// empty. For example, appInterface with "table" gives four rows, while spotlight with no section
// gives all five, the three under "result" included. The rows returned are copies.
QList<PreferenceRow> PreferenceRowCatalogue::rows(PrefTab pane, const QString& section) {
    QList<PreferenceRow> out;
    for (const auto& r : rows())
        if (r.pane == pane && (section.isEmpty() || r.section == section))
            out << r;
    return out;
}

// Returns the function by reference so that assigning to it redirects later openings. It may also
// be set to an empty function, which is why callers test it before calling it.
std::function<std::shared_ptr<SharedDefaults>()>& PreferenceRowCatalogue::suiteOpener() {
    static std::function<std::shared_ptr<SharedDefaults>()> opener = [] { return SharedDefaults::open(); };
    return opener;
}

// Reads the suite once; later changes made to it elsewhere do not reach the returned state.
std::shared_ptr<SharedRowState> PreferenceRowCatalogue::makeSharedState(const PreferenceRow& row) {
    auto state = std::make_shared<SharedRowState>();
    state->value = true;
    if (row.sharedKey)
        if (const auto suite = suiteOpener() ? suiteOpener()() : nullptr) {
            // The state holds what the box shows, not what is stored: for an inverted row, a
            // stored true gives an unchecked box.
            const bool stored = suite->boolValue(*row.sharedKey);
            state->value = row.inverted ? !stored : stored;
        }
    return state;
}

// The row is used only during this call, as the binding copies the pointers, key and flags it
// needs. The caller may therefore pass a temporary row.
Binding<bool> PreferenceRowCatalogue::binding(const PreferenceRow& row,
                                              const std::shared_ptr<LvDbStore>& store,
                                              const std::shared_ptr<SharedRowState>& shared) {
    switch (row.store) {
    case PreferenceStore::device:
        // This test has to come first, because an optional row has a null deviceField that must
        // not be followed.
        if (row.optionalDeviceField)
            return devicePreferenceBinding(row.optionalDeviceField, row.defaultValue);
        return devicePreferenceBinding(row.deviceField);
    case PreferenceStore::library:
        return libraryPreferenceBinding(store, row.libraryGet, row.librarySet);
    case PreferenceStore::sharedDefault: {
        // Passing the pane's state lets several bindings of one row show the same value. Without
        // it the binding gets a state of its own, which its copies share.
        const auto state = shared ? shared : makeSharedState(row);
        // A shared-default row must carry a key, as shared() ensures; an empty optional may not be
        // dereferenced.
        const auto key = *row.sharedKey;
        const bool inverted = row.inverted;
        Binding<bool> local([state] { return state->value; }, [state](const bool& v) { state->value = v; });
        // The local state is set before this callback runs, so the box keeps the user's choice
        // even when no suite opens; in that case the choice lasts only as long as the state. The
        // suite is opened anew for each write, so a changed suiteOpener() takes effect at once.
        return observedBinding(local, [state, key, inverted](bool on) {
            const auto suite = suiteOpener() ? suiteOpener()() : nullptr;
            if (!suite)
                return;
            // Undoes the inversion applied on reading: checking the box of an inverted row stores
            // false, and unchecking it stores true.
            suite->set(inverted ? !on : on, key);
            state->value = on;
        });
    }
    }
    // Reached only if store holds a value outside the enum, since each named case returns.
    return Binding<bool>::constant(row.defaultValue);
}

} // namespace lv
