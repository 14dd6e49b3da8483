/*
 * Builds one holder widget per id in a column and lays a HoverTrap over each. Pointer reports go
 * through hoverChanged() to setHovering(), which asks the row factory again for just the rows
 * whose state changed. holders_ runs parallel to data_, so an index into one serves the other, and
 * a holder stays while its content is replaced.
 */
#include "app/component/declarative/HoverableStaticList.h"

#include "app/component/declarative/HoverTrap.h"

#include <QVBoxLayout>

namespace lv {

HoverableStaticList::HoverableStaticList(std::optional<QStringList> data, int spacing, RowContent rowContent,
                                         std::function<void(const QString&)> onClicked, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), rowContent_(std::move(rowContent)), onClicked_(std::move(onClicked)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    if (!data_) return;
    for (int i = 0; i < data_->size(); ++i) {
        const QString id = data_->at(i);
        auto* holder = new QWidget;
        auto* inner = new QVBoxLayout(holder);
        inner->setContentsMargins(0, 0, 0, 0);
        holders_.push_back(holder);
        // No trap exists yet on this first fill, so the search for one in fill() finds nothing.
        fill(i, false);
        column->addWidget(holder);
        onEnhancedHover(
            holder, [this, id](bool over) { hoverChanged(id, over); },
            [this, id] {
                if (onClicked_) onClicked_(id);
            });
    }
}

// With duplicate ids the first row is found; an unknown id gives null.
QWidget* HoverableStaticList::row(const QString& id) const {
    if (!data_) return nullptr;
    const qsizetype i = data_->indexOf(id);
    return i < 0 ? nullptr : holders_[size_t(i)];
}

void HoverableStaticList::fill(int index, bool hovered) {
    QWidget* holder = holders_[size_t(index)];
    QLayout* inner = holder->layout();
    // The content is replaced; the hover layer over the holder stays.
    while (QLayoutItem* item = inner->takeAt(0)) {
        // takeAt() hands over the layout item, which does not own its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    if (QWidget* content = rowContent_ ? rowContent_(data_->at(index), hovered) : nullptr) inner->addWidget(content);
    if (auto* trap = holder->findChild<HoverTrap*>(QString(), Qt::FindDirectChildrenOnly)) trap->raise();
}

// Moving from a to b may report b's entry first: b replaces a, and a's late exit then matches
// nothing and leaves b hovered.
void HoverableStaticList::hoverChanged(const QString& id, bool over) {
    if (over) setHovering(id);
    else if (hovering_ == id) setHovering(std::nullopt); // another row may have taken the hover already
}

void HoverableStaticList::setHovering(std::optional<QString> id) {
    if (hovering_ == id || !data_) return;
    const auto old = hovering_;
    hovering_ = std::move(id);
    if (old && data_->contains(*old)) fill(int(data_->indexOf(*old)), false);
    if (hovering_ && data_->contains(*hovering_)) fill(int(data_->indexOf(*hovering_)), true);
}

} // namespace lv
