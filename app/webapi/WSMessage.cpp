/*
 * Translates between BSON bytes and the add-in's messages. Decoding borrows the caller's bytes,
 * validates the document, walks its keys once and copies out what it needs. Encoding builds a
 * document on the stack, stops appending at the first failure and copies the finished bytes out
 * before the document is destroyed.
 */
#include "app/webapi/WSMessage.h"

#include <bson/bson.h>

#include <QRegularExpression>
#include <QScopeGuard>

namespace lv {

namespace {

bool isUuidText(const QString& text) {
    // QUuid::fromString also accepts text in braces; the pattern admits only the bare 8-4-4-4-12
    // form.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

bool appendString(bson_t* doc, const char* key, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // The length is in UTF-8 bytes, not characters: "é" is one QChar but two bytes. The -1 lets
    // libbson measure the key itself.
    return bson_append_utf8(doc, key, -1, utf8.constData(), static_cast<int>(utf8.size()));
}

} // namespace

std::optional<WSClientMessage> WSClientMessage::decode(const QByteArray& bytes) {
    bson_t doc;
    // Only points doc at the caller's buffer, so there is nothing to destroy, and bytes must
    // outlive every use of doc and it.
    if (!bson_init_static(&doc, reinterpret_cast<const uint8_t*>(bytes.constData()),
                          static_cast<size_t>(bytes.size())))
        return std::nullopt;
    // Walks every element, so a document whose inner lengths lie is refused.
    if (!bson_validate(&doc, BSON_VALIDATE_NONE, nullptr))
        return std::nullopt;
    std::optional<QString> client, type;
    std::optional<QByteArray> data;
    bson_iter_t it;
    if (!bson_iter_init(&it, &doc))
        return std::nullopt;
    // Unknown keys are passed over, and of a repeated key the last value counts.
    while (bson_iter_next(&it)) {
        const char* key = bson_iter_key(&it);
        if (qstrcmp(key, "client") == 0 || qstrcmp(key, "type") == 0) {
            if (!BSON_ITER_HOLDS_UTF8(&it))
                return std::nullopt;
            uint32_t length = 0;
            const char* text = bson_iter_utf8(&it, &length);
            // Copies the text out of the borrowed buffer. The first letter is enough below, since
            // only "client" and "type" reach this branch.
            const QString value = QString::fromUtf8(text, static_cast<qsizetype>(length));
            (key[0] == 'c' ? client : type) = value;
        } else if (qstrcmp(key, "data") == 0) {
            if (!BSON_ITER_HOLDS_BINARY(&it))
                return std::nullopt;
            bson_subtype_t subtype;
            uint32_t length = 0;
            const uint8_t* binary = nullptr;
            bson_iter_binary(&it, &subtype, &length, &binary);
            data = QByteArray(reinterpret_cast<const char*>(binary), static_cast<qsizetype>(length));
        }
    }
    // Presence is what counts for data: an empty binary passes, a missing key does not.
    if (!client || !type || !data || !isUuidText(*client))
        return std::nullopt;
    return WSClientMessage{QUuid::fromString(*client), *type, *data};
}

std::optional<QByteArray> encodeServerMessage(const EncodableServerMessage& message, QString* error) {
    using namespace WSServerMessage::V1;
    bson_t document;
    bson_init(&document);
    // A growing document moves to the heap, so it has to be released on the failure return as
    // well.
    const auto destroy = qScopeGuard([&] { bson_destroy(&document); });
    bson_t* doc = &document;
    bool ok = true;
    if (const auto* update = std::get_if<ItemUpdate>(&message)) {
        ok = appendString(doc, "type", ItemUpdate::type) &&
             appendString(doc, "libraryUuid", update->libraryUuid) &&
             appendString(doc, "itemsJSON", update->itemsJSON);
        bson_t array;
        // While the array is open, appends go to array and not to doc; doc takes nothing more
        // until the array is ended.
        ok = ok && bson_append_array_begin(doc, "deletion", -1, &array);
        for (qsizetype i = 0; ok && i < update->deletion.size(); ++i) {
            char buffer[16];
            const char* key = nullptr;
            // For three ids the keys are "0", "1" and "2". key may point at a constant of libbson
            // instead of buffer, so read key, not buffer.
            bson_uint32_to_string(static_cast<uint32_t>(i), &key, buffer, sizeof buffer);
            ok = appendString(&array, key, update->deletion[i]);
        }
        ok = ok && bson_append_array_end(doc, &array);
    } else if (std::holds_alternative<LibraryAvailabilityChange>(message)) {
        ok = appendString(doc, "type", LibraryAvailabilityChange::type);
    } else {
        ok = appendString(doc, "type", CiteStyleChange::type);
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("the message exceeds the largest BSON document");
        return std::nullopt;
    }
    // A deep copy, made before the guard frees the document.
    return QByteArray(reinterpret_cast<const char*>(bson_get_data(doc)),
                      static_cast<qsizetype>(document.len));
}

} // namespace lv
