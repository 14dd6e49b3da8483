#include "platform/xpc/XpcMessage.h"

#include <bson/bson.h>

#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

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

// Byte values at least this large are not copied into a frame being sent: the
// document gets an empty value in their place, and the frame's pieces carry them.
constexpr qsizetype gatheredBytesMinimum = 64 * 1024;

// A byte value left out of the document: where its length goes, and the
// documents and arrays around it whose lengths grow by it.
struct Hole {
    uint32_t lengthField = 0;
    std::vector<uint32_t> containers;
    QByteArray bytes;
};

// What a document built for a gathered frame records besides its bytes.
struct Gather {
    const bson_t* root = nullptr;
    // The offsets of the documents and arrays open now, outermost first.
    std::vector<uint32_t> containers;
    std::vector<Hole> holes;

    uint32_t offsetOf(const bson_t* doc) const { return uint32_t(bson_get_data(doc) - bson_get_data(root)); }
};

void appendValue(bson_t* doc, const char* key, int keyLength, const QVariant& value, int depth,
                 Gather* gather);

// Text as UTF-8. Text that is all ASCII, most of what travels, is narrowed into
// a buffer the thread keeps instead of a fresh array per value; other text is
// converted once, without a pass through the buffer.
void appendText(bson_t* doc, const char* key, int keyLength, const QString& text) {
    const qsizetype n = text.size();
    if (n == 0) {
        // libbson writes a null in place of a null pointer.
        bson_append_utf8(doc, key, keyLength, "", 0);
        return;
    }
    if (!QtPrivate::isAscii(QStringView(text))) {
        const QByteArray utf8 = text.toUtf8();
        bson_append_utf8(doc, key, keyLength, utf8.constData(), int(utf8.size()));
        return;
    }
    thread_local std::vector<char> narrow;
    if (size_t(n) > narrow.size())
        narrow.resize(size_t(n));
    const char16_t* wide = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i)
        narrow[size_t(i)] = char(wide[i]);
    bson_append_utf8(doc, key, keyLength, narrow.data(), int(n));
    // A large buffer is not kept for the thread's lifetime.
    if (narrow.size() > size_t(1) << 20)
        std::vector<char>().swap(narrow);
}

template <typename Fill>
void appendChild(bson_t* doc, const char* key, int keyLength, bool array, Gather* gather, Fill fill) {
    bson_t child;
    if (array)
        bson_append_array_begin(doc, key, keyLength, &child);
    else
        bson_append_document_begin(doc, key, keyLength, &child);
    if (gather)
        gather->containers.push_back(gather->offsetOf(&child));
    fill(&child);
    if (gather)
        gather->containers.pop_back();
    if (array)
        bson_append_array_end(doc, &child);
    else
        bson_append_document_end(doc, &child);
}

void appendList(bson_t* doc, const char* key, int keyLength, const QVariantList& list, int depth,
                Gather* gather) {
    appendChild(doc, key, keyLength, true, gather, [&](bson_t* child) {
        int index = 0;
        char k[16];
        for (const QVariant& item : list) {
            const auto written = std::to_chars(k, k + sizeof k, index++);
            appendValue(child, k, int(written.ptr - k), item, depth + 1, gather);
        }
    });
}

void appendMap(bson_t* doc, const char* key, int keyLength, const QVariantMap& map, int depth,
               Gather* gather) {
    appendChild(doc, key, keyLength, false, gather, [&](bson_t* child) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QByteArray k = it.key().toUtf8();
            appendValue(child, k.constData(), int(k.size()), it.value(), depth + 1, gather);
        }
    });
}

