#pragma once

#include "lib/ops/DragOperation.h"

#include <QList>
#include <QUrl>

#include <functional>

namespace lv {

class LibraryWindowController;

// The library window's import of dropped files. The import panel's issue
// installs it; until then every file drag on the item table is refused.
struct FileImportHook {
    using ImportFiles = std::function<void(LibraryWindowController* window, const QList<QUrl>& urls,
                                           DragOperation operation)>;
    static ImportFiles& importFiles();
};

} // namespace lv
