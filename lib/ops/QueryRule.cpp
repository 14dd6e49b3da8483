/*
 * Converts the query editor's rule tree to and from JSON text and maps its enums to the words
 * stored there. `decode()` parses the text, checks its nesting and only then lets `decodeNode()`
 * recurse; `encode()` runs the opposite way through `encodeNode()`. A node with a condition is a
 * group and carries children, one without is a leaf carrying name, operator and value. The enum
 * mappings work by position, so enum order and table order must change together.
 */
#include "lib/ops/QueryRule.h"

#include "lib/ops/QueryOperatorTable.h"
#include "lib/ops/RuleTextDepth.h"
#include "lib/records/DbDocKeyConst.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <limits>

namespace lv {

namespace {

using json = nlohmann::json;

// Indexed by the number of the `CodingKeys` value, so the order must be that of the enum.
constexpr std::array<std::u16string_view, 6> codingKeyTexts{u"id",   u"cond", u"ruleset",
                                                            u"name", u"op",   u"value"};

QStringView view(std::u16string_view text) {
    return QStringView(text.data(), qsizetype(text.size()));
}

std::string key(QueryRule::CodingKeys k) {
    return QueryRule::rawValue(k).toStdString();
}

[[noreturn]] void fail(const QString& message) {
    throw QueryRuleDecodingError(message);
}

// The value under a key when present and not null.
const json* present(const json& object, QueryRule::CodingKeys k) {
    const auto it = object.find(key(k));
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A missing or null key reads as an empty text; a value of another type throws instead of being
// converted.
QString text(const json& object, QueryRule::CodingKeys k) {
    const json* value = present(object, k);
    if (!value)
        return {};
    if (!value->is_string())
        fail(QStringLiteral("\"%1\" is not a string").arg(QueryRule::rawValue(k)));
    return QString::fromStdString(value->get<std::string>());
}

// Unlike the texts, the id is required, and a fraction such as 1.0 is refused.
qint64 nodeID(const json& object) {
    const json* value = present(object, QueryRule::CodingKeys::id);
    if (!value || !value->is_number_integer())
        fail(QStringLiteral("A node has no integer \"id\""));
    // The parser keeps non-negative numbers as unsigned. Without this test 9223372036854775808,
    // one above the signed maximum, would turn negative in the conversion below.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        fail(QStringLiteral("A node's \"id\" does not fit 64 bits"));
    return value->get<qint64>();
}

// Recurses once per nested group, with no limit of its own: the caller must have checked the depth
// first.
std::shared_ptr<QueryRule> decodeNode(const json& object) {
    if (!object.is_object())
        fail(QStringLiteral("A node is not an object"));
    auto node = std::make_shared<QueryRule>();
    node->id = nodeID(object);
    // A non-null "cond" alone makes the node a group, and any name, operator or value beside it is
    // ignored. Only the exact text "ANY" selects any; every other string, even "any", reads as
    // all. A group without "ruleset" is valid and has no children.
    if (present(object, QueryRule::CodingKeys::cond)) {
        node->condition = text(object, QueryRule::CodingKeys::cond) == u"ANY"
                              ? QueryRule::GroupCondition::any
                              : QueryRule::GroupCondition::all;
        if (const json* children = present(object, QueryRule::CodingKeys::ruleset)) {
            if (!children->is_array())
                fail(QStringLiteral("\"ruleset\" is not an array"));
            for (const json& child : *children)
                node->ruleset.push_back(decodeNode(child));
        }
        return node;
    }
    node->name = text(object, QueryRule::CodingKeys::name);
    node->op = text(object, QueryRule::CodingKeys::op);
    node->value = text(object, QueryRule::CodingKeys::value);
    return node;
}

// Writes all fields of the node's kind even when they are empty, so a leaf always has "name", "op"
// and "value". Children must not be null.
json encodeNode(const QueryRule& node) {
    json object = json::object();
    object[key(QueryRule::CodingKeys::id)] = node.id;
    if (node.condition) {
        object[key(QueryRule::CodingKeys::cond)] = QueryRule::rawValue(*node.condition).toStdString();
        json children = json::array();
        for (const auto& child : node.ruleset)
            children.push_back(encodeNode(*child));
        object[key(QueryRule::CodingKeys::ruleset)] = std::move(children);
        return object;
    }
    object[key(QueryRule::CodingKeys::name)] = node.name.toStdString();
    object[key(QueryRule::CodingKeys::op)] = node.op.toStdString();
    object[key(QueryRule::CodingKeys::value)] = node.value.toStdString();
    return object;
}

} // namespace

QString QueryRule::rawValue(GroupCondition condition) {
    return condition == GroupCondition::all ? QStringLiteral("ALL") : QStringLiteral("ANY");
}

std::optional<QueryRule::GroupCondition> QueryRule::groupCondition(QStringView text) {
    if (text == u"ALL")
        return GroupCondition::all;
    if (text == u"ANY")
        return GroupCondition::any;
    return std::nullopt;
}

// Casts 0 to 35 to the enum, which holds only while the enumerators are numbered without gaps.
const std::array<QueryRule::Operator, 36>& QueryRule::allOperators() {
    static const std::array<Operator, 36> all = [] {
        std::array<Operator, 36> out{};
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Operator(i);
        return out;
    }();
    return all;
}

// The enumerator's number is the table index: `stringIs` is 4 and gives "opStrIs".
QString QueryRule::rawValue(Operator op) {
    return view(queryOperatorTexts[size_t(op)]).toString();
}

std::optional<QueryRule::Operator> QueryRule::operatorFromRawValue(QStringView text) {
    for (size_t i = 0; i < queryOperatorTexts.size(); ++i)
        if (text == view(queryOperatorTexts[i]))
            return Operator(i);
    return std::nullopt;
}

QString QueryRule::rawValue(CodingKeys k) {
    return view(codingKeyTexts[size_t(k)]).toString();
}

std::optional<QueryRule::CodingKeys> QueryRule::codingKey(QStringView text) {
    for (size_t i = 0; i < codingKeyTexts.size(); ++i)
        if (text == view(codingKeyTexts[i]))
            return CodingKeys(i);
    return std::nullopt;
}

qint64 QueryRule::currentID() {
    return QDateTime::currentMSecsSinceEpoch();
}

QueryRule::QueryRule() : id(currentID()) {}

std::shared_ptr<QueryRule> QueryRule::makeDefault(GroupCondition condition) {
    auto group = std::make_shared<QueryRule>();
    group->condition = condition;
    auto leaf = std::make_shared<QueryRule>();
    leaf->name = DbDocKeyConst::itemTitle.rawValue;
    leaf->op = rawValue(Operator::stringContain);
    group->ruleset.push_back(std::move(leaf));
    return group;
}

std::shared_ptr<QueryRule> QueryRule::decode(const QString& text) {
    // With exceptions switched off, a syntax error comes back as a discarded value, which becomes
    // this class's own error type.
    const json parsed = json::parse(text.toUtf8().toStdString(), nullptr, false);
    if (parsed.is_discarded())
        fail(QStringLiteral("The rule text is not JSON"));
    // Must come before `decodeNode()`, which recurses. Each group adds two levels, its object and
    // its "ruleset" array: one group with one leaf has depth 3.
    if (ruleTextDepth(parsed) > maxRuleTextDepth)
        fail(QStringLiteral("The rule text is nested too deep"));
    return decodeNode(parsed);
}

QString QueryRule::encode() const {
    // An indent of -1 keeps the text on one line. The replace handler substitutes invalid UTF-8,
    // where the default handler would throw.
    return QString::fromStdString(encodeNode(*this).dump(-1, ' ', false, json::error_handler_t::replace));
}

// Compares children by content and in order, so two separately built trees can be equal, but the
// same rules in another order are not.
bool QueryRule::operator==(const QueryRule& other) const {
    if (condition != other.condition || name != other.name || op != other.op || value != other.value ||
        ruleset.size() != other.ruleset.size())
        return false;
    for (size_t i = 0; i < ruleset.size(); ++i)
        if (!(*ruleset[i] == *other.ruleset[i]))
            return false;
    return true;
}

} // namespace lv
