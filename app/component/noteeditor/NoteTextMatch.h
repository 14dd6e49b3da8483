#pragma once

// Line and pattern look-ups shared by the typing rules and the editing commands.

#include "lib/text/markdown/CMNode.h"
#include "lib/text/markdown/CMRange.h"
#include "lib/util/Regex.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace lv {

class CMDocument;

struct TextMatch {
    CMRange whole;
    std::vector<std::optional<CMRange>> groups; // group 1 first; none when it took no part
};

// The first match inside the range, "^" and "$" at its bounds ("$" also just
// before a line break that ends it).
std::optional<TextMatch> firstMatch(const Regex& regex, const QString& text, CMRange range);

bool isLineBreak(QChar c);
qsizetype lineStartOf(const QString& text, qsizetype location);
// The line holding the location, with its line break ("\r\n" counts as one).
CMRange lineRangeOf(const QString& text, qsizetype location);
// Every line the selection touches, each with its line break; a caret touches
// its own line, and an empty text has one empty line.
std::vector<CMRange> selectedLineRanges(const QString& text, CMRange selection);

// The deepest node, from the root down, whose text range the test accepts.
CMNode::Ptr innermostNode(CMDocument& document, const std::function<bool(CMRange)>& holds);

} // namespace lv
