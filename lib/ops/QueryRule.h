#pragma once

#include "lib/util/StringError.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// A rule text that the query editor cannot read back.
class QueryRuleDecodingError : public StringError {
public:
    using StringError::StringError;
};

// The tree the query editor builds and reads back: groups that combine their
// children with ALL or ANY, and leaves of attribute, operator and value. Nodes
// are shared, and a group owns the list of its children. Main thread only.
class QueryRule {
public:
    enum class GroupCondition { all, any };
    static QString rawValue(GroupCondition condition);
    // Exactly "ALL" or "ANY".
    static std::optional<GroupCondition> groupCondition(QStringView text);

    // The editor's 36 operators, in its order; their texts are queryOperatorTexts.
    enum class Operator {
        stringContain,
        stringContainNot,
        stringStartsWith,
        stringEndsWith,
        stringIs,
        stringIsNot,
        stringEmpty,
        stringEmptyNot,
        dateAfter,
        dateBefore,
        boolYes,
        boolNo,
        listIs,
        listIsNot,
        numberGreater,
        numberLess,
        numberIs,
        numberIsNot,
        arrayContain,
        arrayContainNot,
        arrayFuzzyContain,
        arrayEmpty,
        arrayEmptyNot,
        arrayCountIs,
        arrayCountGreater,
        arrayCountLess,
        assetEndsWith,
        assetStartsWith,
        assetContain,
        assetContainNot,
        assetExistNot,
        assetExist,
        noteContain,
        noteContainNot,
        noteExistNot,
        noteExist,
    };
    static const std::array<Operator, 36>& allOperators();
    static QString rawValue(Operator op);
    // Exact, case-sensitive match against the 36 texts.
    static std::optional<Operator> operatorFromRawValue(QStringView text);

    // The JSON keys of a node.
    enum class CodingKeys { id, cond, ruleset, name, op, value };
    static QString rawValue(CodingKeys key);
    static std::optional<CodingKeys> codingKey(QStringView text);

    // A leaf with empty texts, its id the current time in milliseconds.
    QueryRule();

    // A group of the condition with one leaf: "title", "opStrContain", "".
    static std::shared_ptr<QueryRule> makeDefault(GroupCondition condition);
    // Reads a rule text; throws QueryRuleDecodingError.
    static std::shared_ptr<QueryRule> decode(const QString& text);
    // Compact JSON; never fails.
    QString encode() const;

    bool isGroup() const { return condition.has_value(); }
    // Ids are not compared.
    bool operator==(const QueryRule& other) const;

    qint64 id = 0;
    std::optional<GroupCondition> condition;
    std::vector<std::shared_ptr<QueryRule>> ruleset;
    QString name;
    QString op;
    QString value;

    // Milliseconds since 1970, truncated.
    static qint64 currentID();
};

} // namespace lv
