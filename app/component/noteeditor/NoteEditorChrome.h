#pragma once

// Where the note editor's text sits around its toolbar, without widgets.

#include <QPoint>
#include <QSize>

namespace lv {

struct NoteEditorChrome {
    enum class ToolbarStyle { floating, fixed };

    // The floating toolbar's distance from the bottom edge, and the room kept on
    // each side of it.
    static constexpr int floatingBottom = 24;
    static constexpr int floatingMargin = 24;
    static constexpr int cornerRadius = 3;

    struct TextInsets {
        QSize inset;       // the text container inset: left/right and top/bottom
        int bottomPadding; // extra room under the text for the toolbar
        QPoint origin;     // where the text starts
        bool operator==(const TextInsets&) const = default;
    };
    // The text stays clear of a shown toolbar: more room at the bottom, the same
    // start at the top.
    static TextInsets textInsets(QSize textInset, ToolbarStyle style, bool toolbarHidden);

    // Whether the toolbar shows: only with a note open and the preference not hiding it.
    static bool showsToolbar(bool noteOpen, bool toolbarHidden) { return noteOpen && !toolbarHidden; }
};

} // namespace lv
