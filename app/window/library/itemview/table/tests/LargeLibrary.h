/*
 * Fills a database with any number of items whose fields are computed from the item's index alone,
 * so two runs with the same count give the same library. The seeding function writes the root
 * group and the tags first, then the items that refer to those tags, all in one batch, and closes
 * the database at the end. Titles come from a small generator of their own.
 */
#pragma once

#include "lib/store/LvDb.h"
#include "platform/docdb/Database.h"

#include <QString>

namespace lv::test {

// Five-word titles from a small vocabulary, ending in a number.
inline QString generatedTitle(int i) {
    static const char* words[] = {"Deep",  "learning", "of",      "graphs",  "Neural", "vision",
                                  "Item",  "survey",   "Quantum", "methods", "a",      "review",
                                  "Étude", "models",   "data",    "theory"};
    QString title;
    // Unsigned arithmetic wraps, so the sequence is well defined and the same on each run.
    unsigned x = unsigned(i) * 2654435761u + 12345u;
    for (int w = 0; w < 5; ++w) {
        // The word is picked from the upper bits, as the low bits of such a generator repeat after
        // a few steps.
        title += QString::fromUtf8(words[(x >> 16) % 16]);
        title += u' ';
        x = x * 1103515245u + 12345u;
    }
    return title + QString::number(i % 977);
}

// A library database of `count` items "item<i>" with five tags: titles, types,
// journals, dates, authors, keywords, ratings, flags, import times, two thirds
// opened, and tags on most.
inline void seedLargeLibrary(const QString& folder, int count) {
    docdb::Database db(LvDb::DBNAME, folder);
    db.inBatch([&] {
        docdb::MutableDocument root("ap_rg_", {{"parent", ""}, {"index", 1}});
        root.setString("id", "-1").setString("_t", "G");
        db.save(root);
        const char* colors[] = {"#e53935", "#fdd835", "#43a047", "#1e88e5", "#8e24aa"};
        const char* names[] = {"Urgent", "Later", "Done", "Reading", "Thesis"};
        for (int t = 0; t < 5; ++t) {
            docdb::MutableDocument tag(QStringLiteral("t%1").arg(t));
            tag.setString("id", tag.id()).setString("_t", "T").setString("name", names[t]);
            tag.setInteger("index", t).setString("color", colors[t]);
            db.save(tag);
        }
        for (int i = 0; i < count; ++i) {
            docdb::MutableDocument doc(QStringLiteral("item%1").arg(i));
            doc.setString("id", doc.id()).setString("_t", "I");
            doc.setString("title", generatedTitle(i));
            doc.setString("doctype", i % 3 ? QStringLiteral("jour") : QStringLiteral("bk"));
            doc.setString("container", QStringLiteral("Journal of Things %1").arg(i % 500));
            // Months run from 1 to 9 and days from 10 to 19, so the fixed "0" and "1" always
            // complete two digits: item 0 gets "1990-01-10".
            doc.setString("date", QStringLiteral("%1-0%2-1%3").arg(1990 + i % 30).arg(1 + i % 9).arg(i % 10));
            doc.setArray("au0", docdb::Array{QStringLiteral("Author %1, A.").arg(i % 2000)});
            doc.setArray("keywords", docdb::Array{QStringLiteral("kw%1").arg(i % 300), "common"});
            doc.setInteger("rating", i % 6);
            doc.setBoolean("marked", i % 7 == 0);
            doc.setDouble("importat", 1'600'000'000.0 + i * 60.0);
            // Items divisible by 3 get no "openat" at all, which leaves them unopened.
            if (i % 3)
                doc.setDouble("openat", 1'650'000'000.0 + i);
            docdb::Array tags;
            for (int t = 0; t < 5; ++t) {
                // Shifting by the tag number varies the mix: item 1 gets t1 to t4, item 5 gets t3
                // and t4.
                if ((i >> t) % 3 == 0)
                    tags.append(QStringLiteral("t%1").arg(t));
            }
            if (!tags.isEmpty())
                doc.setArray("tags", tags);
            db.save(doc);
        }
    });
    db.close();
}

} // namespace lv::test
