#include "app/util/ChooseFiles.h"

#include <QFileDialog>

namespace lv {

FileChooser& fileChooserOverride() {
    static FileChooser chooser;
    return chooser;
}

QStringList chooseFiles(QWidget* parent, const QString& title, const QString& filters) {
    if (const FileChooser& chooser = fileChooserOverride())
        return chooser(parent, title, filters);
    return QFileDialog::getOpenFileNames(parent, title, QString(), filters);
}

} // namespace lv
