#pragma once

#include "platform/pdf/PDFView.h"

#include <QString>

#include <optional>
#include <vector>

namespace lv {

// The find bar's matches and which one is current, as the worker reports
// them: the first match on the page being viewed becomes current; stepping
// wraps both ways. Main thread only.
class PDFFindResults {
public:
    const std::vector<pdf::PDFPageSelection>& matches() const { return matches_; }
    int currentMatchIndex() const { return current_; }

    void clear();
    // A find began: nothing found yet.
    void begin() { clear(); }
    // A match, drawn yellow; it becomes current when none is yet and it lies
    // on the page viewed now.
    void add(pdf::PDFPageSelection match, int viewedPage);
    // The find ended: the current match in the view's own selection colour,
    // the first one when none was on the viewed page; none without matches.
    std::optional<pdf::PDFPageSelection> end();
    // The next (+1) or previous (-1) match with wrap-around, in the view's
    // own colour; none without matches.
    std::optional<pdf::PDFPageSelection> step(int by);
    // "3/17": the current match's position and the number of matches.
    QString countText() const;

private:
    std::optional<pdf::PDFPageSelection> currentUncoloured() const;
    std::vector<pdf::PDFPageSelection> matches_;
    int current_ = -1;
};

} // namespace lv
