#pragma once

// The lib.json of an export of journal articles as a reference database gives
// them: six authors, five keywords, two tags, a group, an abstract on two of
// three, a note on one of four and `files` attached files "assets/f<i>.pdf",
// spread evenly over the items (the package lacks them unless its maker adds
// them). Written as text, with no value built.

#include <QByteArray>

#include <algorithm>

namespace lv::testing {

inline QByteArray realisticLibJson(int items, int files) {
    const QByteArray abstract(1000, 'a');
    const QByteArray noteText(300, 'n');
    QByteArray json = R"({"groups":[)";
    for (int g = 0; g < 40; ++g)
        json += (g ? "," : "") + QByteArray(R"({"id":"G)") + QByteArray::number(g) +
                R"(","_t":"G","name":"Group )" + QByteArray::number(g) +
                R"(","parent":"-1","rule":"","index":)" + QByteArray::number(g + 1) + "}";
    json += R"(],"tags":[)";
    for (int t = 0; t < 5; ++t)
        json += (t ? "," : "") + QByteArray(R"({"id":"T)") + QByteArray::number(t) +
                R"(","_t":"T","name":"tag )" + QByteArray::number(t) + R"(","color":"#FF0000","index":)" +
                QByteArray::number(t + 1) + "}";
    json += R"(],"items":[)";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        json += i ? "," : "";
        json += R"({"id":"I)" + n + R"(","_t":"I","_mtime":1700000000.5,"title":"A study of things number )" +
                n + R"( in the field of research methods and more","au0":[)";
        for (int a = 0; a < 6; ++a)
            json += (a ? "," : "") + QByteArray(R"("Author)") + QByteArray::number((i * 7 + a) % 5000) +
                    R"(, First M.")";
        json += R"(],"doctype":"jour","container":"Journal of Studies )" + QByteArray::number(i % 700) +
                R"(","volume":")" + QByteArray::number(i % 90) + R"(","issue":")" +
                QByteArray::number(i % 12) + R"(","page":"12-24","date":"2019-03-14","doi":"10.1000/j.x.)" +
                n + R"(","url":"https://doi.org/10.1000/j.x.)" + n +
                R"(","issn":"1234-5678","lang":"en","keywords":[)";
        for (int k = 0; k < 5; ++k)
            json += (k ? "," : "") + QByteArray(R"("kw)") + QByteArray::number((i + k) % 900) + R"(")";
        json += R"(],"tags":["T1","T3"],"group":"G)" + QByteArray::number(i % 40) + R"(","rating":)" +
                QByteArray::number(i % 6) + R"(,"marked":)" + (i % 7 ? "false" : "true") +
                R"(,"importat":1600000000.0,"openat":1650000000.0,"extra":"","publisher":"Publisher )" +
                QByteArray::number(i % 50) + '"';
        if (i % 3)
            json += R"(,"abstr":")" + abstract + '"';
        json += "}";
    }
    json += R"(],"assets":[)";
    const int every = files > 0 ? std::max(1, items / files) : 0;
    for (int i = 0, made = 0; made < files && i < items; i += every, ++made) {
        const QByteArray n = QByteArray::number(i);
        json += (made ? "," : "") + QByteArray(R"({"id":"A)") + n +
                R"(","_t":"AST","_mtime":1700000000.5,"item":"I)" + n + R"(","path":"assets/f)" + n +
                R"(.pdf","pathname":"f)" + n + R"(.pdf","index":1,"filemtime":1700000000.0})";
    }
    json += R"(],"notes":[)";
    for (int i = 0; i < items; i += 4) {
        const QByteArray n = QByteArray::number(i);
        json += (i ? "," : "") + QByteArray(R"({"id":"N)") + n +
                R"(","_t":"N","_mtime":1700000000.5,"item":"I)" + n + R"(","md":")" + noteText +
                R"(","files":[]})";
    }
    json += "]}";
    return json;
}

// One attached file per item, or none.
inline QByteArray realisticLibJson(int items, bool withAssets = true) {
    return realisticLibJson(items, withAssets ? items : 0);
}

} // namespace lv::testing
