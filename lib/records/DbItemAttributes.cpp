/*
 * Answers which fields a document type has and what they are called, and tidies dates, list texts
 * and author names. The type questions go through one table that is built from literal lists on
 * first use and only read afterwards; a type code it lacks gets the common fields and empty lists.
 * Names are looked up under the type's own entry first, then under the plain field key. The date
 * and author helpers do not use that table, and they hand back unchanged whatever they cannot
 * interpret.
 */
#include "lib/records/DbItemAttributes.h"
#include "lib/util/LvLibLogger.h"

#include "lib/records/DbStrings.h"
#include "lib/records/DbSupport.h"
#include "lib/util/Regex.h"

#include <QFile>
#include <QHash>

namespace lv {

namespace {

using K = DbDocKeyConst;

const QString& attrTable() {
    static const QString name = QStringLiteral("Attr");
    return name;
}

// Per-type tables, filled in advance for the 23 known types so that lookups
// need no lock; any other code falls back to the shared empty entries.
struct TypeTables {
    // A list, because its order is handed on by specificAttributes(); the order of the literals
    // below is therefore visible to callers.
    std::vector<DbDocKeyConst> specific;
    // Filled by appending, so a type code may stand in only one row of authorIndexes, or its keys
    // would appear twice.
    std::vector<DbDocKeyConst> authors;
    // The union of the common keys and the two lists above, kept as a set for membership tests.
    QSet<DbDocKeyConst> valid;
};

struct Tables {
    QHash<QString, TypeTables> byType;
    // This and commonSet answer for unknown codes. They live in the static table so that the
    // accessors can return references to them.
    std::vector<DbDocKeyConst> empty;
    QSet<DbDocKeyConst> commonSet;
};

// Builds everything in the initializer of a function-local static, which C++ runs once even when
// several threads arrive together. The builder may call commonAttributes() and authors() because
// neither calls tables(); a helper that did would re-enter the initializer, which is undefined
// behaviour.
const Tables& tables() {
    static const Tables t = [] {
        // Keyed by the raw codes of DbItemDocType, so a new type needs a constant there, a row
        // here and its code in authorIndexes below. With a row here alone it would have no author
        // fields.
        const QHash<QString, std::vector<DbDocKeyConst>> specific{
            {QStringLiteral("aw"), {K::itemMedium, K::itemSize}},
            {QStringLiteral("au"),
             {K::itemGenre, K::itemMedium, K::itemDuration, K::itemSeries, K::itemVolume, K::itemPlace,
              K::itemIsbn}},
            {QStringLiteral("bk"),
             {K::itemEdition, K::itemDistr, K::itemSeries, K::itemSeriesno, K::itemVolumecnt, K::itemVolume,
              K::itemPagecnt, K::itemPlace, K::itemIsbn}},
            {QStringLiteral("bks"),
             {K::itemContainer, K::itemEdition, K::itemDistr, K::itemSeries, K::itemSeriesno,
              K::itemVolumecnt, K::itemVolume, K::itemPage, K::itemPlace, K::itemIsbn}},
            {QStringLiteral("cs"),
             {K::itemAuthority, K::itemNo, K::itemContainer, K::itemVolume, K::itemHistory}},
            {QStringLiteral("cp"),
             {K::itemContainer, K::itemEvent, K::itemVolume, K::itemPage, K::itemSeries, K::itemPlace,
              K::itemDoi, K::itemIsbn}},
            {QStringLiteral("doc"), {K::itemDistr}},
            {QStringLiteral("film"), {K::itemDistr, K::itemGenre, K::itemMedium, K::itemDuration}},
            {QStringLiteral("hear"),
             {K::itemDistr, K::itemSection, K::itemNo, K::itemVolumecnt, K::itemPage, K::itemAuthority,
              K::itemSession, K::itemHistory, K::itemPlace}},
            {QStringLiteral("jour"),
             {K::itemContainer, K::itemJournal, K::itemSeries, K::itemVolume, K::itemIssue, K::itemPage,
              K::itemDoi, K::itemIssn}},
            {QStringLiteral("lt"), {K::itemGenre}},
            {QStringLiteral("mgza"),
             {K::itemContainer, K::itemSection, K::itemEdition, K::itemVolume, K::itemIssue, K::itemPage,
              K::itemDoi, K::itemIssn}},
            {QStringLiteral("ms"), {K::itemGenre, K::itemPagecnt, K::itemPlace}},
            {QStringLiteral("npa"), {K::itemContainer, K::itemSection, K::itemPage, K::itemDoi, K::itemIssn}},
            {QStringLiteral("pt"),
             {K::itemCountry, K::itemAssignee, K::itemAuthority, K::itemNo, K::itemPage, K::itemAppno,
              K::itemIssue, K::itemFileDate, K::itemHistory, K::itemStatus, K::itemPlace}},
            {QStringLiteral("pc"), {K::itemSeries, K::itemNo, K::itemMedium, K::itemDuration}},
            {QStringLiteral("ps"), {K::itemGenre, K::itemEvent, K::itemPlace}},
            {QStringLiteral("rb"),
             {K::itemDistr, K::itemContainer, K::itemNo, K::itemMedium, K::itemDuration, K::itemPlace}},
            {QStringLiteral("rt"),
             {K::itemDistr, K::itemNo, K::itemGenre, K::itemSeries, K::itemPage, K::itemPlace}},
            {QStringLiteral("st"),
             {K::itemNo, K::itemContainer, K::itemVolume, K::itemHistory, K::itemPage, K::itemSection,
              K::itemSession}},
            {QStringLiteral("ts"), {K::itemGenre, K::itemDistr, K::itemPagecnt, K::itemPlace}},
            {QStringLiteral("vd"),
             {K::itemDistr, K::itemSeries, K::itemVolumecnt, K::itemVolume, K::itemMedium, K::itemDuration,
              K::itemPlace, K::itemIsbn}},
            {QStringLiteral("gnrc"), {}},
        };
        // The numbers are positions in authors() and are used unchecked, so they must stay within
        // 0 to 4. The row {0, 2, 4} gives cs, lt and pt the keys itemAuthor0, itemAuthor2 and
        // itemAuthor4.
        const std::vector<std::pair<QStringList, std::vector<int>>> authorIndexes{
            {{"aw", "hear", "pc", "ps", "st", "gnrc"}, {0, 4}},
            {{"au"}, {0, 1, 2, 4}},
            {{"bk", "bks", "cp", "doc", "film", "jour", "rb", "vd"}, {0, 1, 2, 3, 4}},
            {{"cs", "lt", "pt"}, {0, 2, 4}},
            {{"mgza", "npa", "rt"}, {0, 2, 3, 4}},
            {{"ms"}, {0, 3, 4}},
            {{"ts"}, {0, 1, 4}},
        };
        Tables t;
        for (const auto& key : DbItemAttributes::commonAttributes())
            t.commonSet.insert(key);
        for (auto it = specific.begin(); it != specific.end(); ++it)
            t.byType[it.key()].specific = it.value();
        for (const auto& [codes, indexes] : authorIndexes) {
            for (const auto& code : codes) {
                auto& entry = t.byType[code];
                for (int i : indexes)
                    entry.authors.push_back(DbItemAttributes::authors()[i]);
            }
        }
        // Has to run last, since it reads both lists filled above. For aw it adds itemAuthor0,
        // itemAuthor4, itemMedium and itemSize to the 19 common keys, which makes 23.
        for (auto it = t.byType.begin(); it != t.byType.end(); ++it) {
            it->valid = t.commonSet;
            for (const auto& k : it->authors)
                it->valid.insert(k);
            for (const auto& k : it->specific)
                it->valid.insert(k);
        }
        return t;
    }();
    return t;
}

// Null means an unknown code and lets each accessor choose its own fallback. The pointer stays
// good for the life of the process because nothing changes the hash once it is built.
const TypeTables* typeTables(const DbItemDocType& type) {
    const auto& t = tables();
    const auto it = t.byType.constFind(type.rawValue);
    return it == t.byType.constEnd() ? nullptr : &*it;
}

// An empty text counts as missing too, so a blank entry leads to the generic name and not to an
// empty label.
bool isDash(const QString& s) {
    return s.isEmpty() || s == QStringLiteral("-");
}

} // namespace

// The position in this list is the index used by authorIndexes, so reordering it or inserting in
// the middle would silently give types other author fields.
const std::vector<DbDocKeyConst>& DbItemAttributes::authors() {
    static const std::vector<DbDocKeyConst> v{K::itemAuthor0, K::itemAuthor1, K::itemAuthor2, K::itemAuthor3,
                                              K::itemAuthor4};
    return v;
}

const std::vector<DbDocKeyConst>& DbItemAttributes::editors() {
    static const std::vector<DbDocKeyConst> v{K::itemAuthor1, K::itemAuthor2};
    return v;
}

// itemDate and itemAccessDate are common to all types, while itemFileDate is listed for pt alone.
const QSet<DbDocKeyConst>& DbItemAttributes::dates() {
    static const QSet<DbDocKeyConst> v{K::itemDate, K::itemFileDate, K::itemAccessDate};
    return v;
}

const std::vector<DbDocKeyConst>& DbItemAttributes::sources() {
    static const std::vector<DbDocKeyConst> v{K::itemContainer, K::itemEvent, K::itemDistr};
    return v;
}

// Includes itemAssets and itemNotes, which are in no type's valid set; filtering these columns
// through validAttributes() would drop both.
const std::vector<DbDocKeyConst>& DbItemAttributes::tableDisplayDefault() {
    static const std::vector<DbDocKeyConst> v{K::itemAssets,  K::itemMarked, K::itemNotes,
                                              K::itemTags,    K::itemDate,   K::itemTitle,
                                              K::itemAuthor0, K::itemRating, K::itemDocType};
    return v;
}

// Maintained by hand, not derived from the other lists, so a new key has to be added here as well.
// itemNotes, itemAssets and itemSources appear here but in none of the common, author or specific
// lists.
const QSet<DbDocKeyConst>& DbItemAttributes::all() {
    static const QSet<DbDocKeyConst> v{
        K::itemTitle,      K::itemSubtitle, K::itemAbstract, K::itemExtra,     K::itemArchive,
        K::itemArchiveLoc, K::itemEdition,  K::itemSeries,   K::itemSeriesno,  K::itemVolume,
        K::itemVolumecnt,  K::itemPage,     K::itemPagecnt,  K::itemContainer, K::itemPlace,
        K::itemDistr,      K::itemIsbn,     K::itemUrl,      K::itemMedium,    K::itemLang,
        K::itemSize,       K::itemDuration, K::itemHistory,  K::itemEvent,     K::itemDoi,
        K::itemIssn,       K::itemGenre,    K::itemSection,  K::itemNo,        K::itemSession,
        K::itemIssue,      K::itemJournal,  K::itemCountry,  K::itemAssignee,  K::itemAuthority,
        K::itemAppno,      K::itemStatus,   K::itemGroup,    K::itemTags,      K::itemKeywords,
        K::itemMarked,     K::itemRating,   K::itemNotes,    K::itemAssets,    K::itemSources,
        K::itemModifyTime, K::itemDocType,  K::itemAuthor0,  K::itemAuthor1,   K::itemAuthor2,
        K::itemAuthor3,    K::itemAuthor4,  K::itemImportAt, K::itemOpenAt,    K::itemDate,
        K::itemAccessDate, K::itemFileDate};
    return v;
}

// Copied into every type's valid set when the tables are built, so a key added here becomes valid
// everywhere, unknown codes included.
const std::vector<DbDocKeyConst>& DbItemAttributes::commonAttributes() {
    static const std::vector<DbDocKeyConst> v{
        K::itemDocType,    K::itemRating,     K::itemMarked,   K::itemTags,     K::itemGroup,
        K::itemTitle,      K::itemSubtitle,   K::itemAbstract, K::itemKeywords, K::itemDate,
        K::itemAccessDate, K::itemLang,       K::itemUrl,      K::itemArchive,  K::itemArchiveLoc,
        K::itemExtra,      K::itemModifyTime, K::itemImportAt, K::itemOpenAt};
    return v;
}

// Works on the raw key text. The typed overload forwards here so that both consult the same set:
// tags, keywords and the five author fields.
bool DbItemAttributes::isArrayType(const QString& key) {
    static const QSet<QString> arrayTypeAttributes{
        K::itemTags.rawValue,    K::itemKeywords.rawValue, K::itemAuthor0.rawValue, K::itemAuthor1.rawValue,
        K::itemAuthor2.rawValue, K::itemAuthor3.rawValue,  K::itemAuthor4.rawValue};
    return arrayTypeAttributes.contains(key);
}

bool DbItemAttributes::isArrayType(const DbDocKeyConst& key) {
    return isArrayType(key.rawValue);
}

// An empty result has two causes, a known type without fields of its own (gnrc) or an unknown
// code, and the caller cannot tell them apart.
const std::vector<DbDocKeyConst>& DbItemAttributes::specificAttributes(const DbItemDocType& type) {
    const auto* t = typeTables(type);
    return t ? t->specific : tables().empty;
}

const std::vector<DbDocKeyConst>& DbItemAttributes::authorAttributes(const DbItemDocType& type) {
    const auto* t = typeTables(type);
    return t ? t->authors : tables().empty;
}

// Unlike the two lists above, the fallback here is not empty: an item with an unknown code keeps
// its common fields, such as title, date and tags.
const QSet<DbDocKeyConst>& DbItemAttributes::validAttributes(const DbItemDocType& type) {
    const auto* t = typeTables(type);
    return t ? t->valid : tables().commonSet;
}

// Joins key and type code with an underscore, so itemAuthor0 of pt is looked up as "au0_pt".
// Returning no value, and not a default text, lets callers try another type before settling for
// the generic name.
std::optional<QString> DbItemAttributes::specificAttrName(const DbDocKeyConst& key,
                                                          const DbItemDocType& type) {
    if (type == DbItemDocType::GNRC)
        return std::nullopt;
    // The dash passed here is the marker that isDash() tests for, so the two must stay the same.
    const QString name = DbStrings::localizedString(key.rawValue + QLatin1Char('_') + type.rawValue,
                                                    QStringLiteral("-"), attrTable());
    if (isDash(name))
        return std::nullopt;
    return name;
}

QString DbItemAttributes::genericAttrName(const DbDocKeyConst& key) {
    return DbStrings::localizedString(key.rawValue, QStringLiteral("Undefined"), attrTable());
}

QString DbItemAttributes::attrName(const DbDocKeyConst& key, const std::optional<DbItemDocType>& docType) {
    if (docType) {
        if (auto name = specificAttrName(key, *docType))
            return *name;
    }
    return genericAttrName(key);
}

// The first type that decides the matter ends the search: its own name for the key wins, and
// merely having the field leads to the generic name. GNRC decides nothing, so with GNRC first the
// second type is still asked.
QString DbItemAttributes::attrName(const DbDocKeyConst& key, const std::optional<DbItemDocTypePair>& pair) {
    if (pair) {
        for (const auto& type : {pair->first, pair->second}) {
            if (!type)
                continue;
            if (auto name = specificAttrName(key, *type))
                return *name;
            // A type that has the field under its common name keeps it: the
            // other type's own name ("Inventor" for "Author") is for a field
            // this one lacks.
            if (*type != DbItemDocType::GNRC && validAttributes(*type).contains(key))
                break;
        }
    }
    return genericAttrName(key);
}

// Where attrName() settles on one name for a pair, this shows both when they differ: "A" and "B"
// with separator "/" give "A/B", while equal names are shown once.
QString DbItemAttributes::combinedAttrName(const DbDocKeyConst& key,
                                           const std::optional<DbItemDocTypePair>& pair,
                                           const QString& separator) {
    if (!pair)
        return genericAttrName(key);
    // The DbItemDocTypePair constructor never sets second without first, so this case serves pairs
    // filled in another way.
    if (!pair->first) {
        if (pair->second) {
            if (auto name = specificAttrName(key, *pair->second))
                return *name;
        }
        return genericAttrName(key);
    }
    const QString firstName = specificAttrName(key, *pair->first).value_or(genericAttrName(key));
    if (!pair->second)
        return firstName;
    // The explicit optional selects the attrName() overload for a single type.
    const QString secondName = attrName(key, std::optional<DbItemDocType>(*pair->second));
    return firstName == secondName ? firstName : firstName + separator + secondName;
}

QString DbItemAttributes::normalizeDateString(const QString& text) {
    // A year of three or four digits, then at most two parts of one or two digits. Texts of
    // another shape go to the free-form reader at the end.
    static const Regex datePattern(QStringLiteral("^\\d{3,4}([-\\/\\s]\\d{1,2})?([-\\/\\s]\\d{1,2})?$"));
    if (datePattern.matches(text)) {
        const QString separator = text.contains(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral("-");
        QStringList pieces = text.split(separator, Qt::SkipEmptyParts);
        // Goes from the back so that dropping a zero day makes the month the last piece.
        // "2020-0-0" first loses its day, then its month, and ends as "2020"; in "2020-00-15" the
        // month is not last and becomes "01", because removing it would turn the day into a month.
        for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
            if (pieces[i] != QStringLiteral("0") && pieces[i] != QStringLiteral("00"))
                continue;
            if (i == pieces.size() - 1)
                pieces.removeAt(i);
            else
                pieces[i] = QStringLiteral("01");
        }
        return pieces.join(separator);
    }
    return dbsupport::freeFormDateText(text).value_or(text);
}

// Duplicates are recognised after trimming and with case respected, and the first occurrence sets
// the place: "b, a,b" gives b, a. Empty text gives an empty list.
QStringList DbItemAttributes::splitListText(const QString& text) {
    QStringList out;
    QSet<QString> seen;
    qsizetype start = 0;
    // Takes the piece from start up to, but not including, end. The set only speeds up the
    // duplicate test; the order comes from the list.
    auto take = [&](qsizetype end) {
        const QString piece = dbsupport::trimSpaces(text.mid(start, end - start));
        if (!piece.isEmpty() && !seen.contains(piece)) {
            seen.insert(piece);
            out.append(piece);
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR LF pair is one character and no separator.
        const bool lineFeed = c == QLatin1Char('\n') && !(i > 0 && text.at(i - 1) == QLatin1Char('\r'));
        if (c == QLatin1Char(',') || c == QChar(0xFF0C) || lineFeed) {
            take(i);
            start = i + 1;
        }
    }
    // The last piece has no separator after it, so the loop never takes it.
    take(text.size());
    return out;
}

// Lines are split at line feeds and stored untrimmed, so the file needs one bare name per line; a
// trailing space would become part of the name and prevent a match.
QSet<QString> DbItemAttributes::loadFirstNames(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("Failed to load firstname data: ") + file.errorString());
        return {};
    }
    QSet<QString> names;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names.insert(line);
    return names;
}

