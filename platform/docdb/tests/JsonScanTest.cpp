// The stored text read without building it, against SQLite's own JSON
// functions on the same texts: texts the database writes and texts it never
// writes (space, escapes, damage) alike.

#include "platform/docdb/JsonScan.h"
#include "platform/docdb/Connection.h"
#include "platform/docdb/JsonCodec.h"
#include "platform/docdb/QueryCompiler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lv::docdb::detail {
namespace {

using namespace std::string_literals;

// What one SQL expression gave: failed, or its integer (none for NULL).
struct Answer {
    bool failed = false;
    std::optional<long long> value;
    // Set in place of value when the column is text; with both empty and failed false, the answer
    // was NULL.
    std::optional<std::string> text;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    if (a.failed)
        return out << "failed";
    if (a.text)
        return out << '\'' << *a.text << '\'';
    return a.value ? out << *a.value : out << "NULL";
}

const std::vector<std::string> bodies = {
    R"({"k":["a","b"]})",
    R"({"k":[]})",
    R"({"k":"a"})",
    R"({"x":["a"]})",
    R"({"k":{"a":1}})",
    R"({"k":null})",
    R"({"k":["O\"Brien","back\\slash","tab\t","sl\/ash"]})",
    R"({"k":["\u00e9t\u00E9","caf\u00e9","\u0041"]})",
    R"({"k":["a\u0000b"]})",
    R"({"k":["\ud83d\ude00","\ud800x","\udc00"]})",
    "{\"k\":[\"\xF0\x9F\x98\x80\",\"Müller, J.\"]}",
    R"({"k":[1,1.0,-2e3,true,false,null,"1"]})",
    R"({"k":[["a"],{"b":"c"},[ 1 , "x y" ],{ "d" : [ ] }]})",
    " { \"k\" :\t[ \"a\" ,\n\"b\" ]\r} ",
    R"({"k":["a"],"k":["b"]})",
    R"({"a":{"k":["z"]},"k":["y"]})",
    R"({"k\u0041":["q"],"kA":["r"]})",
    R"(["k"])",
    R"("k")",
    R"(12)",
    // Damaged texts: SQLite refuses each.
    R"({"k":["a",]})",
    R"({"k":["a"])",
    R"({"k":["a"]} x)",
    R"({"k":[01]})",
    "{\"k\":[\"a\tb\"]}",
    R"({"k":["\x"]})",
    R"({"k":["\u12"]})",
    R"({"k":[-]})",
    R"({"k":[1.]})",
    R"({"k":[.5]})",
    R"({"k":[1e]})",
    R"({"k":[tru]})",
    R"({k:["a"]})",
    R"({"k" ["a"]})",
    R"({"k":["a"],})",
    "",
    "   ",
    R"({"k":["a"],"z":"unterminated})",
};

// These are the decoded forms of the elements above, plus some that must not match. "1" equals the
// string element but not the number 1, and "true" does not equal the literal. A nested array or
// object is matched by its JSON text without spaces, as json_each gives it, so [ 1 , "x y" ] is
// found as [1,"x y"]. The s suffix keeps the bytes after the zero in "a\0b".
const std::vector<std::string> texts = {
    "a",
    "b",
    "O\"Brien",
    "back\\slash",
    "tab\t",
    "sl/ash",
    "\xC3\xA9t\xC3\xA9",
    "A",
    "a\0b"s,
    "\xF0\x9F\x98\x80",
    "\xED\xA0\x80x",
    "\xED\xB0\x80",
    "Müller, J.",
    "1",
    "true",
    R"(["a"])",
    R"({"b":"c"})",
    R"([1,"x y"])",
    R"({"d":[]})",
    "z",
    "y",
    "q",
    "r",
    "",
};

// The in-memory database holds no tables here; it serves to evaluate expressions, both SQLite's
// own and the function under test.
class JsonScanTest : public ::testing::Test {
protected:
    Connection db{QStringLiteral(":memory:"), Connection::Mode::create};

    // Evaluates an expression that yields one row. An error such as malformed JSON surfaces in the
    // step and becomes failed, so that refusals can be compared like any other answer.
    Answer ask(const std::string& sql, const std::vector<std::string>& arguments) {
        sqlite3_stmt* stmt = db.prepare(sql);
        Reset reset(stmt);
        // SQLITE_STATIC makes SQLite use the strings where they are, so arguments must stay alive
        // and unchanged until the step is done. Explicit lengths let zero bytes through.
        for (size_t i = 0; i < arguments.size(); ++i)
            sqlite3_bind_text(stmt, int(i + 1), arguments[i].data(), int(arguments[i].size()), SQLITE_STATIC);
        Answer answer;
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            answer.failed = true;
            return answer;
        }
        if (sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
            answer.text = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                      size_t(sqlite3_column_bytes(stmt, 0)));
        } else if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
            answer.value = sqlite3_column_int64(stmt, 0);
        }
        return answer;
    }
};

