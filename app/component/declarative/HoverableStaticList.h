#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lv {

class HoverTrap;

// A column of rows for short fixed lists, all built at once; the row under the
// pointer is built with hovered true, and a click reports the row's element.
// Elements are named by their identifiers.
class HoverableStaticList : public QWidget {
public:
    using RowContent = std::function<QWidget*(const QString& id, bool hovered)>;

    HoverableStaticList(std::optional<QStringList> data, int spacing, RowContent rowContent,
                        std::function<void(const QString& id)> onClicked, QWidget* parent = nullptr);

    std::optional<QString> hovering() const { return hovering_; }
    // The hover handler of a row, as the pointer reports it.
    void hoverChanged(const QString& id, bool over);
    QWidget* row(const QString& id) const;

private:
    void setHovering(std::optional<QString> id);
    void fill(int index, bool hovered);

    std::optional<QStringList> data_;
    RowContent rowContent_;
    std::function<void(const QString&)> onClicked_;
    std::optional<QString> hovering_;
    std::vector<QWidget*> holders_;
};

} // namespace lv
