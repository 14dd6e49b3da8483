/*
 * Implements the JSON-like value types: arrays, dictionaries and the conversions of a single
 * value. Arrays and dictionaries share their store between copies, and a change goes through
 * mutableValues() or mutableEntries(), which first copy a store that others hold. A dictionary is
 * a vector of entries kept sorted by key without duplicates; its lookups are binary searches and
 * rely on that order, so whatever adds entries must keep it. Typed reads return nothing when the
 * value is of an unsuitable type.
 */
#include "platform/docdb/Value.h"

#include "platform/docdb/JsonCodec.h"

#include <algorithm>

namespace lv::docdb {

// ---- Array

Array Array::fromStrings(const QStringList& strings) {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(strings.size()));
    for (const QString& s : strings)
        values.emplace_back(s);
    return Array(std::move(values));
}

// A store held elsewhere is copied before it is changed, so other copies keep their contents.
// Callers must take iterators after this call, as it may replace d_.
std::vector<Value>& Array::mutableValues() {
    if (d_.use_count() > 1)
        d_ = std::make_shared<std::vector<Value>>(*d_);
    return *d_;
}

void Array::append(Value value) {
    mutableValues().push_back(std::move(value));
}
// An index outside the array, a negative one included, makes at() throw std::out_of_range.
void Array::set(qsizetype index, Value value) {
    mutableValues().at(static_cast<size_t>(index)) = std::move(value);
}
void Array::insert(qsizetype index, Value value) {
    auto& v = mutableValues();
    // An index out of range is clamped: in an array of 3, -1 inserts at the front and 10 at the
    // end.
    v.insert(v.begin() + std::clamp<qsizetype>(index, 0, count()), std::move(value));
}
void Array::removeAt(qsizetype index) {
    auto& v = mutableValues();
    if (index >= 0 && index < count())
        v.erase(v.begin() + index);
}
// Empty arrays and dictionaries share one empty store until they are changed.
Array::Array() {
    // The static pointer holds a reference too, so the count is at least 2 while an array uses
    // this store. mutableValues() therefore copies it and it stays empty.
    static const auto empty = std::make_shared<std::vector<Value>>();
    d_ = empty;
}

void Array::clear() {
    *this = Array();
}

QStringList Array::strings() const {
    QStringList out;
    for (const Value& v : *d_)
        if (const QString* s = v.stringPtr())
            out.append(*s);
    return out;
}

// ---- Dictionary

namespace {
struct KeyLess {
    bool operator()(const Dictionary::Entry& e, QStringView key) const { return QStringView(e.first) < key; }
};
} // namespace

Dictionary::Dictionary() {
    static const auto empty = std::make_shared<std::vector<Entry>>();
    d_ = empty;
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) : Dictionary(std::vector<Entry>(entries)) {}

Dictionary::Dictionary(std::vector<Entry> entries) : Dictionary() {
    setAll(std::move(entries));
}

QStringList Dictionary::keys() const {
    QStringList out;
    out.reserve(count());
    for (const Entry& e : *d_)
        out.append(e.first);
    return out;
}

const Value* Dictionary::find(QStringView key) const {
    auto it = std::lower_bound(d_->begin(), d_->end(), key, KeyLess());
    // lower_bound may stop at the next greater key, so the match has to be confirmed.
    return it != d_->end() && QStringView(it->first) == key ? &it->second : nullptr;
}

std::vector<Dictionary::Entry>& Dictionary::mutableEntries() {
    if (d_.use_count() > 1)
        d_ = std::make_shared<std::vector<Entry>>(*d_);
    return *d_;
}

// Inserts a null value for a missing key. The reference is valid only until the entries next
// change or move.
Value& Dictionary::operator[](const QString& key) {
    auto& entries = mutableEntries();
    auto it = std::lower_bound(entries.begin(), entries.end(), QStringView(key), KeyLess());
    if (it == entries.end() || it->first != key)
        it = entries.insert(it, Entry(key, Value()));
    return it->second;
}

void Dictionary::set(const QString& key, Value value) {
    (*this)[key] = std::move(value);
}

