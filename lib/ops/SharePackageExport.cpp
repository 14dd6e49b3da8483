#include "lib/ops/SharePackageExport.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

struct Collected {
    QByteArray json;
    QStringList files; // relative to the library package, each once
};

QString rootGroupId() {
    return DbDocIdConst::rootGroup.rawValue;
}

// Group ids breadth-first from the root; a group without a parent hangs there.
QStringList groupIdsBreadthFirst(const docdb::Database& db) {
    QHash<QString, QStringList> children;
    const auto query =
        docdb::QueryBuilder::select({docdb::SelectResult::id(), DbQuery::property(K::groupParent)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpGroup));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        if (!id)
            continue;
        QString parent = row.string(1).value_or(QString());
        if (parent.isEmpty() || parent == u"-1")
            parent = rootGroupId();
        children[parent].append(*id);
    }
    QStringList order;
    QSet<QString> seen{rootGroupId()};
    std::deque<QString> queue{rootGroupId()};
    while (!queue.empty()) {
        const QString id = queue.front();
        queue.pop_front();
        for (const QString& child : children.value(id)) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            order.append(child);
            queue.push_back(child);
        }
    }
    return order;
}

QString kindOf(const docdb::Dictionary& d) {
    return d.string(K::type.rawValue).value_or(QString());
}

docdb::Value arrayOf(const QList<docdb::Dictionary>& list) {
    std::vector<docdb::Value> values;
    values.reserve(size_t(list.size()));
    for (const auto& d : list)
        values.emplace_back(d);
    return docdb::Value(docdb::Array(std::move(values)));
}

Collected collect(const docdb::Database& db, const QStringList& ids, bool exportMeta, bool exportNote,
                  const QString& packageRoot, const QString& logName) {
    QList<docdb::Dictionary> items;
    QSet<QString> tagIds;
    QSet<QString> groupIds;
    QStringList tagOrder;
    for (const QString& id : ids) {
        const auto doc = db.document(id);
        if (!doc)
            continue;
        docdb::Dictionary content = doc->toDictionary();
        if (kindOf(content) != DbDocTypeConst::tpItem.rawValue)
            continue;
        if (exportMeta) {
            for (const QString& tag : content.stringArray(K::itemTags.rawValue)) {
                if (!tagIds.contains(tag))
                    tagOrder << tag;
                tagIds.insert(tag);
            }
            groupIds.insert(content.string(K::itemGroup.rawValue).value_or(QString()));
        } else {
            content.set(K::itemTags.rawValue, docdb::Array());
            content.set(K::itemGroup.rawValue, rootGroupId());
        }
        items.append(content);
    }

    QList<docdb::Dictionary> groups;
    QList<docdb::Dictionary> tags;
    if (exportMeta) {
        for (const QString& id : groupIdsBreadthFirst(db)) {
            if (!groupIds.contains(id))
                continue;
            if (const auto doc = db.document(id);
                doc && kindOf(doc->toDictionary()) == DbDocTypeConst::tpGroup.rawValue)
                groups.append(doc->toDictionary());
        }
        for (const QString& id : tagOrder) {
            if (const auto doc = db.document(id);
                doc && kindOf(doc->toDictionary()) == DbDocTypeConst::tpTag.rawValue)
                tags.append(doc->toDictionary());
        }
        sortTagsByIndex(tags);
    }

    QStringList listed;
    const QList<docdb::Dictionary> assets =
        DbQuery::executeForSelectAll(DbQuery::selectAll().from(db).where(
                                         DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, ids)),
                                     LvDb::DBNAME);
    for (const auto& asset : assets) {
        const QString path = asset.string(K::assetPath.rawValue).value_or(QString());
        if (isPathStartsWithFolder(path, QStringLiteral("assets")))
            listed << path;
    }
    QList<docdb::Dictionary> notes;
    if (exportNote) {
        notes = DbQuery::executeForSelectAll(DbQuery::selectAll().from(db).where(DbQuery::documentType(
                                                 DbDocTypeConst::tpNote, K::noteItem, ids)),
                                             LvDb::DBNAME);
        for (const auto& note : notes)
            listed << note.stringArray(K::noteFiles.rawValue);
    }

    Collected out;
    QSet<QString> seen;
    for (const QString& path : listed) {
        // Only the package's own folders go in: a path that leaves them is no
        // file of this library's to hand out.
        const auto full =
            QDir::isAbsolutePath(path) ? std::nullopt : normalizedPathInside(packageRoot, {path});
        const QString normal = full ? full->mid(normalizedPath(packageRoot).size() + 1) : QString();
        const bool inside = full && (isPathStartsWithFolder(normal, QStringLiteral("assets")) ||
                                     isPathStartsWithFolder(normal, QStringLiteral("ntfiles")));
        if (!inside) {
            logError(logName + QStringLiteral("[A] share items add file error: not a file of the package: ") +
                     path);
            continue;
        }
        if (seen.contains(normal))
            continue;
        seen.insert(normal);
        out.files << normal;
    }

    docdb::Dictionary lib;
    lib.set(QStringLiteral("groups"), arrayOf(groups));
    lib.set(QStringLiteral("tags"), arrayOf(tags));
    lib.set(QStringLiteral("items"), arrayOf(items));
    lib.set(QStringLiteral("assets"), arrayOf(assets));
    lib.set(QStringLiteral("notes"), arrayOf(notes));
    out.json = docdb::Value(lib).toJSON();
    return out;
}

