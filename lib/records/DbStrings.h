#pragma once

#include <QString>

namespace lv {

// Localized strings shipped inside LvLib as JSON tables (":/lv/strings/<lang>/<table>.json").
// English is the only language shipped; a missing key gives the default.
class DbStrings {
public:
    static QString localizedString(const QString& key, const QString& defaultValue, const QString& table);
};

} // namespace lv
