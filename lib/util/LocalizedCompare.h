#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace lv {

// The file-name order of the current locale ("Item 9" before "Item 10"): an ICU
// collator in numeric mode. Returns -1, 0 or +1.
int localizedStandardCompare(const QString& a, const QString& b);

// The collation key of localizedStandardCompare: two keys compared bytewise
// (memcmp, then length) give the order of their texts.
QByteArray localizedStandardSortKey(const QString& text);
// The keys of many texts, made on several threads for long lists.
std::vector<QByteArray> localizedStandardSortKeys(const QStringList& texts);
// The keys of many texts in one block, key i at keyAt(i): no allocation per key.
// Made on several threads for long lists.
struct PackedSortKeys {
    QByteArray bytes;
    std::vector<qsizetype> ends; // key i is bytes [ends[i - 1], ends[i])
    qsizetype size() const { return qsizetype(ends.size()); }
    qsizetype startOf(qsizetype i) const { return i == 0 ? 0 : ends[size_t(i - 1)]; }
    QByteArrayView keyAt(qsizetype i) const {
        return QByteArrayView(bytes.constData() + startOf(i), ends[size_t(i)] - startOf(i));
    }
};
PackedSortKeys localizedStandardSortKeysPacked(const QList<QStringView>& texts);
// The same for count texts that textAt(i, holder) gives (a view of text that
// lives elsewhere, or of holder filled with it): called on the threads that
// make the keys, so reading the texts is shared out too.
PackedSortKeys localizedStandardSortKeysPacked(qsizetype count,
                                               const std::function<QStringView(qsizetype, QString&)>& textAt);
// Where a key lies in a block of keys.
struct SortKeySpan {
    qsizetype offset = 0;
    qsizetype length = 0;
};
// Bytewise order of two sort keys: -1, 0 or +1.
int compareSortKeys(const QByteArray& a, const QByteArray& b);

// The stable order of the keys (ascending, or descending when ascending is false),
// as positions into keys. Keys with equal collation keep their input order.
QList<qsizetype> localizedStandardOrder(const QStringList& keys, bool ascending);
// The same over views, for keys that live elsewhere (no copies to make).
QList<qsizetype> localizedStandardOrder(const QList<QStringView>& keys, bool ascending);

} // namespace lv