TEST_F(JsonScanTest, ArrayTestsAgreeWithJsonEach) {
    // The reference has four outcomes, and the function must match each: an error for damaged
    // text, NULL when k is missing or no array (the CASE has no ELSE), else 1 or 0.
    const std::string scan = "SELECT CASE WHEN json_type(?1, '$.k') = 'array' THEN EXISTS(SELECT 1 FROM "
                             "json_each(?1, '$.k') AS j WHERE j.value = ?2) END";
    const std::string fast = std::string("SELECT ") + kArrayHoldsFunction + "(?1, 'k', ?2)";
    int matches = 0;
    for (const std::string& body : bodies) {
        for (const std::string& text : texts) {
            const Answer expected = ask(scan, {body, text});
            EXPECT_EQ(ask(fast, {body, text}), expected) << body << " holding " << text;
            // A match is 1 and NULL counts as 0, so this adds up the matching pairs.
            matches += expected.value.value_or(0);
        }
    }
    EXPECT_GT(matches, 20); // the table does reach the matching cases
    // Several texts at once: any of them.
    const std::string two = std::string("SELECT ") + kArrayHoldsFunction + "(?1, 'k', ?2, ?3)";
    // bodies[0] holds "a" and "b": "zz" misses but "b" hits, giving 1. With "zz" and "yy" both
    // miss, giving 0 rather than NULL.
    EXPECT_EQ(ask(two, {bodies[0], "zz", "b"}).value, 1);
    EXPECT_EQ(ask(two, {bodies[0], "zz", "yy"}).value, 0);
}

TEST_F(JsonScanTest, MembersAgreeWithTheArrowOperator) {
    const std::vector<std::string> keys = {"k", "x", "a", "kA", "z", "missing"};
    // The views point into keys, which has to outlive them.
    const std::vector<std::string_view> asked(keys.begin(), keys.end());
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        std::vector<JsonSlice> found;
        const bool valid = findJsonMembers(body.data(), body.data() + body.size(), asked, found);
        // Valid means valid JSON, not an object: for the body 12 the scan must succeed and find no
        // member.
        EXPECT_EQ(valid, ask("SELECT json_valid(?1)", {body}).value == 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            const Answer arrow = ask("SELECT ?1 -> ?2", {body, "$.\"" + keys[i] + "\""});
            if (!valid) {
                EXPECT_TRUE(arrow.failed || !arrow.text) << keys[i];
                continue;
            }
            // A member that is JSON null is present: for {"k":null} the arrow gives the text null,
            // while a missing key gives SQL NULL.
            ASSERT_EQ(bool(found[i]), bool(arrow.text)) << keys[i];
            if (!found[i])
                continue;
            Value fromScan;
            Value fromSqlite;
            // Both sides are compared as parsed values, so differences in spacing or escapes
            // between the stored slice and SQLite's text do not count.
            ASSERT_TRUE(parseJson(found[i].begin, found[i].end, fromScan, nullptr)) << keys[i];
            ASSERT_TRUE(
                parseJson(arrow.text->data(), arrow.text->data() + arrow.text->size(), fromSqlite, nullptr));
            EXPECT_TRUE(fromScan == fromSqlite) << keys[i];
        }
    }
}

// The check a read makes instead of decoding must refuse exactly what the
// decoder refuses: a document it lets through is decoded later, by a caller
// that cannot report a failure any more.
TEST(JsonCheckTest, TheCheckAgreesWithTheDecoder) {
    // A document as the encoder writes it, with quotes, a backslash, non-ASCII text, a control
    // character, empty containers and each scalar kind. It is the source of the cuts and damaged
    // copies.
    std::string whole;
    appendJson(whole,
               Dictionary{{"title", "A title of well over sixteen bytes, with \"quotes\" and a \\ in it"},
                          {"au", Array{"Smith, J.", "Ünal, Ö.", QString::fromUtf8("\xF0\x9F\x98\x80")}},
                          {"year", 1999},
                          {"rating", 2.5},
                          {"read", true},
                          {"none", Value()},
                          {"nested", Dictionary{{"a", Array{Array{}, Dictionary{}}}}},
                          {"control", QString(QChar(1)) + QString(20, u'x')}},
               nullptr);
    // No expected result is listed per text, only that check and decoder agree. Numbers out of
    // range and nesting 200 or 600 deep may go either way, as long as both draw the line at the
    // same place.
    std::vector<std::string> texts = {
        "{}",
        " { } ",
        "[]",
        "1",
        "\"a\"",
        "",
        "{",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{\"a\":tru}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\ud83d\\u12\"}",
        "{\"a\":1e999}",
        "{\"a\":99999999999999999999999}",
        "{\"a\":1.2.3}",
        "{\"a\":-}",
        "{\"a\":1} x",
        "{\"a\":1}\n",
        std::string(600, '[') + std::string(600, ']'),
        "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
        "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
    };
    // Every cut of a real document, and every byte of it damaged.
    for (size_t n = 0; n <= whole.size(); ++n)
        texts.push_back(whole.substr(0, n));
    // Five variants per byte. Some stay valid, for instance where the byte already was that
    // character or where an x lands inside a string, so both answers occur.
    for (size_t i = 0; i < whole.size(); ++i) {
        for (char c : {'"', '\\', '}', ',', 'x'}) {
            std::string damaged = whole;
            damaged[i] = c;
            texts.push_back(damaged);
        }
    }
    for (const std::string& text : texts) {
        Dictionary decoded;
        const bool decodes = parseJsonObject(text.data(), text.data() + text.size(), decoded, nullptr);
        EXPECT_EQ(decodesAsObject(text.data(), text.data() + text.size()), decodes) << text;
    }
    // Guards against an agreement in which both sides refuse everything.
    EXPECT_TRUE(decodesAsObject(whole.data(), whole.data() + whole.size()));
}

} // namespace
} // namespace lv::docdb::detail
