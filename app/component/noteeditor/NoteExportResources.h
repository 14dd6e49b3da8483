#pragma once

#include <QString>

namespace lv {

// Where the note export finds what it copies into its pages: the shipped
// style sheets and scripts, and the user's folders of note and code style
// sheets (filled from the shipped sets at launch); also the editor's help
// page. Tests point them elsewhere.
struct NoteExportResources {
    QString baseCSS;           // "default.css"
    QString mathScript;        // "custom-mathjax.min.js"
    QString mathFontCSS;       // "mathjax-font.css"
    QString highlighterScript; // "highlight.min.js"
    QString noteCSSFolder;     // empty: "note-css" in the application support folder
    QString codeCSSFolder;     // empty: "code-css" in the application support folder
    QString shippedNoteCSS;    // the note style sheets the program ships
    QString shippedCodeCSS;    // the code style sheets the program ships
    QString editorHelpPage;    // "NoteEditorHelp.html"

    // The folders in use (the support folder is known only once the launch set it).
    QString noteCSS() const;
    QString codeCSS() const;

    static NoteExportResources& shared();
    // Puts back the program's own places.
    static void reset();

    // Fill the user's folder from the shipped set when it holds no ".css"
    // file; called once at launch. Nothing the user keeps there is removed,
    // and failures leave the files as they are.
    static void installExportCSS();
    static void installExportCodeCSS();
};

} // namespace lv
