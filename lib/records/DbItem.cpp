#include "lib/records/DbItem.h"
#include "lib/util/SequenceHelpers.h"

#include "lib/records/DbSupport.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/StoredFields.h"

#include <QDate>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>
#include <unordered_map>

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

// Texts many views show alike (year, type name) are made once per process
// and shared by pointer: a view then holds no text of its own for them. The
// tables hold as many entries as there are distinct years and types.
struct QtHash {
    template <class Key> std::size_t operator()(const Key& key) const { return qHash(key); }
};

template <class Key> const QString* sharedText(const Key& key, QString (*make)(const Key&)) {
    thread_local QHash<Key, const QString*> seen;
    if (const auto it = seen.constFind(key); it != seen.constEnd())
        return *it;
    static std::mutex mutex;
    static std::unordered_map<Key, QString, QtHash> texts;
    const QString* text;
    {
        const std::lock_guard lock(mutex);
        auto it = texts.find(key);
        if (it == texts.end())
            it = texts.emplace(key, make(key)).first;
        text = &it->second;
    }
    seen.insert(key, text);
    return text;
}

const QString* yearNumber(int year) {
    return sharedText<int>(year, [](const int& y) { return QString::number(y); });
}

const QString* yearText(const QString& date) {
    if (date.isEmpty())
        return nullptr;
    if (auto y = plainYear(date))
        return yearNumber(*y);
    return yearNumber(calendarYear(LvUtil::parseDateString(date)));
}

// Every item of a type shows the same name.
const QString* typeName(const DbItemDocType& type) {
    return sharedText<QString>(
        type.rawValue, [](const QString& code) { return DbItemDocType::fromRawValue(code).localizedName(); });
}

// Dates, type codes and groups repeat across a library: views made on one
// thread share one text for each. Bounded, as dates can be many.
QString sharedValue(QString text) {
    thread_local QHash<QString, QString> seen;
    if (text.isEmpty())
        return text;
    if (const auto it = seen.constFind(text); it != seen.constEnd())
        return *it;
    if (seen.size() >= 1024)
        seen.clear();
    seen.insert(text, text);
    return text;
}

const QString& emptyText() {
    static const QString empty;
    return empty;
}

} // namespace

const QSet<DbDocKeyConst>& DbItem::fieldKeys() {
    static const QSet<DbDocKeyConst> keys{K::itemDocType,  K::itemKeywords,   K::itemTitle,  K::itemTags,
                                          K::itemGroup,    K::itemRating,     K::itemMarked, K::itemOpenAt,
                                          K::itemImportAt, K::itemModifyTime, K::itemDate};
    return keys;
}

QString DbItem::yearOfDate(const QString& date) {
    const QString* year = yearText(date);
    return year ? *year : QString();
}

// What a view reads after it is made, or holds for few items.
struct DbItem::Lazy {
    QStringList keywords;
    QSet<QString> tags;
    QString keywordsDisplay;
    QStringList sources;
    QString duration;
    // A view caches the few fields a table shows: a list, as even a one-entry
    // hash allocates a whole bucket span (kilobytes per item over a library).
    std::vector<std::pair<QString, QString>> cache;
    bool hasKeywords = false;
    bool hasTags = false;
    bool hasKeywordsDisplay = false;
    bool hasSources = false;
};

DbItem::DbItem(const DbItem& other)
    : storage_(other.storage_), docType_(other.docType_), docTypeName_(other.docTypeName_),
      dateYear_(other.dateYear_), title_(other.title_), group_(other.group_), date_(other.date_),
      openAt_(other.openAt_), importAt_(other.importAt_), modifyAt_(other.modifyAt_),
      noteCount_(other.noteCount_), assetCount_(other.assetCount_), rating_(other.rating_),
      marked_(other.marked_), lazy_(other.lazy_ ? std::make_unique<Lazy>(*other.lazy_) : nullptr) {}

