#pragma once

// What typing does to a note's Markdown beyond inserting characters: brackets
// and quotes close themselves and are skipped over or deleted in pairs, and
// Return continues a list, task list or quote (a second Return ends it). Plain
// functions of the text and the selection, without widgets.

#include "app/component/noteeditor/NoteLineCommands.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/text/markdown/CMRange.h"

#include <QChar>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace lv {

class NoteTyping {
public:
    // One replacement and where the caret goes afterwards.
    struct Edit {
        CMRange range;
        QString replacement;
        qsizetype caret = 0;
        bool operator==(const Edit&) const = default;
    };

    // The partner of an opening (closing) character, if it is one.
    static std::optional<QChar> closingPartner(QChar opening);
    static std::optional<QChar> openingPartner(QChar closing);

    // A typed string; none inserts it as usual.
    static std::optional<Edit> insertText(const QString& text, CMRange selection, const QString& typed,
                                          bool autoPairing);
    // Backspace; none deletes as usual.
    static std::optional<Edit> deleteBackward(const QString& text, CMRange selection, bool autoPairing);

    // Return. `lastContinuation` is the caret left by the previous continuation,
    // while the text has not changed since; a continuation made here sets
    // `continuation` to the caret it leaves. None inserts a plain line break.
    static std::optional<Edit> insertNewline(const QString& text, CMRange selection,
                                             std::optional<qsizetype> lastContinuation,
                                             std::optional<qsizetype>* continuation);

    // Tab: a list item one level deeper (a numbered one restarts at 1), a quote
    // one level deeper, or every selected line indented. None inserts a tab.
    static std::optional<NoteLineCommands::Change> insertTab(const QString& text, CMRange selection);
    // Shift+Tab: quotes one level shallower, up to four leading spaces removed
    // from each selected line. None changes nothing.
    static std::optional<NoteLineCommands::Change> insertBacktab(const QString& text, CMRange selection);

    static bool isAtLineStart(const QString& text, qsizetype location);

    // Runs of characters drawn as one overlay (a list marker, a task box) act
    // as one unit. The run around an index, when the character there is in one.
    using OverlayRunAt = std::function<std::optional<CMRange>(qsizetype index)>;
    // Before a deletion: a caret next to a run (before it when backward) or one
    // selected character in it selects the whole run. None when unchanged.
    static std::optional<CMRange> expandSelectionOverOverlays(CMRange selection, qsizetype textLength, bool backward,
                                                              const OverlayRunAt& runAt);

    // Ordered lists count up by one from their first number after every edit.
    using TextReplacement = CMDocument::Replacement;
    // The whole lines around the range joined with every ordered list of the
    // document that meets them; none when no ordered list does.
    static std::optional<CMRange> orderedListSpan(CMDocument& document, CMRange range);
    // The numbers to correct in the ordered lists meeting the span, each list
    // (nested ones on their own) counted from its first number, in text order.
    // Only digits change.
    static std::vector<TextReplacement> listNumberFixes(CMDocument& document, CMRange span);
    // Whether the text starts with an ordered item's marker ("7. ").
    static bool startsWithOrderedMarker(const QString& text);
};

} // namespace lv
