#include "lib/util/LocalizedCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace lv {

namespace {

icu::UnicodeString aliasOf(const QString& text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// One collator per thread, remade when the default locale changes.
const icu::Collator& collator() {
    thread_local std::unique_ptr<icu::Collator> instance;
    thread_local std::string localeName;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!instance || localeName != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> created(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            created.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        created->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        instance = std::move(created);
        localeName = locale.getName();
    }
    return *instance;
}

} // namespace

int localizedStandardCompare(const QString& a, const QString& b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator().compare(aliasOf(a), aliasOf(b), status);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

namespace {

// One element of the sort: the first eight bytes of its sort key, big-endian, decide
// most comparisons without touching the rest of the key.
struct Keyed {
    uint64_t prefix;
    uint32_t offset;
    uint32_t length;
    qsizetype index;
};

uint64_t prefixOf(const uint8_t* key, size_t length) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        prefix = (prefix << 8) | (i < length ? key[i] : 0);
    }
    return prefix;
}

} // namespace

QList<qsizetype> localizedStandardOrder(const QStringList& keys, bool ascending) {
    // Sort keys turn every comparison of the sort into a byte comparison.
    const icu::Collator& coll = collator();
    qsizetype units = 0;
    for (const QString& key : keys) {
        units += key.size();
    }
    std::vector<uint8_t> arena;
    arena.reserve(size_t(units) * 2 + size_t(keys.size()) * 16);
    std::vector<Keyed> keyed(size_t(keys.size()));
    std::vector<uint8_t> scratch(256);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const icu::UnicodeString text = aliasOf(keys[i]);
        int32_t length = coll.getSortKey(text, scratch.data(), int32_t(scratch.size()));
        if (size_t(length) > scratch.size()) {
            scratch.resize(size_t(length));
            length = coll.getSortKey(text, scratch.data(), length);
        }
        const size_t offset = arena.size();
        arena.insert(arena.end(), scratch.data(), scratch.data() + length);
        keyed[size_t(i)] = {prefixOf(scratch.data(), size_t(length)), uint32_t(offset), uint32_t(length), i};
    }
    const uint8_t* base = arena.data();
    auto compare = [base](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix ? -1 : 1;
        }
        // A sort key holds no zero byte but its last, so the shorter length decides.
        return std::memcmp(base + a.offset, base + b.offset, std::min(a.length, b.length));
    };
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const Keyed& a, const Keyed& b) { return compare(a, b) < 0; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const Keyed& a, const Keyed& b) { return compare(a, b) > 0; });
    }
    QList<qsizetype> order;
    order.reserve(keys.size());
    for (const Keyed& k : keyed) {
        order.append(k.index);
    }
    return order;
}

} // namespace lv
