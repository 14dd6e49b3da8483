/*
 * Turns a query's expression trees into SQL over docs(id, body), with the values to bind and a
 * plan for reading each result column. compile() drives the work: one Compiler walks the selects,
 * the where and the orderings, appends constants to a shared parameter list and returns SQL that
 * refers to them by number. The keyed forms put the document id in front, and the restricted one
 * also joins against a bound list of ids. Index terms go through the same walker with parameters
 * forbidden, so their text agrees with a query's.
 */
#include "platform/docdb/QueryCompiler.h"

#include "platform/docdb/ExpressionNode.h"
#include "platform/docdb/JsonCodec.h"

#include <optional>
#include <string_view>

namespace lv::docdb::detail {

namespace {

using Node = ExpressionNode;
using Kind = Node::Kind;

[[noreturn]] void invalid(const QString& message) {
    throw DocDbError(DocDbError::Code::InvalidQuery, message);
}

// Keys made of these characters are written into SQL as literal JSON paths,
// which expression indexes need; they cannot change what the SQL does. Every
// other key goes in as a bound parameter.
bool isLiteralSafe(const QString& key) {
    if (key.isEmpty() || key.size() > 64)
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        char16_t c = key[i].unicode();
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        // a1 passes and 1a does not, as a digit may not come first. a.b fails too: an unquoted dot
        // would mean a nested property.
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// path() puts the key between double quotes, where these characters could change which property is
// named. Selected properties are checked too, though they never become a path, so a key is refused
// alike in a select and in a condition.
void checkAddressable(const QString& key) {
    if (key.isEmpty())
        invalid(QStringLiteral("A property name is empty"));
    for (QChar c : key)
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20)
            invalid(
                QStringLiteral("A property name holds a quote, backslash or control character: %1").arg(key));
}

// Writes expression trees as SQL. A bound value is appended to params_ and named by its 1-based
// place there, so pieces of SQL can be joined in any order. One instance must serve a whole
// statement, since numbers and aliases count on from the earlier pieces.
class Compiler {
public:
    Compiler(std::vector<Value>& params, bool literalOnly,
             std::vector<std::pair<int, QSet<QString>>>* textSets = nullptr)
        : params_(params), literalOnly_(literalOnly), textSets_(textSets) {}

    // The JSON path of a key: a literal or a parameter.
    std::string path(const QString& key) {
        checkAddressable(key);
        if (isLiteralSafe(key))
            return "'$." + key.toStdString() + "'";
        // SQLite allows no parameters in an index expression, so a key that needs one is refused.
        if (literalOnly_)
            throw DocDbError(DocDbError::Code::InvalidParameter,
                             QStringLiteral("An index property must be a plain name: %1").arg(key));
        params_.push_back(QStringLiteral("$.\"") + key + u'"');
        return "?" + std::to_string(params_.size());
    }

    std::string param(const Value& v) {
        switch (v.type()) {
        case Value::Type::Blob:
        case Value::Type::Array:
        case Value::Type::Dictionary:
            invalid(QStringLiteral("A query constant must be text, a number, a boolean or null"));
        default:
            break;
        }
        params_.push_back(v);
        return "?" + std::to_string(params_.size());
    }

    // Property arguments of the array functions.
    const QString& arrayKey(const Node& n) {
        if (n.kind != Kind::Property)
            invalid(QStringLiteral("An array function needs a property"));
        return n.name;
    }