void Dictionary::setAll(std::vector<Entry> entries) {
    if (entries.empty())
        return;
    // Pointers are sorted, not the entries, whose moves cost far more; entries
    // given in order, as copied from another dictionary, are not sorted at all.
    std::vector<Entry*> order;
    order.reserve(entries.size());
    for (Entry& e : entries)
        order.push_back(&e);
    const auto less = [](const Entry* a, const Entry* b) {
        return QStringView(a->first) < QStringView(b->first);
    };
    const auto sameKey = [](const Entry& a, const Entry& b) {
        return QStringView(a.first) == QStringView(b.first);
    };
    if (!std::is_sorted(order.begin(), order.end(), less)) {
        // Equal keys keep the order they were given in, so the last one wins below. a=1, b=2, a=3
        // sorts to a=1, a=3, b=2; a=1 is skipped because the same key follows, leaving a=3, b=2.
        std::stable_sort(order.begin(), order.end(), less);
    } else if (d_->empty() && std::adjacent_find(entries.begin(), entries.end(), sameKey) == entries.end()) {
        // A new dictionary from distinct keys in order is those entries as they are.
        d_ = std::make_shared<std::vector<Entry>>(std::move(entries));
        return;
    }
    // The present entries are moved when no other dictionary shares them.
    const bool own = d_.use_count() == 1;
    std::vector<Entry>& present = *d_;
    std::vector<Entry> merged;
    merged.reserve(present.size() + entries.size());
    auto old = present.begin();
    // Moving out of a shared store would empty the entries of the other dictionaries that hold it.
    const auto keep = [&] { merged.push_back(own ? std::move(*old) : *old); };
    for (size_t i = 0; i < order.size(); ++i) {
        const QStringView key(order[i]->first);
        if (i + 1 < order.size() && QStringView(order[i + 1]->first) == key)
            continue;
        for (; old != present.end() && QStringView(old->first) < key; ++old)
            keep();
        // The new entry replaces the old one of the same key, which is passed over.
        if (old != present.end() && QStringView(old->first) == key)
            ++old;
        merged.push_back(std::move(*order[i]));
    }
    for (; old != present.end(); ++old)
        keep();
    d_ = std::make_shared<std::vector<Entry>>(std::move(merged));
}

// Looks first, so that a missing key does not copy a shared store. The position is searched again
// because mutableEntries() may have replaced the store.
bool Dictionary::remove(QStringView key) {
    if (!find(key))
        return false;
    auto& entries = mutableEntries();
    entries.erase(std::lower_bound(entries.begin(), entries.end(), key, KeyLess()));
    return true;
}

void Dictionary::clear() {
    *this = Dictionary();
}

// Keys that arrive in rising order are appended without a search. For a, c, b the first two are
// appended, and b goes through set(), which puts it between them; a repeated key overwrites its
// value.
void Dictionary::appendOrSet(QString key, Value value) {
    auto& entries = mutableEntries();
    if (entries.empty() || entries.back().first < key)
        entries.emplace_back(std::move(key), std::move(value));
    else
        set(key, std::move(value));
}

// ---- Value

Value Value::fromDate(const QDateTime& date) {
    return Value(date.toUTC().toString(Qt::ISODateWithMs));
}

std::optional<QString> Value::asString() const {
    if (const QString* s = stringPtr())
        return *s;
    return std::nullopt;
}

std::optional<qint64> Value::asInt64() const {
    if (const qint64* i = std::get_if<qint64>(&v_))
        return *i;
    if (const double* d = std::get_if<double>(&v_)) {
        // Out-of-range doubles saturate instead of being undefined.
        if (*d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (*d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. NaN is the one value
        // unequal to itself and gives 0.
        return *d == *d ? static_cast<qint64>(*d) : 0;
    }
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (const double* d = std::get_if<double>(&v_))
        return *d;
    // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    if (const qint64* i = std::get_if<qint64>(&v_))
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<bool> Value::asBool() const {
    if (const bool* b = std::get_if<bool>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<Blob> Value::asBlob() const {
    if (const Blob* b = std::get_if<Blob>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<Array> Value::asArray() const {
    if (const Array* a = arrayPtr())
        return *a;
    return std::nullopt;
}

std::optional<Dictionary> Value::asDictionary() const {
    if (const Dictionary* d = dictionaryPtr())
        return *d;
    return std::nullopt;
}

std::optional<QDateTime> Value::asDate() const {
    const QString* s = stringPtr();
    if (!s)
        return std::nullopt;
    QDateTime date = QDateTime::fromString(*s, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QByteArray Value::toJSON() const {
    std::string out;
    detail::appendJson(out, *this, nullptr);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

std::optional<Value> Value::fromJSON(const QByteArray& json) {
    Value v;
    if (!detail::parseJson(json.constData(), json.constData() + json.size(), v, nullptr))
        return std::nullopt;
    return v;
}

} // namespace lv::docdb
