/*
 * Gives tests a logger whose lines they can read back and a fixed set of records to run queries
 * on. writeFixture saves its items, notes and assets through saveRecord, inside one batch, and
 * saveRecord adds the id, the kind and the numeric twin of date fields. allFixtureItems repeats
 * the ids of the twenty item records by rule, so the two must change together. LogCapture is one
 * object for the whole process: its lines pile up until take() empties it, so a test that counts
 * lines depends on what ran before it.
 */
#pragma once

#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Document.h"

#include <QSet>
#include <QStringList>

#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace lv::testing {

// The framework logger of the test program: keeps the warnings and errors.
class LogCapture final : public LvLibLogger {
public:
    // The two statics are initialised once, in this order and safely across threads: first the
    // logger is made, then it is registered. Messages logged before the first call are not kept
    // here.
    static LogCapture& installed() {
        static const auto logger = std::make_shared<LogCapture>();
        static const bool once = setFrameworkLogger(logger);
        (void)once;
        return *logger;
    }
    void error(const QString& m) override { keep(m); }
    void warn(const QString& m) override { keep(m); }
    void info(const QString&) override {}
    void debug(const QString&) override {}
    void verbose(const QString&) override {}

    // Hands out the lines and empties the list under one lock, so a line logged meanwhile by
    // another thread is neither lost nor returned twice.
    QStringList take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    // Errors and warnings both end here without a mark of their level, so a test can tell them
    // apart by their text alone.
    void keep(const QString& m) {
        std::lock_guard lock(mutex_);
        lines_ << m;
    }
    std::mutex mutex_;
    QStringList lines_;
};

using Fields = std::vector<std::pair<QString, docdb::Value>>;

// Lets a list stand in a Fields initialiser beside texts and numbers. strings({}) still stores the
// attribute: i02 has keywords without elements, while i03 has no keywords at all.
inline docdb::Value strings(const QStringList& list) {
    return docdb::Array::fromStrings(list);
}

// The id is stored twice, as the document's id and as a property. The fields are set after "id"
// and "_t", so an entry with one of these keys would replace the argument's value.
inline void saveRecord(docdb::Database& db, const QString& id, const QString& kind, const Fields& fields) {
    docdb::MutableDocument doc(id);
    doc.setString(QStringLiteral("id"), id);
    doc.setString(QStringLiteral("_t"), kind);
    for (const auto& [key, value] : fields) {
        // For the three date keys a second property follows, named with an underscore: "date" goes
        // with "date_". A value that is not text is parsed as an empty string.
        doc.setValue(key, value);
        // Dates carry their number of seconds beside them, as item writes store them.
        if (key == u"date" || key == u"filedate" || key == u"accessd")
            doc.setInt64(key + u'_', LvUtil::parseDateString(value.asString().value_or(QString())));
    }
    db.save(doc);
}