    // Recurses over the tree, with operators in parentheses so that a parent's operator cannot
    // take hold of part of a child. All and List mean nothing alone: function() and in() handle
    // them before they get here.
    std::string expr(const Node& n) {
        switch (n.kind) {
        case Kind::Property:
            return "json_extract(body," + path(n.name) + ")";
        case Kind::Id:
            return "id";
        case Kind::All:
            invalid(QStringLiteral("All rows can only be counted"));
        case Kind::Constant:
            return param(n.constant);
        case Kind::List:
            invalid(QStringLiteral("A list can only follow in"));
        case Kind::Variable:
            // The innermost variable is found first, so a nested Any that reuses a name hides the
            // outer one.
            for (auto it = variables_.rbegin(); it != variables_.rend(); ++it)
                if (it->first == n.name)
                    return it->second;
            invalid(QStringLiteral("Unknown variable: %1").arg(n.name));
        case Kind::Binary:
            if (n.args.size() == 3)
                return "(" + expr(*n.args[0]) + " " + n.op + " " + expr(*n.args[1]) + " ESCAPE " +
                       expr(*n.args[2]) + ")";
            return "(" + expr(*n.args[0]) + " " + n.op + " " + expr(*n.args[1]) + ")";
        case Kind::In:
            return in(n);
        case Kind::InTexts: {
            if (!textSets_)
                invalid(QStringLiteral("A set of texts cannot be indexed"));
            // The left side goes first because it may bind parameters of its own. If it takes ?1,
            // the empty slot pushed next is ?2, and the set is recorded under that number.
            std::string left = expr(*n.args[0]);
            params_.emplace_back(); // bound by pointer
            textSets_->emplace_back(int(params_.size()), n.texts);
            return "(" + std::string(kTextInFunction) + "(" + left + ",?" + std::to_string(params_.size()) +
                   "))";
        }
        case Kind::Not:
            return "(NOT " + expr(*n.args[0]) + ")";
        case Kind::IsValued:
            return "(" + expr(*n.args[0]) + " IS NOT NULL)";
        case Kind::IsNotValued:
            return "(" + expr(*n.args[0]) + " IS NULL)";
        case Kind::Function:
            return function(n);
        // json_array_length gives 0 for a value that is no array. The CASE has no ELSE, so such a
        // value, or a missing one, gives NULL instead.
        case Kind::ArrayLength: {
            const QString& key = arrayKey(*n.args[0]);
            std::string p1 = path(key), p2 = path(key);
            return "(CASE WHEN json_type(body," + p1 + ")='array' THEN json_array_length(body," + p2 +
                   ") END)";
        }
        case Kind::ArrayContains: {
            const QString& key = arrayKey(*n.args[0]);
            if (isText(*n.args[1]))
                return arrayHolds(key, {n.args[1].get()});
            // Numbered aliases (j1, j2 and so on) keep a nested subquery's element apart from that
            // of the one around it.
            std::string alias = "j" + std::to_string(++aliasCounter_);
            std::string p1 = path(key), p2 = path(key);
            std::string element = expr(*n.args[1]);
            return "(CASE WHEN json_type(body," + p1 + ")='array' THEN EXISTS(SELECT 1 FROM json_each(body," +
                   p2 + ") AS " + alias + " WHERE " + alias + ".value = " + element + ") END)";
        }
        case Kind::Any: {
            const QString& key = arrayKey(*n.args[0]);
            if (const auto texts = textTest(*n.args[1], n.name))
                return arrayHolds(key, *texts);
            std::string alias = "j" + std::to_string(++aliasCounter_);
            std::string p1 = path(key), p2 = path(key);
            // The name stands for the element only while the condition is compiled, for example as
            // j1.value.
            variables_.emplace_back(n.name, alias + ".value");
            std::string condition = expr(*n.args[1]);
            variables_.pop_back();
            return "(CASE WHEN json_type(body," + p1 + ")='array' THEN EXISTS(SELECT 1 FROM json_each(body," +
                   p2 + ") AS " + alias + " WHERE " + condition + ") END)";
        }
        }
        invalid(QStringLiteral("Unknown expression"));
    }

private:
    static bool isText(const Node& n) {
        return n.kind == Kind::Constant && n.constant.type() == Value::Type::String;
    }

    // The texts of a condition on an array element that only compares it with
    // texts ("a = 'x'", "'x' = a", "a IN ('x', 'y')"); none for any other.
    static std::optional<std::vector<const Node*>> textTest(const Node& condition, const QString& variable) {
        auto isElement = [&](const Node& n) { return n.kind == Kind::Variable && n.name == variable; };
        if (condition.kind == Kind::Binary && std::string_view(condition.op) == "=") {
            const Node& left = *condition.args[0];
            const Node& right = *condition.args[1];
            if (isElement(left) && isText(right))
                return std::vector<const Node*>{&right};
            if (isText(left) && isElement(right))
                return std::vector<const Node*>{&left};
            return std::nullopt;
        }
        if (condition.kind != Kind::In || !isElement(*condition.args[0]))
            return std::nullopt;
        std::vector<const Node*> texts;
        for (size_t i = 1; i < condition.args.size(); ++i) {
            const Node& arg = *condition.args[i];
            if (arg.kind == Kind::List) {
                for (const auto& e : arg.args)
                    texts.push_back(e.get());
            } else {
                texts.push_back(&arg);
            }
        }
        // With the body and the key in front, 100 texts make 102 arguments. An empty or longer
        // list is left to the json_each form.
        if (texts.empty() || texts.size() > kMaxTexts)
            return std::nullopt;
        for (const Node* t : texts) {
            if (!isText(*t))
                return std::nullopt;
        }
        return texts;
    }

