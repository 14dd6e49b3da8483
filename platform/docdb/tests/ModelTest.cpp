// Random saves, deletes, batches (some failing) and queries, checked against an
// in-memory model that evaluates conditions with SQL's three-valued logic:
// null and missing properties are SQL NULL, booleans are 0 and 1, numbers sort
// before text, like is case-sensitive and lower folds all of Unicode.

#include "DocDbFixture.h"

#include <functional>
#include <map>
#include <random>
#include <stdexcept>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

using Model = std::map<QString, Dictionary>;

// An SQL value: absent is NULL.
struct Sql {
    // Kind says which of the two fields below holds the value.
    enum class Kind { Number, Text } kind;
    double number = 0;
    QString text;
};
using SqlValue = std::optional<Sql>;
// A query returns a document when its condition is True. False and Unknown both leave it out, but
// they part under negation: not False selects the document, not Unknown does not.
enum class Truth { False, True, Unknown };

// Maps a stored value to what a query compares. A null pointer (the key is missing) and a stored
// null both come out as nullopt, so callers can hand over the result of find unchecked.
SqlValue toSql(const Value* v) {
    if (!v)
        return std::nullopt;
    switch (v->type()) {
    case Value::Type::Null:
        return std::nullopt;
    case Value::Type::Boolean:
        return Sql{Sql::Kind::Number, *v->asBool() ? 1.0 : 0.0, {}};
    case Value::Type::Integer:
    case Value::Type::Double:
        return Sql{Sql::Kind::Number, *v->asDouble(), {}};
    case Value::Type::String:
        return Sql{Sql::Kind::Text, 0, *v->stringPtr()};
    default:
        // Arrays and dictionaries compare as their JSON text.
        return Sql{Sql::Kind::Text, 0, QString::fromUtf8(v->toJSON())};
    }
}

// Gives a negative number, zero or a positive one. Values of different kinds are ordered by kind
// alone, so the number 5 sorts before the text 5 and the two are not equal.
int compare(const Sql& a, const Sql& b) {
    if (a.kind != b.kind)
        return a.kind == Sql::Kind::Number ? -1 : 1;
    if (a.kind == Sql::Kind::Number)
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    return a.text.compare(b.text);
}

// Matches the whole text against the pattern by recursion: each call settles the first pattern
// character and leaves the rest to the next call. For apple and %p%, the first % skips one letter,
// p matches p, and the last % takes the remaining ple.
bool likeMatch(QStringView text, QStringView pattern) {
    if (pattern.isEmpty())
        return text.isEmpty();
    if (pattern[0] == u'%') {
        // The bound includes text.size(), where mid gives an empty rest. Without that round a
        // closing % would fail on each text, since the empty pattern after it matches just an
        // empty rest.
        for (qsizetype i = 0; i <= text.size(); ++i)
            if (likeMatch(text.mid(i), pattern.mid(1)))
                return true;
        return false;
    }
    if (text.isEmpty())
        return false;
    return (pattern[0] == u'_' || pattern[0] == text[0]) && likeMatch(text.mid(1), pattern.mid(1));
}

Truth truth(bool b) {
    return b ? Truth::True : Truth::False;
}
Truth notT(Truth t) {
    return t == Truth::Unknown ? t : truth(t == Truth::False);
}
// False is tested first because it wins over Unknown: False and Unknown is False, while True and
// Unknown is Unknown.
Truth andT(Truth a, Truth b) {
    if (a == Truth::False || b == Truth::False)
        return Truth::False;
    return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
}
// By De Morgan's law. For True or Unknown, the negations are False and Unknown, their and is
// False, and its negation is True.
Truth orT(Truth a, Truth b) {
    return notT(andT(notT(a), notT(b)));
}