// About twenty items with notes and attached files, items lacking each
// attribute, and an archived and a deleted item that match nearly everything.
inline void writeFixture(docdb::Database& db) {
    db.inBatch([&] {
        const auto item = [&](const QString& id, const Fields& f) {
            saveRecord(db, id, QStringLiteral("I"), f);
        };
        // The author "Smith, John" comes back as "smith, john" in i02 and "SMITH, JOHN" in i07, so
        // rules on authors show how they treat case.
        item("i01", {{"title", "Deep Learning Survey"},
                     {"au0", strings({"Smith, John", "Doe, Jane"})},
                     {"keywords", strings({"ml", "AI"})},
                     {"date", "2021-05-01"},
                     {"rating", 5},
                     {"duration", 7200.0},
                     {"marked", true},
                     {"openat", 1700000000},
                     {"doctype", "jour"},
                     {"abstr", "neural nets"}});
        // Holds the values closest to absence: an empty array, false and an openat of 0.
        item("i02", {{"title", "Learning to Rank"},
                     {"au0", strings({"smith, john"})},
                     {"keywords", strings({})},
                     {"date", "2019-01-10"},
                     {"rating", 3},
                     {"duration", 1800.0},
                     {"marked", false},
                     {"openat", 0},
                     {"doctype", "book"}});
        // The percent sign here and the underscore in i04 are wildcards in SQL LIKE. Taken as
        // such, "100%" would also match "1000 ways" (i10), and "A_B" would match "AxB plan" (i09).
        item("i03", {{"title", "100% pure"},
                     {"au0", strings({"Brown, A"})},
                     {"date", "2020-12-31"},
                     {"rating", 0},
                     {"doctype", "jour"}});
        item("i04", {{"title", "A_B testing"},
                     {"au0", strings({})},
                     {"keywords", strings({"stats"})},
                     {"date", ""},
                     {"doctype", "conf"}});
        item("i05", {}); // lacks every attribute
        // An empty title, unlike i05, which has none.
        item("i06", {{"title", ""}, {"abstr", "Some abstract"}});
        item("i07", {{"title", "Zebra"},
                     {"au0", strings({"Adams, B", "SMITH, JOHN", "Lee"})},
                     {"rating", 4},
                     {"duration", 3600.0},
                     {"marked", true}});
        item("i08", {{"title", "Quantum computing"}, {"date", "2021-05-01"}, {"au0", strings({"Lee"})}});
        item("i09", {{"title", "AxB plan"}});
        item("i10", {{"title", "1000 ways"}});
        item("i11", {{"title", "Later work"}, {"date", "2022-03-03"}});
        item("i12", {{"title", "Plain"}, {"doctype", "book"}, {"rating", 2}});
        item("i13", {{"title", "Untitled draft"}, {"openat", -5}});
        // Text where an array is expected, so array rules meet a value of another type.
        item("i14", {{"title", "Review"}, {"keywords", "not an array"}});
        item("i15", {{"title", "Notes only"}});
        item("i16", {{"title", "Files only"}});
        item("i17", {{"title", "Conference talk"}, {"doctype", "conf"}, {"date", "2020-06-15"}});
        item("i18", {{"title", "Old letter"}, {"date", "1850"}});
        item("i19", {{"title", "Edited volume"}, {"au1", strings({"Editor, E"})}});
        item("i20", {{"title", "Last one"}, {"rating", 1}});

        // Matches nearly every rule, but is not an item record.
        const Fields everything{{"title", "Deep Archive Zebra"},
                                {"au0", strings({"Smith, John"})},
                                {"date", "2023-01-01"},
                                {"rating", 5},
                                {"marked", true},
                                {"doctype", "jour"}};
        saveRecord(db, "a01", QStringLiteral("ARC"), everything);
        saveRecord(db, "d01", QStringLiteral("D_"), everything);

        const auto note = [&](const QString& id, const QString& owner, const QString& md) {
            saveRecord(db, id, QStringLiteral("N"), {{"item", owner}, {"md", md}});
        };
        note("n01", "i02", "Thoughts on **Quantum** effects");
        note("n02", "i07", "meeting notes");
        note("n03", "i08", "more quantum stuff");
        note("n04", "i15", "plain text");
        // The owner is the archived record, and n06 has an empty owner: both hold the word
        // searched for, but lead to no item record.
        note("n05", "a01", "quantum in the archive");
        note("n06", "", "quantum without an item");

        const auto asset = [&](const QString& id, const QString& owner, const QString& name) {
            saveRecord(db, id, QStringLiteral("AST"), {{"item", owner}, {"pathname", name}, {"path", name}});
        };
        asset("f01", "i03", "draft_v1.pdf");
        asset("f02", "i04", "Final.PDF");
        asset("f03", "i04", "draft2.docx");
        asset("f04", "i08", "Notes.txt");
        asset("f05", "i16", "scan.png");
        asset("f06", "a01", "draft_archived.pdf");
        asset("f07", "d01", "draft_deleted.pdf");
    });
}

// Pads the number to two digits, so 1 gives "i01" and 20 gives "i20". The records a01 and d01 are
// left out, since they are not of kind "I".
inline QStringList allFixtureItems() {
    QStringList ids;
    for (int i = 1; i <= 20; ++i)
        ids << QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0'));
    return ids;
}

} // namespace lv::testing
