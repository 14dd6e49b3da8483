#include "lib/text/citation/JSCValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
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
    // Built directly: a megabyte of text or thousands of records cost several
    // times more through a JSON text. Values match what JSON would give.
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

namespace {

// What JSON.stringify would write for the value, read back by QJsonDocument,
// without the text in between. Fails where JSON.stringify throws: a cycle, a
// throwing getter, a BigInt, nesting too deep.
class VariantReader {
public:
    explicit VariantReader(JSContextRef ctx) : ctx(ctx), toJSONName(JSStringCreateWithUTF8CString("toJSON")) {
        JSObjectRef probe = JSObjectMake(ctx, nullptr, nullptr);
        plainPrototype = JSObjectGetPrototype(ctx, probe);
    }
    ~VariantReader() { JSStringRelease(toJSONName); }
    VariantReader(const VariantReader&) = delete;
    VariantReader& operator=(const VariantReader&) = delete;

    bool failed = false;

    // std::nullopt: the value has no JSON form (undefined, a function).
    std::optional<QVariant> read(JSValueRef value) {
        switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
        case kJSTypeSymbol:
            return std::nullopt;
        case kJSTypeNull:
            return QVariant::fromValue(nullptr);
        case kJSTypeBoolean:
            return JSValueToBoolean(ctx, value);
        case kJSTypeNumber:
            return number(JSValueToNumber(ctx, value, nullptr));
        case kJSTypeString:
            return stringForm(ctx, value);
        case kJSTypeObject:
            return object(JSValueToObject(ctx, value, nullptr));
        default: // a BigInt, which JSON.stringify refuses
            failed = true;
            return std::nullopt;
        }
    }

private:
    JSContextRef ctx;
    JSStringRef toJSONName;
    JSValueRef plainPrototype = nullptr;
    static constexpr size_t kMaxDepth = 1000;
    std::vector<JSObjectRef> open; // the objects being read, for cycles

    static QVariant number(double n) {
        if (!std::isfinite(n))
            return QVariant::fromValue(nullptr);
        // JSON writes integral numbers below 1e21 as digits, which the reader
        // takes as integers when they fit.
        if (n == std::trunc(n) && std::abs(n) < 9.2e18)
            return QVariant(qlonglong(n));
        return QVariant(n);
    }

    std::optional<QVariant> object(JSObjectRef object) {
        if (JSObjectIsFunction(ctx, object))
            return std::nullopt;
        const bool isArray = JSValueIsArray(ctx, object);
        if ((!isArray && JSObjectGetPrototype(ctx, object) != plainPrototype) ||
            JSObjectHasProperty(ctx, object, toJSONName))
            return throughJson(object); // dates, boxed values, toJSON
        // A cycle, or nesting deep enough to exhaust this thread's stack.
        if (open.size() >= kMaxDepth || std::find(open.begin(), open.end(), object) != open.end()) {
            failed = true;
            return std::nullopt;
        }
        open.push_back(object);
        std::optional<QVariant> result = isArray ? array(object) : map(object);
        open.pop_back();
        return result;
    }

    std::optional<QVariant> array(JSObjectRef array) {
        JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
        const double length =
            JSValueToNumber(ctx, JSObjectGetProperty(ctx, array, lengthName, nullptr), nullptr);
        JSStringRelease(lengthName);
        QVariantList list;
        list.reserve(qsizetype(length));
        for (unsigned i = 0; i < unsigned(length) && !failed; ++i) {
            JSValueRef exception = nullptr;
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, &exception);
            if (exception) {
                failed = true;
                break;
            }
            list.append(read(element).value_or(QVariant::fromValue(nullptr)));
        }
        return list;
    }

    std::optional<QVariant> map(JSObjectRef object) {
        JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
        const size_t count = JSPropertyNameArrayGetCount(names);
        QVariantMap map;
        for (size_t i = 0; i < count && !failed; ++i) {
            JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
            JSValueRef exception = nullptr;
            JSValueRef element = JSObjectGetProperty(ctx, object, name, &exception);
            if (exception) {
                failed = true;
                break;
            }
            if (auto converted = read(element))
                map.insert(toQString(name), std::move(*converted));
        }
        JSPropertyNameArrayRelease(names);
        return map;
    }

    std::optional<QVariant> throughJson(JSObjectRef object) {
        JSValueRef value = object;
        JSObjectRef wrapper = JSObjectMakeArray(ctx, 1, &value, nullptr);
        JSValueRef exception = nullptr;
        JSStringRef json = JSValueCreateJSONString(ctx, wrapper, 0, &exception);
        if (!json) {
            failed = true;
            return std::nullopt;
        }
        const QString text = toQString(json);
        JSStringRelease(json);
        const QJsonArray parsed = QJsonDocument::fromJson(text.toUtf8()).array();
        if (parsed.isEmpty())
            return std::nullopt;
        return parsed.first().toVariant();
    }
};

} // namespace

QVariant toVariant(JSContextRef ctx, JSValueRef value) {
    if (!value)
        return {};
    VariantReader reader(ctx);
    auto converted = reader.read(value);
    if (reader.failed || !converted)
        return {};
    return *converted;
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
    VariantReader reader(ctx);
    const auto converted = reader.read(value);
    if (reader.failed || !converted)
        return LvJSRuntimeError::exception(QStringLiteral("The script's result cannot be read"));
    QVariantList out;
    for (const QVariant& element : converted->toList())
        if (element.typeId() == QMetaType::QVariantMap)
            out.append(element);
    return out;
}

} // namespace lv::jsc
