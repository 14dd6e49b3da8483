#pragma once

#include "lib/util/StringError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <optional>

// Stateless helpers of the framework: date and duration text, safe and free file
// names, and small file-system chores.
namespace lv::LvUtil {

// Seconds since 1970 (UTC) of a date text, tried against the automatic formats in
// order (a bare 3- or 4-digit year as "yyyy"); 0 for empty or unreadable text.
qint64 parseDateString(const QString& text);
// The same reading, with empty or unreadable text told apart from 1970-01-01.
std::optional<qint64> parseDateStringChecked(const QString& text);
// The ICU patterns parseDateString tries, in order.
extern const std::array<const char16_t*, 25> automaticDateFormats;

// "[[[d:]h:]m:]s" with "," or "." as decimal mark; unreadable fields count 0.
double parseDurationString(const QString& text);
// "mm:ss", "hh:mm:ss" or "d:hh:mm:ss"; seconds with up to three fraction digits in the
// current locale; empty for 0.
QString stringFromDuration(double seconds);

// The name with ":", "/", line breaks, control, format and unassigned characters
// each replaced by "_".
QString getSafeFileName(const QString& name);

// The name itself when free, else the name with the number at the end of its base
// raised (or 1 appended) until it is free.
QString getNextAvailableName(const QString& name, const QStringList& collection);

// A name as the free-name search numbers it: its folder, its base without the
// number at its end, its extension, and the first number to try.
struct NumberedName {
    QString directory;
    QString base;
    QString extension;
    qint64 firstNumber = 1;
    QString candidate(qint64 number) const;
};
NumberedName numberedName(const QString& name);
QString getNextAvailableFilename(const QString& path);
QUrl getNextAvailableURL(const QUrl& fileUrl);

bool isDirectory(const QString& path);
// Makes sure a directory exists at path, replacing a file that stands there.
// Returns the error (also logged) when that fails.
[[nodiscard]] std::optional<StringError> ensureDirectory(const QString& path);
// Sets the modification time, creating an empty file with the process's normal mode
// when none exists. False on any failure.
bool touchFile(const QString& path, const QDateTime& time);

// Moves the items to the freedesktop Trash in the background; failures are logged,
// nothing is reported to the caller.
void recycleFilesAndFolders(const QStringList& paths);
void recycleFileOrFolder(const QUrl& fileUrl);
void recycleFileOrFolder(const QString& path);

} // namespace lv::LvUtil
