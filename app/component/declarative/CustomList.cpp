/*
 * Swaps a list and its empty view within one column, building the empty view on first need and
 * keeping it afterwards.
 */
#include "app/component/declarative/CustomList.h"

namespace lv {

CustomListFrame::CustomListFrame(std::function<QWidget*()> emptyContent, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), makeEmpty_(std::move(emptyContent)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void CustomListFrame::place(QWidget* list) {
    list_ = list;
    if (list)
        column_->insertWidget(0, list, 1);
}

void CustomListFrame::showEmpty(bool empty) {
    if (list_)
        list_->setVisible(!empty);
    // A factory that returned null is asked again at the next empty update.
    if (empty && !empty_ && makeEmpty_) {
        empty_ = makeEmpty_();
        if (empty_)
            column_->addWidget(empty_, 1);
    }
    if (empty_)
        empty_->setVisible(empty);
}

} // namespace lv
