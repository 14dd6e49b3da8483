/*
 * Carries out the helper's requests over XPC: swapping in a new helper bundle, checking a path and
 * storing the EndNote style list. The server admits a process when its bundle path equals the
 * helper's, and it counts the admitted connections. For an upgrade the exported object checks both
 * URLs before it hands the paths to HelperSwap; a refusal or failure is answered at once, a
 * success later from a global queue. The style list takes another path: the file becomes a plist
 * tree, one key is replaced, and the tree is written back through QSaveFile.
 */
#include "helperservice/HelperService.h"

#include "helperservice/HelperSwap.h"
#include "ipc/HelperStaging.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>

#include <plist/plist.h>

namespace lv {

namespace {

xpc::NSError refused(const QString& reason) {
    return xpc::NSError{xpc::NSPOSIXErrorDomain, EPERM, {{xpc::NSLocalizedFailureReasonErrorKey, reason}}};
}

// Lists are converted element by element, booleans keep their type and everything else is stored
// as a string, so the number 3 becomes the text 3. The caller owns the returned node until a tree
// takes it over.
plist_t toPlist(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        plist_t array = plist_new_array();
        for (const QVariant& element : value.toList())
            plist_array_append_item(array, toPlist(element));
        return array;
    }
    if (value.typeId() == QMetaType::Bool)
        return plist_new_bool(value.toBool());
    return plist_new_string(value.toString().toUtf8().constData());
}

// Node types other than string, boolean and array, such as integers or nested dictionaries, come
// back as an invalid QVariant. The node stays with the caller.
QVariant fromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        QString result = QString::fromUtf8(text);
        // plist_get_string_val hands out a copy, which has to be released here.
        free(text);
        return result;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list << fromPlist(plist_array_get_item(node, i));
        return list;
    }
    default:
        return {};
    }
}

// The file's dictionary, or null; failed, when given, tells a file that is
// there but could not be read.
plist_t readPlist(const QString& file, bool* failed = nullptr) {
    if (failed)
        *failed = false;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        // A missing file is no failure, since the caller may start a new dictionary; one that
        // exists but does not open is.
        if (failed)
            *failed = QFileInfo::exists(file);
        return nullptr;
    }
    const QByteArray data = in.readAll();
    // readAll returns the bytes it got even when the read broke off, so the error state is what
    // tells a cut-off file from a complete one.
    if (in.error() != QFileDevice::NoError) {
        if (failed)
            *failed = true;
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    // Content that does not parse, or whose root is not a dictionary, gives null with failed still
    // false, so setValue starts a new dictionary in its place.
    if (root && plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return nullptr;
    }
    return root;
}

} // namespace

QString EndnotePreferences::path() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + u'/' + domain + QStringLiteral(".plist");
}

QVariantMap EndnotePreferences::read(const QString& file) {
    QVariantMap result;
    plist_t root = readPlist(file);
    if (!root)
        return result;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a copy to be freed, while the value still belongs to the tree. A key left
        // null marks the end.
        plist_dict_next_item(root, it, &key, &value);
        if (!key)
            break;
        result.insert(QString::fromUtf8(key), fromPlist(value));
        free(key);
    }
    free(it);
    plist_free(root);
    return result;
}

bool EndnotePreferences::setValue(const QString& file, const QString& key, const QVariant& value) {
    // A file that is there but cannot be read holds keys of its owner that a
    // rewrite from nothing would lose.
    bool failed = false;
    plist_t root = readPlist(file, &failed);
    if (failed)
        return false;
    if (!root)
        root = plist_new_dict();
    // The style list is written at every start: a file that holds it already
    // is left as it is.
    plist_t node = toPlist(value);
    // The new value is compared after its own trip through plist form: a QStringList comes back as
    // a QVariantList, just as the stored array does, so the two can be equal.
    if (const plist_t current = plist_dict_get_item(root, key.toUtf8().constData());
        current && fromPlist(current) == fromPlist(node)) {
        // The node has not joined the tree yet and needs its own release.
        plist_free(node);
        plist_free(root);
        return true;
    }
    // From here the tree owns the node, and freeing the root frees both.
    plist_dict_set_item(root, key.toUtf8().constData(), node);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    // QSaveFile writes to a temporary file that commit renames over the target. If an earlier
    // condition fails, commit is not reached and the present file stays.
    const bool written = xml && out.open(QIODevice::WriteOnly) && out.write(xml, length) == qint64(length) &&
                         out.commit();
    free(xml);
    return written;
}

