#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace lv {

// The open panel: libraries are folders, so it walks into other folders and
// takes only one whose name ends in ".lvlib". A sheet on parent when given.
std::optional<QString> runLibraryOpenPanel(QWidget* parent);
// The save panel for a new library, proposing "Untitled.lvlib"; a name typed
// without the extension gets it.
std::optional<QString> runLibrarySavePanel(QWidget* parent);

} // namespace lv
