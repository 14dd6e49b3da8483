/*
 * Widens the text's inset to suit the toolbar and keeps its origin: 20 by 10 becomes 20 by 40 when
 * floating, 20 by 28 when fixed.
 */
#include "app/component/noteeditor/NoteEditorChrome.h"

namespace lv {

NoteEditorChrome::TextInsets NoteEditorChrome::textInsets(QSize textInset, ToolbarStyle style,
                                                          bool toolbarHidden) {
    const QPoint origin(textInset.width(), textInset.height());
    if (toolbarHidden)
        return {textInset, 0, origin};
    const bool fixed = style == ToolbarStyle::fixed;
    return {QSize(textInset.width(), textInset.height() + (fixed ? 18 : 30)), fixed ? 36 : 70, origin};
}

} // namespace lv
