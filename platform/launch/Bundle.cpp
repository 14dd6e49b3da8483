/*
 * Reads program bundles from disk: it finds a bundle folder, turns its Info.plist into a
 * QVariantMap and answers questions from that map. Both ways in, by folder or by a file inside,
 * end in open(), which reads the dictionary once; the getters work on that copy and don't see
 * later edits. The running program and other processes are traced to their bundles through the exe
 * links in /proc.
 */
#include "platform/launch/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <memory>

#include <unistd.h>

namespace lv::launch {

namespace {

// Declared ahead because dictionaries and values convert each other recursively.
QVariant plistValue(plist_t node, int depth);

QVariantMap plistDict(plist_t dict, int depth) {
    QVariantMap map;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        // A null key marks the end of the dictionary. The key is a copy that must be freed here,
        // while the value still belongs to the tree.
        if (!key)
            break;
        map.insert(QString::fromUtf8(key), plistValue(value, depth + 1));
        free(key);
    }
    free(it);
    return map;
}

QVariant plistValue(plist_t node, int depth) {
    // The depth limit bounds the recursion on deeply nested input. The root dictionary is depth 0
    // and its values are depth 1; a dictionary at depth 32 is still converted, but its values, at
    // 33, become empty variants under their keys.
    if (!node || depth > 32)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        QString s = QString::fromUtf8(text);
        free(text);
        return s;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant::fromValue<qulonglong>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_DICT:
        return plistDict(node, depth);
    // Arrays, dates, raw data and other kinds become an invalid QVariant, so the key stays in the
    // map without a value.
    default:
        return {};
    }
}

QVariantMap readInfoPlist(const QString& file) {
    QFile f(file);
    // Files above 4 MiB are treated like unreadable ones. The limit also keeps the size well
    // within the 32 bits that the parser call takes.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 4 * 1024 * 1024)
        return {};
    const QByteArray data = f.readAll();
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return {};
    QVariantMap map;
    if (plist_get_node_type(root) == PLIST_DICT)
        map = plistDict(root, 0);
    // The map holds its own copies of the strings, so the tree can go before the map is returned.
    plist_free(root);
    return map;
}

QString readLink(const QString& path) {
    char buf[4096];
    // readlink doesn't end its result with a zero, so the text is built from the returned length;
    // an error gives -1 and thus an empty string.
    const ssize_t n = readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
}

QString infoPlistPath(const QString& bundlePath) {
    return bundlePath + QStringLiteral("/Contents/Info.plist");
}

} // namespace

std::optional<Bundle> Bundle::open(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    Bundle bundle;
    // Made absolute and cleaned, so a later change of the working directory or a trailing slash
    // doesn't affect the paths built from it.
    bundle.path_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    bundle.info_ = readInfoPlist(infoPlistPath(bundle.path_));
    return bundle;
}

std::optional<Bundle> Bundle::containing(const QString& filePath) {
    QDir dir = QFileInfo(filePath).absoluteDir();
    // Climbs from the file's folder to the root. For /opt/A.app/Contents/MacOS/a it tries MacOS,
    // then Contents, then stops at A.app. A folder ending in .app without an Info.plist is passed
    // over.
    for (;;) {
        const QString path = dir.absolutePath();
        if (path.endsWith(QStringLiteral(".app")) && QFileInfo(infoPlistPath(path)).isFile())
            return open(path);
        if (!dir.cdUp())
            return std::nullopt;
    }
}

const std::optional<Bundle>& Bundle::main() {
    static const std::optional<Bundle> bundle = containing(readLink(QStringLiteral("/proc/self/exe")));
    return bundle;
}

QString Bundle::identifier() const {
    const QVariant v = info_.value(BundleKey::identifier);
    // The type is checked first because toString() would also turn a number or a boolean into
    // text.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<QString> Bundle::version() const {
    const QVariant v = info_.value(BundleKey::version);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString Bundle::executablePath() const {
    const QVariant v = info_.value(BundleKey::executable);
    const QString name = v.typeId() == QMetaType::QString ? v.toString() : QString();
    // The name comes from a file anyone of ours may edit: keep it inside the bundle.
    if (name.isEmpty() || name.contains(u'/') || name == QStringLiteral("..") || name == QStringLiteral("."))
        return {};
    // The file itself isn't checked here; launchDetached tests that it can be executed.
    return path_ + QStringLiteral("/Contents/MacOS/") + name;
}

QString Bundle::pathForResource(const QString& name, const QString& ext) const {
    if (name.contains(u'/') || ext.contains(u'/'))
        return {};
    // An empty extension adds no dot: "icon" with "png" gives icon.png, "LICENSE" with "" stays
    // LICENSE.
    const QString file =
        path_ + QStringLiteral("/Contents/Resources/") + name + (ext.isEmpty() ? QString() : u'.' + ext);
    return QFileInfo(file).isFile() ? file : QString();
}

QString bundleIdentifierOfProcess(long pid) {
    if (pid <= 0)
        return {};
    const QString exe = readLink(QStringLiteral("/proc/%1/exe").arg(pid));
    // A replaced or deleted executable no longer says which bundle started it.
    if (exe.isEmpty() || exe.endsWith(QStringLiteral(" (deleted)")))
        return {};
    const auto bundle = Bundle::containing(exe);
    return bundle ? bundle->identifier() : QString();
}

} // namespace lv::launch