QString zipErrorText(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

bool syncPath(const QString& path, bool directory) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the package into a new hidden file beside the target, then renames it
// over the target; only that hidden file is ever removed.
std::optional<QString> writePackage(const Collected& collected, const QString& packageRoot,
                                    const QString& target, const QString& logName) {
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QString temp = folder + QStringLiteral("/.") + info.fileName() + u'.' +
                         QUuid::createUuid().toString(QUuid::Id128).left(12);
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive)
        return QStringLiteral("Failed to read file at ") + target;
    const auto fail = [&](const QString& why) -> std::optional<QString> {
        zip_discard(archive);
        QFile::remove(temp);
        return why;
    };
    const time_t now = time(nullptr);
    zip_source_t* json =
        zip_source_buffer(archive, collected.json.constData(), zip_uint64_t(collected.json.size()), 0);
    if (!json)
        return fail(zipErrorText(archive));
    const zip_int64_t jsonIndex = zip_file_add(archive, "lib.json", json, ZIP_FL_ENC_UTF_8);
    if (jsonIndex < 0) {
        zip_source_free(json);
        return fail(zipErrorText(archive));
    }
    zip_set_file_compression(archive, zip_uint64_t(jsonIndex), ZIP_CM_STORE, 0);
    zip_file_set_mtime(archive, zip_uint64_t(jsonIndex), now, 0);
    for (const QString& relative : collected.files) {
        const QString path = packageRoot + u'/' + relative;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(QFile::encodeName(path).constData(), R_OK) != 0) {
            logError(logName + QStringLiteral("[A] share items add file error: cannot read ") + relative);
            continue;
        }
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            logError(logName + QStringLiteral("[A] share items add file error: ") + zipErrorText(archive));
            continue;
        }
        const zip_int64_t index =
            zip_file_add(archive, relative.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            logError(logName + QStringLiteral("[A] share items add file error: ") + zipErrorText(archive));
            continue;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0)
        return fail(QStringLiteral("Failed to write file at ") + target + QStringLiteral(": ") +
                    zipErrorText(archive));
    if (!syncPath(temp, false) ||
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temp);
        return QStringLiteral("Failed to write file at ") + target;
    }
    syncPath(folder, true);
    return std::nullopt;
}

} // namespace

void sortTagsByIndex(QList<docdb::Dictionary>& tags) {
    const auto indexOf = [](const docdb::Dictionary& d) -> qint64 {
        const docdb::Value* v = d.find(K::index.rawValue);
        return v && v->type() == docdb::Value::Type::Integer ? *v->asInt64() : 0;
    };
    std::stable_sort(tags.begin(), tags.end(), [&](const docdb::Dictionary& a, const docdb::Dictionary& b) {
        return indexOf(a) < indexOf(b);
    });
}

VoidFuture shareItems(const StorePtr& store, const QStringList& ids, const QString& toPath) {
    frame::logAction(*store, QStringLiteral("[A] shareItems: ") + frame::idList(ids));
    bool exportMeta = true;
    bool exportNote = true;
    {
        const auto preference = *store->userPreference().snapshot();
        exportMeta = preference->exportMeta();
        exportNote = preference->exportNote();
    }
    const QString logName = store->database()->logName();
    const QString packageRoot = store->database()->userDbUrl();
    const auto collected =
        frame::readJob(store, [ids, exportMeta, exportNote, packageRoot, logName](docdb::Database& db) {
            return collect(db, ids, exportMeta, exportNote, packageRoot, logName);
        });
    return VoidFuture([&](VoidFuture::Promise promise) {
        frame::onOutcome(
            collected, [promise, packageRoot, toPath, logName](Result<Collected, AnyError> outcome) {
                if (outcome.isFailure()) {
                    promise(VoidFuture::Outcome::failure(outcome.error()));
                    return;
                }
                // Writing reads every file: off the job queue and off the caller's thread.
                dispatch::DispatchQueue::global().async([promise, packageRoot, toPath, logName, outcome] {
                    if (const auto failure = writePackage(outcome.value(), packageRoot, toPath, logName)) {
                        logError(logName + QStringLiteral("[A] shareItems failed: ") + *failure);
                        promise(VoidFuture::Outcome::failure(AnyError(LvDbError::fileIO(*failure))));
                        return;
                    }
                    promise(VoidFuture::Outcome::success(Void{}));
                });
            });
    });
}

} // namespace lv::ops
