#pragma once

#include "app/component/noteeditor/MarkdownFormatter.h"

#include <QPoint>
#include <QTextEdit>
#include <QUrl>

#include <memory>
#include <optional>

class QMenu;

namespace lv {

// What the note text view asks of its owner; each answer has a default.
class NoteEditorTextViewDelegate {
public:
    virtual ~NoteEditorTextViewDelegate() = default;
    // The file a "vidur://" resource link stands for, for the images a note
    // links to. The view draws no image yet, so it does not ask.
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

// The text view a note is drawn in: plain Markdown characters styled in place
// by its MarkdownFormatter. A click on a task's box ticks or clears it even
// while the view is read-only, and tells the delegate of the change.
class NoteEditorTextView : public QTextEdit {
    Q_OBJECT
public:
    NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter, QWidget* parent = nullptr);
    ~NoteEditorTextView() override;

    bool hideControlCharacter() const { return hideControlCharacter_; }
    void setHideControlCharacter(bool hide) { hideControlCharacter_ = hide; }
    MarkdownFormatter& formatter() { return *formatter_; }

    // The Markdown shown; setting it styles it at once.
    QString string() const;
    void setString(const QString& markdown);

    // Where the text starts inside the view.
    QPoint textContainerOrigin() const { return textContainerOrigin_; }
    void setTextContainerOrigin(QPoint origin);

    void setDelegate(NoteEditorTextViewDelegate* delegate) { delegate_ = delegate; }
    NoteEditorTextViewDelegate* delegate() const { return delegate_; }

    // The height the whole text needs at the current width.
    int usedHeight() const;
    // Ticks or clears the task whose box holds the position; false when there is none.
    bool toggleTask(qsizetype position);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool hideControlCharacter_ = false;
    std::unique_ptr<MarkdownFormatter> formatter_;
    NoteEditorTextViewDelegate* delegate_ = nullptr;
    QPoint textContainerOrigin_;
    int lastHeight_ = -1;
    // The plain text, read again after the document changed: lists compare it often.
    mutable QString string_;
    mutable bool stringKnown_ = false;
};

} // namespace lv