    // SQLite's parser builds every document of a scan whole for json_each;
    // this function reads the stored text once and keeps nothing.
    std::string arrayHolds(const QString& key, const std::vector<const Node*>& texts) {
        // The function takes the bare key, not a path: tags with two texts gives
        // lv_array_holds(body,'tags',?1,?2). Any other key is bound ahead of the texts.
        checkAddressable(key);
        std::string sql = std::string(kArrayHoldsFunction) + "(body,";
        if (isLiteralSafe(key))
            sql += "'" + key.toStdString() + "'";
        else
            sql += param(key);
        for (const Node* t : texts)
            sql += "," + param(t->constant);
        return sql + ")";
    }

    // SQLite takes at most 127 arguments to a function.
    static constexpr size_t kMaxTexts = 100;

    // The first argument is the value tested, the rest are the candidates. With none, the result
    // is IN (), which SQLite accepts and finds false.
    std::string in(const Node& n) {
        std::vector<const Node*> elements;
        for (size_t i = 1; i < n.args.size(); ++i) {
            if (n.args[i]->kind == Kind::List)
                for (const auto& e : n.args[i]->args)
                    elements.push_back(e.get());
            else
                elements.push_back(n.args[i].get());
        }
        // 64 elements are still written out; from 65 on they share one parameter. The two calls
        // may run in either order, as each returns the number of its own slot.
        if (elements.size() > kLongList && allScalarConstants(elements))
            return "(" + expr(*n.args[0]) + " IN (SELECT value FROM json_each(" + jsonArrayParam(elements) +
                   ")))";
        std::string sql = "(" + expr(*n.args[0]) + " IN (";
        for (size_t i = 0; i < elements.size(); ++i)
            sql += (i ? "," : "") + expr(*elements[i]);
        return sql + "))";
    }

    // A long list of constants goes in as one JSON array: SQLite looks numbered
    // parameters up one by one (quadratic in their count) and allows a limited
    // number of them.
    static constexpr size_t kLongList = 64;

    // A single element that is an expression keeps the list written out. So does a blob, array or
    // dictionary, which param() then refuses.
    static bool allScalarConstants(const std::vector<const Node*>& elements) {
        for (const Node* e : elements) {
            if (e->kind != Kind::Constant)
                return false;
            switch (e->constant.type()) {
            case Value::Type::Blob:
            case Value::Type::Array:
            case Value::Type::Dictionary:
                return false;
            default:
                break;
            }
        }
        return true;
    }

    std::string jsonArrayParam(const std::vector<const Node*>& elements) {
        std::string json = "[";
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i)
                json += ',';
            appendJson(json, elements[i]->constant, nullptr);
        }
        json += ']';
        return param(QString::fromStdString(json));
    }

    std::string function(const Node& n) {
        std::string name = n.op;
        if (name == "lower")
            return "lv_lower(" + expr(*n.args[0]) + ")";
        if (name == "count" && n.args[0]->kind == Kind::All)
            return "count(*)";
        return name + "(" + expr(*n.args[0]) + ")";
    }

    std::vector<Value>& params_;
    bool literalOnly_;
    std::vector<std::pair<int, QSet<QString>>>* textSets_;
    int aliasCounter_ = 0;
    // The variables in scope, innermost last, each with the SQL that stands for it.
    std::vector<std::pair<QString, std::string>> variables_;
};

} // namespace

