#pragma once

#include "app/preferences/PrefTab.h"
#include "app/util/Binding.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

namespace lv {

class LvDbStore;

// The panes of the preferences window, each made when its tab shows.
class PrefPanes {
public:
    static QWidget* make(PrefTab tab, const std::shared_ptr<LvDbStore>& store);

    // The cite-key pattern row (with its live example) over a String setting,
    // and the suffix its example ends with; without one the pattern's place
    // shows disabled.
    using PatternRowFactory =
        std::function<QWidget*(Binding<QString> rule, std::optional<QString> suffix, QWidget* parent)>;
    static PatternRowFactory& patternRowFactory();
    // The pattern row from the factory, indented, or its place shown disabled.
    static QWidget* patternRow(Binding<QString> rule, std::optional<QString> suffix);

    // Asks with the alert (adding Cancel when told) and erases every desktop
    // search entry and quits on its first button; without it the button is off.
    // Opens the user manual; without it the integration pane's link is off.
    static std::function<void()>& viewUserManual();

    using DeleteAllConfirmation = std::function<void(QMessageBox* alert, bool addCancel, QWidget* host)>;
    static DeleteAllConfirmation& deleteAllConfirmation();
};

} // namespace lv
