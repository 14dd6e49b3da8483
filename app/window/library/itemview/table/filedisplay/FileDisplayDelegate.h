#pragma once

#include <QString>
#include <QStringList>

namespace lv {

// What the file display needs of the item table: the item ids in row order
// and selecting an item's row.
class FileDisplayDelegate {
public:
    virtual ~FileDisplayDelegate() = default;
    virtual QStringList itemListDisplay() const = 0;
    virtual void selectItemRow(const QString& itemId) = 0;
};

} // namespace lv
