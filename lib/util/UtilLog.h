#pragma once

#include <QString>

// Log lines of the core utilities. They go through Qt's message handler under the
// category "lv.util" so that tests can capture them.
namespace lv::utillog {

void warn(const QString& message);
void error(const QString& message);

} // namespace lv::utillog
