#include "lib/text/citation/JSCValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

// An assertion of the reader's must not end the program over a script's
// text: a malformed string ends the reading, which then goes the slow way.
#define RAPIDJSON_ASSERT(x) ((void)0)
#include <rapidjson/reader.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lv::jsc {

JSStringRef makeString(const QString& text) {
    // The engine keeps a string made from ASCII bytes at one byte a character,
    // as Node keeps such text; made from UTF-16 it stays at two, and so does
    // every piece a script cuts from it (an import's whole file, its fields,
    // its records' text), which costs in every string operation after.
    if (!text.isEmpty() && QtPrivate::isAscii(QStringView(text)) && !text.contains(QChar(0))) {
        const QByteArray bytes = text.toLatin1();
        return JSStringCreateWithUTF8CString(bytes.constData());
    }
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

namespace {

// JSON text read straight into Qt values, with the value types QJsonDocument
// gives (whole numbers that fit as qlonglong, others double, null as
// nullptr); objects become QVariantMap, arrays QVariantList. It reads the
// script's UTF-16 text in place, with no UTF-8 copy and no QJson tree in
// between, and shares the text of repeated keys.
class VariantReader : public rapidjson::BaseReaderHandler<rapidjson::UTF16<char16_t>, VariantReader> {
public:
    using Ch = char16_t;

    // The reader's input: a bounded run of UTF-16 code units.
    struct Stream {
        using Ch = char16_t;
        const Ch* begin;
        const Ch* current;
        const Ch* end;
        Ch Peek() const { return current < end ? *current : Ch(0); }
        Ch Take() { return current < end ? *current++ : Ch(0); }
        size_t Tell() const { return size_t(current - begin); }
        Ch* PutBegin() { return nullptr; }
        void Put(Ch) {}
        void Flush() {}
        size_t PutEnd(Ch*) { return 0; }
    };

    std::optional<QVariant> read(const QChar* text, qsizetype length) {
        const auto* units = reinterpret_cast<const Ch*>(text);
        Stream stream{units, units, units + length};
        rapidjson::GenericReader<rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>> reader;
        // Iterative: a deeply nested value must not use up the stack.
        constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
        if (!reader.Parse<flags>(stream, *this) || !stack.empty())
            return std::nullopt;
        return std::move(root);
    }

    bool Null() { return add(QVariant::fromValue(nullptr)); }
    bool Bool(bool b) { return add(b); }
    bool Int(int i) { return add(qlonglong(i)); }
    bool Uint(unsigned u) { return add(qlonglong(u)); }
    bool Int64(int64_t i) { return add(qlonglong(i)); }
    bool Uint64(uint64_t u) {
        if (u <= uint64_t(std::numeric_limits<qlonglong>::max()))
            return add(qlonglong(u));
        return add(double(u));
    }
    bool Double(double d) { return add(d); }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        return add(QString(reinterpret_cast<const QChar*>(text), qsizetype(length)));
    }
    bool StartObject() {
        stack.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        stack.back().key = sharedKey(std::u16string_view(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() {
        stack.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    struct Frame {
        bool isObject;
        QVariantMap object;
        QVariantList array;
        QString key;
    };

    bool add(QVariant value) {
        if (stack.empty()) {
            root = std::move(value);
            return true;
        }
        Frame& top = stack.back();
        if (top.isObject)
            top.object.insert(top.key, std::move(value));
        else
            top.array.append(std::move(value));
        return true;
    }

    bool close() {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        return frame.isObject ? add(std::move(frame.object)) : add(std::move(frame.array));
    }

    QString sharedKey(std::u16string_view text) {
        if (auto it = keys.find(text); it != keys.end())
            return it->second;
        const QString key(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
        // The view points into the stored key's own (shared, never changed) text.
        keys.emplace(std::u16string_view(reinterpret_cast<const char16_t*>(key.utf16()), text.size()), key);
        return key;
    }

    std::vector<Frame> stack;
    QVariant root;
    std::unordered_map<std::u16string_view, QString> keys;
};

} // namespace

Converted<QVariantList> toRecords(JSContextRef ctx, JSValueRef value) {
    if (!value || !JSValueIsArray(ctx, value))
        return LvJSRuntimeError::exception(QStringLiteral("The script's result is not an array"));
    // One JSON text for the whole array: converting element by element costs
    // far more with thousands of records.
    JSValueRef exception = nullptr;
    JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception);
    if (!json)
        return LvJSRuntimeError::exception(QStringLiteral("The script's result cannot be read"));
    const auto* units = reinterpret_cast<const QChar*>(JSStringGetCharactersPtr(json));
    const auto length = qsizetype(JSStringGetLength(json));
    std::optional<QVariant> read = VariantReader().read(units, length);
    if (!read) {
        // Text the fast reader refuses (a lone surrogate) reads as QJsonDocument reads it.
        const QJsonDocument doc = QJsonDocument::fromJson(QString(units, length).toUtf8());
        read = doc.isArray() ? doc.array().toVariantList() : QVariantList();
    }
    JSStringRelease(json);
    QVariantList out;
    for (const QVariant& element : read->toList())
        if (element.typeId() == QMetaType::QVariantMap)
            out.append(element);
    return out;
}

} // namespace lv::jsc
