#pragma once

#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace lv {

// The desktop's file dialog for several existing files. `filters` is a
// QFileDialog name filter ("Kind (*.a *.b);;All Files (*)"). It opens in the
// folder the last choice for the same purpose came from. Returns the chosen
// paths, none when the user cancels.
QStringList chooseFiles(QWidget* parent, const QString& title, const QString& filters,
                        const QString& purpose);

// Makes the dialog the program's own rather than the desktop's: the desktop's
// keeps the desktop's light or dark look, whatever the program's theme.
void useOwnFileDialog(QFileDialog& dialog);

// Where a file dialog of that purpose opens: the folder its last choice came
// from while it still exists, else the home folder.
QString rememberedFolder(const QString& purpose);
// Remembers the folder of the chosen path (the folder itself when the dialog
// chose folders).
void rememberFolder(const QString& purpose, const QString& chosenPath, bool chosenIsFolder = false);

namespace FileDialogPurpose {
inline const QString attachFiles = QStringLiteral("attachFiles");
inline const QString importFiles = QStringLiteral("importFiles");
inline const QString noteInsertFile = QStringLiteral("noteInsertFile");
inline const QString library = QStringLiteral("library");
// A save of one kind of file: the purpose is its extension.
inline QString save(const QString& extension) {
    return QStringLiteral("save.") + extension;
}
} // namespace FileDialogPurpose

// Stands in for the dialog while set (tests); the arguments are those of chooseFiles.
using FileChooser = std::function<QStringList(QWidget* parent, const QString& title, const QString& filters)>;
FileChooser& fileChooserOverride();

} // namespace lv
