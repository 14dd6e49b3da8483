/*
 * Holds a document's content as JSON text, as a decoded dictionary, or both, and makes each form
 * from the other at most once, when first asked for. Handles work on a shared state whose
 * once-flags let several threads ask for the same form. The dictionary accessors all go through
 * one decode step, while the stored-value helpers first try to pick single members out of the text
 * and fall back to that step. Mutable documents own a plain dictionary and become documents either
 * with the dictionary kept and encoding put off, or by encoding at once.
 */
#include "platform/docdb/Document.h"

#include "platform/docdb/DocumentAccess.h"
#include "platform/docdb/JsonScan.h"
#include "platform/docdb/Log.h"
#include "platform/docdb/SavedDocument.h"
#include "platform/docdb/StoredFields.h"

#include <QRandomGenerator>

namespace lv::docdb {

namespace {
// One state serves every default-constructed document. Its text is "{}" rather than empty, so that
// it parses as an object with no members.
const std::shared_ptr<detail::DocumentState>& emptyDocumentState() {
    static const auto state = [] {
        auto s = std::make_shared<detail::DocumentState>();
        s->json = "{}";
        return s;
    }();
    return state;
}

const Dictionary& decoded(detail::DocumentState& s) {
    std::call_once(s.decoded, [&s] {
        const char* begin = s.json.constData();
        // A failed parse still counts as the one decode: the content is reset to an empty
        // dictionary, so readers see no keys instead of a partial result, and the error is logged
        // once per state.
        if (!detail::parseJsonObject(begin, begin + s.json.size(), s.content, s.loader.get())) {
            s.content = Dictionary();
            s.unreadable = true;
            Log::write(LogLevel::Error, LogDomain::Database,
                       QStringLiteral("Document \"%1\" holds unreadable content").arg(s.id));
        }
        // Pairs with the acquire load in undecodedValues(): a thread that sees true there also
        // sees the finished content.
        s.isDecoded.store(true, std::memory_order_release);
    });
    return s.content;
}

// The keys' values read from the stored text alone; absent when the document
// is decoded already (or about to be saved), or its text is not one that
// decoding reads the same way.
std::optional<std::vector<std::optional<Value>>> undecodedValues(const detail::DocumentState& s,
                                                                 const std::vector<QStringView>& keys) {
    // With encodeLater set, the text stays empty until toJSON() fills it, perhaps on another
    // thread, so it must not be read here.
    if (s.isDecoded.load(std::memory_order_acquire) || s.encodeLater)
        return std::nullopt;
    std::vector<std::string> utf8;
    utf8.reserve(keys.size());
    for (QStringView key : keys)
        utf8.push_back(key.toUtf8().toStdString());
    // These views point into utf8, so they are taken after the last push_back and utf8 has to
    // outlive the search.
    const std::vector<std::string_view> names(utf8.begin(), utf8.end());
    std::vector<detail::JsonSlice> slices;
    const char* begin = s.json.constData();
    if (s.json.isEmpty() || *begin != '{' ||
        !detail::findJsonMembers(begin, begin + s.json.size(), names, slices))
        return std::nullopt;
    // Results keep the order of keys: asking for "a" and "b" of {"b":1} gives an absent value,
    // then 1.
    std::vector<std::optional<Value>> values(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!slices[i])
            continue;
        Value value;
        // One bad value gives up the whole attempt, so the caller's full decode decides what the
        // document holds.
        if (!detail::parseJson(slices[i].begin, slices[i].end, value, s.loader.get()))
            return std::nullopt;
        values[i] = std::move(value);
    }
    return values;
}
} // namespace

Document::Document() : d_(emptyDocumentState()) {}

Document detail::DocumentAccess::makeDecoded(const MutableDocument& saved) {
    Document d = make(saved.id(), QByteArray(), nullptr);
    d.d_->encodeLater = true;
    // Using up the once-flag here keeps decoded() from parsing the empty text and marking the
    // document unreadable.
    std::call_once(d.d_->decoded, [&] {
        d.d_->content = saved.toDictionary();
        d.d_->isDecoded.store(true, std::memory_order_release);
    });
    return d;
}

Document savedDocument(const MutableDocument& saved) {
    return detail::DocumentAccess::makeDecoded(saved);
}

// Encodes at once and leaves the content undecoded, so later reads start from the text.
Document storedDocument(const MutableDocument& saved) {
    std::string json;
    detail::appendJson(json, saved.toDictionary(), nullptr);
    return detail::DocumentAccess::make(saved.id(), QByteArray(json.data(), qsizetype(json.size())), nullptr);
}

const QString& Document::id() const {
    return d_->id;
}
QStringList Document::keys() const {
    return decoded(*d_).keys();
}
qsizetype Document::count() const {
    return decoded(*d_).count();
}
const Value* Document::find(QStringView key) const {
    return decoded(*d_).find(key);
}
const Dictionary& Document::toDictionary() const {
    return decoded(*d_);
}
MutableDocument Document::toMutable() const {
    return MutableDocument(d_->id, decoded(*d_));
}
// Content can be read directly here, because makeDecoded() fills it before a document with
// encodeLater is handed out.
const QByteArray& Document::toJSON() const {
    if (d_->encodeLater) {
        std::call_once(d_->encoded, [s = d_.get()] {
            std::string json;
            detail::appendJson(json, s->content, nullptr);
            s->json = QByteArray(json.data(), qsizetype(json.size()));
        });
    }
    return d_->json;
}

MutableDocument::MutableDocument() : id_(generateId()) {}

MutableDocument::MutableDocument(const QString& id, Dictionary data)
    : id_(id.isEmpty() ? generateId() : id), content_(std::move(data)) {}

// Four 32-bit words make 16 random bytes, which Base64 turns into 24 characters; without the two
// padding signs the id has 22.
QString MutableDocument::generateId() {
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

MutableDocument& MutableDocument::setValue(const QString& key, Value value) {
    content_.set(key, std::move(value));
    return *this;
}

MutableDocument& MutableDocument::setValues(std::vector<Dictionary::Entry> entries) {
    content_.setAll(std::move(entries));
    return *this;
}

MutableDocument& MutableDocument::removeValue(QStringView key) {
    content_.remove(key);
    return *this;
}

MutableDocument& MutableDocument::setData(Dictionary data) {
    content_ = std::move(data);
    return *this;
}

std::vector<std::optional<Value>> storedValues(const Document& document,
                                               const std::vector<QStringView>& keys) {
    if (auto values = undecodedValues(detail::DocumentAccess::state(document), keys))
        return std::move(*values);
    std::vector<std::optional<Value>> values;
    values.reserve(keys.size());
    for (QStringView key : keys) {
        const Value* v = document.find(key);
        values.push_back(v ? std::optional<Value>(*v) : std::nullopt);
    }
    return values;
}

// One key always yields exactly one entry, absent or not, so front() is valid.
std::optional<Value> storedValue(const Document& document, QStringView key) {
    return std::move(storedValues(document, {key}).front());
}

std::optional<QString> storedString(const Document& document, QStringView key) {
    const auto v = storedValue(document, key);
    return v ? v->asString() : std::nullopt;
}

// A missing key and a value that is not an array both give an empty list.
QStringList storedStringArray(const Document& document, QStringView key) {
    const auto v = storedValue(document, key);
    const Array* a = v ? v->arrayPtr() : nullptr;
    return a ? a->strings() : QStringList();
}

} // namespace lv::docdb
