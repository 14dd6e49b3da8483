#pragma once

#include "app/preferences/PrefTab.h"
#include "app/preferences/PreferenceBindings.h"
#include "ipc/UserDefaultsSharedConfig.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

class SharedDefaults;

// Where a check-box row keeps its setting.
enum class PreferenceStore { device, library, sharedDefault };

// One check-box row of the preferences window: its label key, where it shows,
// and the setting it reads and writes.
struct PreferenceRow {
    QString key;
    PrefTab pane = PrefTab::appInterface;
    QString section;
    PreferenceStore store = PreferenceStore::device;
    QString setting;
    bool defaultValue = false;
    // The box is on when the stored value is false.
    bool inverted = false;

    bool DevicePayload::*deviceField = nullptr;
    std::optional<bool> DevicePayload::*optionalDeviceField = nullptr;
    LibraryBoolGetter libraryGet = nullptr;
    LibraryBoolSetter librarySet = nullptr;
    std::optional<UserDefaultsSharedConfig> sharedKey;
};

// The pane's own copy of a shared default: read from the suite when the pane
// is made, written back to it on every change.
struct SharedRowState {
    bool value = true;
};

class PreferenceRowCatalogue {
public:
    static const QList<PreferenceRow>& rows();
    static const PreferenceRow* row(const QString& key);
    // The rows of one pane (and section, unless empty), in display order.
    static QList<PreferenceRow> rows(PrefTab pane, const QString& section = {});

    // The suite of the shared defaults; tests point it elsewhere. Null when it
    // cannot be opened.
    static std::function<std::shared_ptr<SharedDefaults>()>& suiteOpener();

    // A shared default's state as a pane starts it: on without a suite.
    static std::shared_ptr<SharedRowState> makeSharedState(const PreferenceRow& row);
    // The box's value: reads and writes the row's store. A shared-default row
    // needs the pane's state; a library row the store.
    static Binding<bool> binding(const PreferenceRow& row, const std::shared_ptr<LvDbStore>& store,
                                 const std::shared_ptr<SharedRowState>& shared = {});
};

} // namespace lv
