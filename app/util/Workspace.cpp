#include "app/util/Workspace.h"

#include "platform/launch/FileLaunching.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace lv {

namespace {

Workspace desktopWorkspace() {
    Workspace w;
    w.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    w.openFile = [](const QString& path) {
        const auto app = FileLaunching::defaultApplication(path);
        return app && !app->id.isEmpty() && FileLaunching::openWith(path, app->id);
    };
    w.revealFiles = [](const QStringList& paths) {
        if (!paths.isEmpty())
            FileLaunching::reveal(paths);
    };
    w.chooseSaveFile = [](QWidget* window, const QString& name, const QString& extension,
                          std::function<void(const std::optional<QString>&)> done) {
        auto* dialog = new QFileDialog(window, QString(), QDir::home().filePath(name + u'.' + extension),
                                       extension.isEmpty() ? QString() : QStringLiteral("(*.%1)").arg(extension));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix(extension);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
            const QStringList files = dialog->selectedFiles();
            done(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.front()) : std::nullopt);
        });
        // A sheet: modal for its window only, and the call returns at once.
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        dialog->open();
    };
    return w;
}

} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace = desktopWorkspace();
    return workspace;
}

void Workspace::reset() {
    shared() = desktopWorkspace();
}

} // namespace lv
