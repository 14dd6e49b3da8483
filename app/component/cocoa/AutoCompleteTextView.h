#pragma once

#include "app/component/cocoa/LvTextView.h"
#include "app/component/cocoa/StringHighlighter.h"

#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class AutoCompletePopover;

// A text view offering completions of the word under the caret from values its
// owner supplies, ranked and marked against what was typed, in a list just
// below the word (above it when there is no room). Arrow keys pick, Return or
// Tab accepts, Escape or F5 opens the list on demand. Without a provider it is
// a plain LvTextView.
class AutoCompleteTextView : public LvTextView {
    Q_OBJECT
public:
    struct Row {
        QString text;
        QList<QTextLayout::FormatRange> formats;
    };
    struct Placement {
        QRect frame;
        bool above = false;
    };
    static constexpr int rowHeight = 25;

    explicit AutoCompleteTextView(QWidget* parent = nullptr);
    ~AutoCompleteTextView() override;

    // Set by a key press that reaches the text without Ctrl, Alt or Meta; the
    // owner clears it when it completes.
    bool keyEventShouldComplete = false;
    // Words end only at commas, full-width and ideographic commas and line feeds.
    bool completeAtCommaBoundary = false;
    // Words end only at line feeds (lists of names that may hold commas).
    bool completeAtLineBoundary = false;
    // The candidates for the word; none means no completion at all.
    std::function<QStringList()> completionProvider;

    void showCompletions(bool force);
    bool hideCompletions();
    // The list is open for this view.
    bool isShowingCompletions() const;
    // The list's rows while it is open for this view.
    std::vector<Row> completionRows() const;
    std::optional<int> selectedCompletionRow() const;

    // [start, end) of the word around the caret.
    enum class Boundary { words, commas, lines };
    static std::pair<int, int> wordRange(const QString& text, int caret, Boundary boundary);
    // The candidates matching the query, best first; all of them unmarked when
    // none matches and the list was asked for.
    // The transforms of one candidate list, by position, made as first needed.
    // A provider handing back the same (shared, so unchanged) list reuses them;
    // any other list starts afresh.
    class TransformCache {
    public:
        const StringHighlighter::Transform& at(const QStringList& candidates, qsizetype i);
        int size() const { return made_; }

    private:
        QStringList candidates_;
        std::vector<std::unique_ptr<StringHighlighter::Transform>> transforms_;
        int made_ = 0;
    };
    static std::vector<Row> rankCompletions(const QString& word, const QStringList& candidates, bool force,
                                            TransformCache& cache, const QTextCharFormat& style);
    static int listWidth(const std::vector<Row>& rows);
    // Where the list goes for a word (screen coordinates, y growing down).
    static Placement placement(const QRect& word, const QRect& screen, int width, int rowCount);
    // The range shrunk past spaces and tabs at both ends.
    static std::pair<int, int> narrowed(const QString& text, int start, int end);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    StringHighlighter highlighter_;
    TransformCache transforms_;
};

} // namespace lv
