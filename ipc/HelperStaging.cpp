/*
 * Stages a helper archive beside the installed helper, picks the one to upgrade to, and finds the
 * helper bundle or a leftover copy of it. prepareUpgradeHelper writes NAME.VERSION into the
 * staging folder, and getHelperUpgradable later reads a number back from such file names, so the
 * folder and the name format are the state they share. locateHelperApp works apart from staging,
 * on the folder that holds the bundle, and it deletes leftovers as well as looking.
 */
#include "ipc/HelperStaging.h"

#include "ipc/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace lv::HelperStaging {

namespace {

xpc::NSError utilError(const QString& reason) {
    return xpc::NSError{errorDomain, 0, {{xpc::NSLocalizedFailureReasonErrorKey, reason}}};
}

xpc::NSError fileError(const QString& description) {
    return xpc::NSError{xpc::NSPOSIXErrorDomain, 5, {{xpc::NSLocalizedDescriptionKey, description}}};
}

// Takes the piece after the last dot as a signed decimal: "Helper.41" gives 41, while "Helper.zip"
// and a number too large for qint64 give none.
std::optional<qint64> lastNumberPiece(const QString& name) {
    const QStringList pieces = name.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(pieces.last()).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = pieces.last().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::variant<bool, xpc::NSError> prepareUpgradeHelper(const launch::Bundle& bundle, const QString& name,
                                                      const QString& to) {
    const QString archive = bundle.pathForResource(name, QStringLiteral("zip"));
    if (archive.isEmpty())
        return utilError(QStringLiteral("Helper archive not found"));
    const QString versionFile = bundle.pathForResource(name, QStringLiteral("ver"));
    if (versionFile.isEmpty())
        return utilError(QStringLiteral("Helper version not found"));
    const QString staging = to + u'/' + name + u'/' + stagingFolderName;

    QFile file(versionFile);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("Cannot read \"%1\": %2").arg(versionFile, file.errorString()));
    const QString version = QString::fromUtf8(file.readAll()).trimmed();
    // The version becomes part of a file name: it must not lead out of the folder.
    if (version.isEmpty() || version.contains(u'/') || version == QStringLiteral(".") ||
        version == QStringLiteral(".."))
        return utilError(QStringLiteral("Helper version not valid"));

    const QString target = staging + u'/' + name + u'.' + version;
    if (QFileInfo::exists(target))
        return false;
    // Comes after the exists check so that an archive already staged is kept. Clearing the folder
    // leaves no other version beside the new one, and the folder must then be made again before
    // the copy.
    QDir(staging).removeRecursively();
    if (auto error = Util::ensureDirectory(staging))
        return *error;
    if (!QFile::copy(archive, target))
        return fileError(QStringLiteral("Cannot copy \"%1\" to \"%2\"").arg(archive, target));
    return true;
}

std::optional<QString> getHelperUpgradable(const QString& at) {
    // This is the folder that prepareUpgradeHelper fills when `at` lies directly in TO/NAME.
    const QString staging = QFileInfo(at).absolutePath() + u'/' + stagingFolderName;
    (void)Util::ensureDirectory(staging);
    QDir dir(staging);
    if (!dir.exists() || !dir.isReadable()) {
        std::printf("Failed to get helper version: %s\n",
                    qPrintable(QStringLiteral("cannot list \"%1\"").arg(staging)));
        return std::nullopt;
    }
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    std::optional<qint64> best;
    QString bestName;
    for (const QString& entry : entries) {
        const auto number = lastNumberPiece(entry);
        // Numbers are compared as values, so 10 beats 9 although it sorts before it as text; on a
        // tie the first name in order stays.
        if (number && (!best || *number > *best)) {
            best = number;
            bestName = entry;
        }
    }
    if (!best)
        return std::nullopt;
    const auto installed = launch::Bundle::open(at);
    const auto version = installed ? installed->version() : std::nullopt;
    // Any difference in the text counts, not just a lower installed number; a bundle that does not
    // open or has no version also gets the staged archive.
    if (version && *version == QString::number(*best))
        return std::nullopt;
    return staging + u'/' + bestName;
}

LocatedHelper locateHelperApp(const QString& url) {
    const QFileInfo info(url);
    const QString folder = info.absolutePath();
    // For DIR/Foo.app the marker is "Foo.old", which "Foo.old.app" contains.
    const QString marker = info.completeBaseName() + QStringLiteral(".old");
    QStringList oldNames;
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.contains(marker))
            oldNames.append(entry);
    }
    // exists() follows links, so isSymLink() is needed to count a dangling link as present.
    if (info.exists() || info.isSymLink()) {
        for (const QString& old : oldNames) {
            const QString path = folder + u'/' + old;
            // isDir() follows links too; a link to a folder must be removed as a link, or the
            // contents of its target would be deleted.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        return LocatedHelper{url, false, oldNames};
    }
    if (!oldNames.isEmpty()) {
        // Without a name ending in ".old.app", the first in name order is used.
        QString chosen = oldNames.first();
        for (const QString& old : oldNames) {
            if (old.endsWith(QStringLiteral(".old.app"))) {
                chosen = old;
                break;
            }
        }
        return LocatedHelper{folder + u'/' + chosen, true, oldNames};
    }
    return LocatedHelper{};
}

} // namespace lv::HelperStaging
