#include "lib/util/LocalizedCompare.h"

#include "lib/util/IcuText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace lv {

using icutext::aliasOf;

namespace {

// One collator per thread, remade when the default locale changes.
const icu::Collator& collator() {
    thread_local std::unique_ptr<icu::Collator> instance;
    thread_local std::string localeName;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!instance || localeName != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        // Under LANG=C ICU's default is en_US_POSIX, whose collation puts every
        // capital before every small letter; users expect the root order there.
        const bool posix = std::strcmp(locale.getVariant(), "POSIX") == 0;
        std::unique_ptr<icu::Collator> created(
            icu::Collator::createInstance(posix ? icu::Locale::getRoot() : locale, status));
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
    const uint8_t* key;
    size_t length;
    qsizetype index;
};

uint64_t prefixOf(const uint8_t* key, size_t length) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        prefix = (prefix << 8) | (i < length ? key[i] : 0);
    }
    return prefix;
}

// Sort keys of keys[begin, end) into arena; keyed gets pointers into it once it is full.
template <class Keys>
void makeSortKeys(const Keys& keys, qsizetype begin, qsizetype end, std::vector<uint8_t>& arena,
                  std::vector<Keyed>& keyed) {
    const icu::Collator& coll = collator();
    qsizetype units = 0;
    for (qsizetype i = begin; i < end; ++i) {
        units += keys[i].size();
    }
    arena.reserve(size_t(units) * 4 + size_t(end - begin) * 16);
    std::vector<size_t> offsets;
    offsets.reserve(size_t(end - begin));
    std::vector<uint8_t> scratch(256);
    for (qsizetype i = begin; i < end; ++i) {
        const QStringView key = keys[i];
        const icu::UnicodeString text(false, key.isNull() ? u"" : reinterpret_cast<const UChar*>(key.utf16()),
                                      int32_t(key.size()));
        int32_t length = coll.getSortKey(text, scratch.data(), int32_t(scratch.size()));
        if (size_t(length) > scratch.size()) {
            scratch.resize(size_t(length));
            length = coll.getSortKey(text, scratch.data(), length);
        }
        offsets.push_back(arena.size());
        arena.insert(arena.end(), scratch.data(), scratch.data() + length);
    }
    for (qsizetype i = begin; i < end; ++i) {
        const size_t offset = offsets[size_t(i - begin)];
        const size_t next = i + 1 < end ? offsets[size_t(i + 1 - begin)] : arena.size();
        keyed[size_t(i)] = {0, arena.data() + offset, next - offset, i};
    }
}

// The length of the start all sort keys share ("Item 1", "Item 2", ...): the
// prefixes that decide comparisons are taken after it.
size_t commonStart(const std::vector<Keyed>& keyed) {
    if (keyed.empty())
        return 0;
    const Keyed& first = keyed.front();
    size_t common = first.length;
    for (const Keyed& k : keyed) {
        const size_t limit = std::min(common, k.length);
        size_t i = 0;
        while (i < limit && k.key[i] == first.key[i])
            ++i;
        common = i;
        if (common == 0)
            break;
    }
    return common;
}

} // namespace

namespace {

template <class Keys> QList<qsizetype> standardOrder(const Keys& keys, bool ascending) {
    // Sort keys turn every comparison of the sort into a byte comparison. Making them
    // is most of the work, so long lists make them on several threads.
    std::vector<Keyed> keyed(size_t(keys.size()));
    const qsizetype chunkCount = std::clamp<qsizetype>(
        keys.size() / 20000, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::vector<uint8_t>> arenas(static_cast<size_t>(chunkCount));
    std::vector<std::thread> workers;
    for (qsizetype c = 0; c < chunkCount; ++c) {
        const qsizetype begin = keys.size() * c / chunkCount;
        const qsizetype end = keys.size() * (c + 1) / chunkCount;
        auto work = [&keys, &arenas, &keyed, begin, end, c] {
            makeSortKeys(keys, begin, end, arenas[size_t(c)], keyed);
        };
        if (c + 1 < chunkCount) {
            workers.emplace_back(work);
        } else {
            work();
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const size_t common = commonStart(keyed);
    for (Keyed& k : keyed) {
        k.prefix = prefixOf(k.key + common, k.length - common);
    }
    auto compare = [common](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix ? -1 : 1;
        }
        // A sort key holds no zero byte but its last, so the shorter length decides.
        return std::memcmp(a.key + common, b.key + common, std::min(a.length, b.length) - common);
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

} // namespace

QList<qsizetype> localizedStandardOrder(const QStringList& keys, bool ascending) {
    return standardOrder(keys, ascending);
}

QList<qsizetype> localizedStandardOrder(const QList<QStringView>& keys, bool ascending) {
    return standardOrder(keys, ascending);
}

} // namespace lv
