/*
 * Translates the protocols' arguments into message values and back, with one codec specialisation
 * per type; a type without one does not compile. encodeArgs packs the values of a call or reply
 * into a list, and decodeArgs checks the count and sends each element through decodeInto to its
 * codec. The codecs for lists and optionals hand over to the codec of their inner type, so they
 * nest. A failed decode is an empty optional that travels up and refuses the whole list.
 */
#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcEndpoint.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <tuple>
#include <utility>

namespace lv::ipc {

// How each argument type of the protocols travels: to a message value and back.
// Decoding is strict: a value of the wrong kind refuses the whole call.
template <typename T> struct XpcCodec;

template <> struct XpcCodec<QString> {
    static QVariant encode(const QString& v) { return v; }
    static std::optional<QString> decode(const QVariant& v) {
        // The type is compared exactly because QVariant would otherwise convert: the number 5
        // would come through toString as "5".
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        return v.toString();
    }
};

template <> struct XpcCodec<bool> {
    static QVariant encode(bool v) { return v; }
    static std::optional<bool> decode(const QVariant& v) {
        if (v.typeId() != QMetaType::Bool)
            return std::nullopt;
        return v.toBool();
    }
};

template <> struct XpcCodec<qint64> {
    static QVariant encode(qint64 v) { return v; }
    static std::optional<qint64> decode(const QVariant& v) {
        // A 32-bit int is refused although its value would fit, so senders must encode as qint64.
        if (v.typeId() != QMetaType::LongLong)
            return std::nullopt;
        return v.toLongLong();
    }
};

template <> struct XpcCodec<QByteArray> {
    static QVariant encode(const QByteArray& v) { return v; }
    static std::optional<QByteArray> decode(const QVariant& v) {
        if (v.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        return v.toByteArray();
    }
};

// File locations travel as URL text; only file URLs come through.
template <> struct XpcCodec<QUrl> {
    // Full encoding keeps the text parseable by the strict mode used in decode: a space travels as
    // %20.
    static QVariant encode(const QUrl& v) { return v.toString(QUrl::FullyEncoded); }
    static std::optional<QUrl> decode(const QVariant& v) {
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        const QUrl url(v.toString(), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile())
            return std::nullopt;
        return url;
    }
};

template <> struct XpcCodec<QVariantMap> {
    static QVariant encode(const QVariantMap& v) { return v; }
    static std::optional<QVariantMap> decode(const QVariant& v) {
        if (v.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return v.toMap();
    }
};

template <> struct XpcCodec<xpc::NSError> {
    static QVariant encode(const xpc::NSError& v) { return v.toVariant(); }
    static std::optional<xpc::NSError> decode(const QVariant& v) { return xpc::NSError::fromVariant(v); }
};

template <> struct XpcCodec<xpc::XpcEndpoint> {
    static QVariant encode(const xpc::XpcEndpoint& v) { return v.toVariant(); }
    static std::optional<xpc::XpcEndpoint> decode(const QVariant& v) {
        return xpc::XpcEndpoint::fromVariant(v);
    }
};

// Arrays: every element must decode.
template <typename E> struct XpcCodec<QList<E>> {
    // In Qt 6 QStringList is QList<QString>, so string lists take this path and travel as a
    // QVariantList of strings.
    static QVariant encode(const QList<E>& v) {
        QVariantList list;
        list.reserve(v.size());
        for (const E& e : v)
            list.append(XpcCodec<E>::encode(e));
        return list;
    }
    static std::optional<QList<E>> decode(const QVariant& v) {
        if (v.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        QList<E> out;
        const QVariantList list = v.toList();
        out.reserve(list.size());
        for (const QVariant& item : list) {
            auto e = XpcCodec<E>::decode(item);
            // One bad element discards those already decoded: the values "a" and 5 read as a list
            // of strings give none, not a list holding "a".
            if (!e)
                return std::nullopt;
            out.append(std::move(*e));
        }
        return out;
    }
};

// Any value, as it came.
template <> struct XpcCodec<QVariant> {
    static QVariant encode(const QVariant& v) { return v; }
    static std::optional<QVariant> decode(const QVariant& v) { return v; }
};

// Nil where the protocol allows it (an error of a reply, an endpoint not yet set).
template <typename T> struct XpcCodec<std::optional<T>> {
    static QVariant encode(const std::optional<T>& v) { return v ? XpcCodec<T>::encode(*v) : QVariant(); }
    // The outer optional tells whether decoding worked, the inner one whether there was a value.
    // An invalid variant gives a present outer with an empty inner; a wrong kind gives an empty
    // outer.
    static std::optional<std::optional<T>> decode(const QVariant& v) {
        if (!v.isValid())
            return std::optional<T>();
        auto inner = XpcCodec<T>::decode(v);
        if (!inner)
            return std::nullopt;
        return std::optional<T>(std::move(*inner));
    }
};

template <typename... T> QVariantList encodeArgs(const T&... values) {
    return QVariantList{XpcCodec<T>::encode(values)...};
}

// Leaves the slot untouched when the value does not decode.
template <typename T> bool decodeInto(const QVariant& value, T& slot) {
    auto decoded = XpcCodec<T>::decode(value);
    if (!decoded)
        return false;
    slot = std::move(*decoded);
    return true;
}

// None when the count or any type does not fit.
template <typename... T> std::optional<std::tuple<T...>> decodeArgs(const QVariantList& args) {
    if (args.size() != qsizetype(sizeof...(T)))
        return std::nullopt;
    // The tuple is made first and filled afterwards, so each argument type needs a default
    // constructor.
    std::tuple<T...> out;
    bool ok = true;
    qsizetype index = 0;
    // The fold visits the slots left to right, which pairs argument 0 with the first type. After a
    // failure the && skips the rest. For a QString and a bool given "a" and 1, the first slot
    // takes "a", the second refuses the number, and the result is none.
    std::apply([&](auto&... slot) { ((ok = ok && decodeInto(args.at(index++), slot)), ...); }, out);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace lv::ipc