DbItem& DbItem::operator=(const DbItem& other) {
    if (this != &other)
        *this = DbItem(other);
    return *this;
}

DbItem::DbItem(DbItem&& other) noexcept = default;
DbItem& DbItem::operator=(DbItem&& other) noexcept = default;
DbItem::~DbItem() = default;

DbItem::Lazy& DbItem::lazy() const {
    if (!lazy_)
        lazy_ = std::make_unique<Lazy>();
    return *lazy_;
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
    date_ = sharedValue(text(at(0)));
    title_ = text(at(1));
    group_ = sharedValue(text(at(2)));
    rating_ = static_cast<int>(at(3).asInt64().value_or(0));
    marked_ = at(4).asBool().value_or(at(4).asDouble().value_or(0.0) != 0.0);
    openAt_ = at(5).asDouble().value_or(0.0);
    modifyAt_ = at(6).asDouble().value_or(0.0);
    const std::optional<QString> docType = values[7] ? values[7]->asString() : std::nullopt;
    importAt_ = at(8).asDouble().value_or(0.0);
    const double duration = at(9).asDouble().value_or(0.0);
    docType_ = DocType(docType ? std::optional(sharedValue(*docType)) : std::nullopt);
    docTypeName_ = typeName(docType_);
    dateYear_ = yearText(date_);
    if (QString text = LvUtil::stringFromDuration(duration); !text.isEmpty())
        lazy().duration = std::move(text);
}

const QString& DbItem::dateYear() const {
    return dateYear_ ? *dateYear_ : emptyText();
}

const QString& DbItem::duration() const {
    return lazy_ ? lazy_->duration : emptyText();
}

const QStringList& DbItem::keywords() const {
    Lazy& l = lazy();
    if (!l.hasKeywords) {
        l.keywords = docdb::storedStringArray(storage_, K::itemKeywords);
        l.hasKeywords = true;
    }
    return l.keywords;
}

const QSet<QString>& DbItem::tags() const {
    Lazy& l = lazy();
    if (!l.hasTags) {
        const QStringList tags = docdb::storedStringArray(storage_, K::itemTags);
        l.tags = QSet<QString>(tags.begin(), tags.end());
        l.hasTags = true;
    }
    return l.tags;
}

QDateTime DbItem::toDate(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

const QString& DbItem::keywordsDisplay() const {
    Lazy& l = lazy();
    if (!l.hasKeywordsDisplay) {
        l.keywordsDisplay = localizedStandardSorted(keywords(), true).join(QStringLiteral(", "));
        l.hasKeywordsDisplay = true;
    }
    return l.keywordsDisplay;
}

std::optional<QString> DbItem::source() const {
    Lazy& l = lazy();
    if (!l.hasSources) {
        for (const auto& key : Attributes::sources())
            l.sources << string(key);
        l.hasSources = true;
    }
    for (const QString& s : l.sources) {
        if (!s.isEmpty())
            return s;
    }
    return std::nullopt;
}

QStringList DbItem::stringArray(const DbDocKeyConst& key) const {
    return docdb::storedStringArray(storage_, key);
}

QString DbItem::string(const DbDocKeyConst& key) const {
    if (lazy_) {
        for (const auto& [cachedKey, cachedText] : lazy_->cache)
            if (cachedKey == key.rawValue)
                return cachedText;
    }
    if (key == K::itemGroup)
        return group_;
    if (key == K::itemTags)
        return QStringList(tags().begin(), tags().end()).join(QStringLiteral(", "));
    const QString text = Attributes::isArrayType(key)
                             ? docdb::storedStringArray(storage_, key).join(QStringLiteral(", "))
                             : docdb::storedString(storage_, key).value_or(QString());
    lazy().cache.emplace_back(key.rawValue, text);
    return text;
}

std::optional<QString> DbItem::fixedCiteKey() const {
    return CiteKey::fixedKey(docdb::storedString(storage_, K::itemExtra).value_or(QString()));
}

} // namespace lv
