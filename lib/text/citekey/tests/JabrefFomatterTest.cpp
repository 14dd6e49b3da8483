// The formatter over the table of cases in citekey-cases.json (pattern, fields,
// expected key), and its behaviour across rules and threads.
#include "lib/text/citekey/JabrefFomatter.h"
#include "lib/text/citekey/CiteKeyError.h"
#include "lib/text/citekey/JabrefPattern.h"
#include "lib/text/citekey/LvJabrefListener.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <atomic>
#include <thread>

namespace lv {
namespace {

// Framework lines reach Qt's message handler while no logger is stored.
class LogLines {
public:
    // Starts from an empty list, then takes over the handler. The list is shared by all instances,
    // so a second one made while the first lives would wipe its lines.
    LogLines() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(previous_); }
    // Returns a copy made under the lock, as a message may arrive from another thread at the same
    // time.
    QStringList taken() const {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // Mutex and lines are static because Qt takes a plain function pointer as handler, which
    // carries no object.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    // Does not pass the message on to the previous handler, so captured lines stay out of the test
    // output.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines().append(message);
    }
    QtMessageHandler previous_ = nullptr;
};

// Date markers read the default locale's calendar.
class PosixLocale {
public:
    // ICU's default locale is process-wide; the old one is kept here and put back by the
    // destructor, so other tests do not see the change.
    PosixLocale() : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
    }
    ~PosixLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

// A file that cannot be opened gives an empty array, and so does text that is not JSON.
QJsonArray cases() {
    QFile file(QStringLiteral(LV_CITEKEY_TEST_DIR "/citekey-cases.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

TEST(JabrefFomatter, TableOfCases) {
    PosixLocale locale;
    const QJsonArray table = cases();
    // Keeps the test from passing on a missing or unreadable table, where the loop would run zero
    // times.
    ASSERT_GT(table.size(), 100);
    JabrefFomatter shared;
    for (const QJsonValue& value : table) {
        const QJsonObject c = value.toObject();
        const QString pattern = c.value(QStringLiteral("pattern")).toString();
        SCOPED_TRACE(c.value(QStringLiteral("name")).toString().toStdString() + " | " +
                     pattern.toStdString());
        const QVariantMap fields = c.value(QStringLiteral("fields")).toObject().toVariantMap();
        // A capture per case, made before setRule so that it also sees the parser's reports; lines
        // of an earlier case cannot satisfy this one.
        LogLines log;
        JabrefFomatter formatter;
        formatter.setRule(pattern);
        const QString key = formatter.format(fields);
        EXPECT_EQ(key.toStdString(), c.value(QStringLiteral("key")).toString().toStdString());
        // Only some cases name a log line. It must equal a captured line in full, and other lines
        // may stand beside it.
        if (c.contains(QStringLiteral("log"))) {
            const QString expected = c.value(QStringLiteral("log")).toString();
            EXPECT_TRUE(log.taken().contains(expected)) << log.taken().join(QLatin1Char('\n')).toStdString();
        }
        // One formatter taking the rules in turn gives the same keys.
        shared.setRule(pattern);
        // Compared with the fresh formatter's key, not with the table, so a failure here points at
        // state carried over from an earlier rule.
        EXPECT_EQ(shared.format(fields), key);
    }
}

TEST(JabrefFomatter, FormatBeforeAnyRuleThrows) {
    JabrefFomatter formatter;
    EXPECT_THROW(formatter.format({}), CiteKeyError);
    // Before the first rule the two plain getters do not throw: there is no rule, and the prefix
    // flag is false.
    EXPECT_FALSE(formatter.rule());
    EXPECT_FALSE(formatter.numericPrefix());
}

TEST(JabrefFomatter, TheSameRuleKeepsItsTree) {
    JabrefFomatter formatter;
    formatter.setRule(QStringLiteral("[auth]"));
    const auto first = formatter.pattern();
    formatter.setRule(QStringLiteral("[auth]"));
    // Compares pointers, so equality means the same object, not merely an equal parse. Holding
    // first also keeps its address from being reused, which gives the later inequality its
    // meaning.
    EXPECT_EQ(formatter.pattern(), first);
    formatter.setRule(QStringLiteral("[year]"));
    EXPECT_NE(formatter.pattern(), first);
    EXPECT_EQ(formatter.rule(), QStringLiteral("[year]"));
    // A pattern taken before the change stays whole for whoever still walks it.
    EXPECT_EQ(first->rule(), QStringLiteral("[auth]"));
    EXPECT_NE(first->tree(), nullptr);
}

TEST(JabrefFomatter, NumericPrefixFollowsTopLevelZeroMethods) {
    // One formatter takes all four rules, so the flag must also fall back to false after it was
    // true.
    JabrefFomatter formatter;
    formatter.setRule(QStringLiteral("[0]"));
    EXPECT_TRUE(formatter.numericPrefix());
    formatter.setRule(QStringLiteral("[0][year]"));
    EXPECT_TRUE(formatter.numericPrefix());
    // The 0 after a name is an extraneous token to the parser, not a bracket group of its own.
    formatter.setRule(QStringLiteral("[auth0]"));
    EXPECT_FALSE(formatter.numericPrefix());
    formatter.setRule(QStringLiteral("[auth]"));
    EXPECT_FALSE(formatter.numericPrefix());
}

// Walks the tree with the combined handlers, not the recorded steps. The second walk must clear
// the result on entering the root, or the key would read "Smith-Smith-".
TEST(JabrefFomatter, AListenerWalkedTwiceKeepsTheLastKey) {
    JabrefFomatter formatter;
    formatter.setRule(QStringLiteral("[auth]-"));
    const auto pattern = formatter.pattern();
    LvJabrefListener listener(QVariantMap{{QStringLiteral("au0"), QStringList{QStringLiteral("Smith")}}});
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(&listener, pattern->tree());
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(&listener, pattern->tree());
    EXPECT_EQ(listener.result, QStringLiteral("Smith-"));
}

// Eight threads format through one formatter while another sets patterns: every
// key is the key of one of the patterns, never a mix or a freed tree.
TEST(JabrefFomatter, FormatsFromManyThreadsWhileTheRuleChanges) {
    // The rules differ in shape: two markers, a modifier, both together, and a zero method, which
    // adds nothing, so that "x[0]y" gives "xy".
    const QStringList rules = {QStringLiteral("[auth]_[year]"), QStringLiteral("[Title:upper]"),
                               QStringLiteral("[auth:lower]-[veryshorttitle]"), QStringLiteral("x[0]y")};
    const QVariantMap fields = {{QStringLiteral("au0"), QStringList{QStringLiteral("Ann Smith")}},
                                {QStringLiteral("title"), QStringLiteral("Owls at Night")},
                                {QStringLiteral("date"), QStringLiteral("2015")}};
    // Filled by separate formatters before any thread starts and only read afterwards, so the
    // threads need no lock for it.
    QSet<QString> expected;
    for (const QString& rule : rules) {
        JabrefFomatter one;
        one.setRule(rule);
        expected.insert(one.format(fields));
    }
    // Holds a rule before the threads start, since formatting without one throws, and an exception
    // leaving a thread ends the process.
    JabrefFomatter formatter;
    formatter.setRule(rules.first());
    std::atomic<bool> stop{false};
    // The threads only count mismatches; the expectations run on the main thread after the joins.
    std::atomic<int> wrong{0};
    std::atomic<int> formatted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (!expected.contains(formatter.format(fields)))
                    ++wrong;
                ++formatted;
            }
        });
    }
    // Goes 150 times through the four rules, then raises the stop flag that ends the formatting
    // loops.
    std::thread setter([&] {
        // Each rule differs from the kept one, so every call parses and swaps.
        for (int i = 0; i < 600; ++i)
            formatter.setRule(rules[i % rules.size()]);
        stop = true;
    });
    // The setter is joined first because the others run until it sets the flag.
    setter.join();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // With no key formatted at all, the count of wrong ones would be 0 too and prove nothing.
    EXPECT_GT(formatted.load(), 0);
}

TEST(JabrefFomatter, HalfTypedPatternsNeverFail) {
    // Every prefix of a long pattern, as the editor sees it keystroke by keystroke.
    const QString full =
        QStringLiteral("\\[#[auth:lower:(anon)]_[Title:substring=1,\\,:select=2]+[edtr2_1+initials]\\]");
    // Title and editors are left out, so the markers for them also meet missing fields.
    const QVariantMap fields = {{QStringLiteral("au0"), QStringList{QStringLiteral("Ann Smith")}}};
    // Runs from the empty text to the whole pattern, both included. Some prefixes end in a lone
    // backslash, an open bracket or an unclosed default text. Only the absence of exceptions is
    // checked, not the keys.
    for (qsizetype n = 0; n <= full.size(); ++n) {
        JabrefFomatter formatter;
        EXPECT_NO_THROW({
            formatter.setRule(full.left(n));
            formatter.format(fields);
        }) << full.left(n).toStdString();
    }
}

} // namespace
} // namespace lv