// A term: its query expression and how the model computes it for one document.
struct Term {
    Expression expr;
    // Runs after the function that built it has returned, so the lambdas stored here hold copies
    // of what they need.
    std::function<SqlValue(const QString& id, const Dictionary& doc)> eval;
};
// A whole condition in the same two forms. Both have to be built from the same draws, or
// checkQuery would report a difference that the database did not cause.
struct Condition {
    Expression expr;
    std::function<Truth(const QString& id, const Dictionary& doc)> eval;
};

// Pairs that differ just in case, inside and outside ASCII, check like and lower; 50% off and a_b
// carry like's wildcards as plain data.
const QStringList kStrings = {"Apple", "apple", "ÄPFEL", "äpfel", "banana", "50% off", "a_b", "axb", "", "5"};
const QStringList kPatterns = {"a%", "%p%", "_pple", "Ä%", "ä%", "%", "50%", "a_b", "", "%e"};
const QStringList kKeys = {"_t", "s", "n", "arr", "flag"};

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1, both included; n must be at least 1, or the distribution's range is
    // invalid.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    QString pickString() { return kStrings[pick(kStrings.size())]; }
    // With just thirty ids, saves often overwrite, and deletes often hit, documents that are
    // already there.
    QString id() { return QStringLiteral("d%1").arg(pick(30)); }

    // A value of a scalar kind, or null, or nothing.
    std::optional<Value> maybe(const std::function<Value()>& make) {
        // Of ten draws one leaves the key out, one stores a null and eight call make. Missing and
        // null are the same to a condition but not to the selected columns, so both are needed.
        int r = pick(10);
        if (r == 0)
            return std::nullopt;
        if (r == 1)
            return Value();
        return make();
    }

    Dictionary document() {
        Dictionary d;
        auto put = [&](const char* key, std::optional<Value> v) {
            if (v)
                d.set(key, *v);
        };
        put("_t", maybe([&] { return Value(QStringList{"I", "N", "T"}[pick(3)]); }));
        put("s", maybe([&] { return Value(pickString()); }));
        // Integers from -5 to 5, whole doubles in the same range, halves from -4.5 to 5.5, or the
        // texts 0 to 8. The texts check that a number and its digits as text stay different.
        put("n", maybe([&]() -> Value {
                switch (pick(4)) {
                case 0:
                    return Value(pick(11) - 5);
                case 1:
                    return Value(pick(11) - 5.0); // a whole double: stays a double
                case 2:
                    return Value(pick(11) - 4.5);
                default:
                    return Value(QString::number(pick(9)));
                }
            }));
        put("arr", maybe([&]() -> Value {
                // One in five is a text, so that the array functions also meet a property that
                // holds no array.
                if (pick(5) == 0)
                    return Value(pickString()); // not an array
                Array a;
                // pick(4) runs once, for the starting value: the array gets 0 to 3 elements, and
                // about one in six of them is null.
                for (int i = pick(4); i > 0; --i)
                    a.append(pick(6) == 0 ? Value() : Value(pickString()));
                return a;
            }));
        put("flag", maybe([&] { return Value(pick(2) == 0); }));
        return d;
    }

    Term property(const QString& key) {
        return {Expression::property(key),
                [key](const QString&, const Dictionary& d) { return toSql(d.find(key)); }};
    }
    Term constant(const Value& v) {
        // v is copied into the lambda, so &v points to the lambda's own copy and not to the
        // caller's value.
        return {Expression::value(v), [v](const QString&, const Dictionary&) { return toSql(&v); }};
    }
    Term number() {
        return pick(2) ? constant(Value(pick(11) - 5))
                       : constant(Value(pick(11) - 5.0 + (pick(2) ? 0.5 : 0.0)));
    }
    Term lowerOf(const Term& t) {
        return {Expression::lower(t.expr), [t](const QString& id, const Dictionary& d) -> SqlValue {
                    SqlValue v = t.eval(id, d);
                    if (v && v->kind == Sql::Kind::Text)
                        v->text = v->text.toLower();
                    return v;
                }};
    }

    // Builds both sides from one operator name: the map finds the Expression method, and the
    // lambda repeats the operator on model values. at() throws out_of_range for a name that is not
    // in the map.
    static Condition comparison(const Term& a, const Term& b, const char* op) {
        using Method = Expression (Expression::*)(const Expression&) const;
        static const std::map<std::string, Method> methods = {
            {"=", &Expression::equalTo},     {"<>", &Expression::notEqualTo},
            {">", &Expression::greaterThan}, {">=", &Expression::greaterThanOrEqualTo},
            {"<", &Expression::lessThan},    {"<=", &Expression::lessThanOrEqualTo},
            {"is", &Expression::is},         {"isnot", &Expression::isNot},
            {"like", &Expression::like}};
        // A std::string makes the == tests below compare characters; on a const char* they would
        // compare addresses.
        std::string o = op;
        Expression e = (a.expr.*methods.at(o))(b.expr);
        return {e, [a, b, o](const QString& id, const Dictionary& d) {
                    SqlValue x = a.eval(id, d), y = b.eval(id, d);
                    // These two must come before the NULL check, for they are never Unknown. With
                    // s missing, "s is NULL" gives True and "s is 'apple'" gives False, where =
                    // would give Unknown for both.
                    if (o == "is" || o == "isnot") {
                        bool same = (!x && !y) || (x && y && compare(*x, *y) == 0);
                        return truth(o == "is" ? same : !same);
                    }
                    if (!x || !y)
                        return Truth::Unknown;
                    if (o == "like") {
                        auto text = [](const Sql& s) {
                            return s.kind == Sql::Kind::Text ? s.text : QString::number(s.number);
                        };
                        return truth(likeMatch(text(*x), text(*y)));
                    }
                    int c = compare(*x, *y);
                    if (o == "=")
                        return truth(c == 0);
                    if (o == "<>")
                        return truth(c != 0);
                    if (o == ">")
                        return truth(c > 0);
                    if (o == ">=")
                        return truth(c >= 0);
                    if (o == "<")
                        return truth(c < 0);
                    return truth(c <= 0);
                }};
    }

    // Applies test to each element of the array under arr; NULL when there is no array.
    static Truth overArray(const Dictionary& d, const std::function<bool(const Value&)>& test) {
        // No array covers a missing key, a null and a text. An empty array skips the loop and
        // gives False, so its negation selects the document, while the negation of Unknown does
        // not.
        const Value* v = d.find(u"arr");
        if (!v || !v->arrayPtr())
            return Truth::Unknown;
        for (const Value& e : *v->arrayPtr())
            if (test(e))
                return Truth::True;
        return Truth::False;
    }

    Condition leaf() {
        static const char* orderings[] = {">", ">=", "<", "<="};
        switch (pick(15)) {
        case 0:
            return comparison(property("s"), constant(pickString()), "=");
        case 1:
            return comparison(property("s"), constant(pickString()), "<>");
        case 2:
            return comparison(property("n"), number(), orderings[pick(4)]);
        case 3:
            return comparison(property("n"), number(), "=");
        case 4:
            return comparison(property(kKeys[pick(kKeys.size())]),
                              pick(3) ? constant(pickString()) : constant(Value()), pick(2) ? "is" : "isnot");
        case 5:
            return comparison(property("s"), constant(kPatterns[pick(kPatterns.size())]), "like");
        case 6:
            return comparison(lowerOf(property("s")),
                              pick(2) ? constant(kPatterns[pick(kPatterns.size())])
                                      : constant(pickString().toLower()),
                              pick(2) ? "like" : "is");
        case 7: {
            QStringList list;
            for (int i = pick(4); i > 0; --i)
                list.append(pickString());
            std::vector<Expression> exprs;
            for (const QString& s : list)
                exprs.push_back(Expression::string(s));
            return {Expression::property("s").in(exprs), [list](const QString&, const Dictionary& d) {
                        SqlValue v = toSql(d.find(u"s"));
                        // An empty list holds nothing, so in is False even for a NULL value, as
                        // SQLite defines it. This has to precede the NULL check: with Unknown, the
                        // negated condition would lose documents without s.
                        if (list.isEmpty())
                            return Truth::False;
                        if (!v)
                            return Truth::Unknown;
                        return truth(v->kind == Sql::Kind::Text && list.contains(v->text));
                    }};
        }
        case 8: {
            QString key = kKeys[pick(kKeys.size())];
            bool valued = pick(2);
            Expression p = Expression::property(key);
            // Null and missing both count as not valued. The answer is never Unknown, so negation
            // swaps the two forms exactly.
            return {valued ? p.isValued() : p.isNotValued(),
                    [key, valued](const QString&, const Dictionary& d) {
                        return truth(toSql(d.find(key)).has_value() == valued);
                    }};
        }
        case 9: {
            Term length{Expression::arrayLength(Expression::property("arr")),
                        [](const QString&, const Dictionary& d) -> SqlValue {
                            const Value* v = d.find(u"arr");
                            // Without an array the length is NULL rather than 0; an empty array
                            // has length 0 and can match = 0.
                            if (!v || !v->arrayPtr())
                                return std::nullopt;
                            return Sql{Sql::Kind::Number, static_cast<double>(v->arrayPtr()->count()), {}};
                        }};
            return comparison(length, constant(Value(pick(4))), pick(2) ? "=" : ">");
        }
        case 10: {
            QString s = pickString();
            return {Expression::arrayContains(Expression::property("arr"), Expression::string(s)),
                    [s](const QString&, const Dictionary& d) {
                        // A null element just fails the test and does not make the answer Unknown,
                        // so it does not disturb a negation.
                        return overArray(
                            d, [&](const Value& e) { return e.stringPtr() && *e.stringPtr() == s; });
                    }};
        }
        case 11: {
            QString pattern = kPatterns[pick(kPatterns.size())];
            Expression a = Expression::variable("a");
            return {Expression::any("a", Expression::property("arr"),
                                    Expression::lower(a).like(Expression::string(pattern))),
                    [pattern](const QString&, const Dictionary& d) {
                        return overArray(d, [&](const Value& e) {
                            return e.stringPtr() && likeMatch(e.stringPtr()->toLower(), pattern);
                        });
                    }};
        }
        case 12:
            return comparison(property("_t"), constant(Value("I")), "=");
        case 13: {
            QStringList list{id(), id(), id()};
            return {Expression::id().in({Expression::string(list[0]), Expression::string(list[1]),
                                         Expression::string(list[2])}),
                    [list](const QString& id, const Dictionary&) { return truth(list.contains(id)); }};
        }
        default:
            return comparison(property("flag"), constant(Value(pick(2) == 0)), pick(2) ? "=" : "is");
        }
    }

    // Depth bounds the recursion: from depth 3 there are at most 8 leaves. Above 0, one draw in
    // three still ends in a leaf, which mixes short and long conditions.
    Condition condition(int depth) {
        if (depth == 0 || pick(3) == 0)
            return leaf();
        Condition a = condition(depth - 1);
        switch (pick(3)) {
        case 0: {
            Condition b = condition(depth - 1);
            return {a.expr.and_(b.expr), [a, b](const QString& id, const Dictionary& d) {
                        return andT(a.eval(id, d), b.eval(id, d));
                    }};
        }
        case 1: {
            Condition b = condition(depth - 1);
            return {a.expr.or_(b.expr), [a, b](const QString& id, const Dictionary& d) {
                        return orT(a.eval(id, d), b.eval(id, d));
                    }};
        }
        default:
            return {Expression::negated(a.expr),
                    [a](const QString& id, const Dictionary& d) { return notT(a.eval(id, d)); }};
        }
    }

