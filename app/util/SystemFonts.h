#pragma once

#include <QString>
#include <QStringList>

namespace lv::SystemFonts {

// The families fontconfig resolves the generic names to on this system: what
// the user's configuration makes "sans-serif" and "monospace". Empty when
// fontconfig finds none.
QString sansFamily();
QString monospaceFamily();

// Every font family installed here, by each of its names, sorted.
QStringList installedFamilies();
bool isInstalled(const QString& family);

// The family itself when installed, else the given default (a family stored
// on another system, "Menlo", is shown and used as the default it becomes).
QString installedOr(const QString& family, const QString& fallback);

} // namespace lv::SystemFonts
