// Makes a library package of many items for the program's quit runs, and can
// leave it as a process that died with changes in its working copy would:
// extra items written, no close, so that the next open has to carry them in.
// With "--others" it also writes a note, an archived and a deleted record
// ("note-1", "arc-1", "del-1"), which no item route may answer. With
// "--keywords" every item has the keyword "botany" and every other one "maps";
// with "--imported" the odd items were imported now, the even ones 400 days ago;
// with "--dated" the date also has the companion that date rules compare.
// With "--palette" (for the quick-access runs) item N is by "Author <N mod
// 5000>, A." with the keyword "kw<N mod 2000>", every thousandth is tagged
// "Urgent", the smart group "Reading list" holds the titles with "part 77",
// and the last item has a file: "item<N>.txt" (with 100,000 items "part
// 99999", a title no other matches even loosely). With "--long-names" the
// first five items carry a tag of a long name and a short one, and the sidebar
// has a smart group and a group of long names.
// Usage: lv_make_large_library <package> <items> [<pending items>] [--others]
//        [--keywords] [--imported] [--dated] [--palette] [--long-names]
// The working folder is the program's own, under $XDG_DATA_HOME.

#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/LvUtil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace {

using namespace lv;

struct Extras {
    bool keywords = false;
    bool imported = false;
    bool dated = false;
    bool palette = false;
    bool longNames = false;
};

void writeItems(LvDbLibrary& lib, const QString& prefix, int count, const Extras& extras) {
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int next = 0; next < count; next += 5000) {
        auto lease = lib.safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            for (int i = next; i < std::min(count, next + 5000); ++i) {
                const QString n = QString::number(i);
                docdb::Dictionary data{{"doctype", "jour"},
                                       {"title", QStringLiteral("A study of things, part ") + n},
                                       {"au0", docdb::Array::fromStrings({"Smith, Jane", "Doe, John"})},
                                       {"date", "2020-05-17"}};
                if (extras.imported)
                    data.set(DbDocKeyConst::itemImportAt.rawValue, i % 2 ? now : now - 400 * 86400.0);
                if (extras.dated)
                    data.set("date_", LvUtil::parseDateString(QStringLiteral("2020-05-17")));
                if (extras.keywords)
                    data.set(DbDocKeyConst::itemKeywords.rawValue,
                             docdb::Array::fromStrings(i % 2 == 0 ? QStringList{"botany", "maps"}
                                                                  : QStringList{"botany"}));
                if (extras.palette) {
                    data.set("au0",
                             docdb::Array::fromStrings({QStringLiteral("Author %1, A.").arg(i % 5000)}));
                    data.set(DbDocKeyConst::itemKeywords.rawValue,
                             docdb::Array::fromStrings({QStringLiteral("kw%1").arg(i % 2000)}));
                    if (i % 1000 == 0)
                        data.set(DbDocKeyConst::itemTags.rawValue, docdb::Array::fromStrings({"tag-urgent"}));
                }
                if (extras.longNames && i < 5)
                    data.set(DbDocKeyConst::itemTags.rawValue,
                             docdb::Array::fromStrings({"tag-long", "tag-maps"}));
                auto doc = LvMutableDoc::withData(prefix + n, QStringLiteral("I"), data);
                apSave(db, doc, false);
            }
        });
    }
}

// A large library's close can outlast the shared helper's usual minute.
bool closeAndWait(const std::shared_ptr<LvDbLibrary>& lib) {
    const auto outcome = lv::testing::closeAndWait(lib, std::chrono::minutes(10));
    return outcome.completed && !outcome.error;
}

void save(docdb::Database& db, const QString& id, const DbDocTypeConst& type, const docdb::Dictionary& data) {
    auto doc = LvMutableDoc::withData(id, type.rawValue, data);
    apSave(db, doc, false);
}

