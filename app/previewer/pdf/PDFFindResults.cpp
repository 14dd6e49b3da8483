/*
 * Gathers find matches as they arrive and moves one index over them. The index is -1 until a match
 * becomes current, and otherwise a valid position in the list. Matches are kept in yellow, and the
 * current one is handed out as a copy without a colour.
 */
#include "app/previewer/pdf/PDFFindResults.h"

#include <QColor>

namespace lv {

void PDFFindResults::clear() {
    matches_.clear();
    current_ = -1;
}

void PDFFindResults::add(pdf::PDFPageSelection match, int viewedPage) {
    QColor yellow(Qt::yellow);
    yellow.setAlphaF(0.6f);
    match.color = yellow;
    matches_.push_back(std::move(match));
    if (current_ == -1 && viewedPage >= 0 && matches_.back().pageIndex == viewedPage)
        current_ = int(matches_.size()) - 1;
}

std::optional<pdf::PDFPageSelection> PDFFindResults::currentUncoloured() const {
    if (current_ < 0 || current_ >= int(matches_.size()))
        return std::nullopt;
    pdf::PDFPageSelection out = matches_[size_t(current_)];
    out.color.reset();
    return out;
}

std::optional<pdf::PDFPageSelection> PDFFindResults::end() {
    if (matches_.empty())
        return std::nullopt;
    if (current_ == -1)
        current_ = 0;
    return currentUncoloured();
}

std::optional<pdf::PDFPageSelection> PDFFindResults::step(int by) {
    if (matches_.empty())
        return std::nullopt;
    // From -1, a step forward gives 0 and a step back gives -2, which wraps to the last match.
    current_ += by;
    if (current_ < 0)
        current_ = int(matches_.size()) - 1;
    else if (current_ >= int(matches_.size()))
        current_ = 0;
    return currentUncoloured();
}

QString PDFFindResults::countText() const {
    // With 17 matches and none current this reads "0/17".
    return QString::number(current_ + 1) + u'/' + QString::number(matches_.size());
}

} // namespace lv
