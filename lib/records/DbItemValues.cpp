// The value normalisations and value queries of DbItemAttributes.

#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbSupport.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/Expression.h"

namespace lv {

namespace {

using K = DbDocKeyConst;

} // namespace

// Works in three ordered passes. Texts are trimmed or split first, so the date and duration passes
// see clean text: a date of two spaces is already empty when its companion is chosen. The first
// pass only replaces values in place. New keys are inserted in the second, which walks dates() and
// not the hash, because inserting may rehash and invalidate an iterator.
void DbItemAttributes::normalizeValues(QHash<DbDocKeyConst, docdb::Value>& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString* text = it->stringPtr();
        if (!text)
            continue;
        if (isArrayType(it.key()))
            *it = docdb::Array::fromStrings(splitListText(*text));
        else
            *it = dbsupport::trimSpaces(*text);
    }
    for (const DbDocKeyConst& key : dates()) {
        const auto it = values.constFind(key);
        if (it == values.constEnd() || !it->stringPtr())
            continue;
        const QString text = *it->stringPtr();
        // The companion key is the date key plus "_" and holds whole seconds. An empty date gives
        // 0 there and keeps its empty text, so clearing a date also resets the number derived from
        // it.
        const DbDocKeyConst companion(key.rawValue + QLatin1Char('_'));
        if (text.isEmpty()) {
            values.insert(companion, qint64(0));
            continue;
        }
        const QString normalized = normalizeDateString(text);
        values.insert(key, normalized);
        values.insert(companion, qint64(LvUtil::parseDateString(normalized)));
    }
    if (const auto it = values.find(K::itemDuration); it != values.end()) {
        // An empty duration stays an empty text and does not become a number; a value that is
        // already a number is left as it is.
        if (const QString* text = it->stringPtr(); text && !text->isEmpty())
            *it = LvUtil::parseDurationString(*text);
    }
}

void DbItemAttributes::normalizeAuthorNames(docdb::Dictionary& values) {
    for (const DbDocKeyConst& key : authors()) {
        const docdb::Value* value = values.find(key);
        if (!value || !value->arrayPtr())
            continue;
        const docdb::Array& names = *value->arrayPtr();
        // Only lists made of texts are rewritten; anything else is left alone.
        std::vector<docdb::Value> rewritten;
        // One element that is not a text leaves the whole list as it was, and the names rewritten
        // so far are dropped.
        bool allTexts = true;
        for (const docdb::Value& name : names) {
            const QString* text = name.stringPtr();
            if (!text) {
                allTexts = false;
                break;
            }
            rewritten.emplace_back(normalizeAuthorName(*text));
        }
        if (allTexts)
            values.set(key, docdb::Array(std::move(rewritten)));
    }
}

// Joins the conditions of the keys with OR. With {a: {x}, b: {y, z}} and plain text keys, the
// result is a = x OR b IN (y, z). Keys with an empty set add nothing, and with no values at all
// the result is absent, so the caller must decide what that means.
std::optional<docdb::Expression>
DbItemAttributes::valuesMatchExpression(const QHash<DbDocKeyConst, QSet<QString>>& values) {
    std::optional<docdb::Expression> result;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QSet<QString>& set = it.value();
        if (set.isEmpty())
            continue;
        const docdb::Expression property = docdb::Expression::property(it.key().rawValue);
        std::optional<docdb::Expression> e;
        if (set.size() == 1) {
            const docdb::Expression literal = docdb::Expression::string(*set.constBegin());
            e = isArrayType(it.key()) ? docdb::Expression::arrayContains(property, literal)
                                      : property.equalTo(literal);
        } else {
            std::vector<docdb::Expression> literals;
            for (const QString& v : set)
                literals.push_back(docdb::Expression::string(v));
            if (isArrayType(it.key())) {
                // For a list property, the condition holds when at least one element is among the
                // wanted texts.
                const auto a = docdb::Expression::variable(QStringLiteral("a"));
                e = docdb::Expression::any(QStringLiteral("a"), property, a.in(literals));
            } else {
                e = property.in(literals);
            }
        }
        result = result ? result->or_(*e) : *e;
    }
    return result;
}

} // namespace lv
