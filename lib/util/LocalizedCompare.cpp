/*
 * Orders texts the way the current locale sorts file names, either by comparing two directly or
 * through collation keys that compare bytewise. Both routes use the calling thread's numeric
 * collator, so they agree as long as the default locale stays the same. Long lists are split by
 * inChunks, each chunk making keys with its own scratch buffer. Sorting then works on small
 * records holding a key prefix, while packed keys are joined into one block with running end
 * offsets.
 */
#include "lib/util/LocalizedCompare.h"

#include "lib/util/IcuText.h"
#include "lib/util/InChunks.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace lv {

using icutext::aliasOf;

namespace {

// One collator per thread, remade when the default locale changes.
const icu::Collator& collator() {
    // The returned reference belongs to the calling thread and dies when a later call there sees
    // another default locale, so fetch it anew on each thread. Keys made under different locales
    // must not be compared with each other.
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
            // ICU calls do nothing when handed a failed status, so it is cleared before the root
            // fallback.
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

// The text's key into scratch (grown as needed), without its final zero byte: a
// shorter key that is a prefix of a longer one then sorts first by length alone.
// Answers the key's length.
qsizetype sortKeyBytes(const icu::Collator& coll, QStringView text, std::vector<uint8_t>& scratch) {
    const icu::UnicodeString alias(false, text.isNull() ? u"" : reinterpret_cast<const UChar*>(text.utf16()),
                                   int32_t(text.size()));
    int32_t length = coll.getSortKey(alias, scratch.data(), int32_t(scratch.size()));
    // getSortKey reports the full length needed even when the buffer was too small, so one retry
    // at that size is enough. The larger scratch then serves later texts.
    if (size_t(length) > scratch.size()) {
        scratch.resize(size_t(length));
        length = coll.getSortKey(alias, scratch.data(), length);
    }
    // ICU counts the final zero byte; the max keeps a failed call's 0 from becoming -1.
    return std::max(0, length - 1);
}

void appendSortKey(const icu::Collator& coll, QStringView text, std::vector<uint8_t>& scratch,
                   QByteArray& out) {
    const qsizetype length = sortKeyBytes(coll, text, scratch);
    out = QByteArray(reinterpret_cast<const char*>(scratch.data()), length);
}

// One element of the sort: the first eight bytes of its key, big-endian, decide
// most comparisons without touching the rest of the key.
struct Keyed {
    uint64_t prefix;
    // Points into the caller's vector, which must neither reallocate nor shrink during the sort.
    const QByteArray* key;
    qsizetype index;
};

// Short keys are padded with zeros: bytes 2A 05 from start give 0x2A05000000000000. Padding cannot
// put a longer key before its own prefix, and equal prefixes fall back to the full keys.
uint64_t prefixOf(const QByteArray& key, qsizetype start) {
    uint64_t prefix = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.constData());
    for (qsizetype i = start; i < start + 8; ++i) {
        prefix = (prefix << 8) | (i < key.size() ? bytes[i] : 0);
    }
    return prefix;
}

// The length of the start all keys share ("Item 1", "Item 2", ...): the prefixes
// that decide comparisons are taken after it.
qsizetype commonStart(const std::vector<QByteArray>& keys) {
    if (keys.empty())
        return 0;
    const QByteArray& first = keys.front();
    qsizetype common = first.size();
    // The common length only shrinks, so comparing with the first key is enough; an empty key or a
    // different first byte ends the scan at 0.
    for (const QByteArray& key : keys) {
        const qsizetype limit = std::min(common, key.size());
        qsizetype i = 0;
        while (i < limit && key[i] == first[i])
            ++i;
        common = i;
        if (common == 0)
            break;
    }
    return common;
}

// Making keys is most of the work of a sort, so long lists make them on
// several threads (each with its own collator).
constexpr qsizetype maxKeyThreads = 4;
// A second thread needs at least 40000 keys: 39999 / 20000 is 1, one chunk on the calling thread.
// Each worker is a new thread and has to build its own collator first.
constexpr qsizetype keysPerThread = 20000;

template <class Texts> std::vector<QByteArray> sortKeysOf(const Texts& texts) {
    // Sized before the threads start, so each writes its own elements with no lock and no
    // reallocation.
    std::vector<QByteArray> keys(size_t(texts.size()));
    inChunks(texts.size(), keysPerThread, maxKeyThreads,
             [&texts, &keys](qsizetype, qsizetype begin, qsizetype end) {
                 const icu::Collator& coll = collator();
                 std::vector<uint8_t> scratch(256);
                 for (qsizetype i = begin; i < end; ++i)
                     appendSortKey(coll, QStringView(texts[i]), scratch, keys[size_t(i)]);
             });
    return keys;
}

int compareKeys(const QByteArray& a, const QByteArray& b) {
    const int c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

QList<qsizetype> orderOfKeys(const std::vector<QByteArray>& keys, bool ascending) {
    // Shared leading bytes cannot decide the order; skipping them lets the eight prefix bytes fall
    // where keys differ.
    const qsizetype start = commonStart(keys);
    std::vector<Keyed> keyed(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        keyed[i] = {prefixOf(keys[i], start), &keys[i], qsizetype(i)};
    auto compare = [](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix ? -1 : 1;
        return compareKeys(*a.key, *b.key);
    };
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const Keyed& a, const Keyed& b) { return compare(a, b) < 0; });
    } else {
        // Testing for > 0 instead of reversing an ascending result keeps equal keys in input
        // order.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const Keyed& a, const Keyed& b) { return compare(a, b) > 0; });
    }
    QList<qsizetype> order;
    order.reserve(qsizetype(keys.size()));
    for (const Keyed& k : keyed)
        order.append(k.index);
    return order;
}

} // namespace

