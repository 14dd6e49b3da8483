#pragma once

#include <QString>

#include <unicode/unistr.h>

// Between QString and ICU text; both are UTF-16, so offsets carry over unchanged.
namespace lv::icutext {

// A read-only ICU view of the text, without a copy; the text must outlive it.
inline icu::UnicodeString aliasOf(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

inline QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace lv::icutext
