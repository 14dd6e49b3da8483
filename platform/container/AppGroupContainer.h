#pragma once

#include <QString>

namespace lv::AppGroupContainer {

// "K4T9W2Z7QH.app.lorvane.group": names the container and the programs' shared suite.
extern const QString groupIdentifier;

// "$XDG_DATA_HOME/<group id>" ("~/.local/share/<group id>" when unset or relative).
QString containerDir();

// The framework's working folder, "<container>/AppSupport", unless set.
QString workingDir();
// Tests and tools point the working folder elsewhere; empty restores the default.
void setWorkingDir(const QString& dir);

} // namespace lv::AppGroupContainer
