/*
 * Runs a small popup with two line edits and reports its end through one signal. Key presses in
 * the fields pass through the event filter first, which moves from title to target, closes, or
 * marks the popup as cancelled. Whatever hides it ends in hideEvent, which settles the title and
 * emits willClose. Closing also schedules deletion, so an opener should read the fields while
 * handling that signal.
 */
#include "app/component/noteeditor/EditLinkPopover.h"

#include "app/util/LocalizedString.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace lv {

EditLinkPopover::EditLinkPopover(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("editLinkPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    titleInput_ = new QLineEdit(this);
    titleInput_->setObjectName(QStringLiteral("titleInput"));
    linkInput_ = new QLineEdit(this);
    linkInput_->setObjectName(QStringLiteral("linkInput"));
    QFont font = titleInput_->font();
    font.setPointSize(13);
    titleInput_->setFont(font);
    linkInput_->setFont(font);
    layout->addRow(localizedString(QStringLiteral("noteEditor.link.title")), titleInput_);
    layout->addRow(localizedString(QStringLiteral("noteEditor.link.target")), linkInput_);
    titleInput_->installEventFilter(this);
    linkInput_->installEventFilter(this);
    // This also fires for setTitle, so a non-empty title set by the opener is already the fallback
    // before the user types.
    connect(titleInput_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            lastTitleValue_ = text;
    });
    connect(titleInput_, &QLineEdit::editingFinished, this, &EditLinkPopover::titleDidEndEditing);
}

void EditLinkPopover::setTitle(const QString& title) {
    titleInput_->setText(title);
}

void EditLinkPopover::setLink(const QString& link) {
    linkInput_->setText(link);
}

QString EditLinkPopover::title() const {
    return titleInput_->text();
}

QString EditLinkPopover::link() const {
    return linkInput_->text();
}

void EditLinkPopover::show(const QRect& rect, QWidget* view) {
    adjustSize();
    QPoint at = view->mapToGlobal(QPoint(rect.center().x() - width() / 2, rect.bottom() + 4));
    // Kept over the editor's width: beside it stands the notes list.
    const QWidget* editor = view->parentWidget() ? view->parentWidget() : view;
    const int left = editor->mapToGlobal(QPoint(0, 0)).x();
    // Editor at 100, 500 wide, popup 300 wide: x is held within 100 to 300. In an editor narrower
    // than the popup the inner max keeps the upper bound from falling below the lower one, which
    // std::clamp requires.
    at.setX(std::clamp(at.x(), left, std::max(left, left + editor->width() - width())));
    move(at);
    QFrame::show();
    titleInput_->setFocus(Qt::PopupFocusReason);
}

void EditLinkPopover::titleDidEndEditing() {
    // The title is never left empty while it had a value.
    if (titleInput_->text().isEmpty() && !lastTitleValue_.isEmpty())
        titleInput_->setText(lastTitleValue_);
}

bool EditLinkPopover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == titleInput_) {
                // Called directly because the filter consumes Return, so the line edit never sees
                // the key and cannot report the end of editing for it.
                titleDidEndEditing();
                linkInput_->selectAll();
                linkInput_->setFocus(Qt::TabFocusReason);
            } else {
                close();
            }
            return true;
        }
        if (key == Qt::Key_Escape) {
            // Set before close(), which leads to hideEvent and willClose; a slot there that asks
            // isCancelled() must already get the right answer.
            cancelled_ = true;
            close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Covers Escape when the popup itself has the focus, where the filter on the two fields does not
// see the key.
void EditLinkPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelled_ = true;
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void EditLinkPopover::hideEvent(QHideEvent* event) {
    // closed_ is never reset, so a second hide emits nothing. The title is settled before the
    // signal, on Escape as well, so that listeners read the restored text.
    if (!std::exchange(closed_, true)) {
        titleDidEndEditing();
        emit willClose();
    }
    QFrame::hideEvent(event);
}

} // namespace lv
