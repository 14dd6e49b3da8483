/*
 * Runs the two modal file dialogs that pick a library's path, both prepared by configure(). Each
 * gives nullopt when dismissed and remembers the folder only once a path is accepted. Opening
 * needs its own dialog class because a library is a directory, and a directory dialog would
 * otherwise accept any folder.
 */
#include "app/window/library/LibraryPanels.h"

#include "app/util/AppGlobals.h"
#include "app/util/ChooseFiles.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace lv {

namespace {

// Kept without the dot; the name checks add it, so a folder called "mylvlib" does not pass for a
// library.
const QString libraryExtension = QStringLiteral("lvlib");

class LibraryOpenDialog final : public QFileDialog {
public:
    explicit LibraryOpenDialog(QWidget* parent) : QFileDialog(parent) {}

    void accept() override {
        const QStringList chosen = selectedFiles();
        // Choosing the folder "Books" moves the dialog into it and keeps it open, while
        // "Books.LVLIB" is accepted, as case does not matter.
        if (chosen.size() == 1 && QFileInfo(chosen.front()).isDir() &&
            !chosen.front().endsWith(u'.' + libraryExtension, Qt::CaseInsensitive)) {
            // A plain folder is walked into, never taken.
            setDirectory(chosen.front());
            return;
        }
        QFileDialog::accept();
    }
};

void configure(QFileDialog& dialog, QWidget* parent) {
    useOwnFileDialog(dialog);
    // With a parent only that window is blocked; without one the whole application is.
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.setDirectory(rememberedFolder(FileDialogPurpose::library));
}

} // namespace

std::optional<QString> runLibraryOpenPanel(QWidget* parent) {
    LibraryOpenDialog dialog(parent);
    configure(dialog, parent);
    dialog.setWindowTitle(localized(QStringLiteral("app.openDocTit")));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().front();
    // Catches what accept() lets through, such as a chosen path that is not a directory.
    if (!path.endsWith(u'.' + libraryExtension, Qt::CaseInsensitive))
        return std::nullopt;
    rememberFolder(FileDialogPurpose::library, path); // the package's folder
    return path;
}

std::optional<QString> runLibrarySavePanel(QWidget* parent) {
    QFileDialog dialog(parent);
    configure(dialog, parent);
    dialog.setWindowTitle(localized(QStringLiteral("app.createDocTit")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(libraryExtension);
    dialog.selectFile(QStringLiteral("Untitled.lvlib"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    QString path = dialog.selectedFiles().front();
    // Qt adds the default suffix only to a name that has none: "Books" arrives as "Books.lvlib",
    // but "Books.old" arrives unchanged and becomes "Books.old.lvlib" here.
    if (!path.endsWith(u'.' + libraryExtension, Qt::CaseInsensitive))
        path += u'.' + libraryExtension;
    rememberFolder(FileDialogPurpose::library, path);
    return path;
}

} // namespace lv
