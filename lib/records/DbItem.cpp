#include "lib/records/DbItem.h"
#include "lib/util/SequenceHelpers.h"

#include "lib/records/DbSupport.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/StoredFields.h"

#include <QDate>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>

namespace lv {

namespace {

using K = DbDocKeyConst;

// The year of an instant in the user's calendar, in GMT.
int calendarYear(int64_t seconds) {
    thread_local std::unique_ptr<icu::Calendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> c(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(),
                                                                       icu::Locale::getDefault(), status));
        return U_SUCCESS(status) ? std::move(c) : nullptr;
    }();
    if (!calendar)
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).date().year();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(seconds) * 1000.0, status);
    return calendar->get(UCAL_YEAR, status);
}

bool userCalendarIsGregorian() {
    static const bool gregorian = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> c(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
        return U_SUCCESS(status) && QString::fromLatin1(c->getType()) == QStringLiteral("gregorian");
    }();
    return gregorian;
}

int digitsValue(QStringView s) {
    int v = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// Most stored dates are "yyyy", "yyyy-MM" or a valid "yyyy-MM-dd" (the
// normalised forms): their year needs no date parsing, and "yyyy-MM", which
// no automatic format reads as a month, keeps its year. Anything else goes
// the long way.
std::optional<int> plainYear(const QString& date) {
    if (!userCalendarIsGregorian())
        return std::nullopt;
    if (date.size() == 4) {
        const int y = digitsValue(date);
        return y > 0 ? std::optional(y) : std::nullopt;
    }
    if (date.size() == 7 && date.at(4) == QLatin1Char('-')) {
        const int y = digitsValue(QStringView(date).mid(0, 4));
        const int m = digitsValue(QStringView(date).mid(5, 2));
        if (y > 0 && m >= 1 && m <= 12)
            return y;
    }
    if (date.size() == 10 && date.at(4) == QLatin1Char('-') && date.at(7) == QLatin1Char('-')) {
        const int y = digitsValue(QStringView(date).mid(0, 4));
        const int m = digitsValue(QStringView(date).mid(5, 2));
        const int d = digitsValue(QStringView(date).mid(8, 2));
        if (y > 0 && QDate::isValid(y, m, d))
            return y;
    }
    return std::nullopt;
}

// Year texts repeat across a library; sharing them saves an allocation per item.
QString yearNumber(int year) {
    thread_local QHash<int, QString> texts;
    auto it = texts.constFind(year);
    if (it == texts.constEnd())
        it = texts.insert(year, QString::number(year));
    return *it;
}

QString yearText(const QString& date) {
    if (date.isEmpty())
        return QString();
    if (auto y = plainYear(date))
        return yearNumber(*y);
    return yearNumber(calendarYear(LvUtil::parseDateString(date)));
}

// Every item of a type shows the same name: look it up once per thread.
QString typeName(const DbItemDocType& type) {
    thread_local QHash<QString, QString> names;
    auto it = names.constFind(type.rawValue);
    if (it == names.constEnd())
        it = names.insert(type.rawValue, type.localizedName());
    return *it;
}

} // namespace

const QSet<DbDocKeyConst>& DbItem::fieldKeys() {
    static const QSet<DbDocKeyConst> keys{K::itemDocType,  K::itemKeywords,   K::itemTitle,  K::itemTags,
                                          K::itemGroup,    K::itemRating,     K::itemMarked, K::itemOpenAt,
                                          K::itemImportAt, K::itemModifyTime, K::itemDate};
    return keys;
}

QString DbItem::yearOfDate(const QString& date) {
    return yearText(date);
}

DbItem::DbItem(docdb::Document document) : storage_(std::move(document)) {
    // The fields are read from the stored text in one pass, which leaves the
    // document undecoded: a whole library of views is built when it opens, and
    // decoded documents would hold most of its memory.
    static const std::vector<QStringView> keys{
        K::itemDate,   K::itemTitle,      K::itemGroup,   K::itemRating,   K::itemMarked,
        K::itemOpenAt, K::itemModifyTime, K::itemDocType, K::itemImportAt, K::itemDuration};
    const std::vector<std::optional<docdb::Value>> values = docdb::storedValues(storage_, keys);
    const docdb::Value none;
    auto at = [&](size_t i) -> const docdb::Value& { return values[i] ? *values[i] : none; };
    auto text = [](const docdb::Value& v) { return v.asString().value_or(QString()); };
    date_ = text(at(0));
    title_ = text(at(1));
    group_ = text(at(2));
    rating_ = static_cast<int>(at(3).asInt64().value_or(0));
    marked_ = at(4).asBool().value_or(at(4).asDouble().value_or(0.0) != 0.0);
    openAt_ = at(5).asDouble().value_or(0.0);
    modifyAt_ = at(6).asDouble().value_or(0.0);
    const std::optional<QString> docType = values[7] ? values[7]->asString() : std::nullopt;
    importAt_ = at(8).asDouble().value_or(0.0);
    const double duration = at(9).asDouble().value_or(0.0);
    docType_ = DocType(docType);
    docTypeName_ = typeName(docType_);
    dateYear_ = yearText(date_);
    duration_ = LvUtil::stringFromDuration(duration);
}

const QStringList& DbItem::keywords() const {
    if (!keywords_)
        keywords_ = docdb::storedStringArray(storage_, K::itemKeywords);
    return *keywords_;
}

const QSet<QString>& DbItem::tags() const {
    if (!tags_) {
        const QStringList tags = docdb::storedStringArray(storage_, K::itemTags);
        tags_ = QSet<QString>(tags.begin(), tags.end());
    }
    return *tags_;
}

QDateTime DbItem::toDate(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

const QString& DbItem::keywordsDisplay() const {
    if (!keywordsDisplay_) {
        keywordsDisplay_ = localizedStandardSorted(keywords(), true).join(QStringLiteral(", "));
    }
    return *keywordsDisplay_;
}

std::optional<QString> DbItem::source() const {
    if (!sourceCache_) {
        QStringList values;
        for (const auto& key : Attributes::sources())
            values << string(key);
        sourceCache_ = values;
    }
    for (const QString& s : *sourceCache_) {
        if (!s.isEmpty())
            return s;
    }
    return std::nullopt;
}

QStringList DbItem::stringArray(const DbDocKeyConst& key) const {
    return docdb::storedStringArray(storage_, key);
}

QString DbItem::string(const DbDocKeyConst& key) const {
    for (const auto& [cachedKey, cachedText] : cache_)
        if (cachedKey == key.rawValue)
            return cachedText;
    if (key == K::itemGroup)
        return group_;
    if (key == K::itemTags)
        return QStringList(tags().begin(), tags().end()).join(QStringLiteral(", "));
    const QString text = Attributes::isArrayType(key)
                             ? docdb::storedStringArray(storage_, key).join(QStringLiteral(", "))
                             : docdb::storedString(storage_, key).value_or(QString());
    cache_.emplace_back(key.rawValue, text);
    return text;
}

std::optional<QString> DbItem::fixedCiteKey() const {
    return CiteKey::fixedKey(docdb::storedString(storage_, K::itemExtra).value_or(QString()));
}

} // namespace lv
