#pragma once

#include <QString>

// Log lines of the library store, through Qt's message handler under the category
// "lv.store" so that tests can capture them.
namespace lv::storelog {

void error(const QString& message);
void warn(const QString& message);
void info(const QString& message);

} // namespace lv::storelog
