/*
 * Asks the user for existing files and keeps, for each purpose, the folder to open next time in
 * the application settings. A choice flows from the dialog through rememberFolder into the
 * settings, where rememberedFolder finds it.
 */
#include "app/util/ChooseFiles.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace lv {

namespace {
const QString folderKeyPrefix = QStringLiteral("LastFolder/");
} // namespace

FileChooser& fileChooserOverride() {
    static FileChooser chooser;
    return chooser;
}

QString rememberedFolder(const QString& purpose) {
    const QString folder = QSettings().value(folderKeyPrefix + purpose).toString();
    // A folder deleted since the last choice, or never stored, gives the home folder.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void rememberFolder(const QString& purpose, const QString& chosenPath, bool chosenIsFolder) {
    if (chosenPath.isEmpty())
        return;
    const QFileInfo chosen(chosenPath);
    // For "/a/b/c.pdf" this stores "/a/b"; a chosen folder "/a/b" is stored as it is.
    QSettings().setValue(folderKeyPrefix + purpose,
                         chosenIsFolder ? chosen.absoluteFilePath() : chosen.absolutePath());
}

void useOwnFileDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
}

QStringList chooseFiles(QWidget* parent, const QString& title, const QString& filters,
                        const QString& purpose) {
    // An override returns here, so the remembered folder is neither read nor changed.
    if (const FileChooser& chooser = fileChooserOverride())
        return chooser(parent, title, filters);
    QFileDialog dialog(parent, title, rememberedFolder(purpose), filters);
    useOwnFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    // Cancelling leaves the list empty and the earlier folder in place.
    if (!chosen.isEmpty())
        rememberFolder(purpose, chosen.front());
    return chosen;
}

} // namespace lv
