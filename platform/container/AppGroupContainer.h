#pragma once

#include <QString>

namespace lv::AppGroupContainer {

// "K4T9W2Z7QH.app.lorvane.group": names the container and the programs' shared suite.
extern const QString groupIdentifier;
// The same as text fixed at compile time, for globals of other files.
inline constexpr char groupIdentifierText[] = "K4T9W2Z7QH.app.lorvane.group";

// "$XDG_DATA_HOME/<group id>" ("~/.local/share/<group id>" when unset or relative).
QString containerDir();

// The group's folder for sockets and lock files, "$XDG_RUNTIME_DIR/<group id>"
// (below "<temporary folder>/lorvane-runtime-<uid>" when unset, which must be
// ours and 0700 too), made with mode 0700; empty when it cannot be made ours
// alone.
QString runtimeDir();

// The framework's working folder, "<container>/AppSupport", unless set.
QString workingDir();
// Tests and tools point the working folder elsewhere; empty restores the default.
void setWorkingDir(const QString& dir);

} // namespace lv::AppGroupContainer
