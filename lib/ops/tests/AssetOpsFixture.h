#pragma once

// A real library package with the asset rules installed, and the files and
// asset documents the asset operations work on.

#include "lib/ops/AssetModule.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QThreadPool>

namespace lv::testing {

class AssetOpsTest : public ItemOpsTest {
protected:
    static void SetUpTestSuite() {
        ItemOpsTest::SetUpTestSuite();
        ops::installAssetModule();
    }
    static void TearDownTestSuite() {
        LvDbStore::setAssetModuleSetup(nullptr);
        ItemOpsTest::TearDownTestSuite();
    }
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The store runs its start-up hook through the main queue.
        pump();
    }

    // An asset document; no index when `index` is absent.
    void assetDoc(const QString& id, const QString& owner, const QString& path,
                  std::optional<qint64> index = std::nullopt) {
        Fields fields{{"item", owner}, {"path", path}, {"pathname", QFileInfo(path).fileName()}};
        if (index)
            fields.emplace_back(QStringLiteral("index"), *index);
        item(id, fields, QStringLiteral("AST"));
    }
    // A file in the package's "assets" folder with its asset document.
    QString storedAsset(const QString& id, const QString& owner, const QString& name,
                        std::optional<qint64> index = std::nullopt, const QByteArray& content = "data") {
        const QString file = packageFile(QStringLiteral("assets/") + name, content);
        assetDoc(id, owner, QStringLiteral("assets/") + name, index);
        return file;
    }
    QString field(const QString& id, const QString& key) {
        const auto d = doc(id);
        return d ? d->string(key).value_or(QString()) : QString();
    }
    QStringList ids(const QList<DbAsset>& list) {
        QStringList out;
        for (const DbAsset& a : list)
            out << a.id;
        return out;
    }
    QStringList assetFolder() {
        QStringList names = QDir(lib->userDbUrl() + QStringLiteral("/assets")).entryList(QDir::Files);
        names.sort();
        return names;
    }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The names the scratch Trash holds, once the background moves have ended.
    static QStringList trashed() {
        QThreadPool::globalInstance()->waitForDone();
        const QString files = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
        return QDir(files).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    bool waitFor(const std::function<bool()>& condition) {
        return dispatch::MainLoop::runUntil(condition, 60s);
    }
    // A scratch folder on the library's file system, outside the package.
    QString outside(const QString& name, const QByteArray& content = "outside") {
        const QString path = QFileInfo(lib->userDbUrl()).absolutePath() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
};

} // namespace lv::testing