QByteArray localizedStandardSortKey(const QString& text) {
    std::vector<uint8_t> scratch(256);
    QByteArray key;
    appendSortKey(collator(), text, scratch, key);
    return key;
}

std::vector<QByteArray> localizedStandardSortKeys(const QStringList& texts) {
    return sortKeysOf(texts);
}

// textAt may be called from several threads at once, so it must not change shared state without
// its own locking. Its view need only last until the next call on the same thread, because the key
// bytes are copied into the chunk first. A count of 0 still runs one empty chunk and returns an
// empty result.
PackedSortKeys
localizedStandardSortKeysPacked(qsizetype count,
                                const std::function<QStringView(qsizetype, QString&)>& textAt) {
    // Each chunk packs its keys into its own block; the blocks are joined after.
    struct Chunk {
        QByteArray bytes;
        std::vector<qsizetype> ends;
    };
    std::vector<Chunk> chunks(maxKeyThreads);
    const qsizetype used = inChunks(
        count, keysPerThread, maxKeyThreads, [&textAt, &chunks](qsizetype c, qsizetype begin, qsizetype end) {
            const icu::Collator& coll = collator();
            Chunk& chunk = chunks[size_t(c)];
            chunk.ends.reserve(size_t(end - begin));
            chunk.bytes.reserve((end - begin) * 48);
            std::vector<uint8_t> scratch(256);
            QString holder;
            for (qsizetype i = begin; i < end; ++i) {
                const qsizetype length = sortKeyBytes(coll, textAt(i, holder), scratch);
                chunk.bytes.append(reinterpret_cast<const char*>(scratch.data()), length);
                chunk.ends.push_back(chunk.bytes.size());
            }
        });
    PackedSortKeys packed;
    // With one chunk the ends are already final, so the block moves out uncopied.
    if (used == 1) {
        packed.bytes = std::move(chunks[0].bytes);
        packed.ends = std::move(chunks[0].ends);
        return packed;
    }
    qsizetype total = 0;
    for (qsizetype c = 0; c < used; ++c)
        total += chunks[size_t(c)].bytes.size();
    packed.bytes.reserve(total);
    packed.ends.reserve(size_t(count));
    for (qsizetype c = 0; c < used; ++c) {
        // Taken before the append, this shifts chunk-relative ends to the whole block: after 900
        // bytes from earlier chunks, an end of 30 becomes 930.
        const qsizetype base = packed.bytes.size();
        packed.bytes.append(chunks[size_t(c)].bytes);
        for (qsizetype end : chunks[size_t(c)].ends)
            packed.ends.push_back(base + end);
    }
    return packed;
}

PackedSortKeys localizedStandardSortKeysPacked(const QList<QStringView>& texts) {
    return localizedStandardSortKeysPacked(texts.size(),
                                           [&texts](qsizetype i, QString&) { return texts[i]; });
}

int compareSortKeys(const QByteArray& a, const QByteArray& b) {
    return compareKeys(a, b);
}

QList<qsizetype> localizedStandardOrder(const QStringList& texts, bool ascending) {
    return orderOfKeys(sortKeysOf(texts), ascending);
}

QList<qsizetype> localizedStandardOrder(const QList<QStringView>& texts, bool ascending) {
    return orderOfKeys(sortKeysOf(texts), ascending);
}

} // namespace lv
