#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace lv {

// The interface text for a key from the application's English table; the key
// itself when the table has none.
QString localizedString(const QString& key);

// Fills the format's "%@" (text) and "%d" (whole number) from `arguments` in
// order, in one pass: a "%d" inside a filled-in title stays as it is. "%%" gives
// "%"; a placeholder without an argument left stays as written.
QString localizedFormat(const QString& format, const QList<QVariant>& arguments);

} // namespace lv
