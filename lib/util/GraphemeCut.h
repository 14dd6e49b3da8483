#pragma once

#include <QString>

namespace lv {

// At most `limit` UTF-16 units of text, cut at a grapheme boundary so that no
// surrogate pair or combining sequence is split.
QString prefixAtGraphemeBoundary(const QString& text, qsizetype limit);

} // namespace lv
