#pragma once

#include "app/util/Binding.h"
#include "app/util/DevicePreference.h"
#include "lib/prefs/CitationStyleRule.h"
#include "lib/prefs/ExportationID.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

class LvDbStore;
class UserPreference;

// Two-way bindings over one field of this computer's preferences. Each read
// and write goes to DevicePreference::shared() at that moment; a write of the
// value already there changes and signals nothing.
using DevicePayload = DevicePreference::Payload;
Binding<bool> devicePreferenceBinding(bool DevicePayload::*keyPath);
Binding<QString> devicePreferenceBinding(QString DevicePayload::*keyPath);
Binding<std::optional<QString>> devicePreferenceBinding(std::optional<QString> DevicePayload::*keyPath);
Binding<double> devicePreferenceBinding(double DevicePayload::*keyPath);
// A Bool kept only once written: absent reads `absentValue`, and writing the
// value it reads leaves the field absent.
Binding<bool> devicePreferenceBinding(std::optional<bool> DevicePayload::*keyPath, bool absentValue);

// Writes go to `binding` first, then to `onChange` with the new value.
Binding<bool> observedBinding(Binding<bool> binding, std::function<void(bool)> onChange);

// One Bool setting of a library; writes only a changed value.
using LibraryBoolGetter = bool (UserPreference::*)() const;
using LibraryBoolSetter = void (UserPreference::*)(bool);
Binding<bool> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store, LibraryBoolGetter get,
                                       LibraryBoolSetter set);
using LibraryStringGetter = QString (UserPreference::*)() const;
using LibraryStringSetter = void (UserPreference::*)(QString);
Binding<QString> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store, LibraryStringGetter get,
                                          LibraryStringSetter set);
Binding<ExportationID> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store,
                                                ExportationID (UserPreference::*get)() const,
                                                void (UserPreference::*set)(const ExportationID&));
using RuleList = QList<CitationStyleRule>;
Binding<RuleList> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store,
                                           RuleList (UserPreference::*get)() const,
                                           void (UserPreference::*set)(RuleList));

} // namespace lv