private:
    std::mt19937 rng_;
};

// Runs the condition in the database and in the model. First the ids must agree, then the selected
// columns of each found document.
void checkQuery(Database& db, const Model& model, const Condition& c, const std::string& trace) {
    ResultSet rows =
        QueryBuilder::select({SelectResult::id(), SelectResult::property("n"), SelectResult::property("arr")})
            .from(db)
            .where(c.expr)
            .execute();
    // The pointers lead into rows, which outlives the map and is not changed. The map sorts by id
    // just as Model does, so the two lists can be compared although the query asks for no order.
    std::map<QString, const Result*> got;
    for (const Result& r : rows)
        got[*r.string(0)] = &r;
    QStringList expected;
    for (const auto& [id, doc] : model)
        if (c.eval(id, doc) == Truth::True)
            expected.append(id);
    QStringList actual;
    for (const auto& [id, r] : got)
        actual.append(id);
    // Ends this function on a mismatch, so that model.at below finds each id.
    ASSERT_EQ(actual, expected) << trace;
    for (const auto& [id, r] : got) {
        // Selected properties keep null apart from missing, and 90 apart from 90.0.
        const Dictionary& doc = model.at(id);
        EXPECT_EQ(r->value(u"n"), doc.value(u"n")) << trace;
        EXPECT_EQ(r->value(u"arr"), doc.value(u"arr")) << trace;
    }
}

