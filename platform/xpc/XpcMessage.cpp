#include "platform/xpc/XpcMessage.h"

#include <bson/bson.h>

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lv::xpc {

namespace {

namespace Key {
constexpr char kind[] = "k";
constexpr char id[] = "id";
constexpr char selector[] = "sel";
constexpr char args[] = "args";
constexpr char reply[] = "reply";
constexpr char error[] = "err";
} // namespace Key

constexpr char kindCall[] = "call";
constexpr char kindReply[] = "reply";
constexpr char kindError[] = "error";

// Smallest BSON document: length and the terminating zero.
constexpr uint32_t minDocumentSize = 5;

// Owns a heap document (bson_t's alignment attribute keeps it out of unique_ptr).
class OwnedBson {
public:
    OwnedBson() : doc_(bson_new()) {}
    ~OwnedBson() { bson_destroy(doc_); }
    OwnedBson(const OwnedBson&) = delete;
    OwnedBson& operator=(const OwnedBson&) = delete;
    bson_t* get() const { return doc_; }
    bson_t* operator->() const { return doc_; }

private:
    bson_t* doc_;
};

void appendValue(bson_t* doc, const char* key, int keyLength, const QVariant& value, int depth);

void appendList(bson_t* doc, const char* key, int keyLength, const QVariantList& list, int depth) {
    bson_t child;
    bson_append_array_begin(doc, key, keyLength, &child);
    int index = 0;
    for (const QVariant& item : list) {
        const QByteArray k = QByteArray::number(index++);
        appendValue(&child, k.constData(), int(k.size()), item, depth + 1);
    }
    bson_append_array_end(doc, &child);
}

void appendMap(bson_t* doc, const char* key, int keyLength, const QVariantMap& map, int depth) {
    bson_t child;
    bson_append_document_begin(doc, key, keyLength, &child);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray k = it.key().toUtf8();
        appendValue(&child, k.constData(), int(k.size()), it.value(), depth + 1);
    }
    bson_append_document_end(doc, &child);
}

void appendValue(bson_t* doc, const char* key, int keyLength, const QVariant& value, int depth) {
    if (depth > maxNestingDepth) {
        bson_append_null(doc, key, keyLength);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        bson_append_bool(doc, key, keyLength, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        bson_append_int64(doc, key, keyLength, value.toLongLong());
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        bson_append_int64(doc, key, keyLength, qint64(value.toULongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        bson_append_double(doc, key, keyLength, value.toDouble());
        break;
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        bson_append_utf8(doc, key, keyLength, text.constData(), int(text.size()));
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        bson_append_binary(doc, key, keyLength, BSON_SUBTYPE_BINARY,
                           reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        break;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        appendList(doc, key, keyLength, value.toList(), depth);
        break;
    case QMetaType::QVariantMap:
        appendMap(doc, key, keyLength, value.toMap(), depth);
        break;
    default:
        bson_append_null(doc, key, keyLength);
        break;
    }
}

std::optional<QVariant> readValue(const bson_iter_t* it, int depth);

// Reads the elements of an array or document; none when one of them is malformed.
template <typename Add> bool readChildren(const bson_iter_t* parent, int depth, Add add) {
    if (depth > maxNestingDepth)
        return false;
    bson_iter_t child;
    if (!bson_iter_recurse(parent, &child))
        return false;
    while (bson_iter_next(&child)) {
        auto value = readValue(&child, depth + 1);
        if (!value)
            return false;
        add(QString::fromUtf8(bson_iter_key(&child)), std::move(*value));
    }
    return child.err_off == 0;
}

std::optional<QVariant> readValue(const bson_iter_t* it, int depth) {
    switch (bson_iter_type(it)) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return QVariant();
    case BSON_TYPE_BOOL:
        return QVariant(bson_iter_bool(it));
    case BSON_TYPE_INT32:
        return QVariant(qint64(bson_iter_int32(it)));
    case BSON_TYPE_INT64:
        return QVariant(qint64(bson_iter_int64(it)));
    case BSON_TYPE_DOUBLE:
        return QVariant(bson_iter_double(it));
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(it, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        bson_iter_binary(it, &subtype, &length, &bytes);
        return QVariant(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)));
    }
    case BSON_TYPE_ARRAY: {
        QVariantList list;
        if (!readChildren(it, depth, [&](const QString&, QVariant v) { list.append(std::move(v)); }))
            return std::nullopt;
        return QVariant(list);
    }
    case BSON_TYPE_DOCUMENT: {
        QVariantMap map;
        if (!readChildren(it, depth, [&](const QString& k, QVariant v) { map.insert(k, std::move(v)); }))
            return std::nullopt;
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

namespace {

// Fills the document; false when it passes the frame cap.
bool buildDocument(const XpcMessage& message, bson_t* doc) {
    const char* kind = message.kind == XpcMessage::Kind::call    ? kindCall
                       : message.kind == XpcMessage::Kind::reply ? kindReply
                                                                 : kindError;
    bson_append_utf8(doc, Key::kind, -1, kind, -1);
    bson_append_int64(doc, Key::id, -1, qint64(message.id));
    switch (message.kind) {
    case XpcMessage::Kind::call: {
        const QByteArray selector = message.selector.toUtf8();
        bson_append_utf8(doc, Key::selector, -1, selector.constData(), int(selector.size()));
        appendList(doc, Key::args, -1, message.args, 0);
        bson_append_bool(doc, Key::reply, -1, message.wantsReply);
        break;
    }
    case XpcMessage::Kind::reply:
        appendList(doc, Key::args, -1, message.args, 0);
        break;
    case XpcMessage::Kind::error:
        appendMap(doc, Key::error, -1, message.error.toVariant(), 0);
        break;
    }
    // libbson gives up on documents past its own limit (INT32_MAX); ours is lower.
    return doc->len <= maxFrameSize;
}

} // namespace

QByteArray encodeMessage(const XpcMessage& message) {
    OwnedBson doc;
    if (!buildDocument(message, doc.get()))
        return {};
    return QByteArray(reinterpret_cast<const char*>(bson_get_data(doc.get())), qsizetype(doc->len));
}

QByteArray encodeFrame(const XpcMessage& message) {
    OwnedBson doc;
    if (!buildDocument(message, doc.get()))
        return {};
    // One copy into the frame: large arguments are copied rarely enough already.
    QByteArray frame(4 + qsizetype(doc->len), Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(doc->len), frame.data());
    std::memcpy(frame.data() + 4, bson_get_data(doc.get()), doc->len);
    return frame;
}

std::optional<XpcMessage> decodeMessage(const char* data, size_t size) {
    if (size < minDocumentSize || size > maxFrameSize)
        return std::nullopt;
    bson_t doc;
    if (!bson_init_static(&doc, reinterpret_cast<const uint8_t*>(data), size))
        return std::nullopt;
    bson_iter_t it;
    if (!bson_iter_init(&it, &doc))
        return std::nullopt;

    std::optional<QString> kind;
    std::optional<uint64_t> id;
    std::optional<QString> selector;
    std::optional<QVariantList> args;
    std::optional<bool> wantsReply;
    std::optional<QVariant> error;
    while (bson_iter_next(&it)) {
        const char* key = bson_iter_key(&it);
        const bson_type_t type = bson_iter_type(&it);
        if (!strcmp(key, Key::kind) && type == BSON_TYPE_UTF8) {
            kind = QString::fromUtf8(bson_iter_utf8(&it, nullptr));
        } else if (!strcmp(key, Key::id) && (type == BSON_TYPE_INT64 || type == BSON_TYPE_INT32)) {
            id = uint64_t(bson_iter_as_int64(&it));
        } else if (!strcmp(key, Key::selector) && type == BSON_TYPE_UTF8) {
            uint32_t length = 0;
            const char* text = bson_iter_utf8(&it, &length);
            selector = QString::fromUtf8(text, qsizetype(length));
        } else if (!strcmp(key, Key::args) && type == BSON_TYPE_ARRAY) {
            auto value = readValue(&it, 0);
            if (!value)
                return std::nullopt;
            args = value->toList();
        } else if (!strcmp(key, Key::reply) && type == BSON_TYPE_BOOL) {
            wantsReply = bson_iter_bool(&it);
        } else if (!strcmp(key, Key::error) && type == BSON_TYPE_DOCUMENT) {
            auto value = readValue(&it, 0);
            if (!value)
                return std::nullopt;
            error = std::move(*value);
        }
    }
    if (it.err_off != 0 || !kind || !id)
        return std::nullopt;

    XpcMessage message;
    message.id = *id;
    if (*kind == QLatin1String(kindCall)) {
        if (!selector || selector->isEmpty() || !args || !wantsReply)
            return std::nullopt;
        message.kind = XpcMessage::Kind::call;
        message.selector = *selector;
        message.args = std::move(*args);
        message.wantsReply = *wantsReply;
    } else if (*kind == QLatin1String(kindReply)) {
        if (!args)
            return std::nullopt;
        message.kind = XpcMessage::Kind::reply;
        message.args = std::move(*args);
    } else if (*kind == QLatin1String(kindError)) {
        auto err = error ? NSError::fromVariant(*error) : std::nullopt;
        if (!err)
            return std::nullopt;
        message.kind = XpcMessage::Kind::error;
        message.error = std::move(*err);
    } else {
        return std::nullopt;
    }
    return message;
}

std::optional<uint32_t> frameLength(const unsigned char header[4]) {
    const uint32_t length = qFromBigEndian<quint32>(header);
    if (length < minDocumentSize || length > maxFrameSize)
        return std::nullopt;
    return length;
}

namespace {
constexpr qsizetype readChunk = 64 * 1024;
}

bool FrameReader::checkHeader() {
    if (buffer_.size() < 4)
        return true;
    const auto length = frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData()));
    if (!length) {
        failed_ = true;
        buffer_ = QByteArray();
        return false;
    }
    return true;
}

std::pair<char*, size_t> FrameReader::prepare() {
    committed_ = buffer_.size();
    qsizetype room = readChunk;
    if (committed_ >= 4) {
        // Up to the rest of the frame, but never more than has arrived so far: a
        // peer announcing a large frame gets memory only as its bytes come.
        if (const auto length = frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData()))) {
            const qsizetype rest = 4 + qsizetype(*length) - committed_;
            room = rest > 0 ? std::min(rest, std::max(readChunk, committed_)) : readChunk;
        }
    }
    buffer_.resize(committed_ + room);
    return {buffer_.data() + committed_, size_t(room)};
}

bool FrameReader::commit(size_t used) {
    if (failed_)
        return false;
    buffer_.resize(committed_ + qsizetype(used));
    return checkHeader();
}

bool FrameReader::feed(const char* data, size_t size) {
    if (failed_)
        return false;
    buffer_.append(data, qsizetype(size));
    return checkHeader();
}

std::optional<QByteArray> FrameReader::nextFrame() {
    if (failed_ || buffer_.size() < 4)
        return std::nullopt;
    const auto length = frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData()));
    if (!length) {
        failed_ = true;
        buffer_ = QByteArray();
        return std::nullopt;
    }
    const qsizetype total = 4 + qsizetype(*length);
    if (buffer_.size() < total)
        return std::nullopt;
    QByteArray frame;
    if (buffer_.size() == total) {
        frame = std::move(buffer_); // the usual case: exactly one frame, no copy
        buffer_ = QByteArray();
    } else {
        frame = buffer_.left(total);
        buffer_.remove(0, total);
        if (buffer_.size() >= 4 &&
            !frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData()))) {
            failed_ = true;
            buffer_ = QByteArray();
        }
    }
    return frame;
}

} // namespace lv::xpc