// The result of the first call is kept for the whole process, even an empty set after a failed
// load. normalizeAuthorName(name) then returns every name as it came.
const QSet<QString>& DbItemAttributes::firstNames() {
    static const QSet<QString> names = loadFirstNames(QStringLiteral(":/lv/first_name_cn.txt"));
    return names;
}

QString DbItemAttributes::normalizeAuthorName(const QString& name) {
    return normalizeAuthorName(name, firstNames());
}

// An empty name gives false, since the pattern asks for at least one character. Characters beyond
// U+FFFF are outside its ranges and also give false.
bool DbItemAttributes::isCjkName(const QString& name) {
    static const Regex cjkNamePattern(
        QStringLiteral("^[\\s\\x{1100}-\\x{11FF}\\x{2E80}-\\x{2EFF}\\x{3000}-\\x{4DB5}\\x{4E00}-\\x{9FFF}"
                       "\\x{AC00}-\\x{D7AF}\\x{F900}-\\x{FAFF}\\x{FE30}-\\x{FE4F}\\x{FF66}-\\x{FF9F}]+$"));
    // Most names hold a Latin letter and need no matcher.
    for (QChar c : name) {
        // ASCII letters and digits are in none of the pattern's ranges, so this exit changes the
        // speed and not the answer.
        if (c.unicode() < 0x80 && c.isLetterOrNumber())
            return false;
    }
    return cjkNamePattern.matches(name);
}

// With 王 in the set, "小明 王" becomes "王小明". The result holds no space, so a second pass leaves it
// alone, and "王 小明" stays as it is unless 小明 is listed too.
QString DbItemAttributes::normalizeAuthorName(const QString& name, const QSet<QString>& names) {
    if (names.isEmpty() || !isCjkName(name))
        return name;
    const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only the second part is looked up, and names of one part or of three or more are left alone
    // because their order cannot be told.
    if (parts.size() != 2 || !names.contains(parts[1]))
        return name;
    return parts[1] + parts[0];
}

} // namespace lv
