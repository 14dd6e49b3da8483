/*
 * Gathers reported pane widths in a shared map and merges them into the stored dictionary from a
 * single main-queue block, so entries for panes that did not report stay as they were.
 */
#include "app/window/library/PaneThicknessWriter.h"

#include "app/util/DevicePreference.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

PaneThicknessWriter::PaneThicknessWriter() : pending_(std::make_shared<QMap<QString, double>>()) {}

void PaneThicknessWriter::record(const QString& identifier, double width) {
    const bool first = pending_->isEmpty();
    (*pending_)[identifier] = width;
    if (!first)
        return;
    // Held weakly: if the writer is gone before the block runs, its widths are dropped.
    std::weak_ptr<QMap<QString, double>> weak = pending_;
    dispatch::DispatchQueue::main().async([weak] {
        const auto pending = weak.lock();
        if (!pending)
            return;
        auto& prefs = DevicePreference::shared();
        QMap<QString, double> map = prefs.payload().libraryContentThickness;
        for (auto it = pending->cbegin(); it != pending->cend(); ++it)
            map[it.key()] = it.value();
        pending->clear();
        prefs.setDictionaryValue(map, &DevicePreference::Payload::libraryContentThickness);
    });
}

} // namespace lv
