#pragma once

// Conversions between JavaScriptCore values and Qt values. Used only on the
// runtime's own thread, with its context.

#include "lib/text/citation/LvJSRuntimeError.h"

#include <JavaScriptCore/JavaScript.h>

#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace lv::jsc {

template <class T> using Converted = std::variant<T, LvJSRuntimeError>;

JSStringRef makeString(const QString& text); // caller releases
QString toQString(JSStringRef string);
QString propertyName(JSStringRef string);

// The value's string form, as the script's String(value) gives it.
QString stringForm(JSContextRef ctx, JSValueRef value);

// Host arrays, maps, strings, numbers and booleans to script values (through
// JSON, so dates and other objects arrive as their JSON form).
JSValueRef fromVariant(JSContextRef ctx, const QVariant& value);

// A script value as Qt values: objects become QVariantMap, arrays
// QVariantList; functions and undefined become an invalid QVariant.
QVariant toVariant(JSContextRef ctx, JSValueRef value);

// The result converters of the promise calls.
Converted<QString> toText(JSContextRef ctx, JSValueRef value);
Converted<QList<std::optional<QString>>> toOptionalStrings(JSContextRef ctx, JSValueRef value);
Converted<QVariantList> toRecords(JSContextRef ctx, JSValueRef value);

} // namespace lv::jsc
