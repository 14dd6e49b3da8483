#pragma once

#include <QStringList>

#include <functional>

class QWidget;

namespace lv {

// The desktop's file dialog for several existing files. `filters` is a
// QFileDialog name filter ("Kind (*.a *.b);;All Files (*)"). Returns the chosen
// paths, none when the user cancels.
QStringList chooseFiles(QWidget* parent, const QString& title, const QString& filters);

// Stands in for the dialog while set (tests); the arguments are those of chooseFiles.
using FileChooser = std::function<QStringList(QWidget* parent, const QString& title, const QString& filters)>;
FileChooser& fileChooserOverride();

} // namespace lv