class ModelTest : public DocDbTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ModelTest, RandomOperationsAgreeWithTheModel) {
    Database db = open();
    // The index is there before the first save, so the writes have to keep it current and
    // conditions on _t can use it.
    db.createIndex("IndexType", {Expression::property("_t")});
    Model model;
    Generator gen(GetParam());
    for (int step = 0; step < 400; ++step) {
        std::string trace = "seed " + std::to_string(GetParam()) + " step " + std::to_string(step);
        switch (gen.pick(6)) {
        case 0:
        case 1: {
            QString id = gen.id();
            Dictionary d = gen.document();
            db.save(MutableDocument(id, d));
            model[id] = d;
            break;
        }
        case 2: {
            QString id = gen.id();
            // deleteDocument reports whether the document was there; erase gives 1 or 0 for the
            // same question.
            EXPECT_EQ(db.deleteDocument(id), model.erase(id) == 1) << trace;
            break;
        }
        case 3: {
            // The batch is played on a copy. It replaces the model after a batch that succeeds and
            // is dropped after one that throws, so leftovers of a failed batch can show up in
            // later queries or in the final comparison.
            Model next = model;
            bool fail = gen.pick(3) == 0;
            int writes = gen.pick(6) + 1;
            auto block = [&] {
                for (int i = 0; i < writes; ++i) {
                    QString id = gen.id();
                    if (gen.pick(3) == 0) {
                        db.deleteDocument(id);
                        next.erase(id);
                    } else {
                        Dictionary d = gen.document();
                        db.save(MutableDocument(id, d));
                        next[id] = d;
                    }
                }
                // Thrown after the last write, so there are writes to undo. The generator has
                // moved on all the same, as its draws are not rolled back.
                if (fail)
                    throw std::runtime_error("batch fails");
            };
            if (fail) {
                EXPECT_THROW(db.inBatch(block), std::runtime_error) << trace;
            } else {
                db.inBatch(block);
                model = std::move(next);
            }
            break;
        }
        default: {
            Condition c = gen.condition(3);
            checkQuery(db, model, c, trace);
            // The assertion in checkQuery ends that function alone, so the loop has to stop here
            // itself.
            if (HasFatalFailure())
                return;
        }
        }
    }
    // Compares whole documents at the end, for the queries selected n and arr alone.
    EXPECT_EQ(db.count(), static_cast<qint64>(model.size()));
    for (const auto& [id, doc] : model) {
        std::optional<Document> read = db.document(id);
        ASSERT_TRUE(read) << id.toStdString();
        EXPECT_EQ(read->toDictionary(), doc) << id.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
