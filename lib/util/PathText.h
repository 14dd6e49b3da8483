#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Path operations on text, with the platform's path rules ("/" separates components,
// trailing "/" is not a component, a leading dot does not start an extension).
namespace lv {

QString lastPathComponent(const QString& path);
QString deletingLastPathComponent(const QString& path);
QString pathExtension(const QString& path);
QString deletingPathExtension(const QString& path);
QString appendingPathComponent(const QString& path, const QString& component);
// Absent when the path has no last component to extend (empty, or only "/").
std::optional<QString> appendingPathExtension(const QString& path, const QString& extension);
// The home folder written as "~".
QString abbreviatingWithTildeInPath(const QString& path);

// Backslashes to slashes, "~" expanded, "." and empty components dropped, ".." resolved
// in absolute paths, no trailing "/". Purely lexical: symbolic links are not followed.
QString normalizedPath(const QString& path);
// The components joined ("/" as the first one makes the path absolute), then normalised.
QString normalizedPath(const QStringList& components);

// True when path lies inside folder: longer, starts with it, and the next character is
// "/" or "\". Nothing is normalised first.
bool isPathStartsWithFolder(const QString& path, const QString& folder);

// The checked form for paths read from outside: the components below folder,
// normalised; absent when the result would leave the folder (through "..", say).
std::optional<QString> normalizedPathInside(const QString& folder, const QStringList& components);

} // namespace lv
