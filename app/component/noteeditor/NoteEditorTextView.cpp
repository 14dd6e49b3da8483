#include "app/component/noteeditor/NoteEditorTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace lv {

NoteEditorTextView::NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter, QWidget* parent)
    : QTextEdit(parent), hideControlCharacter_(hideControlCharacter),
      formatter_(std::make_unique<MarkdownFormatter>(this)) {
    Q_UNUSED(allowsNonContiguousLayout) // Qt lays out a document as a whole
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { stringKnown_ = false; });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) {
                const int height = int(std::ceil(size.height()));
                if (height == lastHeight_)
                    return;
                lastHeight_ = height;
                updateGeometry();
                if (delegate_)
                    delegate_->noteTextViewDidCompleteLayout();
            });
}

NoteEditorTextView::~NoteEditorTextView() = default;

QString NoteEditorTextView::string() const {
    if (!stringKnown_) {
        string_ = document()->toPlainText();
        stringKnown_ = true;
    }
    return string_;
}

void NoteEditorTextView::setString(const QString& markdown) {
    setPlainText(markdown);
    formatter_->restyle(CMRange{0, markdown.size()});
}

void NoteEditorTextView::setTextContainerOrigin(QPoint origin) {
    textContainerOrigin_ = origin;
    setViewportMargins(origin.x(), origin.y(), 0, 0);
    updateGeometry();
}

int NoteEditorTextView::usedHeight() const {
    return int(std::ceil(document()->size().height()));
}

QSize NoteEditorTextView::sizeHint() const {
    return {QTextEdit::sizeHint().width(), usedHeight() + textContainerOrigin_.y()};
}

QSize NoteEditorTextView::minimumSizeHint() const {
    return {0, usedHeight() + textContainerOrigin_.y()};
}

bool NoteEditorTextView::toggleTask(qsizetype position) {
    const MarkdownFormatter::Task* task = formatter_->taskAt(position);
    if (!task)
        return false;
    const bool checked = task->checked;
    const qsizetype mark = task->mark;
    // A read-only view takes the change for this one edit.
    const bool wasReadOnly = isReadOnly();
    setReadOnly(false);
    QTextCursor cursor(document());
    cursor.setPosition(int(mark));
    cursor.setPosition(int(mark + 1), QTextCursor::KeepAnchor);
    cursor.insertText(checked ? QStringLiteral(" ") : QStringLiteral("x"));
    setReadOnly(wasReadOnly);
    formatter_->restyle(CMRange{0, string().size()});
    if (delegate_)
        delegate_->textDidChange();
    return true;
}

void NoteEditorTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QTextCursor at = cursorForPosition(event->position().toPoint());
        // The box is hit by either side of its characters.
        const int position = at.position();
        for (const int p : {position, position - 1})
            if (p >= 0 && formatter_->taskAt(p)) {
                toggleTask(p);
                event->accept();
                return;
            }
    }
    QTextEdit::mousePressEvent(event);
}

void NoteEditorTextView::mouseMoveEvent(QMouseEvent* event) {
    const int position = cursorForPosition(event->position().toPoint()).position();
    const bool overTask = formatter_->taskAt(position) || (position > 0 && formatter_->taskAt(position - 1));
    viewport()->setCursor(overTask ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

void NoteEditorTextView::contextMenuEvent(QContextMenuEvent* event) {
    if (delegate_)
        if (QMenu* menu = delegate_->contextMenu(event->globalPos())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
            return;
        }
    QTextEdit::contextMenuEvent(event);
}

} // namespace lv
