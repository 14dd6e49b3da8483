#pragma once

#include <QMap>
#include <QString>

#include <memory>

namespace lv {

// Stores the widths of a split's panes in libraryContentThickness. The panes of
// one split report in one turn after a resize; their widths go out together,
// in one write, on the next main-queue turn.
class PaneThicknessWriter {
public:
    PaneThicknessWriter();
    void record(const QString& identifier, double width);

private:
    std::shared_ptr<QMap<QString, double>> pending_;
};

} // namespace lv
