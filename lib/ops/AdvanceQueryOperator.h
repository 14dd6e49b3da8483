#pragma once

#include <QString>

#include <array>
#include <optional>

namespace lv {

// A parsed smart-group operator text: a category prefix, a verb word and, for
// an inverted operator, the suffix "Not". Any prefix and word combine; the
// engine decides which combinations give a condition.
struct AdvanceQueryOperator {
    enum class Category { string, date, boolean, list, number, array, asset, note };
    enum class Verb {
        contain,
        empty,
        is,
        startWith,
        endWith,
        after,
        before,
        yes,
        no,
        greaterThan,
        lessThan,
        countIs,
        countGreaterThan,
        countLessThan,
        fuzzyContain,
        exist,
    };

    Category category = Category::string;
    bool isInverted = false;
    Verb verb = Verb::contain;
    QString rawValue;

    // The categories in the order the parse tries them, and the verbs.
    static const std::array<Category, 8>& allCategories();
    static const std::array<Verb, 16>& allVerbs();
    static QString prefix(Category category); // "opStr" ...
    static QString word(Verb verb);           // "Contain" ...
    static std::optional<Category> categoryOfPrefix(QStringView prefix);
    static std::optional<Verb> verbOfWord(QStringView word);

    // None when the text is no operator (exact, case-sensitive).
    static std::optional<AdvanceQueryOperator> fromRawValue(const QString& text);

    friend bool operator==(const AdvanceQueryOperator&, const AdvanceQueryOperator&) = default;
};

} // namespace lv
