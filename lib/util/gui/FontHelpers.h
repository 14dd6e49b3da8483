#pragma once

#include <QFont>
#include <QString>

namespace lv {

// The named font at that size when it is installed, else the system font at that size.
QFont namedOrSystem(const QString& name, double pointSize);

// Width in points of a line of n spaces in the font. Cached per font name, size and
// count for the life of the process; main thread only.
double spaceWidth(const QFont& font, int n);

} // namespace lv
