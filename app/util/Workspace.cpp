#include "app/util/Workspace.h"

#include "app/util/Alerts.h"
#include "app/util/ChooseFiles.h"
#include "app/util/LocalizedString.h"
#include "platform/dispatch/DispatchQueue.h"

#include "platform/launch/FileLaunching.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace lv {

namespace {

Workspace desktopWorkspace() {
    Workspace w;
    // Nothing that opens it is a message, not silence: a desktop without a
    // browser, a mail program or a file manager is a plain Debian install.
    w.openURL = [](const QUrl& url) {
        if (!FileLaunching::openURL(url))
            showAlert(QApplication::activeWindow(),
                      localizedString(QStringLiteral("workspace.noOpenerTitle")),
                      localizedFormat(localizedString(QStringLiteral("workspace.noOpener")),
                                      {url.toDisplayString()}));
    };
    w.openFile = [](const QString& path) {
        const auto app = FileLaunching::defaultApplication(path);
        return app && !app->id.isEmpty() && FileLaunching::openWith(path, app->id);
    };
    w.revealFiles = [](const QStringList& paths) {
        if (paths.isEmpty())
            return;
        dispatch::DispatchQueue::global().async([paths] {
            if (FileLaunching::revealOutcome(paths) != FileLaunching::RevealOutcome::nothingOpened)
                return;
            dispatch::DispatchQueue::main().async([paths] {
                // Most reveals follow an export or a share: the user went on
                // working meanwhile, so the words must not hold the window.
                showNotice(QApplication::activeWindow(),
                           localizedString(QStringLiteral("workspace.noFileManagerTitle")),
                           localizedFormat(localizedString(QStringLiteral("workspace.noFileManager")),
                                           {QFileInfo(paths.front()).fileName()}));
            });
        });
    };
    w.chooseSaveFile = [](QWidget* window, const QString& name, const QString& extension,
                          std::function<void(const std::optional<QString>&)> done) {
        const QString purpose = FileDialogPurpose::save(extension);
        auto* dialog = new QFileDialog(
            window, QString(), QDir(rememberedFolder(purpose)).filePath(name + u'.' + extension),
            extension.isEmpty() ? QString() : QStringLiteral("(*.%1)").arg(extension));
        useOwnFileDialog(*dialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix(extension);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, purpose](int result) {
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty())
                rememberFolder(purpose, files.front());
            done(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.front())
                                                                 : std::nullopt);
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
