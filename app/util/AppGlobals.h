#pragma once

#include <QString>

#include <optional>

namespace lv {

// The application's folders, set once by the launch; empty before.
QString appSupportDirectory();
void setAppSupportDirectory(const QString& path);
// "<AppSupport>/logs".
QString logsDirectory();
void setLogsDirectory(const QString& path);

// The user's home folder; there is no sandbox container to step out of here, so
// it is $HOME, or none when that is unset or empty.
std::optional<QString> realHomeDirectory();

// Main-bundle interface text for a key ("launch.openLib"); the key itself when
// the table has none.
QString localized(const QString& key);

// Set true on a library window by its controller once it has begun to close:
// the note editor's end of editing in it is then a final commit.
inline constexpr const char* windowClosingProperty = "lvWindowClosing";

} // namespace lv
