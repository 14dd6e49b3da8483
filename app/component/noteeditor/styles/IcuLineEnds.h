#pragma once

#include <QChar>

namespace lv {

// What ICU's "." does not match and what its ^ counts a line start after.
inline bool isIcuLineTerminator(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace lv