void appendValue(bson_t* doc, const char* key, int keyLength, const QVariant& value, int depth,
                 Gather* gather) {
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
    case QMetaType::QString:
        appendText(doc, key, keyLength, *static_cast<const QString*>(value.constData()));
        break;
    case QMetaType::QByteArray: {
        QByteArray bytes = value.toByteArray();
        // Only bytes the array owns: borrowed ones may be gone once the call returns.
        if (gather && bytes.size() >= gatheredBytesMinimum && bytes.data_ptr().d_ptr() &&
            bytes.size() <= qsizetype(maxFrameSize)) {
            const uint8_t none = 0;
            if (!bson_append_binary(doc, key, keyLength, BSON_SUBTYPE_BINARY, &none, 0))
                break;
            // The element ends with its length (4 bytes) and subtype, then comes
            // the document's terminating zero.
            const uint32_t lengthField = gather->offsetOf(doc) + doc->len - 1 - 5;
            gather->holes.push_back({lengthField, gather->containers, std::move(bytes)});
            break;
        }
        bson_append_binary(doc, key, keyLength, BSON_SUBTYPE_BINARY,
                           reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        break;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        appendList(doc, key, keyLength, value.toList(), depth, gather);
        break;
    case QMetaType::QVariantMap:
        appendMap(doc, key, keyLength, value.toMap(), depth, gather);
        break;
    default:
        bson_append_null(doc, key, keyLength);
        break;
    }
}

// Byte values at least this large, and a good part of their buffer, are not copied
// out of a received frame but share its memory.
constexpr qsizetype sharedBytesMinimum = 64 * 1024;

// The frame a document is read from, when its memory may be shared.
struct Source {
    const QByteArray* frame = nullptr;
    // One past the document's last byte.
    const char* end = nullptr;
};

// Bytes [offset, offset + length) of `whole`, sharing its memory.
QByteArray sharedSlice(const QByteArray& whole, qsizetype offset, qsizetype length) {
    QByteArray slice = whole;
    auto& data = slice.data_ptr();
    data.setBegin(data.data() + offset);
    data.size = length;
    return slice;
}

QByteArray readBytes(const Source& source, const char* bytes, qsizetype length) {
    // Shared only where the byte after the value is already a zero, as Qt expects
    // after a byte array's data: the end of its list or document.
    if (source.frame && length >= sharedBytesMinimum && bytes + length < source.end && bytes[length] == 0) {
        QByteArray frame = *source.frame;
        const qsizetype capacity = frame.data_ptr().constAllocatedCapacity();
        if (frame.data_ptr().d_ptr() && length >= capacity / 4)
            return sharedSlice(frame, bytes - frame.constData(), length);
    }
    return QByteArray(bytes, length);
}

std::optional<QVariant> readValue(const bson_iter_t* it, int depth, const Source& source);

// Reads the elements of an array or document; none when one of them is malformed.
template <typename Add>
bool readChildren(const bson_iter_t* parent, int depth, const Source& source, Add add) {
    if (depth > maxNestingDepth)
        return false;
    bson_iter_t child;
    if (!bson_iter_recurse(parent, &child))
        return false;
    while (bson_iter_next(&child)) {
        auto value = readValue(&child, depth + 1, source);
        if (!value)
            return false;
        add(&child, std::move(*value));
    }
    return child.err_off == 0;
}

std::optional<QVariant> readValue(const bson_iter_t* it, int depth, const Source& source) {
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
        return QVariant(readBytes(source, reinterpret_cast<const char*>(bytes), qsizetype(length)));
    }
    case BSON_TYPE_ARRAY: {
        QVariantList list;
        if (!readChildren(it, depth, source,
                          [&](const bson_iter_t*, QVariant v) { list.append(std::move(v)); }))
            return std::nullopt;
        return QVariant(list);
    }
    case BSON_TYPE_DOCUMENT: {
        QVariantMap map;
        if (!readChildren(it, depth, source, [&](const bson_iter_t* child, QVariant v) {
                map.insert(QString::fromUtf8(bson_iter_key(child)), std::move(v));
            }))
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
bool buildDocument(const XpcMessage& message, bson_t* doc, Gather* gather = nullptr) {
    const char* kind = message.kind == XpcMessage::Kind::call    ? kindCall
                       : message.kind == XpcMessage::Kind::reply ? kindReply
                                                                 : kindError;
    bson_append_utf8(doc, Key::kind, -1, kind, -1);
    bson_append_int64(doc, Key::id, -1, qint64(message.id));
    switch (message.kind) {
    case XpcMessage::Kind::call: {
        const QByteArray selector = message.selector.toUtf8();
        bson_append_utf8(doc, Key::selector, -1, selector.constData(), int(selector.size()));
        appendList(doc, Key::args, -1, message.args, 0, gather);
        bson_append_bool(doc, Key::reply, -1, message.wantsReply);
        break;
    }
    case XpcMessage::Kind::reply:
        appendList(doc, Key::args, -1, message.args, 0, gather);
        break;
    case XpcMessage::Kind::error:
        appendMap(doc, Key::error, -1, message.error.toVariant(), 0, gather);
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

namespace {

// libbson grows a document built in place through this: the frame gets the room,
// its header stays in front.
void* growFrame(void*, size_t size, void* context) {
    auto* frame = static_cast<QByteArray*>(context);
    frame->resize(4 + qsizetype(size));
    return frame->data() + 4;
}

uint32_t readLength(const char* at) {
    return qFromLittleEndian<quint32>(at);
}

void writeLength(char* at, uint32_t length) {
    qToLittleEndian<quint32>(length, at);
}

// Builds the message's document behind a header in `frame`, in the room it
// already has; with `gather`, large byte values are left out (see Gather).
// Returns the document's length as sent, or none past the frame cap.
std::optional<uint32_t> buildFrame(const XpcMessage& message, QByteArray& frame, Gather* gather) {
    frame.resize(std::max<qsizetype>(frame.capacity(), 4 + 256));
    uint8_t* buffer = reinterpret_cast<uint8_t*>(frame.data() + 4);
    size_t bufferSize = size_t(frame.size() - 4);
    const uint8_t empty[minDocumentSize] = {minDocumentSize, 0, 0, 0, 0};
    std::memcpy(buffer, empty, sizeof empty);
    bson_t* doc = bson_new_from_buffer(&buffer, &bufferSize, growFrame, &frame);
    if (doc && gather) {
        gather->root = doc;
        gather->containers = {0};
    }
    bool fits = doc && buildDocument(message, doc, gather);
    const uint32_t built = doc ? doc->len : 0;
    bson_destroy(doc); // the buffer is the frame's: only the handle goes
    uint64_t length = built;
    if (fits && gather) {
        for (const Hole& hole : gather->holes)
            length += uint64_t(hole.bytes.size());
        fits = length <= maxFrameSize;
    }
    if (!fits) {
        frame = QByteArray();
        if (gather)
            gather->holes.clear();
        return std::nullopt;
    }
    frame.resize(4 + qsizetype(built));
    qToBigEndian<quint32>(quint32(length), frame.data());
    if (gather) {
        char* document = frame.data() + 4;
        for (const Hole& hole : gather->holes) {
            const auto size = uint32_t(hole.bytes.size());
            writeLength(document + hole.lengthField, size);
            for (uint32_t container : hole.containers)
                writeLength(document + container, readLength(document + container) + size);
        }
    }
    return uint32_t(length);
}

} // namespace

bool encodeFrameInto(const XpcMessage& message, QByteArray& frame) {
    return buildFrame(message, frame, nullptr).has_value();
}

bool encodeGatheredFrame(const XpcMessage& message, GatheredFrame& frame) {
    Gather gather;
    frame.inserts.clear();
    if (!buildFrame(message, frame.head, &gather))
        return false;
    frame.inserts.reserve(gather.holes.size());
    for (Hole& hole : gather.holes)
        frame.inserts.push_back({4 + qsizetype(hole.lengthField) + 5, std::move(hole.bytes)});
    return true;
}

qsizetype GatheredFrame::size() const {
    qsizetype total = head.size();
    for (const Insert& insert : inserts)
        total += insert.bytes.size();
    return total;
}

QByteArray GatheredFrame::joined() const {
    QByteArray out;
    out.reserve(size());
    qsizetype at = 0;
    for (const Insert& insert : inserts) {
        out.append(head.constData() + at, insert.at - at);
        out.append(insert.bytes);
        at = insert.at;
    }
    out.append(head.constData() + at, head.size() - at);
    return out;
}

QByteArray encodeFrame(const XpcMessage& message) {
    QByteArray frame;
    encodeFrameInto(message, frame);
    return frame;
}

namespace {

std::optional<XpcMessage> decodeDocument(const char* data, size_t size, const QByteArray* frame) {
    if (size < minDocumentSize || size > maxFrameSize)
        return std::nullopt;
    const Source source{frame, data + size};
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
            auto value = readValue(&it, 0, source);
            if (!value)
                return std::nullopt;
            args = value->toList();
        } else if (!strcmp(key, Key::reply) && type == BSON_TYPE_BOOL) {
            wantsReply = bson_iter_bool(&it);
        } else if (!strcmp(key, Key::error) && type == BSON_TYPE_DOCUMENT) {
            auto value = readValue(&it, 0, source);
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

} // namespace

std::optional<XpcMessage> decodeMessage(const char* data, size_t size) {
    return decodeDocument(data, size, nullptr);
}

std::optional<XpcMessage> decodeFrame(const QByteArray& frame) {
    if (frame.size() < 4)
        return std::nullopt;
    return decodeDocument(frame.constData() + 4, size_t(frame.size() - 4), &frame);
}

std::optional<uint32_t> frameLength(const unsigned char header[4]) {
    const uint32_t length = qFromBigEndian<quint32>(header);
    if (length < minDocumentSize || length > maxFrameSize)
        return std::nullopt;
    return length;
}

namespace {

constexpr qsizetype readChunk = 64 * 1024;

// True when no frame handed out shares the buffer's memory.
bool ownedAlone(QByteArray& buffer) {
    auto& data = buffer.data_ptr();
    return data.d_ptr() && !data.isShared();
}

// Empties the buffer, keeping its room unless it is larger than a connection keeps.
void clearKeepingRoom(QByteArray& buffer) {
    if (buffer.capacity() > keptBufferCapacity)
        buffer = QByteArray();
    else
        buffer.resize(0);
}

} // namespace

void FrameReader::fail() {
    failed_ = true;
    buffer_ = QByteArray();
    spare_ = QByteArray();
    start_ = 0;
}

bool FrameReader::checkHeader() {
    if (buffer_.size() - start_ < 4)
        return true;
    if (!frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData() + start_))) {
        fail();
        return false;
    }
    return true;
}

void FrameReader::reclaim() {
    const qsizetype pending = buffer_.size() - start_;
    if (ownedAlone(buffer_)) {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.constData() + start_, size_t(pending));
            buffer_.resize(pending);
        }
        if (pending == 0)
            clearKeepingRoom(buffer_);
        start_ = 0;
        return;
    }
    // A frame handed out still holds the buffer: the stream goes on in the other
    // one when that is free again, else in a new one.
    QByteArray next;
    if (ownedAlone(spare_)) {
        next = std::move(spare_);
        clearKeepingRoom(next);
    }
    if (pending > 0)
        next.append(buffer_.constData() + start_, pending);
    spare_ = buffer_.capacity() <= keptBufferCapacity ? std::move(buffer_) : QByteArray();
    buffer_ = std::move(next);
    start_ = 0;
}

std::pair<char*, size_t> FrameReader::prepare() {
    if (!failed_)
        reclaim();
    committed_ = buffer_.size();
    // Whatever room the buffer already has costs nothing; beyond it, a frame's
    // memory grows only with the bytes that came.
    const qsizetype free = std::max<qsizetype>(buffer_.capacity() - committed_, 0);
    qsizetype room = std::max(readChunk, free);
    if (committed_ >= 4) {
        // Up to the rest of the frame, but never more than has arrived so far: a
        // peer announcing a large frame gets memory only as its bytes come.
        if (const auto length = frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData()))) {
            const qsizetype rest = 4 + qsizetype(*length) - committed_;
            if (rest > 0)
                room = std::max(std::min(rest, std::max(readChunk, committed_)), std::min(rest, free));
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
    reclaim();
    buffer_.append(data, qsizetype(size));
    return checkHeader();
}

std::optional<QByteArray> FrameReader::nextFrame() {
    if (failed_ || buffer_.size() - start_ < 4)
        return std::nullopt;
    const auto length = frameLength(reinterpret_cast<const unsigned char*>(buffer_.constData() + start_));
    if (!length) {
        fail();
        return std::nullopt;
    }
    const qsizetype total = 4 + qsizetype(*length);
    if (buffer_.size() - start_ < total)
        return std::nullopt;
    // Shares the buffer: the frame is not copied out of it.
    QByteArray frame = sharedSlice(buffer_, start_, total);
    start_ += total;
    checkHeader(); // a bad header behind it breaks the stream, not this frame
    return frame;
}

} // namespace lv::xpc
