#pragma once

#include "app/component/noteeditor/text/TextAttributes.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>

namespace lv {

// How a note's attributes reach Qt's formats while the note is drawn by a
// QTextDocument. Cells the document cannot draw show their source: a cell of
// no width hides it, the others colour it as markup.
struct QtTextFormatColors {
    QColor control; // markup shown as such
    QColor accent;  // task boxes and file chips
};

// With hideMarkup a heading's marks and a quote's markers go too, as their cells
// would take their place.
QTextCharFormat qtCharFormat(const TextAttributes& attributes, const QtTextFormatColors& colors,
                             bool hideMarkup = false);

// Whether two sets make the same character format: they may differ in what
// only paragraphs read (a nested list's items each have their own indent).
bool sameCharFormat(const TextAttributes& a, const TextAttributes& b);

// Whether the run's cell hides its source: a cell of no width always, a
// heading's marks and a quote's markers only with hideMarkup.
bool hidesSource(const TextAttributes& attributes, bool hideMarkup);

// Head indent is the left margin, first-line minus head indent the text indent,
// minus the tail indent the right margin.
QTextBlockFormat qtBlockFormat(const ParagraphStyle& paragraph);

} // namespace lv
