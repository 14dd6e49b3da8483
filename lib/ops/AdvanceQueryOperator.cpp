/*
 * Translates smart-group operator texts to and from their parts through two constant tables, one
 * of category prefixes and one of verb words. A text is read as prefix, word and optional suffix,
 * so opStrContainNot gives string, contain and inverted. Lookups by text scan the tables from the
 * top, while lookups by enum value use it as the row number.
 */
#include "lib/ops/AdvanceQueryOperator.h"

namespace lv {

namespace {

using Category = AdvanceQueryOperator::Category;
using Verb = AdvanceQueryOperator::Verb;

// Row order has to equal the declaration order of Category, because prefix() uses the enum value
// as the row number: number is 4 and finds opNum. No prefix begins another, so at most one row
// fits a text.
constexpr std::array<std::pair<Category, std::u16string_view>, 8> prefixes{{
    {Category::string, u"opStr"},
    {Category::date, u"opDate"},
    {Category::boolean, u"opBool"},
    {Category::list, u"opList"},
    {Category::number, u"opNum"},
    {Category::array, u"opArr"},
    {Category::asset, u"opAst"},
    {Category::note, u"opNte"},
}};

// The rows follow the declaration order of Verb, as word() indexes by enum value. No word ends in
// Not, so cutting that suffix cannot damage one.
constexpr std::array<std::pair<Verb, std::u16string_view>, 16> words{{
    {Verb::contain, u"Contain"},
    {Verb::empty, u"Empty"},
    {Verb::is, u"Is"},
    {Verb::startWith, u"StartsWith"},
    {Verb::endWith, u"EndsWith"},
    {Verb::after, u"After"},
    {Verb::before, u"Before"},
    {Verb::yes, u"Yes"},
    {Verb::no, u"No"},
    {Verb::greaterThan, u"Greater"},
    {Verb::lessThan, u"Less"},
    {Verb::countIs, u"CountIs"},
    {Verb::countGreaterThan, u"CountGreater"},
    {Verb::countLessThan, u"CountLess"},
    {Verb::fuzzyContain, u"FuzzyContain"},
    {Verb::exist, u"Exist"},
}};

constexpr std::u16string_view invertedSuffix = u"Not";

QStringView view(std::u16string_view text) {
    return QStringView(text.data(), qsizetype(text.size()));
}

} // namespace

const std::array<Category, 8>& AdvanceQueryOperator::allCategories() {
    static const std::array<Category, 8> all = [] {
        std::array<Category, 8> out{};
        for (size_t i = 0; i < prefixes.size(); ++i)
            out[i] = prefixes[i].first;
        return out;
    }();
    return all;
}

const std::array<Verb, 16>& AdvanceQueryOperator::allVerbs() {
    static const std::array<Verb, 16> all = [] {
        std::array<Verb, 16> out{};
        for (size_t i = 0; i < words.size(); ++i)
            out[i] = words[i].first;
        return out;
    }();
    return all;
}

QString AdvanceQueryOperator::prefix(Category category) {
    return view(prefixes[size_t(category)].second).toString();
}

QString AdvanceQueryOperator::word(Verb verb) {
    return view(words[size_t(verb)].second).toString();
}

std::optional<Category> AdvanceQueryOperator::categoryOfPrefix(QStringView prefix) {
    for (const auto& [c, text] : prefixes)
        if (prefix == view(text))
            return c;
    return std::nullopt;
}

std::optional<Verb> AdvanceQueryOperator::verbOfWord(QStringView word) {
    for (const auto& [v, text] : words)
        if (word == view(text))
            return v;
    return std::nullopt;
}

std::optional<AdvanceQueryOperator> AdvanceQueryOperator::fromRawValue(const QString& text) {
    // The first prefix that matches decides; the other categories are not tried.
    for (const auto& [c, prefix] : prefixes) {
        if (!text.startsWith(view(prefix)))
            continue;
        const bool inverted = text.endsWith(view(invertedSuffix));
        QStringView rest = QStringView(text).mid(qsizetype(prefix.size()));
        // The prefix is already cut, the suffix goes second: opDateIsNot leaves IsNot, then Is.
        // For opBoolNot nothing is left, which matches no word, so the parse returns none.
        if (inverted)
            rest.chop(qsizetype(invertedSuffix.size()));
        const auto v = verbOfWord(rest);
        if (!v)
            return std::nullopt;
        return AdvanceQueryOperator{c, inverted, *v, text};
    }
    return std::nullopt;
}

} // namespace lv
