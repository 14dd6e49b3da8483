#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace lv::launch {

// A program bundle: "<Name>.app" holding "Contents/Info.plist",
// "Contents/MacOS/<executable>" and "Contents/Resources".
class Bundle {
public:
    // Any existing folder opens; its information dictionary may be empty.
    static std::optional<Bundle> open(const QString& path);
    // The innermost bundle whose folder holds the file (a bundle's folder name ends
    // in ".app" and holds Contents/Info.plist); none outside any bundle.
    static std::optional<Bundle> containing(const QString& filePath);
    // The bundle of the running program, read once.
    static const std::optional<Bundle>& main();

    const QString& path() const { return path_; }
    const QVariantMap& infoDictionary() const { return info_; }
    // CFBundleIdentifier; empty when missing or not text.
    QString identifier() const;
    // CFBundleVersion when it is text.
    std::optional<QString> version() const;
    // Contents/MacOS/<CFBundleExecutable>; empty when the dictionary names none.
    QString executablePath() const;
    // Contents/Resources/<name>.<ext> when that file exists; empty otherwise.
    QString pathForResource(const QString& name, const QString& ext) const;

private:
    QString path_;
    QVariantMap info_;
};

namespace BundleKey {
inline const QString identifier = QStringLiteral("CFBundleIdentifier");
inline const QString version = QStringLiteral("CFBundleVersion");
inline const QString executable = QStringLiteral("CFBundleExecutable");
} // namespace BundleKey

// The identifier of the bundle holding the executable of a running process; empty
// when the process is gone or runs outside any bundle.
QString bundleIdentifierOfProcess(long pid);

} // namespace lv::launch