// Follows /proc/<pid>/exe to the program file and looks up the bundle around it. The result is
// also empty when the link cannot be read, for instance because the process has ended.
QString bundlePathOfProcess(long pid) {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (exe.isEmpty())
        return {};
    const auto bundle = launch::Bundle::containing(exe);
    return bundle ? QDir::cleanPath(bundle->path()) : QString();
}

HelperService::HelperService(QString helperBundlePath, std::shared_ptr<LvLog> log)
    : helperBundlePath_(QDir::cleanPath(std::move(helperBundlePath))), log_(std::move(log)) {}

void HelperService::upgradeHelperWithNewVersion(const QUrl& newVersion, const QUrl& to,
                                                std::function<void(bool, std::optional<xpc::NSError>)> reply) {
    // Cleaning resolves dots and doubled slashes in the text, so that the comparisons below can be
    // plain string comparisons against the cleaned helper path.
    const QString dest = QDir::cleanPath(to.toLocalFile());
    const QString archive = QDir::cleanPath(newVersion.toLocalFile());
    // The staging folder is a sibling of the helper bundle. An archive has to lie directly in it,
    // as one in a subfolder has another absolutePath and is refused.
    const QString staging =
        QDir::cleanPath(QFileInfo(helperBundlePath_).absolutePath() + u'/' + HelperStaging::stagingFolderName);
    std::optional<xpc::NSError> failure;
    // Only our own helper, only from its staging folder.
    if (!to.isLocalFile() || dest != helperBundlePath_)
        failure = refused(QStringLiteral("Not the helper of this service: ") + dest);
    else if (!newVersion.isLocalFile() || QFileInfo(archive).absolutePath() != staging ||
             !QFileInfo(archive).isFile())
        failure = refused(QStringLiteral("Not a staged archive: ") + archive);
    else
        failure = HelperSwap::swap(archive, dest);
    if (failure) {
        log_->error(QStringLiteral("Upgrade helper failed: ") + failure->localizedDescription() + u' ' +
                    failure->failureReason());
        reply(false, failure);
        return;
    }
    auto log = log_;
    // The block holds copies and not this, so it still works if the service object is gone after
    // the 350 ms. A touch that cannot be started is logged, and the reply still reports success.
    dispatch::DispatchQueue::global().asyncAfter(std::chrono::milliseconds(350), [log, dest, reply] {
        if (!QProcess::startDetached(QStringLiteral("/usr/bin/touch"), {dest}))
            log->warning(QStringLiteral("Failed to touch helper: cannot start /usr/bin/touch"));
        // Nothing like LaunchServices' registration exists here: the bundle is
        // found by its path.
        log->info(QStringLiteral("Upgrade helper ") + QFileInfo(dest).completeBaseName() +
                  QStringLiteral(" success"));
        reply(true, std::nullopt);
    });
}

void HelperService::isFileExistsAtPath(const QString& path, std::function<void(bool)> reply) {
    reply(QFileInfo::exists(path));
}

void HelperService::updateEndnoteStyles(const QStringList& styleNames) {
    if (!EndnotePreferences::setValue(EndnotePreferences::path(), EndnotePreferences::favoriteStylesKey,
                                      styleNames))
        log_->error(QStringLiteral("Cannot write ") + EndnotePreferences::path());
}

HelperServiceServer::HelperServiceServer(std::shared_ptr<xpc::XpcListener> listener, QString helperBundlePath,
                                         std::function<void()> lastClientGone)
    : LvXPCServer(std::move(listener), XPCHelperServiceProtocol::xpcInterface()),
      helperBundlePath_(QDir::cleanPath(std::move(helperBundlePath))), lastClientGone_(std::move(lastClientGone)) {}

bool HelperServiceServer::validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) {
    // A process outside a bundle yields an empty path. Without the first test it would match a
    // server whose own helper path is empty.
    return !helperBundlePath_.isEmpty() && bundlePathOfProcess(connection->processIdentifier()) == helperBundlePath_;
}

void HelperServiceServer::onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    // Counted before the base class takes over, so an end reported during its handling finds this
    // client in the count.
    ++clients_;
    LvXPCServer::onConnectionAccepted(connection);
}

void HelperServiceServer::onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    LvXPCServer::onConnectionInterrupted(connection);
    clientGone();
}

void HelperServiceServer::onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection) {
    LvXPCServer::onConnectionInvalidated(connection);
    clientGone();
}

void HelperServiceServer::clientGone() {
    // The atomic decrement yields the new value, so when two clients leave at once on different
    // threads, just one of them sees zero and runs the callback.
    if (--clients_ == 0 && lastClientGone_)
        lastClientGone_();
}

} // namespace lv
