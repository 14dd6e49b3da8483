/*
 * Shortens text to a UTF-16 limit, stepping back from a limit that falls inside a grapheme to that
 * grapheme's start, possibly position 0.
 */
#include "lib/util/GraphemeCut.h"

#include <QTextBoundaryFinder>

namespace lv {

QString prefixAtGraphemeBoundary(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(limit);
    if (finder.isAtBoundary())
        return text.left(limit);
    const qsizetype cut = finder.toPreviousBoundary();
    return text.left(cut < 0 ? 0 : cut);
}

} // namespace lv
