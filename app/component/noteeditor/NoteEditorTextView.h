#pragma once

#include "app/component/cocoa/LvTextView.h"
#include "app/component/noteeditor/styles/MarkdownFormatter.h"
#include "app/component/noteeditor/text/LvTextStorage.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QPoint>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace lv {

// What the note text view asks of its owner; each answer has a default.
class NoteEditorTextViewDelegate {
public:
    virtual ~NoteEditorTextViewDelegate() = default;
    // The file a "vidur://" resource link stands for.
    virtual std::optional<QUrl> fileURL(const QString& attachmentLink) {
        Q_UNUSED(attachmentLink)
        return std::nullopt;
    }
    // The text's layout changed (its height may have).
    virtual void noteTextViewDidCompleteLayout() {}
    // The menu to show instead of the view's own; none keeps the view's.
    virtual QMenu* contextMenu(const QPoint& globalPos) {
        Q_UNUSED(globalPos)
        return nullptr;
    }
    virtual void noteTextViewDidApplyStyle() {}
    // The user changed the text (a task ticked in a read-only view).
    virtual void textDidChange() {}
};

// The text view a note is drawn in: plain Markdown characters in an
// LvTextStorage, styled in place by its MarkdownFormatter after every change.
// Until the note layout draws the storage itself, the storage's runs reach a
// QTextDocument as formats, and only the runs the formatter wrote. A click on
// a task's box ticks or clears it even while the view is read-only.
class NoteEditorTextView : public LvTextView, public MarkdownFormatter::TextView {
    Q_OBJECT
public:
    // A task's box "[ ]" or "[x]": where it stands and whether it is ticked.
    struct Task {
        CMRange box;    // the characters the box stands over
        qsizetype mark; // the character between the brackets
        bool checked = false;
        bool operator==(const Task&) const = default;
    };

    NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter, QWidget* parent = nullptr);
    ~NoteEditorTextView() override;

    bool hideControlCharacter() const override { return hideControlCharacter_; }
    // The owner restyles afterwards; the cells already set are drawn anew here.
    void setHideControlCharacter(bool hide);
    MarkdownFormatter& formatter() { return *formatter_; }
    LvTextStorage& textStorage() override { return storage_; }
    std::optional<ParagraphStyle> defaultParagraphStyle() const override { return defaultParagraphStyle_; }
    std::optional<QUrl> attachmentURL(const QString& link) override;

    // The Markdown shown; setting it styles it at once.
    const QString& string() const { return storage_.string(); }
    void setString(const QString& markdown);

    // Where the text starts inside the view.
    QPoint textContainerOrigin() const { return textContainerOrigin_; }
    void setTextContainerOrigin(QPoint origin);

    void setDelegate(NoteEditorTextViewDelegate* delegate) { delegate_ = delegate; }
    NoteEditorTextViewDelegate* delegate() const { return delegate_; }

    // The height the whole text needs at the current width.
    int usedHeight() const;
    // The tasks as the last restyle marked them, in text order.
    std::vector<Task> tasks() const;
    // Ticks or clears the task whose box holds the position; false when there is none.
    bool toggleTask(qsizetype position);
    // Takes the editor style, fonts and theme again.
    void applyStyle();
    // Whether typed brackets and quotes get their partner (the editor preference).
    bool autoPairingEnabled() const { return autoPairingEnabled_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::optional<Task> taskAt(qsizetype position) const;
    // The hidden run the position falls inside of (not at its ends), if any.
    std::optional<CMRange> hiddenRunAround(qsizetype position) const;
    void documentChanged();
    void storageDidProcessEditing(int mask, CMRange range);
    // The editor preferences and the theme restyle the note, a burst of them once.
    void observePreferences();
    void scheduleRestyle();

    bool hideControlCharacter_ = false;
    LvTextStorage storage_;
    std::unique_ptr<MarkdownFormatter> formatter_;
    std::optional<ParagraphStyle> defaultParagraphStyle_;
    NoteEditorTextViewDelegate* delegate_ = nullptr;
    QPoint textContainerOrigin_;
    int lastHeight_ = -1;
    bool writingDocument_ = false; // our own changes to the QTextDocument
    bool autoPairingEnabled_ = true;
    Debouncer updateStyleDebouncer_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
