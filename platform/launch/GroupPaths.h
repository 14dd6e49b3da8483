#pragma once

#include <QString>

namespace lv::launch {

// The application group shared by all of the system's programs.
inline constexpr char appGroupName[] = "K4T9W2Z7QH.app.lorvane.group";

// The group's container ($XDG_DATA_HOME/<group>); empty when it neither exists
// nor can be made.
QString groupContainerDir();

// The group's folder for sockets and lock files ($XDG_RUNTIME_DIR/<group>, mode
// 0700, ours alone); empty when it cannot be made safe.
QString groupRuntimeDir();

} // namespace lv::launch