// The tag, the smart group and the file the quick-access runs pick.
void writePaletteTargets(LvDbLibrary& lib, const QString& package, int items) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    save(db, "tag-urgent", DbDocTypeConst::tpTag,
         docdb::Dictionary{{"name", "Urgent"}, {"index", 0}, {"color", "#e53935"}});
    save(db, "grp-reading", DbDocTypeConst::tpGroup,
         docdb::Dictionary{
             {"name", "Reading list"},
             {"rule", R"({"cond":"ALL","ruleset":[{"name":"title","op":"opStrContain","value":"part 77"}]})"},
             {"parent", "-1"},
             {"index", 1}});
    const QString item = QStringLiteral("item%1").arg(items - 1);
    const QString name = item + QStringLiteral(".txt");
    QDir(package).mkpath(QStringLiteral("assets"));
    QFile file(package + QStringLiteral("/assets/") + name);
    if (file.open(QIODevice::WriteOnly))
        file.write("Notes on the last part\n");
    save(db, item + QStringLiteral("-f"), DbDocTypeConst::tpAsset,
         docdb::Dictionary{{"item", item}, {"path", QStringLiteral("assets/") + name}, {"pathname", name}});
}

void writeLongNames(LvDbLibrary& lib) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    save(db, "tag-long", DbDocTypeConst::tpTag,
         docdb::Dictionary{{"name", "typography and the history of printed letterforms"},
                           {"index", 0},
                           {"color", "#1e2a78"}});
    save(db, "tag-maps", DbDocTypeConst::tpTag,
         docdb::Dictionary{{"name", "maps"}, {"index", 1}, {"color", "#ffcc00"}});
    save(db, "grp-smart", DbDocTypeConst::tpGroup,
         docdb::Dictionary{
             {"name", "New Smart Group of everything read this year"},
             {"rule", R"({"cond":"ALL","ruleset":[{"name":"title","op":"opStrContain","value":"part 1"}]})"},
             {"parent", "-1"},
             {"index", 1}});
    save(db, "grp-long", DbDocTypeConst::tpGroup,
         docdb::Dictionary{
             {"name", "Methods and materials of the early printers"}, {"parent", "-1"}, {"index", 2}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s <package> <items> [<pending items>]\n", argv[0]);
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    const int items = atoi(argv[2]);
    int pending = 0;
    bool others = false;
    Extras extras;
    for (int i = 3; i < argc; ++i) {
        if (qstrcmp(argv[i], "--others") == 0)
            others = true;
        else if (qstrcmp(argv[i], "--keywords") == 0)
            extras.keywords = true;
        else if (qstrcmp(argv[i], "--imported") == 0)
            extras.imported = true;
        else if (qstrcmp(argv[i], "--dated") == 0)
            extras.dated = true;
        else if (qstrcmp(argv[i], "--palette") == 0)
            extras.palette = true;
        else if (qstrcmp(argv[i], "--long-names") == 0)
            extras.longNames = true;
        else
            pending = atoi(argv[i]);
    }
    if (!LvDbLibrary::createLibrary(package)) {
        fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    auto lib = LvDbLibrary::open(package);
    writeItems(*lib, QStringLiteral("item"), items, extras);
    if (extras.palette)
        writePaletteTargets(*lib, package, items);
    if (extras.longNames)
        writeLongNames(*lib);
    if (others) {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        for (const auto& [id, type] : {std::pair{"note-1", "N"}, {"arc-1", "ARC"}, {"del-1", "D_"}}) {
            auto doc = LvMutableDoc::withData(QString::fromLatin1(id), QString::fromLatin1(type),
                                              docdb::Dictionary{{"title", "Not an item"}});
            apSave(db, doc, false);
        }
    }
    if (!closeAndWait(lib)) {
        fprintf(stderr, "closing failed\n");
        return 1;
    }
    if (pending > 0) {
        auto again = LvDbLibrary::open(package);
        writeItems(*again, QStringLiteral("pending"), pending, extras);
        fflush(nullptr);
        _exit(0); // no close: the changes stay in the working copy only
    }
    return 0;
}