namespace {

// no gives the query's own columns, all puts the document id before them, and restricted also
// limits the rows to a bound list of ids.
enum class Keyed { no, all, restricted };

// Function nodes other than lower count as aggregates, so a new function that works on a single
// row must be named here before queries using it can be keyed. Arguments are searched too, so
// max(x) + 1 is found.
bool hasAggregate(const Node& n) {
    if (n.kind == Kind::Function && std::string_view(n.op) != "lower")
        return true;
    for (const auto& arg : n.args)
        if (hasAggregate(*arg))
            return true;
    return false;
}

CompiledQuery compile(const QueryState& query, const QString& databaseName, Keyed keyed) {
    CompiledQuery out;
    Compiler compiler(out.params, false, &out.textSets);
    QStringList names;
    int unnamed = 0;
    std::vector<std::string> sqlColumns;
    int bodyColumn = -1;
    // sqlColumns is what the SQL selects, out.columns what the caller reads, and several of the
    // latter may share one SQL column. Selecting title and year gives SELECT body with both at
    // column 0; in a keyed form id is column 0 and both read column 1.
    auto add = [&](std::string sql) {
        sqlColumns.push_back(std::move(sql));
        return static_cast<int>(sqlColumns.size()) - 1;
    };
    // Whole documents and properties read the one body column.
    auto body = [&] { return bodyColumn >= 0 ? bodyColumn : (bodyColumn = add("body")); };
    using Column = CompiledQuery::Column;
    // The keyed forms' id column comes first and has no name.
    if (keyed != Keyed::no)
        out.columns.push_back({Column::Plain, add("id"), {}});
    for (const SelectResult& s : query.selects) {
        const Node& n = *s.expr().node();
        QString name;
        if (s.kind() == SelectResult::Kind::All) {
            out.columns.push_back({Column::Document, body(), {}});
            name = databaseName;
        } else if (n.kind == Kind::Property) {
            // Read from the body's text, so null stays apart from missing and
            // 90.0 stays a double.
            checkAddressable(n.name);
            out.columns.push_back({Column::Property, body(), n.name.toStdString()});
            name = n.name;
        } else if (n.kind == Kind::Id) {
            out.columns.push_back({Column::Plain, add("id"), {}});
            name = QStringLiteral("id");
        } else {
            out.columns.push_back({Column::Plain, add(compiler.expr(n)), {}});
            name = QStringLiteral("$%1").arg(++unnamed);
        }
        if (!s.alias().isEmpty())
            name = s.alias();
        names.append(name);
    }
    std::string columns;
    for (const std::string& c : sqlColumns)
        columns += (columns.empty() ? "" : ", ") + c;
    // A keyed form has its id column even when nothing is selected, so the selects are tested, not
    // the column text.
    if (query.selects.empty())
        invalid(QStringLiteral("A query selects nothing"));
    const std::string where = query.where ? " WHERE " + compiler.expr(*query.where->node()) : "";
    if (keyed == Keyed::restricted) {
        // The listed ids drive the loop, each found through the unique index on
        // id, whatever index the condition would have the planner choose.
        out.params.push_back(QStringLiteral("[]"));
        // json_each has an id column of its own. The inner SELECT lets out only its value,
        // renamed, so a plain id in the columns or the condition means that of docs. The []
        // matches no document until real ids replace it, and it stays the last parameter because
        // keyed live queries have no orderings to bind more.
        out.sql = "SELECT " + columns + " FROM (SELECT value AS lv_changed_id FROM json_each(?" +
                  std::to_string(out.params.size()) +
                  ")) AS lv_changed CROSS JOIN docs ON docs.id = lv_changed.lv_changed_id" + where;
    } else {
        out.sql = "SELECT " + columns + " FROM docs" + where;
    }
    for (size_t i = 0; i < query.orderings.size(); ++i) {
        const Ordering& o = query.orderings[i];
        out.sql += (i ? ", " : " ORDER BY ") + compiler.expr(*o.expr().node()) +
                   (o.isAscending() ? " ASC" : " DESC");
    }
    out.names = std::make_shared<const QStringList>(std::move(names));
    return out;
}

} // namespace

CompiledQuery compileQuery(const QueryState& query, const QString& databaseName) {
    return compile(query, databaseName, Keyed::no);
}

// Keeps the condition and order but reads the id at SQL column 0 and the body at column 1. The
// state is filled field by field because its once_flag makes QueryState uncopyable.
CompiledQuery compileDocumentQuery(const QueryState& query, const QString& databaseName) {
    QueryState documents;
    documents.selects = {SelectResult::all()};
    documents.where = query.where;
    documents.orderings = query.orderings;
    return compile(documents, databaseName, Keyed::all);
}

// An ordering could move a changed row among unchanged ones, and an aggregate draws on many
// documents, so neither can be followed document by document. An aggregate inside a larger
// expression rules the query out as well.
std::optional<KeyedLiveQuery> compileKeyedLiveQuery(const QueryState& query, const QString& databaseName) {
    if (!query.orderings.empty())
        return std::nullopt;
    for (const SelectResult& s : query.selects)
        if (s.kind() == SelectResult::Kind::Expression && hasAggregate(*s.expr().node()))
            return std::nullopt;
    return KeyedLiveQuery{compile(query, databaseName, Keyed::all),
                          compile(query, databaseName, Keyed::restricted)};
}

// title gives json_extract(body,'$.title'), the same text expr() writes for it in a query, which
// SQLite needs to match the two. params stays empty, as a key that would need one throws.
std::string compileIndexExpression(const Expression& e) {
    std::vector<Value> params;
    Compiler compiler(params, true);
    const Node& n = *e.node();
    if (n.kind != Kind::Property)
        throw DocDbError(DocDbError::Code::InvalidParameter,
                         QStringLiteral("An index covers properties only"));
    return compiler.expr(n);
}

const CompiledQuery& QueryState::compiled(const QString& databaseName) const {
    // Threads that arrive together wait for one compilation. An exception leaving call_once would
    // let the next call try again, so a DocDbError is kept and thrown anew on each call. The
    // database name of the first call is the one kept.
    std::call_once(once_, [&] {
        try {
            compiled_ = compileQuery(*this, databaseName);
        } catch (const DocDbError& e) {
            error_ = e;
        }
    });
    if (error_)
        throw *error_;
    return *compiled_;
}

} // namespace lv::docdb::detail
