#include "lib/text/citation/JSCValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <vector>

namespace lv::jsc {

JSStringRef makeString(const QString& text) {
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.utf16()), size_t(text.size()));
}

QString toQString(JSStringRef string) {
    if (!string)
        return {};
    return QString(reinterpret_cast<const QChar*>(JSStringGetCharactersPtr(string)),
                   qsizetype(JSStringGetLength(string)));
}

QString stringForm(JSContextRef ctx, JSValueRef value) {
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
    if (!string)
        return {};
    QString text = toQString(string);
    JSStringRelease(string);
    return text;
}

namespace {

// Through JSON, for the value types that have no direct form below (dates,
// URLs and the like arrive as their JSON text's value).
JSValueRef fromVariantThroughJson(JSContextRef ctx, const QVariant& value) {
    // Wrapping in an array lets scalars travel through JSON too.
    const QJsonArray wrapper{QJsonValue::fromVariant(value)};
    const QByteArray json = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    JSStringRef source = makeString(QString::fromUtf8(json));
    JSValueRef parsed = JSValueMakeFromJSONString(ctx, source);
    JSStringRelease(source);
    if (!parsed || !JSValueIsObject(ctx, parsed))
        return JSValueMakeNull(ctx);
    return JSObjectGetPropertyAtIndex(ctx, JSValueToObject(ctx, parsed, nullptr), 0, nullptr);
}

JSValueRef stringValue(JSContextRef ctx, const QString& text) {
    JSStringRef string = makeString(text);
    JSValueRef value = JSValueMakeString(ctx, string);
    JSStringRelease(string);
    return value;
}

} // namespace

JSValueRef fromVariant(JSContextRef ctx, const QVariant& value) {
    // Built directly: through a JSON text, a megabyte of import text cost
    // several times more. Values match what JSON would give.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return JSValueMakeNull(ctx);
    case QMetaType::QString:
        return stringValue(ctx, value.toString());
    case QMetaType::Bool:
        return JSValueMakeBoolean(ctx, value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return std::isfinite(number) ? JSValueMakeNumber(ctx, number) : JSValueMakeNull(ctx);
    }
    case QMetaType::QStringList: {
        // Each element goes into the array as soon as it is made: values
        // held only in host memory are not seen by the collector.
        JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
        unsigned index = 0;
        for (const QString& text : value.toStringList())
            JSObjectSetPropertyAtIndex(ctx, array, index++, stringValue(ctx, text), nullptr);
        return array;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
        unsigned index = 0;
        for (const QVariant& element : list)
            JSObjectSetPropertyAtIndex(ctx, array, index++, fromVariant(ctx, element), nullptr);
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        const auto set = [&](const QString& key, const QVariant& element) {
            JSStringRef name = makeString(key);
            JSObjectSetProperty(ctx, object, name, fromVariant(ctx, element), kJSPropertyAttributeNone,
                                nullptr);
            JSStringRelease(name);
        };
        if (value.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                set(it.key(), it.value());
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                set(it.key(), it.value());
        }
        return object;
    }
    default:
        return fromVariantThroughJson(ctx, value);
    }
}

QVariant toVariant(JSContextRef ctx, JSValueRef value) {
    if (!value || JSValueIsUndefined(ctx, value))
        return {};
    JSObjectRef wrapper = JSObjectMakeArray(ctx, 1, &value, nullptr);
    JSValueRef exception = nullptr;
    JSStringRef json = JSValueCreateJSONString(ctx, wrapper, 0, &exception);
    if (!json)
        return {};
    const QString text = toQString(json);
    JSStringRelease(json);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return {};
    return doc.array().first().toVariant();
}

Converted<QString> toText(JSContextRef ctx, JSValueRef value) {
    return stringForm(ctx, value);
}

namespace {
std::optional<std::vector<JSValueRef>> arrayElements(JSContextRef ctx, JSValueRef value) {
    if (!value || !JSValueIsArray(ctx, value))
        return std::nullopt;
    JSObjectRef array = JSValueToObject(ctx, value, nullptr);
    JSStringRef lengthName = makeString(QStringLiteral("length"));
    const double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, array, lengthName, nullptr), nullptr);
    JSStringRelease(lengthName);
    std::vector<JSValueRef> elements;
    for (unsigned i = 0; i < unsigned(length); ++i)
        elements.push_back(JSObjectGetPropertyAtIndex(ctx, array, i, nullptr));
    return elements;
}
} // namespace

Converted<QList<std::optional<QString>>> toOptionalStrings(JSContextRef ctx, JSValueRef value) {
    const auto elements = arrayElements(ctx, value);
    if (!elements)
        return LvJSRuntimeError::exception(QStringLiteral("The script's result is not an array"));
    QList<std::optional<QString>> out;
    for (JSValueRef element : *elements) {
        if (JSValueIsString(ctx, element))
            out.append(stringForm(ctx, element));
        else
            out.append(std::nullopt);
    }
    return out;
}

Converted<QVariantList> toRecords(JSContextRef ctx, JSValueRef value) {
    if (!value || !JSValueIsArray(ctx, value))
        return LvJSRuntimeError::exception(QStringLiteral("The script's result is not an array"));
    // One JSON text for the whole array: converting element by element costs
    // far more with thousands of records.
    JSValueRef exception = nullptr;
    JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception);
    if (!json)
        return LvJSRuntimeError::exception(QStringLiteral("The script's result cannot be read"));
    const QString text = toQString(json);
    JSStringRelease(json);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QVariantList out;
    for (const QJsonValue& element : doc.array())
        if (element.isObject())
            out.append(element.toObject().toVariantMap());
    return out;
}

} // namespace lv::jsc
